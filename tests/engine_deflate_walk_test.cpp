// The deflate structure walk against zlib's inflate: crafted streams for
// each way a stream can be refused, and the output of real encoders.
#include "deflate_reference.h"
#include "deflate_walk.h"

#include <QTest>

#include <libdeflate.h>
#include <zlib.h>

#include <vector>

Q_DECLARE_METATYPE(DeflateWalkError)

namespace {

ZlibVerdict zlib_inflate(const QByteArray &stream, int window_bits, std::size_t step)
{
    return zlib_raw_inflate(reinterpret_cast<const std::uint8_t *>(stream.constData()),
                            std::size_t(stream.size()), window_bits, step);
}

DeflateWalkResult walk(const QByteArray &stream, int window_bits, qsizetype piece,
                       const std::atomic<bool> *stop = nullptr)
{
    qsizetype at = 0;
    const auto next = [&]() -> std::pair<const std::uint8_t *, std::size_t> {
        const qsizetype n = std::min(piece, stream.size() - at);
        const auto *p = reinterpret_cast<const std::uint8_t *>(stream.constData()) + at;
        at += n;
        return {p, std::size_t(n)};
    };
    return deflate_walk(next, window_bits, stop);
}

using BitWriter = DeflateBitWriter;

// Canonical codes for the lengths; an over-subscribed set gets codes that
// are never written.
std::vector<quint32> canonical(const std::vector<int> &lens)
{
    std::vector<quint32> codes(lens.size());
    quint32 code = 0;
    for (int len = 1; len <= 15; ++len) {
        for (std::size_t s = 0; s < lens.size(); ++s)
            if (lens[s] == len)
                codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

// A symbol of a block: a literal/length symbol, a distance symbol, or bits
// written as they are; each with its extra bits.
struct Token {
    enum Kind { Lit, Dist, Raw } kind;
    int sym;
    int extra_bits = 0;
    quint32 extra = 0;
};
Token lit(int sym, int extra_bits = 0, quint32 extra = 0)
{
    return {Token::Lit, sym, extra_bits, extra};
}
Token dist(int sym, int extra_bits = 0, quint32 extra = 0)
{
    return {Token::Dist, sym, extra_bits, extra};
}
Token raw(int n, quint32 value)
{
    return {Token::Raw, 0, n, value};
}
const Token END_OF_BLOCK = lit(256);

void put_tokens(BitWriter &w, const std::vector<int> &lit_lens, const std::vector<int> &dist_lens,
                const std::vector<Token> &tokens)
{
    const std::vector<quint32> lit_codes = canonical(lit_lens), dist_codes = canonical(dist_lens);
    for (const Token &t : tokens) {
        if (t.kind == Token::Lit)
            w.code(lit_codes[std::size_t(t.sym)], lit_lens[std::size_t(t.sym)]);
        else if (t.kind == Token::Dist)
            w.code(dist_codes[std::size_t(t.sym)], dist_lens[std::size_t(t.sym)]);
        w.bits(t.extra, t.extra_bits);
    }
}

std::vector<int> fixed_lit_lens()
{
    std::vector<int> lens(288, 8);
    std::fill(lens.begin() + 144, lens.begin() + 256, 9);
    std::fill(lens.begin() + 256, lens.begin() + 280, 7);
    return lens;
}

void fixed_block(BitWriter &w, bool last, const std::vector<Token> &tokens)
{
    w.bits(last, 1);
    w.bits(1, 2);
    put_tokens(w, fixed_lit_lens(), std::vector<int>(32, 5), tokens);
}

QByteArray fixed(const std::vector<Token> &tokens)
{
    BitWriter w;
    fixed_block(w, true, tokens);
    return w.finish();
}

// A complete code-length code that has every symbol: 0-12 four bits, 13-18 five.
std::vector<int> all_cl_lens()
{
    std::vector<int> lens(19, 4);
    std::fill(lens.begin() + 13, lens.end(), 5);
    return lens;
}

struct ClOp {
    int sym;
    int extra = 0;
};

// A final dynamic block: each length sent as itself unless `ops` are given.
QByteArray dynamic(const std::vector<int> &lit_lens, const std::vector<int> &dist_lens,
                   const std::vector<Token> &tokens, std::vector<ClOp> ops = {},
                   const std::vector<int> &cl_lens = all_cl_lens())
{
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(quint32(lit_lens.size() - 257), 5);
    w.bits(quint32(dist_lens.size() - 1), 5);
    w.bits(15, 4);
    for (const int s : order)
        w.bits(quint32(cl_lens[std::size_t(s)]), 3);
    if (ops.empty()) {
        for (const int l : lit_lens)
            ops.push_back({l});
        for (const int l : dist_lens)
            ops.push_back({l});
    }
    const std::vector<quint32> cl_codes = canonical(cl_lens);
    static const int extra_bits[3] = {2, 3, 7};
    for (const ClOp &op : ops) {
        w.code(cl_codes[std::size_t(op.sym)], cl_lens[std::size_t(op.sym)]);
        if (op.sym >= 16)
            w.bits(quint32(op.extra), extra_bits[op.sym - 16]);
    }
    put_tokens(w, lit_lens, dist_lens, tokens);
    return w.finish();
}

QByteArray stored(const QByteArray &data, bool last = true)
{
    BitWriter w;
    w.bits(last, 1);
    w.bits(0, 2);
    w.align();
    w.bits(quint32(data.size()), 16);
    w.bits(~quint32(data.size()) & 0xFFFF, 16);
    w.bytes(data);
    return w.finish();
}

// Literal/length lengths: the literals 'a'..'d' and 256 two bits each, with
// `extra` (symbol, length) pairs on top.
std::vector<int> small_lits(std::vector<std::pair<int, int>> extra = {}, int count = 257)
{
    std::vector<int> lens(std::size_t(count), 0);
    for (const int s : {int('a'), int('b'), int('c'), 256})
        lens[std::size_t(s)] = 2;
    for (const auto &[s, l] : extra)
        lens.at(std::size_t(s)) = l;
    return lens;
}

// A complete code: 'a' one bit, 'b' two, ..., 256 and a length symbol
// fifteen, so the longest codes go through the second-level tables.
std::vector<int> deep_lits()
{
    std::vector<int> lens(286, 0);
    for (int i = 0; i < 14; ++i)
        lens[std::size_t('a' + i)] = i + 1;
    lens[270] = 15;
    lens[256] = 15;
    return lens;
}
std::vector<int> deep_dists()
{
    std::vector<int> lens(30, 0);
    for (int i = 0; i < 14; ++i)
        lens[std::size_t(i)] = i + 1;
    lens[28] = 15;
    lens[29] = 15;
    return lens;
}

QByteArray photo_like(int width, int rows)
{
    QByteArray out;
    quint32 seed = 12345;
    for (int y = 0; y < rows; ++y) {
        out += char(y % 5); // a filter type byte, as PNG rows have
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) % 9) - 4;
            for (int c = 0; c < 3; ++c)
                out += char((x * (c + 1) + y * 2 + noise * (c + 1)) & 0xFF);
        }
    }
    return out;
}

QByteArray random_bytes(int n)
{
    QByteArray out(n, '\0');
    quint32 seed = 777;
    for (char &c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return out;
}

QByteArray libdeflate_deflate(const QByteArray &data, int level)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    QByteArray out(qsizetype(libdeflate_deflate_compress_bound(c, std::size_t(data.size()))), '\0');
    const std::size_t n = libdeflate_deflate_compress(c, data.constData(), std::size_t(data.size()),
                                                      out.data(), std::size_t(out.size()));
    libdeflate_free_compressor(c);
    out.truncate(qsizetype(n));
    return out;
}

} // namespace

class DeflateWalkTest : public QObject {
    Q_OBJECT

private slots:
    // Each row: the stream, the window, zlib's verdict when it decodes into
    // one large buffer, and the walker's refusal (None: it accepts). The
    // walker's verdict is zlib's when zlib writes a byte per call.
    void crafted_data()
    {
        using E = DeflateWalkError;
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("window_bits");
        QTest::addColumn<bool>("zlib_ok");
        QTest::addColumn<DeflateWalkError>("error");

        QTest::newRow("empty input") << QByteArray() << 15 << false << E::Truncated;
        QTest::newRow("block type 3") << QByteArray("\x07", 1) << 15 << false << E::BlockType;
        QTest::newRow("block type 3 after a block")
            << stored("ab", false) + QByteArray("\x07", 1) << 15 << false << E::BlockType;

        QTest::newRow("stored") << stored("abc") << 15 << true << E::None;
        QTest::newRow("stored empty") << stored({}) << 15 << true << E::None;
        QTest::newRow("stored then fixed")
            << stored("abcd", false) + fixed({lit('x'), lit(257), dist(3), END_OF_BLOCK}) << 15 << true
            << E::None;
        QByteArray bad_nlen = stored("abc");
        bad_nlen[3] = char(bad_nlen[3] ^ 1);
        QTest::newRow("stored LEN not ~NLEN") << bad_nlen << 15 << false << E::StoredLength;
        QTest::newRow("stored past the input")
            << stored("abcdefgh").chopped(1) << 15 << false << E::Truncated;
        QTest::newRow("stored lengths cut") << stored({}).left(3) << 15 << false << E::Truncated;
        QTest::newRow("stored long, split over pieces")
            << stored(random_bytes(40000), false) + stored(random_bytes(65535)) << 15 << true << E::None;

        QTest::newRow("fixed literals")
            << fixed({lit('a'), lit(200), lit(0), END_OF_BLOCK}) << 15 << true << E::None;
        QTest::newRow("fixed 286") << fixed({lit('a'), lit(286), END_OF_BLOCK}) << 15 << false
                                   << E::LiteralSymbol;
        QTest::newRow("fixed 287") << fixed({lit(287), END_OF_BLOCK}) << 15 << false << E::LiteralSymbol;
        QTest::newRow("fixed distance 30")
            << fixed({lit('a'), lit(257), dist(30), END_OF_BLOCK}) << 15 << false << E::DistanceSymbol;
        QTest::newRow("fixed distance 31")
            << fixed({lit('a'), lit(257), dist(31), END_OF_BLOCK}) << 15 << false << E::DistanceSymbol;
        QTest::newRow("length 258 by 284 and all its extra bits")
            << fixed({lit('a'), lit(284, 5, 31), dist(0), END_OF_BLOCK}) << 15 << true << E::None;
        QTest::newRow("length 258 by 285")
            << fixed({lit('a'), lit(285), dist(0), END_OF_BLOCK}) << 15 << true << E::None;
        QTest::newRow("distance before the output")
            << fixed({lit('a'), lit('b'), lit(257), dist(2, 1, 0), END_OF_BLOCK}) << 15 << false
            << E::BeforeStart;
        QTest::newRow("distance with no output")
            << fixed({lit(257), dist(0), END_OF_BLOCK}) << 15 << false << E::BeforeStart;
        QTest::newRow("distance to the first byte")
            << fixed({lit('a'), lit('b'), lit('c'), lit(257), dist(2), END_OF_BLOCK}) << 15 << true
            << E::None;
        std::vector<Token> far(300, lit('q'));
        far.insert(far.end(), {lit(257), dist(15, 6, 63), END_OF_BLOCK});
        QTest::newRow("distance the whole window") << fixed(far) << 8 << true << E::None;
        far[300] = lit(257);
        far[301] = dist(16, 7, 0);
        QTest::newRow("distance past the window") << fixed(far) << 8 << true << E::BeyondWindow;
        std::vector<Token> full = {lit(0)};
        for (int i = 0; i < 128; ++i)
            full.insert(full.end(), {lit(285), dist(0)});
        full.insert(full.end(), {lit(257), dist(29, 13, 8191), END_OF_BLOCK});
        QTest::newRow("distance 32768") << fixed(full) << 15 << true << E::None;
        QTest::newRow("fixed cut short")
            << fixed({lit('a'), lit('b'), END_OF_BLOCK}).chopped(1) << 15 << false << E::Truncated;
        QTest::newRow("not final, then nothing") << stored("ab", false) << 15 << false << E::Truncated;
        QTest::newRow("fixed not final, then nothing") << [] {
            BitWriter w;
            fixed_block(w, false, {lit('a'), END_OF_BLOCK});
            return w.finish();
        }() << 15 << false << E::Truncated;

        const std::vector<Token> abc = {lit('a'), lit('b'), lit('c'), END_OF_BLOCK};
        QTest::newRow("dynamic") << dynamic(small_lits(), {1, 1}, abc) << 15 << true << E::None;
        QTest::newRow("HLIT 287") << dynamic(small_lits({}, 287), {1, 1}, abc) << 15 << false
                                  << E::CodeCounts;
        QTest::newRow("HLIT 288") << dynamic(small_lits({}, 288), {1, 1}, abc) << 15 << false
                                  << E::CodeCounts;
        QTest::newRow("HDIST 31") << dynamic(small_lits(), std::vector<int>(31, 5), abc) << 15 << false
                                  << E::CodeCounts;
        std::vector<int> two_far(30, 0);
        two_far[0] = two_far[29] = 1;
        std::vector<Token> long_run = {lit('a')};
        for (int i = 0; i < 100; ++i)
            long_run.insert(long_run.end(), {lit(285), dist(0)});
        long_run.insert(long_run.end(), {lit(285), dist(29, 13, 0), END_OF_BLOCK});
        QTest::newRow("286 and 30 codes")
            << dynamic(small_lits({{'c', 3}, {285, 3}}, 286), two_far, long_run) << 15 << true << E::None;

        std::vector<int> cl = std::vector<int>(19, 0);
        cl[0] = cl[2] = cl[1] = 1;
        QTest::newRow("code-length code over-subscribed")
            << dynamic(small_lits(), {1, 1}, abc, {{0}}, cl) << 15 << false << E::CodeLengthCode;
        cl = std::vector<int>(19, 0);
        cl[2] = 1;
        QTest::newRow("code-length code incomplete, one code")
            << dynamic(small_lits(), {1, 1}, abc, {{2}}, cl) << 15 << false << E::CodeLengthCode;
        cl = all_cl_lens();
        cl[18] = 0;
        QTest::newRow("code-length code incomplete")
            << dynamic(small_lits(), {1, 1}, abc, {}, cl) << 15 << false << E::CodeLengthCode;
        QTest::newRow("code-length code empty")
            << dynamic(small_lits(), {1, 1}, abc, {{0}}, std::vector<int>(19, 0)) + QByteArray(64, '\0') << 15
            << false << E::CodeLengthCode;

        // 'a'..'g' and 256 three bits: runs of zeros and of threes.
        std::vector<int> run_lits(257, 0);
        std::fill(run_lits.begin() + 'a', run_lits.begin() + 'h', 3);
        run_lits[256] = 3;
        const auto runs = [](std::vector<ClOp> tail) {
            std::vector<ClOp> ops = {{18, 97 - 11}, {3}, {16, 3}, {18, 138 - 11}, {17, 7}, {17, 1}, {3}};
            ops.insert(ops.end(), tail.begin(), tail.end());
            return ops;
        };
        const std::vector<int> eight(8, 3);
        const std::vector<Token> ab = {lit('a'), lit('g'), END_OF_BLOCK};
        QTest::newRow("repeats") << dynamic(run_lits, eight, ab, runs({{3}, {16, 3}, {3}})) << 15 << true
                                 << E::None;
        QTest::newRow("repeat from literals into distances")
            << dynamic(run_lits, eight, ab, runs({{16, 3}, {3}, {3}})) << 15 << true << E::None;
        QTest::newRow("repeat 16 first")
            << dynamic(run_lits, eight, ab, {{16, 0}}) << 15 << false << E::LengthRepeat;
        QTest::newRow("repeat 16 past the end")
            << dynamic(run_lits, eight, ab, runs({{16, 3}, {16, 0}})) << 15 << false << E::LengthRepeat;
        QTest::newRow("repeat 17 past the end")
            << dynamic(run_lits, eight, ab, runs({{17, 6}})) << 15 << false << E::LengthRepeat;
        QTest::newRow("repeat 18 past the end")
            << dynamic(run_lits, eight, ab, runs({{18, 0}})) << 15 << false << E::LengthRepeat;

        QTest::newRow("no end-of-block code") << dynamic(small_lits({{256, 0}, {'d', 2}}), {1, 1}, {lit('a')})
                                              << 15 << false << E::NoEndOfBlock;
        QTest::newRow("literal code over-subscribed")
            << dynamic(small_lits({{'d', 2}, {'e', 2}}), {1, 1}, {}) << 15 << false << E::LiteralCode;
        QTest::newRow("literal code incomplete")
            << dynamic(small_lits({{'c', 0}}), {1, 1}, {}) << 15 << false << E::LiteralCode;
        std::vector<int> only_end(257, 0);
        only_end[256] = 1;
        QTest::newRow("literal code of one 1-bit code")
            << dynamic(only_end, {1, 1}, {END_OF_BLOCK}) << 15 << true << E::None;
        QTest::newRow("literal code of one 1-bit code, other pattern")
            << dynamic(only_end, {1, 1}, {raw(1, 1)}) << 15 << false << E::LiteralSymbol;
        QTest::newRow("distance code over-subscribed")
            << dynamic(small_lits(), {1, 1, 1}, abc) << 15 << false << E::DistanceCode;
        QTest::newRow("distance code incomplete")
            << dynamic(small_lits(), {1, 2}, abc) << 15 << false << E::DistanceCode;
        const std::vector<int> with_length = small_lits({{'c', 0}, {257, 2}}, 258);
        QTest::newRow("distance code of one 1-bit code")
            << dynamic(with_length, {0, 1}, {lit('a'), lit('b'), lit(257), dist(1), END_OF_BLOCK}) << 15
            << true << E::None;
        QTest::newRow("distance code of one 1-bit code, other pattern")
            << dynamic(with_length, {0, 1}, {lit('a'), lit(257), raw(1, 1), END_OF_BLOCK}) << 15 << false
            << E::DistanceSymbol;
        QTest::newRow("no distance codes, literals only")
            << dynamic(small_lits(), {0}, abc) << 15 << true << E::None;
        QTest::newRow("no distance codes, a length")
            << dynamic(with_length, {0, 0}, {lit('a'), lit(257), raw(1, 0), END_OF_BLOCK}) << 15 << false
            << E::DistanceSymbol;

        // The matches both streams end with, in the long codes of deep_lits()
        // and deep_dists().
        const std::vector<Token> long_matches = {lit(270, 2, 3),  dist(13, 5, 17), lit(270, 2, 1),
                                                 dist(28, 13, 5), lit(270, 2, 0),  dist(29, 13, 0),
                                                 END_OF_BLOCK};
        std::vector<Token> deep;
        for (int i = 0; i < 14; ++i)
            deep.push_back(lit('a' + i));
        deep.insert(deep.end(), long_matches.begin(), long_matches.end());
        QTest::newRow("fifteen-bit codes, before the output")
            << dynamic(deep_lits(), deep_dists(), deep) << 15 << false << E::BeforeStart;
        std::vector<Token> deep_ok;
        for (int r = 0; r < 2000; ++r)
            for (int i = 0; i < 14; ++i)
                deep_ok.push_back(lit('a' + i));
        deep_ok.insert(deep_ok.end(), long_matches.begin(), long_matches.end());
        QTest::newRow("fifteen-bit codes")
            << dynamic(deep_lits(), deep_dists(), deep_ok) << 15 << true << E::None;
        QTest::newRow("fifteen-bit codes cut")
            << dynamic(deep_lits(), deep_dists(), deep_ok).chopped(2) << 15 << false << E::Truncated;
    }
    void crafted()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, window_bits);
        QFETCH(bool, zlib_ok);
        QFETCH(DeflateWalkError, error);
        const ZlibVerdict whole = zlib_inflate(stream, window_bits, 1 << 20);
        const ZlibVerdict strict = zlib_inflate(stream, window_bits, 1);
        QCOMPARE(whole.ok, zlib_ok);
        QCOMPARE(strict.ok, error == DeflateWalkError::None);
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), std::max<qsizetype>(stream.size(), 1)}) {
            const DeflateWalkResult r = walk(stream, window_bits, piece);
            QCOMPARE(r.error, error);
            QCOMPARE(r.ok, error == DeflateWalkError::None);
            if (r.ok) { // never accepted where zlib refuses, and read as zlib reads it
                QVERIFY(whole.ok && strict.ok);
                QCOMPARE(r.end_bit, strict.end_bit);
                QCOMPARE(r.output_size, strict.output_size);
            }
        }
    }

    // What zlib and libdeflate write, at every level and strategy that
    // shapes blocks differently, over photo-like rows, noise and tiny inputs.
    void encoders_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("window_bits");
        const std::pair<const char *, QByteArray> inputs[] = {{"photo", photo_like(300, 120)},
                                                              {"random", random_bytes(70000)},
                                                              {"empty", {}},
                                                              {"one byte", "x"}};
        const std::pair<const char *, int> strategies[] = {
            {"filtered", Z_FILTERED}, {"huffman only", Z_HUFFMAN_ONLY}, {"rle", Z_RLE}, {"fixed", Z_FIXED}};
        for (const auto &[name, data] : inputs) {
            for (const int level : {0, 1, 6, 9})
                QTest::addRow("%s zlib %d", name, level)
                    << zlib_raw_deflate(data, level, Z_DEFAULT_STRATEGY, 15) << 15;
            for (const auto &[strategy_name, strategy] : strategies)
                QTest::addRow("%s zlib %s", name, strategy_name)
                    << zlib_raw_deflate(data, 6, strategy, 15) << 15;
            QTest::addRow("%s zlib window 9", name) << zlib_raw_deflate(data, 9, Z_DEFAULT_STRATEGY, 9) << 9;
            for (const int level : {1, 6, 12})
                QTest::addRow("%s libdeflate %d", name, level) << libdeflate_deflate(data, level) << 15;
        }
    }
    void encoders()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, window_bits);
        const ZlibVerdict z = zlib_inflate(stream, window_bits, 1 << 16);
        QVERIFY(z.ok);
        // Bytes past the final block are not the walk's business.
        for (const QByteArray &s : {stream, stream + "trailing"}) {
            for (const qsizetype piece : {qsizetype(1), qsizetype(7), s.size()}) {
                const DeflateWalkResult r = walk(s, window_bits, piece);
                QCOMPARE(r.error, DeflateWalkError::None);
                QCOMPARE(r.end_bit, z.end_bit);
                QCOMPARE(r.output_size, z.output_size);
            }
        }
    }

    void stops()
    {
        const QByteArray stream = zlib_raw_deflate(photo_like(200, 50), 6, Z_DEFAULT_STRATEGY, 15);
        std::atomic<bool> stop = true;
        QCOMPARE(walk(stream, 15, 64, &stop).error, DeflateWalkError::Stopped);
        // Set while the pieces come: the walk ends at the next one.
        stop = false;
        qsizetype at = 0;
        int pieces = 0;
        const auto next = [&]() -> std::pair<const std::uint8_t *, std::size_t> {
            if (++pieces == 3)
                stop = true;
            const qsizetype n = std::min<qsizetype>(64, stream.size() - at);
            at += n;
            return {reinterpret_cast<const std::uint8_t *>(stream.constData()) + at - n, std::size_t(n)};
        };
        const DeflateWalkResult r = deflate_walk(next, 15, &stop);
        QCOMPARE(r.error, DeflateWalkError::Stopped);
        QVERIFY(!r.ok);
        QCOMPARE(pieces, 3);
    }
};

QTEST_GUILESS_MAIN(DeflateWalkTest)
#include "engine_deflate_walk_test.moc"
