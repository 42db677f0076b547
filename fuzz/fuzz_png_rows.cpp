// The PNG row reader against Qt's whole-image decode, as the image method
// does it (a cleared image of Qt's decoded size and format, then RGB32):
// where both read the file, every pixel is the same, however the rows are
// taken; and a file the reader reads to its end, Qt reads too.
#include "fuzz_file.h"
#include "image_probe.h"
#include "png_reference.h"
#include "png_row_reader.h"

#include <QImage>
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
    const QString path = FuzzFile::write("in.png", data, size);

    PngRowReader reader;
    if (!reader.open(path) || reader.interlaced())
        return 0;
    const int step = 1 + int(size % 7);
    QImage rows(reader.size(), QImage::Format_RGB32);
    bool complete = true;
    while (reader.rows_read() < reader.size().height()) {
        const int first = reader.rows_read();
        const QImage block = reader.read_rgb32_rows(step);
        if (block.isNull()) {
            complete = false;
            break;
        }
        for (int y = 0; y < block.height(); ++y)
            std::memcpy(rows.scanLine(first + y), block.constScanLine(y), std::size_t(block.bytesPerLine()));
    }
    complete = complete && reader.finish();

    const QImage want = qt_reference_rgb32(path);
    if (want.isNull()) {
        if (complete)
            std::abort(); // the reader took a file Qt refuses
        return 0;
    }
    const int done = reader.rows_read();
    if (want.size() != rows.size() || done > want.height())
        std::abort();
    for (int y = 0; y < done; ++y)
        if (std::memcmp(want.constScanLine(y), rows.constScanLine(y), std::size_t(rows.bytesPerLine())) != 0)
            std::abort();
    return 0;
}
