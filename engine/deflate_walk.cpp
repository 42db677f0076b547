// SPDX-License-Identifier: GPL-3.0-or-later
#include "deflate_walk.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Decode tables. An entry is bits 0-7: the bits it consumes (code and extra
// bits); bits 8-11: the literals it counts (LITERAL), the code's own bits
// before its extra bits (lengths, distances) or the index bits of the
// second-level table (SUB); bits 12-15: the kind; bits 16-31: the length or
// distance base, the symbol of a code-length code, or where the second-level
// table starts. Only the sizes matter here, so a first-level literal entry
// counts every literal whose code lies wholly in its index bits.
constexpr std::uint32_t LITERAL = 1u << 15;
constexpr std::uint32_t SUB = 1u << 14;
constexpr std::uint32_t END = 1u << 13;
constexpr std::uint32_t BAD = 1u << 12;

constexpr std::uint32_t entry(unsigned bits, unsigned aux, std::uint32_t kind, unsigned value)
{
    return bits | aux << 8 | kind | value << 16;
}
constexpr unsigned bits_of(std::uint32_t e)
{
    return e & 0xFF;
}
constexpr unsigned aux_of(std::uint32_t e)
{
    return (e >> 8) & 0xF;
}

constexpr unsigned LIT_BITS = 10;
constexpr unsigned DIST_BITS = 8;
constexpr unsigned CL_BITS = 7;
// The most any complete code of 288 (30) symbols up to 15 bits long needs
// with these first-level sizes, with room to spare.
constexpr unsigned LIT_CAPACITY = 4096;
constexpr unsigned DIST_CAPACITY = 1024;

constexpr std::uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t CL_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

std::uint32_t literal_entry(unsigned sym, unsigned bits)
{
    if (sym < 256)
        return entry(bits, 1, LITERAL, 0);
    if (sym == 256)
        return entry(bits, 0, END, 0);
    if (sym < 286)
        return entry(bits + LENGTH_EXTRA[sym - 257], bits, 0, LENGTH_BASE[sym - 257]);
    return entry(bits, 0, BAD, 0); // 286 and 287, which only the fixed code has
}

std::uint32_t distance_entry(unsigned sym, unsigned bits)
{
    if (sym < 30)
        return entry(bits + DIST_EXTRA[sym], bits, 0, DIST_BASE[sym]);
    return entry(bits, 0, BAD, 0); // 30 and 31, likewise
}

std::uint32_t length_entry(unsigned sym, unsigned bits)
{
    return entry(bits, 0, 0, sym);
}

enum class CodeKind { Lengths, Literals, Distances };

// Builds the table of the code whose lengths are `lens`, or says false where
// inflate refuses the code: over-subscribed, or incomplete unless it is a
// single one-bit code of literals/lengths or distances. No distance codes at
// all are taken, and every distance then found is refused; no code-length
// codes at all always end in a refusal in inflate too (no end-of-block code).
template <typename EntryOf>
bool build_table(CodeKind kind, const std::uint8_t *lens, unsigned n, unsigned root, std::uint32_t *table,
                 unsigned capacity, EntryOf entry_of)
{
    unsigned count[16] = {};
    for (unsigned s = 0; s < n; ++s)
        ++count[lens[s]];
    unsigned max = 15;
    while (max > 0 && count[max] == 0)
        --max;
    const unsigned size = 1u << root;
    if (max == 0) {
        if (kind == CodeKind::Lengths)
            return false;
        std::fill(table, table + size, entry(1, 0, BAD, 0));
        return true;
    }
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
        left <<= 1;
        left -= int(count[len]);
        if (left < 0)
            return false;
    }
    if (left > 0) {
        if (kind == CodeKind::Lengths || max != 1)
            return false;
        std::fill(table, table + size, entry(1, 0, BAD, 0));
    }

    unsigned offsets[16];
    offsets[1] = 0;
    for (unsigned len = 1; len < 15; ++len)
        offsets[len + 1] = offsets[len] + count[len];
    std::uint16_t sorted[288];
    for (unsigned s = 0; s < n; ++s)
        if (lens[s] != 0)
            sorted[offsets[lens[s]]++] = std::uint16_t(s);
    const unsigned symbols = n - count[0];

    unsigned remaining[16];
    std::copy(count, count + 16, remaining);
    unsigned code = 0, len = lens[sorted[0]];
    unsigned next_free = size, sub_prefix = ~0u, sub_start = 0, sub_bits = 0;
    for (unsigned i = 0; i < symbols; ++i) {
        const unsigned s = sorted[i], l = lens[s];
        code <<= l - len;
        len = l;
        unsigned rev = 0;
        for (unsigned b = 0; b < l; ++b)
            rev |= ((code >> b) & 1u) << (l - 1 - b);
        if (l <= root) {
            const std::uint32_t e = entry_of(s, l);
            for (unsigned j = rev; j < size; j += 1u << l)
                table[j] = e;
        } else {
            const unsigned prefix = rev & (size - 1);
            if (prefix != sub_prefix) {
                // As deep as the codes under this prefix need.
                unsigned curr = l - root;
                int room = 1 << curr;
                while (curr + root < max) {
                    room -= int(remaining[curr + root]);
                    if (room <= 0)
                        break;
                    ++curr;
                    room <<= 1;
                }
                if (next_free + (1u << curr) > capacity)
                    return false;
                sub_prefix = prefix;
                sub_start = next_free;
                sub_bits = curr;
                next_free += 1u << curr;
                table[prefix] = entry(root, curr, SUB, sub_start);
            }
            const std::uint32_t e = entry_of(s, l - root);
            for (unsigned j = rev >> root; j < (1u << sub_bits); j += 1u << (l - root))
                table[sub_start + j] = e;
        }
        --remaining[l];
        ++code;
    }
    return true;
}

// Lets each first-level literal entry count the literals that follow it
// within its index bits. Entries below `i` are final when `i` is reached,
// and the one after the first code is the entry of the index shifted down.
void join_literals(std::uint32_t *table)
{
    for (unsigned i = 0; i < (1u << LIT_BITS); ++i) {
        const std::uint32_t e = table[i];
        if (!(e & LITERAL))
            continue;
        const unsigned first = bits_of(e);
        const std::uint32_t next = table[i >> first];
        if ((next & LITERAL) && first + bits_of(next) <= LIT_BITS)
            table[i] = entry(first + bits_of(next), 1 + aux_of(next), LITERAL, 0);
    }
}

struct FixedTables {
    std::uint32_t lit[LIT_CAPACITY];
    std::uint32_t dist[DIST_CAPACITY];
    FixedTables()
    {
        std::uint8_t lens[288];
        std::fill(lens, lens + 144, 8);
        std::fill(lens + 144, lens + 256, 9);
        std::fill(lens + 256, lens + 280, 7);
        std::fill(lens + 280, lens + 288, 8);
        build_table(CodeKind::Literals, lens, 288, LIT_BITS, lit, LIT_CAPACITY, literal_entry);
        join_literals(lit);
        std::fill(lens, lens + 32, 5);
        build_table(CodeKind::Distances, lens, 32, DIST_BITS, dist, DIST_CAPACITY, distance_entry);
    }
};

const FixedTables &fixed_tables()
{
    static const FixedTables tables;
    return tables;
}

inline std::uint64_t load64(const std::uint8_t *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i)
            r |= std::uint64_t(p[i]) << (8 * i);
        v = r;
    }
    return v;
}

class Walker {
public:
    Walker(const DeflatePieces &next, const std::atomic<bool> *stop) : m_next(next), m_stop(stop) {}
    DeflateWalkResult run(int window_bits);

private:
    bool next_piece();
    bool refill();
    bool ensure(unsigned n) { return m_count >= n || refill(); }
    unsigned take(unsigned n)
    {
        const unsigned v = unsigned(m_buf & ((std::uint64_t(1) << n) - 1));
        m_buf >>= n;
        m_count -= n;
        return v;
    }
    quint64 position() const { return (m_before + quint64(m_in - m_piece) + m_padding) * 8 - m_count; }
    bool overrun() const { return m_padding * 8 > m_count; }
    bool fail(DeflateWalkError error)
    {
        m_error = overrun() ? DeflateWalkError::Truncated : error;
        return false;
    }
    bool stored_block();
    bool dynamic_block();
    bool codes(const std::uint32_t *lit, const std::uint32_t *dist);

    const DeflatePieces &m_next;
    const std::atomic<bool> *m_stop;
    const std::uint8_t *m_piece = nullptr, *m_in = nullptr, *m_end = nullptr;
    quint64 m_before = 0;  // bytes of the pieces before this one
    quint64 m_padding = 0; // zero bytes read past the end of the input
    bool m_eof = false;
    std::uint64_t m_buf = 0;
    unsigned m_count = 0; // valid bits in m_buf; above them may sit those of the byte at m_in
    quint64 m_out = 0;
    quint64 m_window = 0;
    DeflateWalkError m_error = DeflateWalkError::None;
    std::uint32_t m_lit[LIT_CAPACITY];
    std::uint32_t m_dist[DIST_CAPACITY];
    std::uint32_t m_cl[1u << CL_BITS];
};

bool Walker::next_piece()
{
    if (m_eof)
        return false;
    m_before += quint64(m_end - m_piece);
    m_piece = m_in = m_end = nullptr;
    if (m_stop && m_stop->load(std::memory_order_relaxed)) {
        m_eof = true;
        m_error = DeflateWalkError::Stopped;
        return false;
    }
    const auto [data, size] = m_next();
    if (size == 0) {
        m_eof = true;
        return false;
    }
    m_piece = m_in = data;
    m_end = data + size;
    return true;
}

// At least 56 bits in the buffer afterwards: zeros past the end of the input,
// which are refused as soon as they are used.
bool Walker::refill()
{
    if (m_end - m_in >= 8) {
        m_buf |= load64(m_in) << m_count;
        m_in += (63 - m_count) >> 3;
        m_count |= 56;
        return true;
    }
    while (m_count < 56) {
        if (m_in == m_end && !next_piece()) {
            if (m_error == DeflateWalkError::Stopped)
                return false;
            if (overrun())
                return fail(DeflateWalkError::Truncated);
            const unsigned pad = (63 - m_count) / 8;
            m_padding += pad;
            m_count += 8 * pad;
            return true;
        }
        m_buf |= std::uint64_t(*m_in++) << m_count;
        m_count += 8;
    }
    return true;
}

bool Walker::stored_block()
{
    take(m_count & 7);
    if (!ensure(32))
        return false;
    const unsigned len = take(16), nlen = take(16);
    if (len != (~nlen & 0xFFFF))
        return fail(DeflateWalkError::StoredLength);
    m_out += len;
    const unsigned held = m_count / 8;
    if (len <= held) {
        if (len != 0)
            take(8 * len);
        return !overrun() || fail(DeflateWalkError::Truncated);
    }
    if (m_padding != 0)
        return fail(DeflateWalkError::Truncated);
    quint64 skip = len - held;
    m_buf = 0;
    m_count = 0;
    for (;;) {
        const quint64 here = std::min<quint64>(skip, quint64(m_end - m_in));
        m_in += here;
        skip -= here;
        if (skip == 0)
            return true;
        if (!next_piece())
            return m_error == DeflateWalkError::Stopped ? false : fail(DeflateWalkError::Truncated);
    }
}

bool Walker::dynamic_block()
{
    if (!ensure(14))
        return false;
    const unsigned nlen = take(5) + 257, ndist = take(5) + 1, ncode = take(4) + 4;
    if (nlen > 286 || ndist > 30)
        return fail(DeflateWalkError::CodeCounts);
    std::uint8_t cl_lens[19] = {};
    for (unsigned i = 0; i < ncode; ++i) {
        if (!ensure(3))
            return false;
        cl_lens[CL_ORDER[i]] = std::uint8_t(take(3));
    }
    if (!build_table(CodeKind::Lengths, cl_lens, 19, CL_BITS, m_cl, 1u << CL_BITS, length_entry))
        return fail(DeflateWalkError::CodeLengthCode);

    std::uint8_t lens[286 + 30];
    const unsigned total = nlen + ndist;
    for (unsigned have = 0; have < total;) {
        if (!ensure(14))
            return false;
        const std::uint32_t e = m_cl[m_buf & ((1u << CL_BITS) - 1)];
        take(bits_of(e));
        const unsigned sym = e >> 16;
        if (sym < 16) {
            lens[have++] = std::uint8_t(sym);
            continue;
        }
        unsigned repeat, value = 0;
        if (sym == 16) {
            if (have == 0)
                return fail(DeflateWalkError::LengthRepeat);
            value = lens[have - 1];
            repeat = 3 + take(2);
        } else if (sym == 17) {
            repeat = 3 + take(3);
        } else {
            repeat = 11 + take(7);
        }
        if (have + repeat > total)
            return fail(DeflateWalkError::LengthRepeat);
        std::fill(lens + have, lens + have + repeat, std::uint8_t(value));
        have += repeat;
    }
    if (overrun())
        return fail(DeflateWalkError::Truncated);
    if (lens[256] == 0)
        return fail(DeflateWalkError::NoEndOfBlock);
    if (!build_table(CodeKind::Literals, lens, nlen, LIT_BITS, m_lit, LIT_CAPACITY, literal_entry))
        return fail(DeflateWalkError::LiteralCode);
    if (!build_table(CodeKind::Distances, lens + nlen, ndist, DIST_BITS, m_dist, DIST_CAPACITY,
                     distance_entry))
        return fail(DeflateWalkError::DistanceCode);
    join_literals(m_lit);
    return codes(m_lit, m_dist);
}

// The symbols of one block up to its end-of-block code. The buffer holds at
// least 48 bits whenever a symbol starts: a length code with its extra bits
// and a distance code with its own take at most 15 + 5 + 15 + 13. The next
// entry is looked up as soon as the bits are known, before the checks.
bool Walker::codes(const std::uint32_t *lit, const std::uint32_t *dist)
{
    std::uint64_t buf = m_buf;
    unsigned count = m_count;
    const std::uint8_t *in = m_in;
    const std::uint8_t *end = m_end;
    quint64 out = m_out;
    const quint64 window = m_window;
    const auto save = [&] {
        m_buf = buf;
        m_count = count;
        m_in = in;
        m_out = out;
    };
    const auto consume = [&](unsigned n) {
        buf >>= n;
        count -= n;
    };
    // Refills to at least 48 bits; false when the input has failed.
    const auto top_up = [&] {
        if (count >= 48)
            return true;
        if (end - in >= 8) {
            buf |= load64(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
            return true;
        }
        save();
        if (!refill())
            return false;
        buf = m_buf;
        count = m_count;
        in = m_in;
        end = m_end;
        return true;
    };
    if (!top_up())
        return false;
    std::uint32_t e = lit[buf & ((1u << LIT_BITS) - 1)];
    for (;;) {
        if (e & LITERAL) {
            consume(bits_of(e));
            out += aux_of(e);
            if (!top_up())
                return false;
            e = lit[buf & ((1u << LIT_BITS) - 1)];
            continue;
        }
        if (e & SUB) {
            consume(LIT_BITS);
            e = lit[(e >> 16) + (buf & ((1u << aux_of(e)) - 1))];
            if (e & LITERAL) {
                consume(bits_of(e));
                out += 1;
                if (!top_up())
                    return false;
                e = lit[buf & ((1u << LIT_BITS) - 1)];
                continue;
            }
        }
        if (e & (END | BAD)) {
            consume(bits_of(e));
            save();
            return (e & END) || fail(DeflateWalkError::LiteralSymbol);
        }
        std::uint64_t saved = buf;
        unsigned n = bits_of(e);
        consume(n);
        const quint64 length = (e >> 16) + ((saved & ((std::uint64_t(1) << n) - 1)) >> aux_of(e));

        std::uint32_t d = dist[buf & ((1u << DIST_BITS) - 1)];
        if (d & SUB) {
            consume(DIST_BITS);
            d = dist[(d >> 16) + (buf & ((1u << aux_of(d)) - 1))];
        }
        if (d & BAD) {
            save();
            return fail(DeflateWalkError::DistanceSymbol);
        }
        saved = buf;
        n = bits_of(d);
        consume(n);
        const quint64 distance = (d >> 16) + ((saved & ((std::uint64_t(1) << n) - 1)) >> aux_of(d));
        if (distance > out || distance > window) {
            save();
            return fail(distance > out ? DeflateWalkError::BeforeStart : DeflateWalkError::BeyondWindow);
        }
        out += length;
        if (!top_up())
            return false;
        e = lit[buf & ((1u << LIT_BITS) - 1)];
    }
}

DeflateWalkResult Walker::run(int window_bits)
{
    m_window = quint64(1) << std::clamp(window_bits, 8, 15);
    bool last = false;
    while (!last) {
        if (m_stop && m_stop->load(std::memory_order_relaxed)) {
            m_error = DeflateWalkError::Stopped;
            break;
        }
        if (!ensure(3))
            break;
        last = take(1) != 0;
        const unsigned type = take(2);
        bool ok = false;
        if (type == 0)
            ok = stored_block();
        else if (type == 1)
            ok = codes(fixed_tables().lit, fixed_tables().dist);
        else if (type == 2)
            ok = dynamic_block();
        else
            ok = fail(DeflateWalkError::BlockType);
        if (!ok)
            break;
    }
    if (m_error == DeflateWalkError::None && overrun())
        m_error = DeflateWalkError::Truncated;
    DeflateWalkResult r;
    r.ok = m_error == DeflateWalkError::None;
    r.end_bit = r.ok ? position() : 0;
    r.output_size = m_out;
    r.error = m_error;
    return r;
}

} // namespace

DeflateWalkResult deflate_walk(const DeflatePieces &next, int window_bits, const std::atomic<bool> *stop)
{
    Walker walker(next, stop);
    return walker.run(window_bits);
}
