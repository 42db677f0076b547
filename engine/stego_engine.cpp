#include "stego_engine.h"

#include "envelope.h"
#include "file_io.h"
#include "guarded.h"
#include "job_cancelled.h"
#include "number_text.h"
#include "utf8.h"

#include <QFileInfo>

#include <new>
#include <utility>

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
    return encode(carrier, message, output, progress_cb, EncodeOptions{});
}

Result StegoEngine::encode(const QString &carrier, const QString &message, const QString &output,
                           const ProgressCallback &progress_cb, const EncodeOptions &options)
{
    return guarded(
        [&] {
            const QString kind = detect_method(carrier);
            if (kind == KIND_IMAGE)
                return encode_image(carrier, message, output, progress_cb, options);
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
    return NumberText::group_thousands(n);
}

std::vector<std::uint8_t> StegoEngine::_text_to_bits(const QString &text)
{
    return BitStream::to_bits(text.toUtf8());
}

QString StegoEngine::_bits_to_text(const std::vector<std::uint8_t> &bits)
{
    return Utf8::decode(BitStream::from_bits(bits));
}

QString StegoEngine::_delimiter_refusal(const QString &message)
{
    return BitStream::delimiter_refusal(message.toUtf8());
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

// Payload framing: everything but a plain text message travels as the
// armored envelope, which every method hides as an ordinary message.

namespace {

// The unpacked record as the outcome: a text message or a hidden file.
void take_record(DecodeOutcome &out, Envelope::Record &&record)
{
    if (record.kind == Envelope::Kind::Text) {
        out.kind = DecodeOutcome::Kind::Message;
        out.text = Utf8::decode(record.data);
        return;
    }
    out.kind = DecodeOutcome::Kind::HiddenFile;
    out.file_name = record.name;
    out.file_data = std::move(record.data);
    out.text = QStringLiteral("Hidden file: %1 (%2 bytes)")
                   .arg(out.file_name, StegoEngine::_group_thousands(out.file_data.size()));
}

// A plain text that happens to read as an envelope would come back as
// something else; such a text is wrapped in an open envelope instead.
bool hidden_as_typed(const Payload &payload)
{
    return payload.file_path.isEmpty() && !payload.seal &&
           Envelope::parse(payload.text).status == Envelope::Parsed::Status::NotEnvelope;
}

} // namespace

Result StegoEngine::encode_payload(const QString &carrier, const Payload &payload, const QString &output,
                                   const ProgressCallback &progress_cb)
{
    if (hidden_as_typed(payload))
        return encode(carrier, payload.text, output, progress_cb, payload.options);
    if (payload.seal && payload.passphrase.isEmpty())
        return {false, Envelope::EMPTY_PASSPHRASE};

    return guarded(
        [&]() -> Result {
            QString armor;
            {
                Envelope::Record record;
                if (!payload.file_path.isEmpty()) {
                    record.kind = Envelope::Kind::File;
                    record.name = QFileInfo(payload.file_path).fileName();
                    if (const QString why = Envelope::name_refusal(record.name); !why.isEmpty())
                        return {false, QStringLiteral("Cannot hide '%1': the file name %2. Rename the file "
                                                      "and try again.")
                                           .arg(record.name, why)};
                    if (QString err = FileIo::read_all(payload.file_path, record.data); !err.isEmpty())
                        return {false, err};
                } else {
                    record.data = payload.text.toUtf8();
                }
                QByteArray r = Envelope::make_record(record);
                record.data.clear();
                QByteArray e;
                if (payload.seal) {
                    if (progress_cb)
                        progress_cb(PROGRESS_BUSY);
                    Envelope::Sealing sealing =
                        Envelope::make_sealed(r, payload.passphrase, payload.kdf_limits);
                    if (!sealing.error.isEmpty())
                        return {false, sealing.error};
                    e = std::move(sealing.envelope);
                } else {
                    e = Envelope::make_open(r);
                }
                r.clear();
                armor = Envelope::armor(e);
            }
            return encode(carrier, armor, output, progress_cb, payload.options);
        },
        OUT_OF_MEMORY, UNEXPECTED);
}

DecodeOutcome StegoEngine::decode_payload(const QString &steg_file, const QByteArray &passphrase,
                                          const ProgressCallback &progress_cb)
{
    // The method's 100 waits until the payload is unpacked.
    ProgressCallback held;
    if (progress_cb)
        held = [&progress_cb](int percent) {
            if (percent < 100)
                progress_cb(percent);
        };
    const Result stored = decode(steg_file, held);
    if (!stored.ok) {
        DecodeOutcome out;
        out.text = stored.text;
        return out;
    }
    return open_payload(stored.text, passphrase, progress_cb);
}

DecodeOutcome StegoEngine::open_payload(const QString &stored, const QByteArray &passphrase,
                                        const ProgressCallback &progress_cb)
{
    DecodeOutcome out;
    out.stored = stored;
    try {
        Envelope::Parsed parsed = Envelope::parse(stored);
        out.sealed = parsed.sealed;
        switch (parsed.status) {
        case Envelope::Parsed::Status::NotEnvelope:
            out.kind = DecodeOutcome::Kind::Message;
            out.text = stored;
            break;
        case Envelope::Parsed::Status::Damaged:
            out.text = parsed.error;
            return out;
        case Envelope::Parsed::Status::Open:
            take_record(out, std::move(parsed.record));
            break;
        case Envelope::Parsed::Status::Sealed: {
            if (passphrase.isEmpty()) {
                out.kind = DecodeOutcome::Kind::NeedsPassphrase;
                out.text = Envelope::NEEDS_PASSPHRASE;
                return out;
            }
            if (progress_cb)
                progress_cb(PROGRESS_BUSY);
            Envelope::Opened opened = Envelope::open_sealed(parsed.envelope, passphrase);
            if (!opened.ok) {
                out.kind = opened.wrong_passphrase ? DecodeOutcome::Kind::WrongPassphrase
                                                   : DecodeOutcome::Kind::Failed;
                out.text = opened.error;
                return out;
            }
            take_record(out, std::move(opened.record));
            break;
        }
        }
    } catch (const JobCancelled &) {
        out = {};
        out.stored = stored;
        out.text = QString::fromUtf8(JobCancelled::TEXT);
        return out;
    } catch (const std::bad_alloc &) {
        out = {};
        out.stored = stored;
        out.text = QString::fromUtf8(OUT_OF_MEMORY);
        return out;
    } catch (...) {
        out = {};
        out.stored = stored;
        out.text = QString::fromUtf8(UNEXPECTED);
        return out;
    }
    if (progress_cb)
        progress_cb(100);
    return out;
}

qint64 StegoEngine::payload_size(const Payload &payload)
{
    try {
        qint64 record_size = 0;
        if (payload.file_path.isEmpty()) {
            if (hidden_as_typed(payload))
                return payload.text.toUtf8().size();
            Envelope::Record record;
            record.data = payload.text.toUtf8();
            record_size = Envelope::make_record(record).size();
        } else {
            if (!FileIo::check_regular_file(payload.file_path).isEmpty())
                return -1;
            const QFileInfo info(payload.file_path);
            record_size = 2 + 2 + info.fileName().toUtf8().size() + info.size();
        }
        return Envelope::armored_size(payload.seal ? Envelope::sealed_size(record_size)
                                                   : Envelope::open_size(record_size));
    } catch (...) {
        return -1;
    }
}
