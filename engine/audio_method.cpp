#include "stego_engine.h"

Result StegoEngine::encode_audio(const QString &, const QString &, const QString &, const ProgressCallback &)
{
    return {false, QStringLiteral("Audio method not available yet.")};
}

Result StegoEngine::decode_audio(const QString &, const ProgressCallback &)
{
    return {false, QStringLiteral("Audio method not available yet.")};
}

QString StegoEngine::_audio_capacity(const QString &)
{
    return QStringLiteral("Unknown");
}
