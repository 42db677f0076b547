#include "stego_engine.h"

#include "file_io.h"
#include "utf8.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

constexpr char16_t ZWJ = 0x200D;  // bit 1
constexpr char16_t ZWNJ = 0x200C; // bit 0
// Their UTF-8 forms: E2 80 8D and E2 80 8C.
constexpr unsigned char ZW_LEAD = 0xE2, ZW_MID = 0x80, ZWJ_LAST = 0x8D, ZWNJ_LAST = 0x8C;

const QString STARTS_WITH_ZW =
    QStringLiteral("The carrier text starts with a zero-width joiner or non-joiner, which "
                   "would be read as the first bit of the message and hide it. Choose "
                   "another carrier or add a visible character at its start.");

const QString FALLBACK_TEXT = QStringLiteral("The quick brown fox jumps over the lazy dog.");

// Reads the file as text: UTF-8 with U+FFFD for ill-formed bytes, CR LF and
// lone CR as LF. A leading byte order mark stays, as U+FEFF.
QString read_text(const QByteArray &bytes)
{
    QString text = Utf8::decode(bytes);
    if (text.contains(QLatin1Char('\r'))) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return text;
}

bool only_white_space(const QString &text)
{
    for (const char32_t c : text.toUcs4())
        if (!Utf8::is_white_space(c))
            return false;
    return true;
}

QByteArray to_file_bytes(const QString &text)
{
#ifdef Q_OS_WIN
    QString copy = text;
    copy.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return copy.toUtf8();
#else
    return text.toUtf8();
#endif
}

// Bytes of the first code point when the file can be used as it is: valid
// UTF-8 (so decoding and encoding again gives the same bytes), no CR to
// translate, and a visible ASCII character somewhere (so it is not only
// white space). 0 when the full decode is needed.
qsizetype verbatim_head(const QByteArray &raw)
{
#ifdef Q_OS_WIN
    Q_UNUSED(raw);
    return 0; // LF becomes CR LF on the way out
#else
    if (raw.isEmpty() || raw.contains('\r') || !Utf8::is_valid(raw.constData(), std::size_t(raw.size())))
        return 0;
    const bool visible = std::any_of(raw.cbegin(), raw.cend(), [](char c) { return c > 0x20 && c < 0x7F; });
    if (!visible)
        return 0;
    const auto lead = static_cast<unsigned char>(raw[0]);
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
#endif
}

} // namespace

Result StegoEngine::encode_text(const QString &carrier_path, const QString &message,
                                const QString &output_path, const ProgressCallback &progress_cb)
{
    if (QString refusal = _delimiter_refusal(message); !refusal.isEmpty())
        return {false, refusal};

    QByteArray raw;
    if (QString err = FileIo::read_all(carrier_path, raw); !err.isEmpty())
        return {false, err};
    // The decoded text starts with ZWJ or ZWNJ exactly when the bytes start
    // with their UTF-8 forms (neither is white space, so no fallback text
    // replaces such a carrier).
    if (raw.startsWith("\xE2\x80\x8D") || raw.startsWith("\xE2\x80\x8C"))
        return {false, STARTS_WITH_ZW};

    const QByteArray framed = message.toUtf8() + DELIMITER;
    QByteArray run;
    run.reserve(framed.size() * 8 * 3);
    for (const char ch : framed) {
        const auto b = static_cast<unsigned char>(ch);
        for (int k = 7; k >= 0; --k) {
            const char zw[3] = {char(ZW_LEAD), char(ZW_MID), char(((b >> k) & 1u) ? ZWJ_LAST : ZWNJ_LAST)};
            run.append(zw, 3);
        }
    }

    // The run goes after the first code point. Most carriers are clean
    // UTF-8 with LF endings: then head and tail are the file's own bytes,
    // without a 10 MB detour through UTF-16.
    QByteArray head, tail;
    QByteArrayView head_bytes, tail_bytes;
    if (const qsizetype head_len = verbatim_head(raw); head_len > 0) {
        head_bytes = QByteArrayView(raw).first(head_len);
        tail_bytes = QByteArrayView(raw).sliced(head_len);
    } else {
        QString text = read_text(raw);
        raw.clear();
        if (text.isEmpty() || only_white_space(text))
            text = FALLBACK_TEXT;
        // The first code point may be a surrogate pair.
        const qsizetype first_len =
            (text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate()) ? 2 : 1;
        head = to_file_bytes(text.left(first_len));
        tail = to_file_bytes(text.mid(first_len));
        head_bytes = head;
        tail_bytes = tail;
    }

    // Written in three pieces, so the carrier is never copied.
    if (QString err = FileIo::write_atomic(output_path, {head_bytes, run, tail_bytes}); !err.isEmpty())
        return {false, err};
    if (progress_cb)
        progress_cb(100);
    return {true, output_path};
}

QString StegoEngine::_text_header_refusal(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    const QByteArray head = file.read(3);
    return head == "\xE2\x80\x8D" || head == "\xE2\x80\x8C" ? STARTS_WITH_ZW : QString();
}

Result StegoEngine::decode_text(const QString &steg_path, const ProgressCallback &progress_cb)
{
    QByteArray raw;
    if (QString err = FileIo::read_all(steg_path, raw); !err.isEmpty())
        return {false, err};

    // E2 80 8C/8D always decode as U+200C/U+200D, whatever surrounds them:
    // E2 is a lead byte and no ill-formed sequence before it can absorb it.
    // So the bytes can be scanned directly, without building the text.
    QByteArray bytes;
    unsigned acc = 0;
    int nbits = 0;
    qint64 bit_count = 0;
    const char *p = raw.constData();
    const char *const end = p + raw.size();
    while (p + 3 <= end) {
        const void *hit = std::memchr(p, ZW_LEAD, std::size_t(end - p));
        if (!hit)
            break;
        p = static_cast<const char *>(hit);
        if (p + 3 > end)
            break;
        const auto mid = static_cast<unsigned char>(p[1]);
        const auto last = static_cast<unsigned char>(p[2]);
        if (mid == ZW_MID && (last == ZWJ_LAST || last == ZWNJ_LAST)) {
            acc = (acc << 1) | (last == ZWJ_LAST ? 1u : 0u);
            ++bit_count;
            if (++nbits == 8) {
                bytes.append(char(acc));
                acc = 0;
                nbits = 0;
            }
            p += 3;
        } else {
            ++p;
        }
    }
    raw.clear();

    const QString not_found = QStringLiteral("No hidden message found in text file.");
    if (bit_count == 0)
        return {false, not_found};
    const qsizetype at = bytes.indexOf(DELIMITER);
    if (at < 0)
        return {false, not_found};
    const QString message = Utf8::decode(bytes.constData(), std::size_t(at));
    if (progress_cb)
        progress_cb(100);
    return {true, message};
}
