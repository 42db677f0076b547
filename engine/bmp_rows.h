// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "file_io.h"
#include "image_probe.h"
#include "outcome.h"
#include "result.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

// The pixel rows of an uncompressed 24- or 32-bit BMP without alpha, read
// straight from the file: a row is a fixed stretch of bytes, so any row is
// one read away, and the top rows of a bottom-up file (its last bytes) cost
// no more than those of a top-down one. Only files whose every row Qt's
// reader would read from the same place are opened; the pixels are Qt's.
class BmpRowReader {
public:
    // False when the file is not such a BMP, or does not hold all its rows.
    bool open(const QString &path);
    QSize size() const { return {m_layout.width, m_layout.rows}; }
    // Rows [first, first + count) counted from the top, as Format_RGB32;
    // a null image when the file can no longer give them.
    QImage read_rgb32_rows(int first, int count) const;

private:
    FileIo::Descriptor m_fd;
    BmpLayout m_layout;
    bool m_top_down = false;
};

// The image decode of such a BMP: it reads the rows that hold the first
// pixels and stops at the checkpoint that finds the marker. Payload,
// progress reports and texts are those of the whole-image decode; nothing
// when this path does not fit the file or anything goes wrong, and the
// whole-image decode then runs as before (with its own error texts).
class BmpRowDecode {
public:
    static std::optional<Outcome<QByteArray>> decode(const QString &path,
                                                     const ProgressCallback &progress_cb);
};
