#include "bit_stream.h"

#include "utf8.h"

#include <QByteArrayView>

#include <cstring>

std::vector<std::uint8_t> StegoEngine::_text_to_bits(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::vector<std::uint8_t> bits;
    bits.reserve(std::size_t(bytes.size()) * 8);
    for (const char ch : bytes) {
        const auto b = std::uint8_t(ch);
        for (int k = 7; k >= 0; --k)
            bits.push_back(std::uint8_t((b >> k) & 1u));
    }
    return bits;
}

QString StegoEngine::_bits_to_text(const std::vector<std::uint8_t> &bits)
{
    QByteArray bytes(qsizetype(bits.size() / 8), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        unsigned b = 0;
        for (int k = 0; k < 8; ++k)
            b = (b << 1) | (bits[std::size_t(i) * 8 + std::size_t(k)] & 1u);
        bytes[i] = char(b);
    }
    return Utf8::decode(bytes);
}

QString StegoEngine::_delimiter_refusal(const QString &message)
{
    if (!message.toUtf8().contains(DELIMITER))
        return {};
    return QStringLiteral("The message contains \"%1\", which marks the end of a hidden message: "
                          "it would be read back cut short at that point. Remove it from the message.")
        .arg(QString::fromLatin1(DELIMITER));
}

MarkerScanner::MarkerScanner(qint64 units, const ProgressCallback &progress_cb, int bits_per_unit)
    : m_units(units), m_cb(progress_cb)
{
    // Left uninitialised: a scan that stops early never touches the rest.
    m_cap = qsizetype(qMax<qint64>(units, 0) * qMax(bits_per_unit, 1) / 8 + 16);
    m_data.reset(new char[std::size_t(m_cap)]);
}

void MarkerScanner::grow()
{
    const qsizetype cap = m_cap * 2;
    std::unique_ptr<char[]> data(new char[std::size_t(cap)]);
    std::memcpy(data.get(), m_data.get(), std::size_t(m_len));
    m_data = std::move(data);
    m_cap = cap;
}

void MarkerScanner::report(int percent)
{
    try {
        m_cb(percent);
    } catch (...) {
        // A listener that fails does not stop the scan.
    }
}

bool MarkerScanner::checkpoint()
{
    const qsizetype from = m_searched;
    const qsizetype at = QByteArrayView(m_data.get(), m_len).indexOf(StegoEngine::DELIMITER, from);
    if (at < 0) {
        // A marker may still start in the last few bytes, once more arrive.
        m_searched = qMax<qsizetype>(from, m_len - StegoEngine::DELIMITER.size() + 1);
        return false;
    }
    try {
        m_message = Utf8::decode(m_data.get(), std::size_t(at));
        if (m_cb)
            m_cb(100);
    } catch (...) {
        // A checkpoint that fails is skipped; the next one tries again.
        m_message.clear();
        return false;
    }
    return true;
}
