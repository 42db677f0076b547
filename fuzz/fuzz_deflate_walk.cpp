// The deflate structure walk against zlib's raw inflate: any bytes as a
// stream, the first byte picking the window and the size of the pieces the
// walk is fed. The walk never accepts what zlib refuses; where both accept,
// they agree on the end of the final block and the size of the output; and
// where zlib accepts, the walk refuses only a distance past the window,
// which zlib too refuses when it writes a byte per call.
#include "deflate_reference.h"
#include "deflate_walk.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int window_bits = 8 + (data[0] & 7);
    static const std::size_t PIECES[] = {1, 2, 3, 7, 64, 1000, 4096, SIZE_MAX};
    const std::size_t piece = PIECES[(data[0] >> 3) & 7];
    const std::uint8_t *const stream = data + 1;
    const std::size_t length = size - 1;

    std::size_t at = 0;
    const DeflatePieces next = [&]() -> std::pair<const std::uint8_t *, std::size_t> {
        const std::size_t n = std::min(piece, length - at);
        at += n;
        return {stream + at - n, n};
    };
    const DeflateWalkResult walk = deflate_walk(next, window_bits);
    const ZlibVerdict zlib = zlib_raw_inflate(stream, length, window_bits, 1 << 16);
    if (walk.ok && !zlib.ok)
        std::abort();
    if (walk.ok && (walk.end_bit != zlib.end_bit || walk.output_size != zlib.output_size))
        std::abort();
    if (zlib.ok && !walk.ok) {
        if (walk.error != DeflateWalkError::BeyondWindow)
            std::abort();
        // A byte per call is slow: only where the refusal comes early.
        if (walk.output_size < (1u << 20) &&
            zlib_raw_inflate(stream, length, window_bits, 1, walk.output_size + 258).ok)
            std::abort();
    }
    return 0;
}
