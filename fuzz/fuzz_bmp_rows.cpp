// The BMP row reader and the decode built on it against Qt's whole-image
// decode, as the image method does it: a file the reader opens, Qt reads,
// with every pixel the same however the rows are taken; and the decode
// gives the whole-image decode's payload or text, and its reports.
#include "bmp_rows.h"
#include "fuzz_file.h"
#include "image_decode_reference.h"
#include "image_method.h"

#include <QImageReader>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzFile::init(argc, argv);
    QImageReader::setAllocationLimit(64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<BmpLayout> l = ImageProbe::bmp_layout(reinterpret_cast<const char *>(data), size);
    if (!l || quint64(l->width) * quint64(l->rows) > (1u << 20))
        return 0; // large images are the bomb tests' business
    const QString path = FuzzFile::write("in.bmp", data, size);

    BmpRowReader reader;
    if (!reader.open(path))
        return 0;
    const QImage want = qt_reference_rgb32(path);
    if (want.isNull() || want.size() != reader.size())
        std::abort(); // the reader took a file Qt refuses, or sizes differently
    const int h = want.height(), step = 1 + int(size % 7);
    for (int first = 0; first < h; first += step) {
        const int n = qMin(step, h - first);
        const QImage rows = reader.read_rgb32_rows(first, n);
        if (rows.isNull())
            std::abort();
        for (int y = 0; y < n; ++y)
            if (std::memcmp(want.constScanLine(first + y), rows.constScanLine(y),
                            std::size_t(want.width()) * 4) != 0)
                std::abort();
    }

    // Where the header passes, the decode is the whole-image decode's.
    if (!ImageMethod().header_refusal(path).isEmpty())
        return 0;
    QList<int> seen, seen_whole;
    const Outcome<QByteArray> got = ImageMethod().decode(path, [&](int p) { seen << p; });
    const Outcome<QByteArray> expected = whole_image_decode(path, seen_whole);
    if (got.ok() != expected.ok() || got.error() != expected.error() || seen != seen_whole ||
        (got.ok() && got.value() != expected.value()))
        std::abort();
    return 0;
}
