// SPDX-License-Identifier: GPL-3.0-or-later
#include "png_row_decode.h"

#include "file_io.h"
#include "image_method.h"
#include "png_row_reader.h"
#include "row_scan.h"

#include <QFile>
#include <QImageReader>

#include <cstring>

std::optional<Outcome<QByteArray>> PngRowDecode::decode(const QString &path,
                                                        const ProgressCallback &progress_cb)
{
    // Anything but a PNG is another reader's: its header checks read up
    // to a megabyte, not worth paying twice.
    {
        FileIo::Descriptor fd;
        qint64 size = 0, got = 0;
        char signature[8];
        if (!FileIo::open_regular(path, fd, size).isEmpty() ||
            !FileIo::read_at(fd.get(), 0, signature, sizeof signature, got) ||
            got != qint64(sizeof signature) ||
            std::memcmp(signature, "\x89PNG\r\n\x1a\n", sizeof signature) != 0)
            return std::nullopt;
    }
    // What the whole-image decode refuses before it reads a pixel, it
    // refuses with its own words.
    if (!ImageMethod().header_refusal(path).isEmpty())
        return std::nullopt;
    // Only what Qt's reader would decode, without turning it.
    if (!qt_takes_upright(path, "png"))
        return std::nullopt;
    PngRowReader reader;
    if (!reader.open(path) || reader.interlaced())
        return std::nullopt;
    const qint64 w = reader.size().width(), h = reader.size().height();
    if (w * h <= 0)
        return std::nullopt;
    return scan_rows(
        w, h, progress_cb, [&reader](int rows) { return reader.read_rgb32_rows(rows); },
        [&reader] { return reader.finish(); });
}
