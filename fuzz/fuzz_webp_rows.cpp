// The WebP row reader and the decode built on it against Qt's whole-image
// decode, as the image method does it: every row the reader gives is Qt's
// where Qt reads the file (however the rows are asked for), a file the
// reader decodes to the end Qt reads too, at the same size; and where Qt
// reads the file, the decode gives the whole-image decode's payload or
// text, and its reports. (A file cut short may give the message its first
// rows hold where Qt gives up, as a PNG cut short does.)
#include "fuzz_file.h"
#include "image_method.h"
#include "image_probe.h"
#include "webp_rows.h"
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
    const QString path = FuzzFile::write("in.webp", data, size);

    WebpRowReader reader;
    if (!reader.open(path))
        return 0;
    const QImage want = qt_decoded_rgb32(path);
    if (!want.isNull() && want.size() != reader.size())
        std::abort();
    const int step = 1 + int(size % 7);
    int y = 0;
    while (y < reader.size().height()) {
        const QImage rows = reader.read_rgb32_rows(step);
        if (rows.isNull())
            break;
        for (int i = 0; i < rows.height(); ++i, ++y)
            for (int x = 0; !want.isNull() && x < want.width(); ++x)
                if ((rows.pixel(x, i) ^ want.pixel(x, y)) & 0xffffffu)
                    std::abort();
    }
    if (reader.finish() && want.isNull())
        std::abort(); // decoded to the end where Qt refuses

    if (want.isNull() || !ImageMethod().header_refusal(path).isEmpty())
        return 0;
    QList<int> seen, seen_whole;
    const Outcome<QByteArray> got = ImageMethod().decode(path, [&](int p) { seen << p; });
    const Outcome<QByteArray> expected = whole_decode(path, seen_whole);
    if (got.ok() != expected.ok() || got.error() != expected.error() || seen != seen_whole ||
        (got.ok() && got.value() != expected.value()))
        std::abort();
    return 0;
}
