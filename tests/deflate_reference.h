// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What zlib's raw inflate makes of a deflate stream, and a writer of
// deflate's bits, for the tests and fuzz targets that hold the engine's
// stream checks to zlib.

#include <QByteArray>
#include <QtGlobal>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

struct ZlibVerdict {
    bool ok = false;
    quint64 end_bit = 0; // just past the final block
    quint64 output_size = 0;
};

// zlib's raw inflate with a window of 1 << `window_bits`, `step` output
// bytes per call (one byte is its strictest reading of distances past the
// window); past `limit` output bytes the verdict is a refusal.
inline ZlibVerdict zlib_raw_inflate(const std::uint8_t *data, std::size_t size, int window_bits,
                                    std::size_t step, quint64 limit = std::numeric_limits<quint64>::max())
{
    z_stream z{};
    if (inflateInit2(&z, -window_bits) != Z_OK)
        return {};
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = uInt(size);
    std::vector<Bytef> scratch(step);
    ZlibVerdict v;
    while (z.total_out <= limit) {
        z.next_out = scratch.data();
        z.avail_out = uInt(step);
        const int rc = inflate(&z, Z_BLOCK);
        if ((z.data_type & 128) && (z.data_type & 64))
            v.end_bit = quint64(z.total_in) * 8 - quint64(z.data_type & 7);
        if (rc == Z_STREAM_END) {
            v.ok = true;
            break;
        }
        if (rc != Z_OK)
            break;
    }
    v.output_size = z.total_out;
    inflateEnd(&z);
    return v;
}

// `data` as one raw deflate stream from zlib's encoder.
inline QByteArray zlib_raw_deflate(const QByteArray &data, int level, int strategy, int window_bits)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -window_bits, 8, strategy);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// Deflate's bit order: fields from the lowest bit up, Huffman codes from
// their highest bit.
class DeflateBitWriter {
public:
    void bits(quint32 value, int n)
    {
        for (int i = 0; i < n; ++i)
            put((value >> i) & 1);
    }
    void code(quint32 code, int len)
    {
        for (int i = len - 1; i >= 0; --i)
            put((code >> i) & 1);
    }
    void align()
    {
        while (m_used != 0)
            put(0);
    }
    void bytes(const QByteArray &b)
    {
        align();
        m_out += b;
    }
    QByteArray finish()
    {
        align();
        return m_out;
    }

private:
    void put(quint32 bit)
    {
        if (m_used == 0)
            m_out += '\0';
        m_out[m_out.size() - 1] = char(quint8(m_out.back()) | bit << m_used);
        m_used = (m_used + 1) % 8;
    }
    QByteArray m_out;
    int m_used = 0;
};
