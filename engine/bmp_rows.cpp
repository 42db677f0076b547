// SPDX-License-Identifier: GPL-3.0-or-later
#include "bmp_rows.h"

#include "bit_stream.h"
#include "image_method.h"
#include "pixel_bits.h"

#include <QFile>
#include <QImageReader>

#include <cstring>
#include <vector>

namespace {

// The whole-image decode hands the scanner blocks of this many pixels; a
// multiple of 8 pixels ends on a byte boundary.
constexpr qint64 BLOCK = 8192;
// Rows are read in runs of about this many bytes: few reads for narrow
// images, little read past the marker for wide ones.
constexpr qint64 RUN_BYTES = 256 * 1024;

} // namespace

bool BmpRowReader::open(const QString &path)
{
    qint64 file_size = 0;
    if (!FileIo::open_regular(path, m_fd, file_size).isEmpty())
        return false;
    char h[ImageProbe::BMP_HEADER_BYTES];
    qint64 got = 0;
    if (!FileIo::read_at(m_fd.get(), 0, h, sizeof h, got))
        return false;
    const std::optional<BmpLayout> l = ImageProbe::bmp_layout(h, std::size_t(got));
    // Palettes, 16-bit pixels, bit fields and run lengths are left to Qt.
    if (!l || l->compression != 0 || l->alpha || (l->bits != 24 && l->bits != 32))
        return false;
    if (l->rows_start + l->row_bytes * l->rows > file_size)
        return false;
    m_layout = *l;
    // The layout does not keep the height's sign; a negative one stores
    // the rows top-down. The 12-byte header holds it in 16 bits.
    const auto info = std::int32_t(quint32(quint8(h[14])) | quint32(quint8(h[15])) << 8 |
                                   quint32(quint8(h[16])) << 16 | quint32(quint8(h[17])) << 24);
    const bool full = info == 40 || info == 64 || info == 108 || info == 124;
    const int at = full ? 22 : 20;
    const quint32 raw = quint32(quint8(h[at])) | quint32(quint8(h[at + 1])) << 8 |
                        (full ? quint32(quint8(h[at + 2])) << 16 | quint32(quint8(h[at + 3])) << 24 : 0);
    m_top_down = full ? std::int32_t(raw) < 0 : std::int16_t(raw) < 0;

    // And Qt must see the same image: its BMP reader, at this size (which
    // its header read gives with the stored height's sign).
    QFile file;
    if (!file.open(m_fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    QImageReader qt(&file);
    qt.setAutoTransform(false);
    return qt.format() == "bmp" &&
           qt.size() == QSize(m_layout.width, m_top_down ? -m_layout.rows : m_layout.rows);
}

QImage BmpRowReader::read_rgb32_rows(int first, int count) const
{
    const int w = m_layout.width;
    if (first < 0 || count <= 0 || first + count > m_layout.rows)
        return {};
    QImage out(w, count, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    // Top-down files store image row y as file row y, bottom-up ones as
    // row rows - 1 - y: either way the run is one stretch of the file.
    const qint64 file_first = m_top_down ? first : m_layout.rows - first - count;
    const qint64 len = m_layout.row_bytes * count;
    std::vector<char> buf(static_cast<std::size_t>(len));
    qint64 got = 0;
    if (!FileIo::read_at(m_fd.get(), m_layout.rows_start + m_layout.row_bytes * file_first, buf.data(), len,
                         got) ||
        got != len)
        return {};
    const int step = m_layout.bits / 8;
    for (int y = 0; y < count; ++y) {
        const int stored = m_top_down ? y : count - 1 - y;
        const auto *src = reinterpret_cast<const uchar *>(buf.data()) + m_layout.row_bytes * stored;
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x, src += step)
            dst[x] = qRgb(src[2], src[1], src[0]);
    }
    return out;
}

std::optional<Outcome<QByteArray>> BmpRowDecode::decode(const QString &path,
                                                        const ProgressCallback &progress_cb)
{
    // What the whole-image decode refuses before it reads a pixel (a file
    // cut short among them), it refuses with its own words.
    if (!ImageMethod().header_refusal(path).isEmpty())
        return std::nullopt;
    BmpRowReader reader;
    if (!reader.open(path))
        return std::nullopt;
    const qint64 w = reader.size().width(), h = reader.size().height();
    const qint64 pixels = w * h;
    const int run = int(qBound(qint64(1), RUN_BYTES / (w * 4), h));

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
    int next_row = 0;
    for (qint64 done = 0; done < pixels;) {
        const qint64 count = qMin(BLOCK, pixels - done);
        while (qint64(pending.size() - head) < count) {
            // Only the rows this block needs, in runs: what lies past them
            // is never read.
            const qint64 missing = count - qint64(pending.size() - head);
            const int rows = int(qMin(qMax(qint64(run), (missing + w - 1) / w), h - next_row));
            const QImage block = reader.read_rgb32_rows(next_row, rows);
            if (block.isNull())
                return std::nullopt;
            next_row += rows;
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
    if (progress_cb)
        release();
    return Outcome<QByteArray>(Failure{QStringLiteral("No hidden message found in image.")});
}
