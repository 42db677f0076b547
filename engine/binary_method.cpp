#include "stego_engine.h"

#include "file_io.h"
#include "utf8.h"

#include <QByteArrayView>

#include <cstring>
#include <limits>

// Trailer: MAGIC, payload length (u32, big-endian), payload (UTF-8).

namespace {

// Qt's lastIndexOf walks the whole file with a rolling hash; memrchr finds
// each candidate first byte with vector instructions, and a carrier rarely
// has more than one marker-start byte in 256.
qsizetype last_magic(const QByteArray &data)
{
    const auto *base = reinterpret_cast<const unsigned char *>(data.constData());
    const auto m = std::size_t(StegoEngine::MAGIC.size());
    std::size_t end = std::size_t(data.size());
    while (end >= m) {
        // A match must start at or before end - m.
        const void *hit = memrchr(base, static_cast<unsigned char>(StegoEngine::MAGIC[0]), end - m + 1);
        if (!hit)
            return -1;
        const auto at = std::size_t(static_cast<const unsigned char *>(hit) - base);
        if (std::memcmp(base + at, StegoEngine::MAGIC.constData(), m) == 0)
            return qsizetype(at);
        end = at + m - 1;
    }
    return -1;
}

} // namespace

Result StegoEngine::encode_binary(const QString &carrier_path, const QString &message,
                                  const QString &output_path, const ProgressCallback &progress_cb)
{
    QByteArray data;
    if (QString err = FileIo::read_all(carrier_path, data); !err.isEmpty())
        return {false, err};

    const QByteArray payload = message.toUtf8();
    if (quint64(payload.size()) > std::numeric_limits<quint32>::max())
        return {false, QStringLiteral("Message too large for the end-of-file method (%1 bytes, at most "
                                      "4,294,967,295).")
                           .arg(qint64(payload.size()))};
    const auto n = quint32(payload.size());

    QByteArray trailer;
    trailer.reserve(MAGIC.size() + 4 + payload.size());
    trailer.append(MAGIC);
    const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    trailer.append(length, 4);
    trailer.append(payload);

    // The carrier is fully read above, so the output may be the carrier
    // itself. Written in two pieces: appending would copy the whole carrier.
    if (QString err = FileIo::write_atomic(output_path, {data, trailer}); !err.isEmpty())
        return {false, err};
    if (progress_cb)
        progress_cb(100);
    return {true, output_path};
}

Result StegoEngine::decode_binary(const QString &steg_path, const ProgressCallback &progress_cb)
{
    QByteArray data;
    if (QString err = FileIo::read_all(steg_path, data); !err.isEmpty())
        return {false, err};

    // The last trailer wins: encoding an encoded file appends a newer one.
    const qsizetype at = last_magic(data);
    if (at < 0)
        return {false, QStringLiteral("No hidden message found in file.")};

    const qsizetype len_at = at + MAGIC.size();
    const qsizetype after = data.size() - len_at;
    if (after < 4)
        return {false, QStringLiteral("Damaged trailer: the length field needs 4 bytes after the marker, "
                                      "but only %1 follow.")
                           .arg(after)};
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData() + len_at);
    const quint32 n = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);

    // A length beyond the end of the file yields what is there.
    const qsizetype start = len_at + 4;
    const qsizetype take = qMin<qint64>(qint64(n), qint64(data.size() - start));
    const QString text = Utf8::decode(data.constData() + start, std::size_t(take));
    if (progress_cb)
        progress_cb(100);
    return {true, text};
}
