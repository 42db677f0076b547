// The TIFF row reader and the decode built on it against Qt's whole-image
// decode, as the image method does it: where both read the file, every
// pixel is the same, however the rows are taken; a file the reader reads to
// its end without a complaint, Qt reads too; and where Qt reads the file
// and the header passes, the decode gives the whole-image decode's payload
// or text, and its reports.
#include "fuzz_file.h"
#include "image_decode_reference.h"
#include "image_method.h"
#include "image_probe.h"
#include "tiff_rows.h"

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
    const std::optional<ImageHeader> h = ImageProbe::probe_bytes(reinterpret_cast<const char *>(data), size);
    if (!h || quint64(h->width) * h->height > (1u << 20))
        return 0; // large images are the bomb tests' business
    const QString path = FuzzFile::write("in.tif", data, size);

    TiffRowReader reader;
    if (!reader.open(path))
        return 0;
    const int step = 1 + int(size % 7);
    QImage rows(reader.size(), QImage::Format_RGB32);
    if (rows.isNull())
        return 0;
    bool complete = true;
    int copied = 0;
    while (reader.rows_read() < reader.size().height()) {
        const int first = reader.rows_read();
        const QImage block = reader.read_rgb32_rows(step);
        if (block.isNull()) {
            complete = false;
            break;
        }
        for (int y = 0; y < block.height(); ++y)
            std::memcpy(rows.scanLine(first + y), block.constScanLine(y), std::size_t(block.bytesPerLine()));
        copied = first + block.height();
    }
    complete = complete && reader.finish();

    const QImage want = qt_reference_rgb32(path);
    if (want.isNull()) {
        if (complete)
            std::abort(); // the reader took a file Qt refuses
        return 0;
    }
    if (want.size() != rows.size())
        std::abort();
    for (int y = 0; y < copied; ++y)
        if (std::memcmp(want.constScanLine(y), rows.constScanLine(y), std::size_t(rows.bytesPerLine())) != 0)
            std::abort();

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
