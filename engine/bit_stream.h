#pragma once

#include "stego_engine.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Collects hidden bits unit by unit (a pixel, a sample) and looks for the end
// marker with the decoders' checkpoint discipline: progress every 5000 units
// as (i / N) * 90, a marker test at every unit i > 10 that is a multiple of
// 100, and a last test after the final unit.
//
// The marker is pure ASCII and an ASCII byte is never part of a multi-byte
// UTF-8 sequence, so "the decoded text contains the marker" is the same as
// "the bytes contain it", and the message is the decoded bytes before it.
// Each checkpoint therefore only searches the bytes completed since the last
// one: a carrier without a message costs time linear in its size.
class MarkerScanner {
public:
    // `bits_per_unit` only sizes the buffer up front; it changes no result.
    MarkerScanner(qint64 units, const ProgressCallback &progress_cb, int bits_per_unit = 1);

    void push_bit(unsigned bit)
    {
        m_acc = (m_acc << 1) | (bit & 1u);
        if (++m_nbits == 8) {
            if (m_len == m_cap)
                grow();
            m_data[m_len++] = char(m_acc);
            m_acc = 0;
            m_nbits = 0;
        }
    }

    // A whole byte at once, for decoders that gather bits in their own
    // locals (the compiler keeps those in registers; members it must reload
    // after every store through the byte buffer). Bits still short of a byte
    // stay with the caller: checkpoints only ever look at complete bytes.
    void push_byte(unsigned byte)
    {
        if (m_len == m_cap)
            grow();
        m_data[m_len++] = char(byte);
    }

    // Call after the bits of unit i have been pushed. True when the marker
    // was found at this checkpoint: stop scanning and take message().
    bool end_unit(qint64 i)
    {
        if (m_cb && i % 5000 == 0)
            report(int(double(i) / double(m_units) * 90.0));
        if (i > 10 && i % 100 == 0)
            return checkpoint();
        return false;
    }

    // The test after the last unit; true when the marker was found.
    bool finish() { return checkpoint(); }

    const QString &message() const { return m_message; }

private:
    bool checkpoint();
    void report(int percent);
    void grow();

    qint64 m_units;
    ProgressCallback m_cb;
    // Completed bytes. A plain buffer: this is the decoders' inner loop.
    std::unique_ptr<char[]> m_data;
    qsizetype m_len = 0;
    qsizetype m_cap = 0;
    qsizetype m_searched = 0; // bytes before this offset hold no marker start
    unsigned m_acc = 0;
    int m_nbits = 0;
    QString m_message;
};

// Progress of the encoders: every 5000 units, (i / divisor) * 90 truncated.
inline void report_encode_progress(const ProgressCallback &progress_cb, qint64 i, qint64 divisor)
{
    if (progress_cb && i % 5000 == 0)
        progress_cb(int(double(i) / double(divisor) * 90.0));
}
