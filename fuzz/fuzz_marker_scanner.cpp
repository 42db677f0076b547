// The incremental marker scanner against the plain marker test: decode all
// bits collected so far at every checkpoint and look for the marker. Both
// must stop at the same unit with the same message and report the same
// progress. The first byte picks bits per unit (1 or 3), the unit count and
// the buffer's size hint.
#include "bit_stream.h"
#include "stego_engine.h"

#include <QLatin1StringView>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The marker test as the format defines it, with no shortcuts.
bool plain_test(const std::vector<std::uint8_t> &bits, QString &message)
{
    const QString text = StegoEngine::_bits_to_text(bits);
    const qsizetype at = text.indexOf(QLatin1StringView(StegoEngine::DELIMITER));
    if (at < 0)
        return false;
    message = text.left(at);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int per_unit = (data[0] & 1) ? 3 : 1;
    const std::size_t nbits = (size - 1) * 8;
    // Sometimes pretend the carrier is larger than the data, so the last
    // units repeat a pattern: the unit count drives the progress figures.
    const qint64 units = qint64(nbits / std::size_t(per_unit)) * ((data[0] & 2) ? 3 : 1);
    if (units == 0)
        return 0;
    auto bit_at = [&](std::size_t k) {
        k %= nbits;
        return unsigned(data[1 + k / 8] >> (7 - k % 8)) & 1u;
    };

    std::vector<int> got_progress, want_progress;
    // The size hint is sometimes wrong on purpose: the buffer must grow.
    MarkerScanner scanner(
        units, [&](int p) { got_progress.push_back(p); }, (data[0] & 4) ? per_unit : 1);
    std::vector<std::uint8_t> bits;
    QString want;
    bool found = false;
    for (qint64 i = 0; i < units && !found; ++i) {
        for (int b = 0; b < per_unit; ++b) {
            const unsigned bit = bit_at(std::size_t(i) * std::size_t(per_unit) + std::size_t(b));
            scanner.push_bit(bit);
            bits.push_back(std::uint8_t(bit));
        }
        if (i % 5000 == 0)
            want_progress.push_back(int(double(i) / double(units) * 90.0));
        const bool scanner_found = scanner.end_unit(i);
        if (i > 10 && i % 100 == 0 && plain_test(bits, want)) {
            found = true;
            want_progress.push_back(100);
        }
        if (scanner_found != found)
            std::abort();
    }
    if (!found) {
        found = plain_test(bits, want);
        if (found)
            want_progress.push_back(100);
        if (scanner.finish() != found)
            std::abort();
    }
    if (found && scanner.message() != want)
        std::abort();
    if (got_progress != want_progress)
        std::abort();
    return 0;
}
