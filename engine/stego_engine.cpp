#include "stego_engine.h"

#include "file_io.h"
#include "guarded.h"

#include <QFileInfo>

const QStringList StegoEngine::IMAGE_EXTS = {
    QStringLiteral(".bmp"), QStringLiteral(".gif"), QStringLiteral(".jpg"),  QStringLiteral(".jpeg"),
    QStringLiteral(".png"), QStringLiteral(".tif"), QStringLiteral(".tiff"), QStringLiteral(".webp"),
};
const QStringList StegoEngine::AUDIO_EXTS = {QStringLiteral(".wav")};
const QStringList StegoEngine::TEXT_EXTS = {
    QStringLiteral(".js"),  QStringLiteral(".md"),   QStringLiteral(".py"),   QStringLiteral(".sh"),
    QStringLiteral(".ts"),  QStringLiteral(".bat"),  QStringLiteral(".cfg"),  QStringLiteral(".css"),
    QStringLiteral(".csv"), QStringLiteral(".ini"),  QStringLiteral(".log"),  QStringLiteral(".txt"),
    QStringLiteral(".xml"), QStringLiteral(".html"), QStringLiteral(".json"),
};

QString StegoEngine::extension_of(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringView name = QStringView(path).mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot).toString().toLower();
}

QString StegoEngine::detect_method(const QString &path)
{
    const QString ext = extension_of(path);
    if (ext.isEmpty())
        return KIND_BINARY;
    if (IMAGE_EXTS.contains(ext))
        return KIND_IMAGE;
    if (AUDIO_EXTS.contains(ext))
        return KIND_AUDIO;
    if (TEXT_EXTS.contains(ext))
        return KIND_TEXT;
    return KIND_BINARY;
}

namespace {
constexpr const char *OUT_OF_MEMORY = "Not enough memory for this file.";
constexpr const char *UNEXPECTED = "Unexpected internal error.";
} // namespace

Result StegoEngine::encode(const QString &carrier, const QString &message, const QString &output,
                           const ProgressCallback &progress_cb)
{
    return guarded(
        [&] {
            const QString kind = detect_method(carrier);
            if (kind == KIND_IMAGE)
                return encode_image(carrier, message, output, progress_cb);
            if (kind == KIND_AUDIO)
                return encode_audio(carrier, message, output, progress_cb);
            if (kind == KIND_TEXT)
                return encode_text(carrier, message, output, progress_cb);
            return encode_binary(carrier, message, output, progress_cb);
        },
        OUT_OF_MEMORY, UNEXPECTED);
}

Result StegoEngine::decode(const QString &steg_file, const ProgressCallback &progress_cb)
{
    return guarded(
        [&] {
            const QString kind = detect_method(steg_file);
            if (kind == KIND_IMAGE)
                return decode_image(steg_file, progress_cb);
            if (kind == KIND_AUDIO)
                return decode_audio(steg_file, progress_cb);
            if (kind == KIND_TEXT)
                return decode_text(steg_file, progress_cb);
            return decode_binary(steg_file, progress_cb);
        },
        OUT_OF_MEMORY, UNEXPECTED);
}

QString StegoEngine::_group_thousands(qint64 n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

QString StegoEngine::capacity_info(const QString &carrier)
{
    const QString unknown = QStringLiteral("Unknown");
    try {
        const QString kind = detect_method(carrier);
        if (kind == KIND_IMAGE && HAS_IMAGING)
            return _image_capacity(carrier);
        if (kind == KIND_AUDIO)
            return _audio_capacity(carrier);
        // Only the size is needed, so nothing is opened; but a size is only
        // meaningful for a regular file.
        if (!FileIo::check_regular_file(carrier).isEmpty())
            return unknown;
        const qint64 size = QFileInfo(carrier).size();
        const QString n = _group_thousands(size);
        if (kind == KIND_TEXT)
            return QStringLiteral("Unlimited (zero-width injection, carrier %1 B)").arg(n);
        return QStringLiteral("Unlimited (EOF append, carrier %1 B)").arg(n);
    } catch (...) {
        return unknown;
    }
}

QString StegoEngine::header_refusal(const QString &path)
{
    try {
        if (!QFileInfo::exists(path))
            return {};
        if (QString refusal = FileIo::check_regular_file(path); !refusal.isEmpty())
            return refusal;
        const QString kind = detect_method(path);
        if (kind == KIND_IMAGE && HAS_IMAGING)
            return _image_header_refusal(path);
        if (kind == KIND_AUDIO)
            return _audio_header_refusal(path);
        if (kind == KIND_TEXT)
            return _text_header_refusal(path);
        return {};
    } catch (...) {
        return {};
    }
}
