#include "bit_stream.h"
#include "file_io.h"
#include "gif_writer.h"
#include "guarded.h"
#include "image_probe.h"
#include "pixel_bits.h"
#include "stego_engine.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <limits>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt refuses to allocate a decoded image above its allocation limit (128 MB
// by default, or whatever QT_IMAGEIO_MAXALLOC says). We set our own: 1024 MB
// holds a 268-megapixel image at 4 bytes per pixel (16384 × 16384), more than
// any camera produces, while an encode (that image plus its encoded output)
// still fits in the memory of an ordinary desktop. The same figure bounds the
// RGB32 working image, which may be larger than what Qt decoded (a grey image
// decodes at 1 byte per pixel).
constexpr int ALLOCATION_LIMIT_MB = 1024;

void apply_allocation_limit()
{
    // Once, before the first read: the limit is process-wide in Qt.
    static const bool applied = [] {
        QImageReader::setAllocationLimit(ALLOCATION_LIMIT_MB);
        return true;
    }();
    (void)applied;
}

const QString PLUGIN_PACKAGE = QStringLiteral("qt6-image-formats-plugins");

// TIFF and WebP come from a separate Debian package; say which one when its
// plugin is missing rather than Qt's bare "Unsupported image format".
QString missing_plugin(const QString &ext, const QList<QByteArray> &supported)
{
    QByteArray format;
    if (ext == u".tif" || ext == u".tiff")
        format = "tiff";
    else if (ext == u".webp")
        format = "webp";
    if (format.isEmpty() || supported.contains(format))
        return {};
    return QStringLiteral("Qt has no %1 support installed: install the Debian package %2.")
        .arg(QString::fromLatin1(format.toUpper()), PLUGIN_PACKAGE);
}

// Megabytes, rounded up, for `pixels` of `per_pixel` bytes each. A header's
// width × height alone may take all 64 bits, so the product is never formed.
quint64 megabytes(quint64 pixels, quint64 per_pixel)
{
    return (pixels >> 20) * per_pixel + (((pixels & 0xFFFFF) * per_pixel + 0xFFFFF) >> 20);
}

QString too_large(qint64 width, qint64 height, quint64 mb)
{
    return QStringLiteral("Image too large: %1 × %2 pixels would need %3 MB of memory (the limit is %4 MB).")
        .arg(width)
        .arg(height)
        .arg(StegoEngine::_group_thousands(qint64(mb)), StegoEngine::_group_thousands(ALLOCATION_LIMIT_MB));
}

// Opens only a regular file, without blocking: O_NONBLOCK for the open, then
// the type is checked on the descriptor itself.
QString open_regular(const QString &path, QFile &file)
{
    const QString refusal = FileIo::check_regular_file(path);
    if (!refusal.isEmpty())
        return refusal;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("Cannot open '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return QStringLiteral("Cannot read '%1': it is not a regular file.").arg(path);
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return {};
}

// Qt's BMP reader accepts a file cut short and leaves the rows it could not
// read holding whatever the heap held before, such as the pixels of an image
// decoded earlier: they would be searched for a message, or written into the
// output. So an uncompressed BMP must hold all its rows before Qt reads it.
QString bmp_truncation(const QFile &file)
{
    unsigned char h[34];
    if (::pread(file.handle(), h, sizeof h, 0) != ssize_t(sizeof h) || h[0] != 'B' || h[1] != 'M')
        return {};
    const auto le16 = [&](int o) { return quint32(h[o]) | quint32(h[o + 1]) << 8; };
    const auto le32 = [&](int o) { return le16(o) | le16(o + 2) << 16; };
    const quint32 offset = le32(10), dib = le32(14);
    qint64 width = 0, height = 0;
    quint32 bits = 0, compression = 0;
    if (dib == 12) { // OS/2 core header
        width = le16(18);
        height = le16(20);
        bits = le16(24);
    } else if (dib >= 40) {
        width = qint32(le32(18));
        height = qint32(le32(22)); // negative: rows stored top-down
        bits = le16(28);
        compression = le32(30);
    } else {
        return {};
    }
    // RGB, bit fields, alpha bit fields; run-length and embedded JPEG/PNG
    // data have no fixed size.
    if ((compression != 0 && compression != 3 && compression != 6) || width <= 0 || bits == 0 || bits > 32)
        return {};
    // Width and height come from the file: divide rather than multiply, so
    // that absurd values cannot overflow.
    const qint64 row = (width * bits + 31) / 32 * 4; // > 0, at most about 2^33
    const qint64 rows = qAbs(height);
    const qint64 have = file.size() - qint64(offset);
    if (have >= 0 && rows <= have / row)
        return {};
    const qint64 need = rows > (std::numeric_limits<qint64>::max() - qint64(offset)) / row
                            ? std::numeric_limits<qint64>::max()
                            : qint64(offset) + row * rows;
    return QStringLiteral("The BMP file is truncated: its pixel rows need %1 bytes, but the file holds %2.")
        .arg(StegoEngine::_group_thousands(need), StegoEngine::_group_thousands(file.size()));
}

// What the headers alone say against a decode: an image beyond the
// allocation limit, or a BMP whose rows are not all in the file.
QString pre_decode_refusal(const QString &path, const QFile &file, QImageReader &reader)
{
    const std::optional<ImageHeader> header = ImageProbe::probe_file(path);
    if (header) {
        // Refuse before decoding when the header already tells: in Qt's own
        // decoded format (16-bit PNG takes 8 bytes a pixel) or as RGB32.
        // Qt's JPEG handler returns an uninitialised format when it cannot
        // read the header; only a value inside the enumeration is used.
        const int decoded = int(reader.imageFormat());
        const int depth = decoded <= int(QImage::Format_Invalid) || decoded >= int(QImage::NImageFormats)
                              ? 32
                              : qMax(32, int(QImage::toPixelFormat(QImage::Format(decoded)).bitsPerPixel()));
        const quint64 mb = megabytes(quint64(header->width) * header->height, quint64(depth / 8));
        if (mb > quint64(ALLOCATION_LIMIT_MB))
            return too_large(header->width, header->height, mb);
    }
    if (QString err = bmp_truncation(file); !err.isEmpty())
        return err;
    return {};
}

// Decodes the file into one Format_RGB32 image: alpha dropped, palette and
// grey expanded. Pixels are then 0xffRRGGBB words whatever the byte order.
QString load_rgb(const QString &path, QImage &image)
{
    apply_allocation_limit();
    QFile file;
    if (QString err = open_regular(path, file); !err.isEmpty())
        return err;

    QImageReader reader(&file);
    reader.setAutoTransform(false); // pixels in stored order, as written back
    if (QString err = pre_decode_refusal(path, file, reader); !err.isEmpty())
        return err;
    if (!reader.read(&image)) {
        if (reader.error() == QImageReader::UnsupportedFormatError) {
            const QString missing =
                missing_plugin(StegoEngine::extension_of(path), QImageReader::supportedImageFormats());
            if (!missing.isEmpty())
                return missing;
        }
        return reader.errorString();
    }
    const quint64 mb = megabytes(quint64(image.width()) * quint64(image.height()), 4);
    if (mb > quint64(ALLOCATION_LIMIT_MB)) {
        const qint64 w = image.width(), h = image.height();
        image = QImage();
        return too_large(w, h, mb);
    }
    if (image.format() != QImage::Format_RGB32)
        image.convertTo(QImage::Format_RGB32); // in place when the depth allows
    if (image.isNull() || image.format() != QImage::Format_RGB32)
        return QStringLiteral("Out of memory while converting the image to RGB.");
    return {};
}

inline unsigned bit_at(const char *bytes, qint64 k)
{
    return (unsigned(std::uint8_t(bytes[k >> 3])) >> (7 - (k & 7))) & 1u;
}

// Formats whose Qt writer (or ours, for GIF) stores RGB samples exactly.
bool lossless_by_construction(const QString &ext)
{
    return ext == u".png" || ext == u".bmp" || ext == u".tif" || ext == u".tiff" || ext == u".webp" ||
           ext == u".gif";
}

// For any other format Qt can write (PPM, XBM, ICO…): read the encoded bytes
// back and check the low bits of the stream, so that a format that loses
// them is refused instead of reported as success.
bool stream_survives(const QByteArray &encoded, const QByteArray &format, const QImage &expected,
                     const QByteArray &framed)
{
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    QImage back;
    if (!reader.read(&back) || back.size() != expected.size())
        return false;
    back.convertTo(QImage::Format_RGB32);
    if (back.format() != QImage::Format_RGB32)
        return false;
    const qint64 nbits = qint64(framed.size()) * 8;
    const int w = back.width();
    qint64 k = 0;
    for (int y = 0; k < nbits; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(back.constScanLine(y));
        for (int x = 0; x < w && k < nbits; ++x) {
            const QRgb px = row[x];
            const unsigned got[3] = {unsigned(qRed(px)) & 1u, unsigned(qGreen(px)) & 1u,
                                     unsigned(qBlue(px)) & 1u};
            for (int c = 0; c < 3 && k < nbits; ++c, ++k)
                if (got[c] != bit_at(framed.constData(), k))
                    return false;
        }
    }
    return true;
}

// Encodes into memory in the format the extension names.
QString encode_to_bytes(const QImage &image, const QString &ext, const QByteArray &framed, QByteArray &out)
{
    if (ext == u".gif") {
        const QString err = GifWriter::encode(image, out);
        return err;
    }
    const QByteArray format = ext.mid(1).toLatin1();
    if (const QString missing = missing_plugin(ext, QImageWriter::supportedImageFormats());
        !missing.isEmpty())
        return missing;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // PNG at zlib level 4 (Qt 6 hands zlib value * 9 / 91): on photos a third
    // of the time of the default level 6, and the file is 1% smaller, not
    // larger; levels 1 to 3 make it 13 to 18% larger.
    if (format == "png")
        writer.setCompression(45);
    if (format == "webp")
        writer.setQuality(100); // Qt's WebP writer is lossless at 100
    if (!writer.write(image)) {
        out.clear();
        return writer.errorString();
    }
    if (!lossless_by_construction(ext) && !stream_survives(out, format, image, framed)) {
        out.clear();
        return QStringLiteral("The message cannot survive the %1 format: it does not keep every colour "
                              "value exactly. Save as PNG instead.")
            .arg(QString::fromLatin1(format.toUpper()));
    }
    return {};
}

Result encode_image_impl(const QString &carrier_path, const QString &message, const QString &output_path,
                         const ProgressCallback &progress_cb)
{
    if (const QString refusal = StegoEngine::_delimiter_refusal(message); !refusal.isEmpty())
        return {false, refusal};

    QImage image;
    if (const QString err = load_rgb(carrier_path, image); !err.isEmpty())
        return {false, err};

    const QByteArray framed = message.toUtf8() + StegoEngine::DELIMITER;
    const qint64 nbits = qint64(framed.size()) * 8;
    const int w = image.width(), h = image.height();
    const qint64 pixels = qint64(w) * h;
    if (nbits > 3 * pixels)
        return {false, QStringLiteral("Message too large for image (%1 bits needed, %2 available)")
                           .arg(nbits)
                           .arg(3 * pixels)};

    // Bit k goes to pixel k / 3, channel k % 3 in red, green, blue order.
    const char *bytes = framed.constData();
    qint64 i = 0, k = 0;
    for (int y = 0; y < h && k < nbits; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w && k < nbits; ++x, ++i) {
            QRgb px = row[x];
            px = (px & ~0x10000u) | (bit_at(bytes, k++) << 16);
            if (k < nbits)
                px = (px & ~0x100u) | (bit_at(bytes, k++) << 8);
            if (k < nbits)
                px = (px & ~0x1u) | bit_at(bytes, k++);
            row[x] = px;
            report_encode_progress(progress_cb, i, pixels);
        }
    }
    // The pixels after the stream keep their values; their reports still come.
    if (progress_cb)
        for (qint64 j = (i + 4999) / 5000 * 5000; j < pixels; j += 5000)
            report_encode_progress(progress_cb, j, pixels);

    QString out_path = output_path;
    const QString ext = StegoEngine::extension_of(output_path);
    if (ext == u".jpg" || ext == u".jpeg") {
        out_path = QDir::cleanPath(output_path.chopped(ext.size()) + QStringLiteral(".png"));
    }

    // A fresh header over the same pixels: no copy, and none of the
    // carrier's colour profile or text chunks travel along.
    const QImage bare(image.constBits(), w, h, image.bytesPerLine(), QImage::Format_RGB32);
    QByteArray encoded;
    if (const QString err = encode_to_bytes(bare, StegoEngine::extension_of(out_path), framed, encoded);
        !err.isEmpty())
        return {false, err};
    if (const QString err = FileIo::write_atomic(out_path, encoded); !err.isEmpty())
        return {false, err};
    if (progress_cb)
        progress_cb(100);
    return {true, out_path};
}

Result decode_image_impl(const QString &steg_path, const ProgressCallback &progress_cb)
{
    QImage image;
    if (const QString err = load_rgb(steg_path, image); !err.isEmpty())
        return {false, err};
    // A 32-bit image's rows have no padding, so its pixels are one array.
    if (image.bytesPerLine() != qsizetype(image.width()) * 4)
        image = image.copy();
    const qint64 pixels = qint64(image.width()) * image.height();
    const auto *px = reinterpret_cast<const QRgb *>(image.constBits());
    MarkerScanner scanner(pixels, progress_cb, 3);
    // Blocks of a multiple of 8 pixels end on a byte boundary.
    constexpr qint64 BLOCK = 8192;
    for (qint64 done = 0; done < pixels;) {
        const qint64 count = qMin(BLOCK, pixels - done);
        extract_pixel_bits(px + done, count, scanner.room(qsizetype(count * 3 / 8)));
        done += count;
        if (scanner.advance(done))
            return {true, scanner.message()};
    }
    return {false, QStringLiteral("No hidden message found in image.")};
}

const QString NOT_INSTALLED =
    QStringLiteral("Image support is not available: Qt's image codecs are missing. "
                   "Install the Debian packages libqt6gui6 and qt6-image-formats-plugins.");

} // namespace

Result StegoEngine::encode_image(const QString &carrier_path, const QString &message,
                                 const QString &output_path, const ProgressCallback &progress_cb)
{
    if (!HAS_IMAGING)
        return {false, NOT_INSTALLED};
    return guarded([&] { return encode_image_impl(carrier_path, message, output_path, progress_cb); },
                   "Out of memory while hiding the message in the image.",
                   "Unexpected failure while hiding the message in the image.");
}

Result StegoEngine::decode_image(const QString &steg_path, const ProgressCallback &progress_cb)
{
    if (!HAS_IMAGING)
        return {false, NOT_INSTALLED};
    return guarded([&] { return decode_image_impl(steg_path, progress_cb); },
                   "Out of memory while reading the image.", "Unexpected failure while reading the image.");
}

QString StegoEngine::_image_header_refusal(const QString &path)
{
    try {
        apply_allocation_limit();
        QFile file;
        if (QString err = open_regular(path, file); !err.isEmpty())
            return err;
        QImageReader reader(&file);
        reader.setAutoTransform(false);
        if (!reader.canRead()) {
            const QString missing =
                missing_plugin(StegoEngine::extension_of(path), QImageReader::supportedImageFormats());
            return missing.isEmpty() ? reader.errorString() : missing;
        }
        return pre_decode_refusal(path, file, reader);
    } catch (...) {
        return {};
    }
}

QString StegoEngine::_image_capacity(const QString &path)
{
    try {
        const std::optional<ImageHeader> header = ImageProbe::probe_file(path);
        if (!header)
            return QStringLiteral("Unknown");
        // Bytes = pixels * channels / 8, without forming the product: a
        // TIFF header may claim 2^32 - 1 by 2^32 - 1 pixels.
        const quint64 pixels = quint64(header->width) * header->height;
        const quint64 channels = quint64(qMin(header->channels, 3));
        const quint64 bytes = pixels / 8 * channels + pixels % 8 * channels / 8;
        return QStringLiteral("~%1 bytes (image LSB)").arg(_group_thousands(qint64(bytes)));
    } catch (...) {
        return QStringLiteral("Unknown");
    }
}
