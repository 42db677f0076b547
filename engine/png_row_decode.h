// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "outcome.h"
#include "result.h"

#include <QByteArray>

#include <optional>

// The image decode of a non-interlaced PNG, row by row: it stops at the
// checkpoint that finds the marker instead of decoding every pixel first.
// Payload, progress reports and texts are those of the whole-image decode;
// nothing when this path does not fit the file or anything goes wrong, and
// the whole-image decode then runs as before (with its own error texts).
class PngRowDecode {
public:
    static std::optional<Outcome<QByteArray>> decode(const QString &path,
                                                     const ProgressCallback &progress_cb);
};
