#include "stego_engine.h"

Result StegoEngine::encode_image(const QString &, const QString &, const QString &, const ProgressCallback &)
{
    return {false, QStringLiteral("Image method not available yet.")};
}

Result StegoEngine::decode_image(const QString &, const ProgressCallback &)
{
    return {false, QStringLiteral("Image method not available yet.")};
}

QString StegoEngine::_image_capacity(const QString &)
{
    return QStringLiteral("Unknown");
}
