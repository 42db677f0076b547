#pragma once

// Byte-level builders for hostile and hand-made carriers: WAVE chunks with
// any header values, PNG chunks with correct checksums, a PNG that inflates
// to gigabytes, a GIF with an arbitrary logical screen. Shared by the
// reliability tests and the fuzzing seed generator.

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <zlib.h>

#include <cstdint>
#include <optional>

class FixtureBytes {
public:
    static QByteArray le16(quint16 v)
    {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    }
    static QByteArray le32(quint32 v)
    {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    }
    static QByteArray be32(quint32 v)
    {
        QByteArray b(4, 0);
        qToBigEndian(v, b.data());
        return b;
    }

    // A RIFF chunk; `declared` overrides the size field, and an odd payload
    // gets its pad byte unless `pad` is false.
    static QByteArray chunk(const char *id, const QByteArray &payload, std::optional<quint32> declared = {},
                            bool pad = true)
    {
        QByteArray c(id, 4);
        c += le32(declared ? *declared : quint32(payload.size()));
        c += payload;
        if (pad && payload.size() % 2)
            c += '\0';
        return c;
    }

    // The 16-byte PCM format block; byte rate and alignment derived.
    static QByteArray fmt_payload(quint16 tag, quint16 channels, quint32 rate, quint16 bits)
    {
        const quint32 align = quint32(channels) * ((bits + 7u) / 8u);
        return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(quint16(align)) +
               le16(bits);
    }

    // "RIFF" <size> "WAVE" followed by the chunks as given; `riff_size`
    // overrides the computed size field.
    static QByteArray riff(const QList<QByteArray> &chunks, std::optional<quint32> riff_size = {},
                           const char *magic = "RIFF")
    {
        QByteArray body("WAVE");
        for (const QByteArray &c : chunks)
            body += c;
        return QByteArray(magic, 4) + le32(riff_size ? *riff_size : quint32(body.size())) + body;
    }

    // A plain PCM WAVE file: 44-byte header and `data`.
    static QByteArray wave(quint16 channels, quint32 rate, quint16 bits, const QByteArray &data)
    {
        return riff({chunk("fmt ", fmt_payload(1, channels, rate, bits)), chunk("data", data)});
    }

    static QByteArray png_chunk(const char *type, const QByteArray &data)
    {
        QByteArray typed = QByteArray(type, 4) + data;
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()));
        return be32(quint32(data.size())) + typed + be32(quint32(crc));
    }

    static QByteArray png_signature() { return QByteArray("\x89PNG\r\n\x1a\n", 8); }

    static QByteArray png_ihdr(quint32 width, quint32 height, char depth = 8, char colour_type = 0)
    {
        const char tail[5] = {depth, colour_type, 0, 0, 0}; // compression, filter, interlace
        return png_chunk("IHDR", be32(width) + be32(height) + QByteArray(tail, 5));
    }

    // A grey 8-bit PNG whose every row is a zero filter byte and zero pixels,
    // deflated as it is generated: a few hundred kilobytes on disk, width ×
    // height bytes once inflated. `rows` limits how many rows the data holds
    // (a header that promises more than the data gives is a truncated file).
    static QByteArray png_bomb(quint32 width, quint32 height, std::optional<quint32> rows = {})
    {
        z_stream z{};
        deflateInit(&z, Z_BEST_COMPRESSION);
        const QByteArray row(qsizetype(width) + 1, '\0');
        QByteArray out;
        QByteArray buf(1 << 16, '\0');
        const quint32 n = rows ? *rows : height;
        for (quint32 r = 0; r <= n; ++r) {
            const bool last = r == n;
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
            z.avail_in = last ? 0 : uInt(row.size());
            do {
                z.next_out = reinterpret_cast<Bytef *>(buf.data());
                z.avail_out = uInt(buf.size());
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                out.append(buf.constData(), buf.size() - qsizetype(z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        QByteArray png = png_signature() + png_ihdr(width, height);
        // Split into 1 MB IDAT chunks, as encoders do.
        for (qsizetype off = 0; off < out.size(); off += 1 << 20)
            png += png_chunk("IDAT", out.mid(off, 1 << 20));
        return png + png_chunk("IEND", {});
    }

    // A grey 8-bit PNG of w × h whose IDAT inflates to `inflated` zero
    // bytes, far past its rows when `inflated` is large: libpng inflates it
    // all before it says "Too much image data".
    static QByteArray png_overflowing(quint32 width, quint32 height, qint64 inflated)
    {
        z_stream z{};
        deflateInit(&z, Z_BEST_COMPRESSION);
        const QByteArray zeros(1 << 20, '\0');
        QByteArray out, buf(1 << 16, '\0');
        for (qint64 left = inflated;;) {
            const bool last = left == 0;
            const qint64 n = qMin<qint64>(left, zeros.size());
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
            z.avail_in = uInt(n);
            do {
                z.next_out = reinterpret_cast<Bytef *>(buf.data());
                z.avail_out = uInt(buf.size());
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                out.append(buf.constData(), buf.size() - qsizetype(z.avail_out));
            } while (z.avail_out == 0);
            if (last)
                break;
            left -= n;
        }
        deflateEnd(&z);
        QByteArray png = png_signature() + png_ihdr(width, height);
        for (qsizetype off = 0; off < out.size(); off += 1 << 20)
            png += png_chunk("IDAT", out.mid(off, 1 << 20));
        return png + png_chunk("IEND", {});
    }

    // A GIF89a whose logical screen is screen_w × screen_h with one image of
    // 1 × 1 pixel at the origin (two-colour table, one LZW-coded pixel).
    static QByteArray gif(quint16 screen_w, quint16 screen_h, quint16 image_w = 1, quint16 image_h = 1,
                          quint16 left = 0, quint16 top = 0)
    {
        QByteArray g("GIF89a");
        g += le16(screen_w) + le16(screen_h);
        g += QByteArray("\x80\x00\x00", 3);             // global table of 2 colours
        g += QByteArray("\x00\x00\x00\xff\xff\xff", 6); // black, white
        g += ',';
        g += le16(left) + le16(top) + le16(image_w) + le16(image_h);
        g += '\0';
        g += QByteArray("\x02\x02\x44\x01\x00", 5); // code size 2, one block: clear, 1, end
        g += ';';
        return g;
    }

    // A 24-bit BMP of w × h pixels whose info-header size field is `dib`,
    // laid out as Qt's reader takes that size: the full header for 40, 64,
    // 108 and 124, the 12-byte OS/2 one (16-bit width and height) for any
    // other value, with the rows where that reader looks for them (at 14 +
    // dib, or right after the OS/2 header when that offset is negative).
    // Only `rows` of the h rows are in the file. Rows may overlap the header
    // (a size of 0 or 8 puts them inside it): its bytes stay as they are.
    static QByteArray bmp24(quint32 dib, qint16 w, qint16 h, int rows)
    {
        const bool full = dib == 40 || dib == 64 || dib == 108 || dib == 124;
        QByteArray info = le32(dib);
        if (full) {
            info += le32(quint32(qint32(w))) + le32(quint32(qint32(h))) + le16(1) + le16(24);
            info += QByteArray(qsizetype(dib) - info.size(), '\0');
        } else {
            info += le16(quint16(w)) + le16(quint16(h)) + le16(1) + le16(24);
        }
        const qint64 target = 14 + qint64(qint32(dib));
        const qint64 start = full ? 14 + qint64(dib) : target >= 0 ? target : 26;
        QByteArray b = "BM" + le32(0) + le32(0) + le32(0) + info; // data offset 0: not ahead, unused
        const qint64 row = (qint64(w) * 24 + 31) / 32 * 4;
        const qint64 end = start + row * rows;
        if (end > b.size() && end < 1 << 24) // rows past 2 GB stay out
            for (qint64 i = b.size(); i < end; ++i)
                b += char(i * 7 + 3);
        return b;
    }

    // A run-length BMP (8 bits: RLE8, 4 bits: RLE4) of w × h pixels with a
    // full palette whose colour 0 is black and whose other colours are
    // bright, and `codes` as its data.
    static QByteArray bmp_rle(quint16 bits, qint32 w, qint32 h, const QByteArray &codes)
    {
        const quint32 colours = 1u << bits;
        QByteArray palette;
        for (quint32 i = 0; i < colours; ++i)
            palette += i == 0 ? QByteArray(4, '\0') : QByteArray("\x40\xC0\xF0\x00", 4);
        const quint32 offset = 14 + 40 + colours * 4;
        QByteArray info = le32(40) + le32(quint32(w)) + le32(quint32(h)) + le16(1) + le16(bits);
        info += le32(bits == 8 ? 1 : 2) + le32(quint32(codes.size())) + le32(2835) + le32(2835);
        info += le32(colours) + le32(0);
        return "BM" + le32(offset + quint32(codes.size())) + le32(0) + le32(offset) + info + palette + codes;
    }

    // Files found by fuzzing and by hand that once leaked memory or ran
    // away, shared by the hostile-input tests and the fuzz corpora.
    struct Reproducer {
        const char *name;
        QByteArray bytes;
    };
    static QList<Reproducer> reproducers()
    {
        return {
            // Info-header size 0xFFCC99CC: Qt takes the OS/2 layout, 19916 ×
            // 9282 pixels at 1 bit, and finds 2 bytes of rows.
            {"bmp_os2_layout_1bit.bmp",
             QByteArray::fromBase64("Qk1+PiT//2bMmZnMmczMmcz/zE1CJAEAAQAAAAD+LUX9976+")},
            // The same, 64 × 64 at 24 bits: none of its rows is present.
            {"bmp_os2_layout_24bit.bmp",
             QByteArray::fromBase64("Qk1+PiT//2bMmZnMmczMmcz/QABAAAEAGAAAAAD+LUX9976+")},
            // A complete, valid RLE8 BMP whose first code ends the bitmap.
            {"bmp_rle8_end_at_once.bmp", bmp_rle(8, 64, 64, QByteArray("\x00\x01", 2))},
        };
    }

    // Bits of `bytes`, most significant first, as the zero-width method
    // writes them: U+200D for 1, U+200C for 0, each three bytes in UTF-8.
    static QByteArray zero_width_run(const QByteArray &bytes)
    {
        QByteArray run;
        for (char ch : bytes)
            for (int k = 7; k >= 0; --k)
                run += ((uchar(ch) >> k) & 1) ? QByteArray("\xE2\x80\x8D") : QByteArray("\xE2\x80\x8C");
        return run;
    }
};
