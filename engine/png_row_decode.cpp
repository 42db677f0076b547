// SPDX-License-Identifier: GPL-3.0-or-later
#include "png_row_decode.h"

#include "file_io.h"
#include "image_method.h"
#include "png_row_reader.h"
#include "row_scan.h"

#include <QFile>
#include <QImageReader>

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
    if (w * h <= 0)
        return std::nullopt;
    return scan_rows(
        w, h, progress_cb, [&reader](int rows) { return reader.read_rgb32_rows(rows); },
        [&reader] { return reader.finish(); });
}
