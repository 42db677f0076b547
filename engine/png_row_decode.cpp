// SPDX-License-Identifier: GPL-3.0-or-later
#include "png_row_decode.h"

#include "bit_stream.h"
#include "file_io.h"
#include "image_method.h"
#include "pixel_bits.h"
#include "png_row_reader.h"

#include <QFile>
#include <QImageReader>

#include <cstring>
#include <vector>

namespace {

// The whole-image decode hands the scanner blocks of this many pixels; a
// multiple of 8 pixels ends on a byte boundary.
constexpr qint64 BLOCK = 8192;

} // namespace

std::optional<Outcome<QByteArray>> PngRowDecode::decode(const QString &path,
                                                        const ProgressCallback &progress_cb)
{
    // What the whole-image decode refuses before it reads a pixel, it
    // refuses with its own words.
    if (!ImageMethod().header_refusal(path).isEmpty())
        return std::nullopt;
    {
        // Only what Qt's PNG reader would decode, without turning it.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QImageReader qt(&file);
        qt.setAutoTransform(false);
        if (qt.format() != "png" || qt.transformation() != QImageIOHandler::TransformationNone)
            return std::nullopt;
    }
    PngRowReader reader;
    if (!reader.open(path) || reader.interlaced())
        return std::nullopt;
    const qint64 w = reader.size().width(), h = reader.size().height();
    const qint64 pixels = w * h;
    if (pixels <= 0)
        return std::nullopt;

    // The whole-image decode reports nothing before the image is read; its
    // reports are held back here until the rows read so far are known to
    // be good, so a file that fails later reports exactly as before.
    std::vector<int> held;
    const ProgressCallback hold =
        progress_cb ? ProgressCallback([&held](int p) { held.push_back(p); }) : ProgressCallback();
    const auto release = [&] {
        for (const int p : held)
            progress_cb(p);
        held.clear();
    };
    MarkerScanner scanner(pixels, hold, 3);
    std::vector<QRgb> pending;
    std::size_t head = 0;
    for (qint64 done = 0; done < pixels;) {
        const qint64 count = qMin(BLOCK, pixels - done);
        while (qint64(pending.size() - head) < count) {
            // Only the rows this block needs: what lies past them is never read.
            const qint64 missing = count - qint64(pending.size() - head);
            const QImage block = reader.read_rgb32_rows(int((missing + w - 1) / w));
            if (block.isNull())
                return std::nullopt;
            if (head > 0) {
                pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(head));
                head = 0;
            }
            for (int y = 0; y < block.height(); ++y) {
                const auto *row = reinterpret_cast<const QRgb *>(block.constScanLine(y));
                pending.insert(pending.end(), row, row + w);
            }
        }
        extract_pixel_bits(pending.data() + head, count, scanner.room(qsizetype(count * 3 / 8)));
        head += std::size_t(count);
        done += count;
        if (scanner.advance(done)) {
            if (progress_cb)
                release();
            return Outcome<QByteArray>(scanner.payload());
        }
    }
    // A clean carrier was read to its end, which the whole-image decode
    // checks too.
    if (!reader.finish())
        return std::nullopt;
    if (progress_cb)
        release();
    return Outcome<QByteArray>(Failure{QStringLiteral("No hidden message found in image.")});
}
