// SPDX-License-Identifier: GPL-3.0-or-later
#include "gif_rows.h"

#include "image_method.h"
#include "row_scan.h"

#include <gif_lib.h>

#include <cstring>

namespace {

// Rows are handed out in runs of about this many pixels.
constexpr qint64 RUN_PIXELS = 64 * 1024;

constexpr QRgb WHITE = 0xffffffffu;

} // namespace

void GifRowReader::Closer::operator()(GifFileType *gif) const
{
    int error = 0;
    DGifCloseFile(gif, &error);
}

GifRowReader::GifRowReader() = default;
GifRowReader::~GifRowReader() = default;

int GifRowReader::read_fn(GifFileType *gif, unsigned char *to, int len)
{
    auto *self = static_cast<GifRowReader *>(gif->UserData);
    qint64 got = 0;
    if (len <= 0 || !FileIo::read_at(self->m_fd.get(), self->m_pos, reinterpret_cast<char *>(to), len, got))
        return 0;
    self->m_pos += got;
    return int(got);
}

bool GifRowReader::open(const QString &path)
{
    qint64 file_size = 0;
    if (!FileIo::open_regular(path, m_fd, file_size).isEmpty())
        return false;
    // The two signatures Qt's reader takes; giflib looks at "GIF" alone.
    char sig[6];
    qint64 got = 0;
    if (!FileIo::read_at(m_fd.get(), 0, sig, 6, got) || got != 6 ||
        (std::memcmp(sig, "GIF87a", 6) != 0 && std::memcmp(sig, "GIF89a", 6) != 0))
        return false;
    int error = 0;
    m_gif.reset(DGifOpen(this, read_fn, &error));
    if (!m_gif)
        return false;
    GifFileType *gif = m_gif.get();
    // An empty side of the screen takes its size from the first frame in
    // Qt's decoder; such files are left to it.
    if (gif->SWidth <= 0 || gif->SHeight <= 0)
        return false;

    // The records up to the first image: extensions only. Of the graphic
    // controls before it, only a lone well-formed one is understood.
    int controls = 0, transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            return false;
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type != EXTENSION_RECORD_TYPE)
            return false;
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK)
            return false;
        if (code == GRAPHICS_EXT_FUNC_CODE) {
            ++controls;
            if (block && block[0] == 4 && (block[1] & 1))
                transparent = block[4];
        }
        while (block)
            if (DGifGetExtensionNext(gif, &block) != GIF_OK)
                return false;
    }
    if (DGifGetImageDesc(gif) != GIF_OK)
        return false;
    const GifImageDesc &frame = gif->Image;
    if (frame.Interlace || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0 ||
        frame.Left + frame.Width > gif->SWidth || frame.Top + frame.Height > gif->SHeight)
        return false;
    const ColorMapObject *map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0)
        return false; // Qt refuses a frame without colours
    m_colours.assign(256, WHITE);
    for (int i = 0; i < qMin(map->ColorCount, 256); ++i)
        m_colours[std::size_t(i)] = qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);

    m_width = gif->SWidth;
    m_height = gif->SHeight;
    m_left = frame.Left;
    m_top = frame.Top;
    m_frame_width = frame.Width;
    m_frame_height = frame.Height;
    const bool covers = m_frame_width == m_width && m_frame_height == m_height;
    if (!covers) {
        // Qt fills the canvas around a smaller frame with the transparent
        // colour, else the background colour, from the global map. With a
        // local map, or an index past the map for the transparent colour,
        // its fill is not one we can tell.
        if (frame.ColorMap || controls > 1)
            return false;
        if (transparent >= 0) {
            if (transparent >= map->ColorCount)
                return false;
            m_fill = m_colours[std::size_t(transparent)];
        } else {
            m_fill = m_colours[std::size_t(gif->SBackGroundColor & 0xff)];
        }
    }
    m_line.resize(std::size_t(m_frame_width));
    return true;
}

QImage GifRowReader::read_rgb32_rows(int count)
{
    if (m_failed || count <= 0 || m_next >= m_height)
        return {};
    const int n = qMin(count, m_height - m_next);
    QImage out(m_width, n, QImage::Format_RGB32);
    if (out.isNull()) {
        m_failed = true;
        return {};
    }
    for (int i = 0; i < n; ++i, ++m_next) {
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(i));
        const int y = m_next - m_top;
        if (y < 0 || y >= m_frame_height) {
            std::fill(dst, dst + m_width, m_fill);
            continue;
        }
        if (DGifGetLine(m_gif.get(), m_line.data(), m_frame_width) != GIF_OK) {
            m_failed = true;
            return {};
        }
        std::fill(dst, dst + m_left, m_fill);
        for (int x = 0; x < m_frame_width; ++x)
            dst[m_left + x] = m_colours[m_line[std::size_t(x)]];
        std::fill(dst + m_left + m_frame_width, dst + m_width, m_fill);
    }
    return out;
}

std::optional<Outcome<QByteArray>> GifRowDecode::decode(const QString &path,
                                                        const ProgressCallback &progress_cb)
{
    // Only the GIFs this reads, checked first: the header checks below cost
    // more. What the whole-image decode refuses before it reads a pixel, it
    // refuses with its own words.
    GifRowReader reader;
    if (!reader.open(path) || !ImageMethod().header_refusal(path).isEmpty())
        return std::nullopt;
    const int w = reader.size().width(), h = reader.size().height();
    const int run = int(qBound(qint64(1), RUN_PIXELS / w, qint64(h)));
    return scan_rows(
        w, h, progress_cb, [&](int wanted) { return reader.read_rgb32_rows(qMax(run, wanted)); },
        [&] { return reader.finished(); });
}
