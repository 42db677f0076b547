// SPDX-License-Identifier: GPL-3.0-or-later
#include "png_splice.h"

#include "bit_stream.h"
#include "file_io.h"
#include "image_metadata.h"
#include "image_method.h"
#include "image_probe.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Deflate refers back at most this far, so a block that starts this far
// past the last changed byte reads nothing that changed.
constexpr qint64 WINDOW = 32768;
// At most this much of the stream is compressed afresh; a carrier whose
// first usable block boundary lies further on (one huge block) is left to
// the full encode, which compresses on every core.
constexpr qint64 MAX_REDO = qint64(32) << 20;
// The full encode reports once per part of this many filtered bytes
// (PngWriter's parts); the same reports come from here.
constexpr qint64 PART_BYTES = qint64(4) << 20;
// zlib's default level, as Qt's writer uses: the few rows redone come out
// as small as they were.
constexpr int LEVEL = 6;

struct Chunk {
    qsizetype at = 0; // where its length field is
    quint32 len = 0;
    QByteArrayView type;
    qsizetype size() const { return 12 + qsizetype(len); }
};

struct Layout {
    int width = 0, height = 0;
    std::vector<Chunk> before, idat, after; // IHDR and IEND are known places
};

bool letters(QByteArrayView t)
{
    return std::all_of(t.begin(), t.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool one_of(QByteArrayView t, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char *n) { return t == QByteArrayView(n, 4); });
}

// The chunks of an 8-bit RGB PNG without transparency or interlacing, laid
// out as libpng reads them without a word of complaint: every CRC right,
// IDAT chunks in one run, nothing after IEND. Anything else is nothing.
std::optional<Layout> read_layout(const QByteArray &file)
{
    const qsizetype size = file.size();
    const char *d = file.constData();
    if (size < 8 + 25 + 12 || std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) != 0)
        return std::nullopt;
    Layout l;
    enum { HEAD, BEFORE, IN_IDAT, AFTER } phase = HEAD;
    std::vector<QByteArrayView> singles; // chunk types that may come once
    for (qsizetype at = 8;;) {
        if (size - at < 12)
            return std::nullopt;
        Chunk c;
        c.at = at;
        c.len = qFromBigEndian<quint32>(d + at);
        c.type = QByteArrayView(d + at + 4, 4);
        if (c.len > 0x7FFFFFFFu || qint64(c.len) > size - at - 12 || !letters(c.type))
            return std::nullopt;
        const auto *typed = reinterpret_cast<const Bytef *>(d + at + 4);
        if (crc32_z(0, typed, 4 + std::size_t(c.len)) != qFromBigEndian<quint32>(d + at + 8 + c.len))
            return std::nullopt;
        at += c.size();
        if (phase == HEAD) {
            if (c.type != "IHDR" || c.len != 13)
                return std::nullopt;
            const char *h = d + c.at + 8;
            const quint32 w = qFromBigEndian<quint32>(h), rows = qFromBigEndian<quint32>(h + 4);
            if (w == 0 || rows == 0 || w > 0x7FFFFFFFu || rows > 0x7FFFFFFFu ||
                std::memcmp(h + 8, "\x08\x02\x00\x00\x00", 5) != 0)
                return std::nullopt;
            l.width = int(w);
            l.height = int(rows);
            phase = BEFORE;
            continue;
        }
        if (c.type == "IEND") {
            if (phase == BEFORE || c.len != 0 || at != size)
                return std::nullopt;
            return l;
        }
        if (c.type == "IDAT") {
            if (phase == AFTER)
                return std::nullopt;
            phase = IN_IDAT;
            l.idat.push_back(c);
            continue;
        }
        if (phase == IN_IDAT)
            phase = AFTER;
        // A critical chunk (PLTE, a second IHDR, one unknown), transparency
        // or animation: the full encode decides.
        if ((c.type[0] & 0x20) == 0 || one_of(c.type, {"tRNS", "acTL", "fcTL", "fdAT"}))
            return std::nullopt;
        if (phase == AFTER) {
            // What writers put after the pixels; anything else may be what
            // libpng finds out of place.
            if (!one_of(c.type, {"tEXt", "zTXt", "iTXt", "tIME"}))
                return std::nullopt;
            l.after.push_back(c);
            continue;
        }
        if (one_of(c.type, {"iCCP", "sRGB", "gAMA", "cHRM", "pHYs", "oFFs", "eXIf", "sBIT", "bKGD"})) {
            if (std::find(singles.begin(), singles.end(), c.type) != singles.end())
                return std::nullopt;
            singles.push_back(c.type);
        }
        l.before.push_back(c);
    }
}

bool colour_chunk(QByteArrayView type)
{
    return one_of(type, {"iCCP", "sRGB", "gAMA", "cHRM"});
}

bool text_chunk(QByteArrayView type)
{
    return one_of(type, {"tEXt", "zTXt", "iTXt"});
}

QByteArray chunk(const char *type, QByteArrayView data)
{
    QByteArray c(4, '\0');
    qToBigEndian(quint32(data.size()), c.data());
    c.append(type, 4).append(data);
    QByteArray crc(4, '\0');
    qToBigEndian(
        quint32(crc32_z(0, reinterpret_cast<const Bytef *>(c.constData() + 4), std::size_t(c.size() - 4))),
        crc.data());
    return c + crc;
}

// The chunks the full encode writes between IHDR and IDAT: those of Qt's
// writer for a 1 × 1 image with the colour space (and, when metadata is
// kept, the texts) that Qt reads from the carrier. Qt reads them here from
// a 1 × 1 PNG made of the carrier's own colour and text chunks, which it
// takes as it takes the carrier's, without the carrier's pixels.
std::optional<QByteArray> full_encode_chunks(const QByteArray &file, const Layout &l, bool keep_texts)
{
    const auto of = [&](const Chunk &c) { return QByteArrayView(file).sliced(c.at, c.size()); };
    QByteArray tiny = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                      chunk("IHDR", QByteArrayView("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13));
    for (const Chunk &c : l.before)
        if (colour_chunk(c.type) || (keep_texts && text_chunk(c.type)))
            tiny += of(c);
    // A filter type byte and one black pixel, stored.
    tiny += chunk("IDAT", QByteArrayView("\x78\x01\x01\x04\0\xfb\xff\0\0\0\0\0\x04\0\x01", 15));
    for (const Chunk &c : l.after)
        if (keep_texts && text_chunk(c.type))
            tiny += of(c);
    tiny += chunk("IEND", {});
    QImage read;
    {
        QBuffer buffer(&tiny);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        reader.setAutoTransform(false);
        if (!reader.read(&read))
            return std::nullopt;
    }
    // As PngWriter asks Qt's writer for them, over the full encode's fresh
    // image header: its resolution is a new image's, the carrier's is not kept.
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(0);
    one.setColorSpace(read.colorSpace());
    if (keep_texts)
        for (const QString &key : read.textKeys())
            if (key != u"XML:com.adobe.xmp") // the full encode writes it as the packet it is
                one.setText(key, read.text(key));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(one))
            return std::nullopt;
    }
    qsizetype at = 8 + 25;
    const qsizetype first = at;
    while (at + 12 <= png.size() && QByteArrayView(png).sliced(at + 4, 4) != "IDAT")
        at += 12 + qsizetype(qFromBigEndian<quint32>(png.constData() + at));
    if (at + 12 > png.size())
        return std::nullopt;
    return png.mid(first, at - first);
}

struct InflateEnd {
    z_stream *s;
    ~InflateEnd() { inflateEnd(s); }
};
struct DeflateEnd {
    z_stream *s;
    ~DeflateEnd() { deflateEnd(s); }
};

// What one pass over the carrier's stream finds.
struct Scan {
    std::vector<std::uint8_t> prefix; // the filtered bytes to compress afresh
    bool whole = false;               // no boundary far enough on: all of them
    quint64 boundary_bit = 0;         // where the first block kept starts
    quint64 end_bit = 0;              // where the final block ends
    uLong tail_adler = 1;             // of the filtered bytes after the prefix
    qint64 tail_len = 0;
};

// Inflates the whole stream, block by block: it must hold exactly the rows
// with a valid filter type each and end with its own checksum where the
// data ends. The prefix runs to the first block boundary at least `need`
// bytes in.
bool scan_stream(QByteArrayView z, qint64 line, qint64 rows, qint64 need, Scan &out)
{
    if (z.size() < 6 || z.size() > qsizetype(0x7FFFFFFF))
        return false;
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        return false;
    const InflateEnd end{&s};
    const qint64 expected = line * rows;
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(z.data()));
    s.avail_in = uInt(z.size());
    std::vector<std::uint8_t> scratch(std::size_t(1) << 18);
    bool in_prefix = true, ended = false;
    qint64 next_row = 0; // where the next filter type byte is
    for (;;) {
        const qint64 before = qint64(s.total_out);
        s.next_out = scratch.data();
        s.avail_out = uInt(scratch.size());
        const int rc = inflate(&s, Z_BLOCK);
        if (rc != Z_OK && rc != Z_STREAM_END)
            return false; // damaged, truncated (Z_BUF_ERROR) or a dictionary asked for
        const qint64 now = qint64(s.total_out);
        if (now > expected)
            return false;
        const std::uint8_t *got = scratch.data();
        for (; next_row < now; next_row += line)
            if (got[next_row - before] > 4)
                return false;
        if (in_prefix) {
            out.prefix.insert(out.prefix.end(), got, got + (now - before));
            if (qint64(out.prefix.size()) > MAX_REDO)
                return false;
        } else if (now > before) {
            out.tail_adler = adler32_z(out.tail_adler, got, std::size_t(now - before));
        }
        const bool between = (s.data_type & 128) != 0;
        const quint64 bit = quint64(s.total_in) * 8 - quint64(s.data_type & 7);
        if (between && (s.data_type & 64)) {
            out.end_bit = bit;
            ended = true;
        } else if (between && in_prefix && now >= need) {
            in_prefix = false;
            out.boundary_bit = bit;
        }
        if (rc == Z_STREAM_END)
            break;
    }
    if (!ended || qint64(s.total_out) != expected || qint64(s.total_in) != z.size() ||
        qint64((out.end_bit + 7) / 8) + 4 != z.size())
        return false;
    out.whole = in_prefix;
    out.tail_len = expected - qint64(out.prefix.size());
    return true;
}

inline int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The predictor of filter `type` for byte i of a row of RGB pixels.
inline std::uint8_t predict(int type, const std::uint8_t *row, const std::uint8_t *above, std::size_t i)
{
    const int a = i >= 3 ? row[i - 3] : 0, b = above[i], c = i >= 3 ? above[i - 3] : 0;
    switch (type) {
    case 1:
        return std::uint8_t(a);
    case 2:
        return std::uint8_t(b);
    case 3:
        return std::uint8_t((a + b) >> 1);
    case 4:
        return std::uint8_t(paeth(a, b, c));
    default:
        return 0;
    }
}

// Rows [0, redo) of the filtered bytes: unfiltered, the message's bits put
// into their low bits, and filtered again, each with its own filter type.
void rewrite_rows(std::uint8_t *filtered, int w, int redo, const QByteArray &framed)
{
    const std::size_t n = std::size_t(w) * 3, line = n + 1;
    std::vector<std::uint8_t> rows(4 * n, 0);
    std::uint8_t *old_above = rows.data(), *old_row = old_above + n, *new_above = old_row + n,
                 *new_row = new_above + n;
    const qint64 nbits = qint64(framed.size()) * 8;
    for (int y = 0; y < redo; ++y) {
        std::uint8_t *f = filtered + std::size_t(y) * line;
        const int type = f[0];
        for (std::size_t i = 0; i < n; ++i)
            old_row[i] = std::uint8_t(f[1 + i] + predict(type, old_row, old_above, i));
        std::memcpy(new_row, old_row, n);
        // Bit k goes to pixel k / 3, channel k % 3: byte k of the row data.
        for (qint64 k = qint64(y) * qint64(n), end = std::min(nbits, k + qint64(n)); k < end; ++k) {
            std::uint8_t &b = new_row[std::size_t(k - qint64(y) * qint64(n))];
            b = std::uint8_t((b & ~1u) | BitStream::bit_at(framed.constData(), k));
        }
        for (std::size_t i = 0; i < n; ++i)
            f[1 + i] = std::uint8_t(new_row[i] - predict(type, new_row, new_above, i));
        std::swap(old_above, old_row);
        std::swap(new_above, new_row);
    }
}

// Bits into bytes, least significant first, as deflate packs them.
struct BitWriter {
    std::vector<std::uint8_t> &out;
    std::uint32_t acc = 0;
    int n = 0;
    void put(std::uint32_t value, int count)
    {
        acc |= value << n;
        n += count;
        for (; n >= 8; n -= 8, acc >>= 8)
            out.push_back(std::uint8_t(acc));
    }
};

// An empty block with fixed codes: 10 bits.
void empty_fixed_block(BitWriter &b)
{
    b.put(0, 1); // not final
    b.put(1, 2); // fixed codes
    b.put(0, 7); // end of block
}

// An empty block with dynamic codes, 95 bits long: the one way to move the
// end of a stream by an odd number of bits without adding data. Every code
// in it is complete, so any inflater takes it: literals 0 and 256 (end of
// block) of one bit each, two distance codes of one bit, and the lengths
// sent with a code-length code of symbols 1 and 18, one bit each.
void empty_odd_block(BitWriter &b)
{
    b.put(0, 1);  // not final
    b.put(2, 2);  // dynamic codes
    b.put(0, 5);  // 257 literal/length codes
    b.put(1, 5);  // 2 distance codes
    b.put(15, 4); // all 19 code-length code lengths follow
    // In their order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2,
    // 14, 1, 15: symbol 18 third, symbol 1 second to last.
    for (int i = 0; i < 19; ++i)
        b.put(i == 2 || i == 17 ? 1 : 0, 3);
    b.put(0, 1);   // literal 0: length 1 (symbol 1 is code 0)
    b.put(1, 1);   // 138 zeros (symbol 18 is code 1)…
    b.put(127, 7); // …138 - 11
    b.put(1, 1);   // 117 zeros: literals 139 to 255
    b.put(106, 7);
    b.put(0, 1); // literal 256: length 1
    b.put(0, 1); // distance 0: length 1
    b.put(0, 1); // distance 1: length 1
    b.put(1, 1); // end of block (literal 0 is code 0, 256 code 1)
}

// Raw deflate of `data`: a complete stream, or (`ending_at` ≥ 0) blocks
// that end non-final exactly `ending_at` bits into a byte, that byte then
// holding only those bits.
bool compress(const std::uint8_t *data, std::size_t n, int ending_at, std::vector<std::uint8_t> &out,
              BitWriter &bits)
{
    z_stream s{};
    if (deflateInit2(&s, LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const DeflateEnd end{&s};
    const bool whole = ending_at < 0;
    out.resize(std::size_t(deflateBound(&s, uLong(n))) + 64);
    s.next_in = const_cast<Bytef *>(data);
    s.avail_in = uInt(n);
    for (;;) {
        s.next_out = out.data() + s.total_out;
        s.avail_out = uInt(out.size() - s.total_out);
        const int rc = deflate(&s, whole ? Z_FINISH : Z_SYNC_FLUSH);
        if (rc == Z_STREAM_ERROR)
            return false;
        if (whole ? rc == Z_STREAM_END : s.avail_in == 0 && s.avail_out > 0)
            break;
        if (s.avail_out == 0)
            out.resize(out.size() * 2);
    }
    out.resize(s.total_out);
    if (whole)
        return true;
    // The sync flush ends on a byte boundary; blocks of 10 bits, and one of
    // 95 for an odd count, bring the end to the bit wanted.
    int at = 0;
    if (ending_at % 2) {
        empty_odd_block(bits);
        at = 95 % 8;
    }
    for (; at != ending_at; at = (at + 10) % 8)
        empty_fixed_block(bits);
    return true;
}

// The full encode's reports for a w × h image: one per 5000 pixels while
// the bits go in (and each one the message reaches), then PngWriter's.
void report_like_full_encode(const ProgressCallback &progress_cb, qint64 w, qint64 h, qint64 touched)
{
    if (!progress_cb)
        return;
    const qint64 pixels = w * h;
    for (qint64 i = 0; i < touched; i += 5000)
        report_encode_progress(progress_cb, i, pixels);
    for (qint64 j = (touched + 4999) / 5000 * 5000; j < pixels; j += 5000)
        report_encode_progress(progress_cb, j, pixels);
    progress_cb(90);
    const qint64 line = 3 * w + 1;
    const qint64 rows_per_part = std::clamp(PART_BYTES / line, qint64(1), qint64(INT_MAX));
    const qint64 parts = (h + rows_per_part - 1) / rows_per_part;
    int reported = 90;
    for (qint64 i = 1; i <= parts; ++i)
        if (const int value = int(90 + 9 * i / (parts + 1)); value > reported)
            progress_cb(reported = value);
    progress_cb(99);
}

} // namespace

std::optional<Outcome<Written>> PngSplice::encode(const QString &carrier_path, QByteArrayView payload,
                                                  const QString &output_path,
                                                  const ProgressCallback &progress_cb,
                                                  const EncodeOptions &options)
{
    if (CarrierMethods::extension_of(output_path) != u".png")
        return std::nullopt;
    FileIo::Descriptor fd;
    qint64 size = 0;
    if (!FileIo::open_regular(carrier_path, fd, size).isEmpty() || size < 8 + 25 + 12 ||
        size > qint64(0x7FFFFFFF))
        return std::nullopt;
    // The header alone settles most carriers before the file is read.
    char head[33];
    qint64 got = 0;
    if (!FileIo::read_at(fd.get(), 0, head, sizeof head, got) || got != qint64(sizeof head) ||
        std::memcmp(head, "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) != 0 ||
        std::memcmp(head + 24, "\x08\x02\x00\x00\x00", 5) != 0)
        return std::nullopt;
    QByteArray file(size, Qt::Uninitialized);
    if (!FileIo::read_at(fd.get(), 0, file.data(), size, got) || got != size)
        return std::nullopt;
    const std::optional<Layout> layout = read_layout(file);
    if (!layout)
        return std::nullopt;
    const int w = layout->width, h = layout->height;

    // What the full encode refuses, it refuses in its own words; and Qt
    // must take the file as these pixels, upright.
    if (!ImageMethod().header_refusal(carrier_path).isEmpty())
        return std::nullopt;
    {
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        QImageReader qt(&buffer, "png");
        qt.setAutoTransform(false);
        if (!qt.canRead() || qt.size() != QSize(w, h) || qt.imageFormat() != QImage::Format_RGB32 ||
            qt.transformation() != QImageIOHandler::TransformationNone)
            return std::nullopt;
    }

    const QByteArray framed = BitStream::framed(payload);
    const qint64 nbits = qint64(framed.size()) * 8;
    const qint64 pixels = qint64(w) * h;
    if (nbits > 3 * pixels)
        return std::nullopt;
    const qint64 touched = (nbits + 2) / 3;
    const int last_row = int((touched - 1) / w);
    // The row after the last one changed is filtered against it.
    const int redo = std::min(h, last_row + 2);
    const qint64 line = qint64(w) * 3 + 1;

    QByteArray joined;
    QByteArrayView z;
    if (layout->idat.size() == 1) {
        z = QByteArrayView(file).sliced(layout->idat[0].at + 8, layout->idat[0].len);
    } else {
        for (const Chunk &c : layout->idat)
            joined.append(file.constData() + c.at + 8, c.len);
        z = joined;
    }
    Scan scan;
    if (!scan_stream(z, line, h, qint64(redo) * line + WINDOW, scan))
        return std::nullopt;
    rewrite_rows(scan.prefix.data(), w, redo, framed);

    std::vector<std::uint8_t> deflated;
    BitWriter bits{deflated};
    const int shared = int(scan.boundary_bit % 8);
    if (!compress(scan.prefix.data(), scan.prefix.size(), scan.whole ? -1 : shared, deflated, bits))
        return std::nullopt;
    QByteArrayView tail;
    if (!scan.whole) {
        // The byte where the carrier's kept blocks start holds our last
        // bits below theirs; from the next byte on, the stream is theirs.
        qsizetype from = qsizetype(scan.boundary_bit / 8);
        if (shared != 0) {
            const auto mask = std::uint8_t((1u << shared) - 1);
            deflated.push_back(std::uint8_t((bits.acc & mask) | (std::uint8_t(z[from]) & ~mask)));
            ++from;
        }
        tail = z.sliced(from, qsizetype((scan.end_bit + 7) / 8) - from);
    }
    const uLong adler = adler32_combine(adler32_z(1, scan.prefix.data(), scan.prefix.size()), scan.tail_adler,
                                        z_off_t(scan.whole ? 0 : scan.tail_len));
    scan.prefix = {};

    const qint64 z_bytes = 2 + qint64(deflated.size()) + tail.size() + 4;
    if (z_bytes > 0x7FFFFFFF)
        return std::nullopt;
    char idat_head[10];
    qToBigEndian(quint32(z_bytes), idat_head);
    std::memcpy(idat_head + 4, "IDAT\x78\x9c", 6); // a 32 KiB window, the default level
    char idat_end[8];
    qToBigEndian(quint32(adler), idat_end);
    uLong crc = crc32_z(0, reinterpret_cast<const Bytef *>(idat_head + 4), 6);
    crc = crc32_z(crc, deflated.data(), deflated.size());
    if (!tail.isEmpty()) // a null buffer would ask zlib for the initial value
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(tail.data()), std::size_t(tail.size()));
    crc = crc32_z(crc, reinterpret_cast<const Bytef *>(idat_end), 4);
    qToBigEndian(quint32(crc), idat_end + 4);

    // Signature and IHDR (the full encode's own for such an image), the
    // chunks it writes before the pixels, the pixels, IEND.
    const std::optional<QByteArray> chunks = full_encode_chunks(file, *layout, options.keep_metadata);
    if (!chunks)
        return std::nullopt;
    QByteArray before = file.left(8 + 25) + *chunks;
    if (options.keep_metadata) {
        ImageFacts facts = ImageMetadata::scan(QByteArrayView(file).first(
            std::min<qsizetype>(file.size(), qsizetype(ImageProbe::PREFIX_LIMIT) * 16)));
        facts.exif_block = ImageMetadata::upright_exif(facts.exif_block);
        if (!facts.exif_block.isEmpty() || !facts.xmp_packet.isEmpty())
            before = ImageMetadata::png_with(before, facts);
    }
    const QByteArrayView after = QByteArrayView(file).last(12);

    report_like_full_encode(progress_cb, w, h, touched);
    const QByteArrayView deflated_view(reinterpret_cast<const char *>(deflated.data()),
                                       qsizetype(deflated.size()));
    if (const QString err =
            FileIo::write_atomic(output_path, {before, QByteArrayView(idat_head, 10), deflated_view, tail,
                                               QByteArrayView(idat_end, 8), after});
        !err.isEmpty())
        return Outcome<Written>(Failure{err});
    if (progress_cb)
        progress_cb(100);
    return Outcome<Written>(Written{output_path});
}
