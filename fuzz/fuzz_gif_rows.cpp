// The GIF row reader and the decode built on it against Qt's whole-image
// decode, as the image method does it: a file the reader opens, Qt reads,
// at the same size, with every row the reader gives the same as Qt's
// (however the rows are taken, and before any point where the reader
// stops); one it reads to the end is Qt's image; and the decode gives the
// whole-image decode's payload or text, and its reports.
#include "fuzz_file.h"
#include "gif_rows.h"
#include "image_method.h"
#include "image_probe.h"
#include "whole_decode_reference.h"

#include <QImageReader>

#include <cstdint>
#include <cstdlib>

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
    const QString path = FuzzFile::write("in.gif", data, size);

    GifRowReader reader;
    if (!reader.open(path))
        return 0;
    const QImage want = qt_decoded_rgb32(path);
    if (want.isNull() || want.size() != reader.size())
        std::abort(); // the reader took a file Qt refuses, or sizes differently
    const int step = 1 + int(size % 7);
    for (int first = 0; first < want.height(); first += step) {
        const QImage rows = reader.read_rgb32_rows(step);
        if (rows.isNull())
            break; // the file ends or fails here: the whole-image decode takes over
        for (int y = 0; y < rows.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if ((rows.pixel(x, y) ^ want.pixel(x, first + y)) & 0xffffffu)
                    std::abort();
    }

    if (!ImageMethod().header_refusal(path).isEmpty())
        return 0;
    QList<int> seen, seen_whole;
    const Outcome<QByteArray> got = ImageMethod().decode(path, [&](int p) { seen << p; });
    const Outcome<QByteArray> expected = whole_decode(path, seen_whole);
    if (got.ok() != expected.ok() || got.error() != expected.error() || seen != seen_whole ||
        (got.ok() && got.value() != expected.value()))
        std::abort();
    return 0;
}
