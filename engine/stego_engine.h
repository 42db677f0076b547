#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// Outcome of every encode and decode: on success the path written (encode)
// or the message found (decode); on failure a text for the user.
struct Result {
    bool ok = false;
    QString text;
};

// Percentage done, 0 to 100. An empty function means nobody listens. A
// listener may throw JobCancelled (job_cancelled.h) to stop the job there.
using ProgressCallback = std::function<void(int)>;

// The hiding engine: stateless, every operation may run on any thread.
// Nothing is ever thrown out of it; failures come back as Result{false, …}.
class StegoEngine {
public:
    // Method kinds, shown to users and used as table keys by the window.
    static inline const QString KIND_IMAGE = QStringLiteral("image");
    static inline const QString KIND_AUDIO = QStringLiteral("audio");
    static inline const QString KIND_TEXT = QStringLiteral("text");
    static inline const QString KIND_BINARY = QStringLiteral("binary");

    static const QStringList IMAGE_EXTS;
    static const QStringList AUDIO_EXTS;
    static const QStringList TEXT_EXTS;

    // Ends the bit stream of the image, audio and text methods.
    static inline const QByteArray DELIMITER = QByteArrayLiteral("<<STEG_END>>");
    // Starts the trailer of the end-of-file method.
    static inline const QByteArray MAGIC = QByteArrayLiteral("\xDE\xAD\xBE\xEF\xCA\xFE");

    // Qt's image codecs are part of every build (PNG, BMP, JPEG and GIF come
    // with Qt Gui); formats whose plugin is missing are reported per file.
    static constexpr bool HAS_IMAGING = true;

    // Lower-case extension of the final path component, with its dot, or
    // empty when the name has none ('.bashrc', 'name.').
    static QString extension_of(const QString &path);
    static QString detect_method(const QString &path);

    static Result encode(const QString &carrier, const QString &message, const QString &output,
                         const ProgressCallback &progress_cb = {});
    static Result decode(const QString &steg_file, const ProgressCallback &progress_cb = {});

    // One-line estimate for the Encode tab; reads headers and sizes only.
    static QString capacity_info(const QString &carrier);

    static Result encode_binary(const QString &carrier_path, const QString &message,
                                const QString &output_path, const ProgressCallback &progress_cb = {});
    static Result decode_binary(const QString &steg_path, const ProgressCallback &progress_cb = {});
    static Result encode_image(const QString &carrier_path, const QString &message,
                               const QString &output_path, const ProgressCallback &progress_cb = {});
    static Result decode_image(const QString &steg_path, const ProgressCallback &progress_cb = {});
    static Result encode_audio(const QString &carrier_path, const QString &message,
                               const QString &output_path, const ProgressCallback &progress_cb = {});
    static Result decode_audio(const QString &steg_path, const ProgressCallback &progress_cb = {});
    static Result encode_text(const QString &carrier_path, const QString &message, const QString &output_path,
                              const ProgressCallback &progress_cb = {});
    static Result decode_text(const QString &steg_path, const ProgressCallback &progress_cb = {});

    // Whether the carrier's method would refuse it, told from its headers
    // only: empty when they give no reason, else the reason in the words an
    // encode would use. A path that names nothing gives no reason either.
    static QString header_refusal(const QString &path);

    // Capacity lines of the two codec-based methods; "Unknown" on any failure.
    static QString _image_capacity(const QString &path);
    static QString _audio_capacity(const QString &path);
    static QString _image_header_refusal(const QString &path);
    static QString _audio_header_refusal(const QString &path);
    static QString _text_header_refusal(const QString &path);

    // Message bits: UTF-8 bytes, most significant bit first, one 0/1 per entry.
    static std::vector<std::uint8_t> _text_to_bits(const QString &text);
    // Complete groups of 8 bits back to text; a short tail is ignored and
    // ill-formed UTF-8 becomes U+FFFD (maximal subparts).
    static QString _bits_to_text(const std::vector<std::uint8_t> &bits);

    // The methods that end a message with DELIMITER cannot carry one that
    // contains it: it would come back cut short. Empty when the message is fine.
    static QString _delimiter_refusal(const QString &message);

    // "1,234,567"
    static QString _group_thousands(qint64 n);
};
