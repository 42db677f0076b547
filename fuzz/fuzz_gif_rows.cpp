// The GIF row reader and the decode built on it against Qt's whole-image
// decode, as the image method does it: where Qt reads the file, at the
// reader's size, every row the reader gives is Qt's (however the rows are
// taken, and before any point where the reader stops); a file it reads to
// the end Qt reads too; and where Qt reads the file, the decode gives the
// whole-image decode's payload or text, and its reports. (A file damaged
// past the rows that hold a message may give the message where Qt gives
// up, as a PNG cut short does.)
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
    if (!want.isNull() && want.size() != reader.size())
        std::abort();
    const int step = 1 + int(size % 7);
    for (int first = 0; first < reader.size().height(); first += step) {
        const QImage rows = reader.read_rgb32_rows(step);
        if (rows.isNull())
            break; // the file ends or fails here: the whole-image decode takes over
        for (int y = 0; y < rows.height(); ++y)
            for (int x = 0; !want.isNull() && x < want.width(); ++x)
                if ((rows.pixel(x, y) ^ want.pixel(x, first + y)) & 0xffffffu)
                    std::abort();
    }
    if (reader.finished() && want.isNull())
        std::abort(); // read to the end where Qt refuses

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
