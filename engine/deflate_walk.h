// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

// Source of the compressed bytes, a piece at a time; an empty piece ends the
// input.
using DeflatePieces = std::function<std::pair<const std::uint8_t *, std::size_t>()>;

// Why a walk did not reach the end of the final block.
enum class DeflateWalkError {
    None,
    Stopped,        // the stop flag was set
    Truncated,      // the input ended before the final block did
    BlockType,      // block type 3
    StoredLength,   // a stored block's LEN is not the complement of NLEN
    CodeCounts,     // more than 286 literal/length or 30 distance codes
    CodeLengthCode, // the code-length code is over-subscribed, incomplete or empty
    LengthRepeat,   // a repeat with no previous length, or past the last code
    NoEndOfBlock,   // symbol 256 has no code
    LiteralCode,    // the literal/length code is over-subscribed or incomplete
    DistanceCode,   // the distance code is over-subscribed or incomplete
    LiteralSymbol,  // a literal/length pattern with no symbol, or 286 and 287
    DistanceSymbol, // a distance pattern with no symbol, or 30 and 31
    BeforeStart,    // a distance reaching back past the first byte of output
    BeyondWindow,   // a distance longer than the window, within the output
};

struct DeflateWalkResult {
    bool ok = false;
    quint64 end_bit = 0;     // the bit just past the final block
    quint64 output_size = 0; // bytes the stream decodes to (so far, on failure)
    DeflateWalkError error = DeflateWalkError::None;
};

// Walks a raw deflate stream (no zlib header) as zlib's inflate decodes it,
// without producing the output: every block header, every code and extra
// bits, every distance against the output so far and the window of
// 1 << window_bits (8..15) bytes. It accepts nothing that inflate refuses.
// One rule is stricter: a distance longer than the window is refused, while
// inflate takes it when the output of the same call reaches back that far
// (so its verdict there depends on the caller's buffer sizes; written a byte
// per call, it refuses it too). It reads ahead of the bits it decodes, so it
// may ask for pieces past the final block. `*stop` is checked at every piece
// and every block.
DeflateWalkResult deflate_walk(const DeflatePieces &next, int window_bits,
                               const std::atomic<bool> *stop = nullptr);
