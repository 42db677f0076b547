// SPDX-License-Identifier: GPL-3.0-or-later
#include "carrier_notes.h"

#include "file_io.h"
#include "image_method_output.h"
#include "image_probe.h"
#include "stego_engine.h"
#include "utf8.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Bounds-checked little/big-endian reads over untrusted bytes: a read past
// the end gives 0, and callers check the size before they rely on a value.
class Bytes {
public:
    explicit Bytes(QByteArrayView data) : m_data(data) {}
    qsizetype size() const { return m_data.size(); }
    bool has(qsizetype at, qsizetype n) const { return at >= 0 && n >= 0 && at <= size() - n; }
    unsigned u8(qsizetype at) const { return has(at, 1) ? unsigned(std::uint8_t(m_data[at])) : 0u; }
    quint32 be16(qsizetype at) const { return quint32(u8(at)) << 8 | u8(at + 1); }
    quint32 le16(qsizetype at) const { return quint32(u8(at + 1)) << 8 | u8(at); }
    quint32 be32(qsizetype at) const { return be16(at) << 16 | be16(at + 2); }
    quint32 le32(qsizetype at) const { return le16(at + 2) << 16 | le16(at); }
    bool at_is(qsizetype at, QByteArrayView tag) const
    {
        return has(at, tag.size()) && m_data.sliced(at, tag.size()) == tag;
    }
    QByteArrayView slice(qsizetype at, qsizetype n) const
    {
        if (!has(at, 0))
            return {};
        return m_data.sliced(at, std::min(n, size() - at));
    }

private:
    QByteArrayView m_data;
};

// What the image method cannot keep, gathered from whichever container holds it.
struct ImageFacts {
    bool profile = false;
    bool profile_qt_reads = false; // an ICC profile, or a gamma Qt turns into one
    bool location = false, camera = false, exif = false, text = false, xmp = false;
    int frames = 1;
    bool frames_are_pages = false;
    bool sixteen_bit = false;
    bool cmyk = false;
    bool may_have_alpha = false;
};

// IFD0 of a TIFF structure: an EXIF block or a whole TIFF file. Counts the
// chain of IFDs as pages when asked to.
void read_tiff_structure(const Bytes &b, ImageFacts &f, bool whole_file)
{
    const bool le = b.at_is(0, "II");
    if (!le && !b.at_is(0, "MM"))
        return;
    const auto u16 = [&](qsizetype at) { return le ? b.le16(at) : b.be16(at); };
    const auto u32 = [&](qsizetype at) { return le ? b.le32(at) : b.be32(at); };
    if (u16(2) != 42)
        return;
    qint64 ifd = u32(4);
    int pages = 0;
    for (int guard = 0; ifd > 0 && b.has(ifd, 2) && guard < 4096; ++guard) {
        const quint32 count = u16(ifd);
        if (!b.has(ifd + 2, qsizetype(count) * 12 + 4))
            break;
        ++pages;
        if (pages == 1) {
            for (quint32 i = 0; i < count; ++i) {
                const qsizetype e = ifd + 2 + qsizetype(i) * 12;
                const quint32 tag = u16(e), type = u16(e + 2);
                const quint32 value = type == 3 ? u16(e + 8) : u32(e + 8);
                switch (tag) {
                case 270: // ImageDescription
                    f.text = true;
                    break;
                case 271:   // Make
                case 272:   // Model
                case 42033: // BodySerialNumber
                    f.camera = true;
                    break;
                case 700:
                    f.xmp = true;
                    break;
                case 34665: // the EXIF sub-IFD
                    f.exif = true;
                    break;
                case 34853:
                    f.location = true;
                    break;
                case 34675:
                    f.profile = f.profile_qt_reads = true;
                    break;
                case 258: // BitsPerSample: inline when one sample, else an offset to shorts
                    if (whole_file) {
                        const quint32 n = u32(e + 4);
                        const quint32 bits = n == 1 ? value : (n == 2 ? u16(e + 8) : u16(qsizetype(value)));
                        f.sixteen_bit = f.sixteen_bit || bits == 16;
                    }
                    break;
                case 262:
                    if (whole_file && value == 5)
                        f.cmyk = true;
                    break;
                case 338: // ExtraSamples
                    if (whole_file)
                        f.may_have_alpha = true;
                    break;
                default:
                    break;
                }
            }
        }
        if (!whole_file)
            break;
        const qint64 next = u32(ifd + 2 + qsizetype(count) * 12);
        if (next <= ifd) // only forward links: a loop ends here
            break;
        ifd = next;
    }
    if (whole_file && pages > 1) {
        f.frames = pages;
        f.frames_are_pages = true;
    }
}

void read_exif_block(QByteArrayView block, ImageFacts &f)
{
    ImageFacts exif;
    read_tiff_structure(Bytes(block), exif, false);
    f.location = f.location || exif.location;
    f.camera = f.camera || exif.camera;
    f.text = f.text || exif.text;
    f.exif = true;
}

void read_png(const Bytes &b, ImageFacts &f)
{
    qsizetype at = 8;
    while (b.has(at, 12)) {
        const quint32 len = b.be32(at);
        const QByteArrayView type = b.slice(at + 4, 4);
        const qsizetype data = at + 8;
        if (type == "IHDR") {
            f.sixteen_bit = b.u8(data + 8) == 16;
            const unsigned colour = b.u8(data + 9);
            f.may_have_alpha = colour == 4 || colour == 6;
        } else if (type == "tRNS") {
            f.may_have_alpha = true;
        } else if (type == "iCCP" || type == "gAMA" || type == "cHRM") {
            f.profile = true;
            f.profile_qt_reads = f.profile_qt_reads || type != "cHRM";
        } else if (type == "eXIf") {
            read_exif_block(b.slice(data, len), f);
        } else if (type == "iTXt" && b.slice(data, 18) == "XML:com.adobe.xmp") {
            f.xmp = true;
        } else if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
            f.text = true;
        } else if (type == "acTL") {
            f.frames = std::max<int>(1, int(std::min<quint32>(b.be32(data), 1u << 30)));
        } else if (type == "IEND") {
            break;
        }
        if (len > quint32(b.size()))
            break;
        at = data + qsizetype(len) + 4;
    }
}

void read_jpeg(const Bytes &b, ImageFacts &f)
{
    qsizetype at = 2;
    bool adobe = false;
    while (b.has(at, 4) && b.u8(at) == 0xFF) {
        const unsigned marker = b.u8(at + 1);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            break;
        const qsizetype len = qsizetype(b.be16(at + 2));
        const qsizetype data = at + 4;
        const QByteArrayView payload = b.slice(data, len - 2);
        if (marker == 0xE1 && payload.startsWith("Exif\0\0"_ba))
            read_exif_block(payload.sliced(6), f);
        else if (marker == 0xE1 && payload.startsWith("http://ns.adobe.com/xap/1.0/"))
            f.xmp = true;
        else if (marker == 0xE2 && payload.startsWith("ICC_PROFILE"))
            f.profile = f.profile_qt_reads = true;
        else if (marker == 0xEE && payload.startsWith("Adobe"))
            adobe = true;
        else if (marker == 0xFE)
            f.text = true;
        else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            f.cmyk = b.u8(data + 5) == 4;
        if (len < 2)
            break;
        at += 2 + len;
    }
    (void)adobe; // four components are CMYK (or YCCK) with or without the Adobe segment
}

void read_webp(const Bytes &b, ImageFacts &f)
{
    qsizetype at = 12;
    int frames = 0;
    while (b.has(at, 8)) {
        const QByteArrayView type = b.slice(at, 4);
        const quint32 len = b.le32(at + 4);
        if (type == "VP8X")
            f.may_have_alpha = (b.u8(at + 8) & 0x10) != 0;
        else if (type == "VP8L")
            f.may_have_alpha = (b.u8(at + 8 + 4) & 0x10) != 0;
        else if (type == "ICCP")
            f.profile = f.profile_qt_reads = true;
        else if (type == "EXIF")
            read_exif_block(b.slice(at + 8, len), f);
        else if (type == "XMP ")
            f.xmp = true;
        else if (type == "ANMF")
            ++frames;
        if (len > quint32(b.size()))
            break;
        at += 8 + qsizetype(len) + (len & 1);
    }
    f.frames = std::max(1, frames);
}

// GIF comment extensions; the frame count comes from Qt's reader.
void read_gif(const Bytes &b, ImageFacts &f)
{
    f.may_have_alpha = true; // a graphic control extension may name a transparent index
    for (qsizetype i = 13; b.has(i, 2); ++i)
        if (b.u8(i) == 0x21 && b.u8(i + 1) == 0xFE) {
            f.text = true;
            break;
        }
}

QString percent(qint64 part, qint64 whole)
{
    const double p = whole > 0 ? 100.0 * double(part) / double(whole) : 0.0;
    return p >= 10 || p == 0 ? QString::number(p, 'f', 0) : QString::number(p, 'f', p >= 1 ? 1 : 2);
}

// The share of pixels that are not fully opaque, or -1 when the image is
// too large to decode for a note.
qint64 translucent_pixels(const QByteArray &bytes, const ImageHeader *header, qint64 &total)
{
    // Qt's default allocation limit (128 MB) is kept: a note is not worth a
    // larger decode, and without a header there is no size to check first.
    if (!header || quint64(header->width) * header->height > 32ull * 1024 * 1024)
        return -1;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image(QSize(int(header->width), int(header->height)), QImage::Format_ARGB32);
    if (image.isNull())
        return -1;
    image.fill(0xFF000000u);
    if (!reader.read(&image) || !image.hasAlphaChannel())
        return 0;
    image.convertTo(QImage::Format_ARGB32);
    total = qint64(image.width()) * image.height();
    qint64 n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(row[x]) != 255;
    }
    return n;
}

void image_notes(const QString &out_ext, const QByteArray &bytes, QList<CarrierNote> &notes)
{
    const Bytes b(bytes);
    ImageFacts f;
    if (b.at_is(0, "\x89PNG\r\n\x1a\n"))
        read_png(b, f);
    else if (b.at_is(0, "\xFF\xD8"))
        read_jpeg(b, f);
    else if (b.at_is(0, "RIFF") && b.at_is(8, "WEBP"))
        read_webp(b, f);
    else if (b.at_is(0, "GIF8"))
        read_gif(b, f);
    else if (b.at_is(0, "II*\0"_ba) || b.at_is(0, "MM\0*"_ba))
        read_tiff_structure(b, f, true);
    else if (b.at_is(0, "BM"))
        f.may_have_alpha = false; // decided by the probe below

    const std::optional<ImageHeader> header =
        ImageProbe::probe_bytes(bytes.constData(), std::size_t(bytes.size()));
    if (header && (header->channels == 2 || header->channels == 4) && !f.cmyk)
        f.may_have_alpha = true;
    if (b.at_is(0, "GIF8")) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "gif");
        f.frames = std::max(1, reader.imageCount());
    }

    // BMP is not decoded here: its reader's handling of short files is the
    // image method's business, and its alpha is rare.
    if (f.may_have_alpha && !ImageMethodOutput::keeps_alpha(out_ext)) {
        qint64 total = 0;
        const qint64 n =
            b.at_is(0, "BM") ? -1 : translucent_pixels(bytes, header ? &*header : nullptr, total);
        if (n > 0)
            notes.append({u"Transparency is lost: %1% of the pixels are not fully opaque and will show "
                          u"the colour stored under them."_s.arg(percent(n, total)),
                          true});
        else if (n < 0)
            notes.append({u"Transparency, if the image has any, is lost: the output stores red, green and "
                          u"blue only."_s,
                          true});
    }
    if (f.frames > 1)
        notes.append({f.frames_are_pages
                          ? u"Only the first of %1 pages is kept."_s.arg(f.frames)
                          : u"Only the first of %1 frames is kept: the output does not move."_s.arg(f.frames),
                      true});
    if (f.sixteen_bit)
        notes.append({u"16-bit channels are stored as 8-bit."_s, false});
    if (f.cmyk)
        notes.append({u"CMYK colours are converted to RGB."_s, true});
    if (f.profile && !(f.profile_qt_reads && ImageMethodOutput::keeps_profile(out_ext)))
        notes.append({u"The colour profile is dropped: colour-managed viewers may show the output's "
                      u"colours differently."_s,
                      true});
    QStringList which;
    if (f.location)
        which << u"location"_s;
    if (f.camera)
        which << u"camera"_s;
    if (f.exif && !f.location && !f.camera)
        which << u"EXIF"_s;
    if (f.text)
        which << u"text"_s;
    if (f.xmp)
        which << u"XMP"_s;
    if (!which.isEmpty())
        notes.append({u"Metadata is dropped: %1."_s.arg(which.join(u", "_s)), false});
}

// RIFF chunks the plain PCM output does not carry, and a speaker layout.
QString audio_notes(const QString &path, QList<CarrierNote> &notes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return file.errorString();
    const QByteArray head = file.read(12);
    const Bytes h(head);
    if (!h.at_is(0, "RIFF") || !h.at_is(8, "WAVE"))
        return {};
    QStringList dropped;
    qint64 at = 12;
    const qint64 size = file.size();
    for (int guard = 0; at + 8 <= size && guard < 1024; ++guard) {
        if (!file.seek(at))
            break;
        const QByteArray ch = file.read(8);
        if (ch.size() < 8)
            break;
        const Bytes c(ch);
        const QByteArray id = ch.first(4);
        const quint32 len = c.le32(4);
        if (id == "fmt ") {
            const Bytes fmt(file.read(std::min<quint32>(len, 64)));
            if (fmt.le16(0) == 0xFFFE && fmt.size() >= 24) {
                const quint32 channels = fmt.le16(2), mask = fmt.le32(20);
                const bool plain =
                    mask == 0 || (channels == 1 && mask == 0x4) || (channels == 2 && mask == 0x3);
                if (!plain)
                    notes.append({u"The speaker layout (channel mask 0x%1) is not kept: the output is plain "
                                  u"PCM, which has none."_s.arg(mask, 0, 16),
                                  true});
            }
        } else if (id == "LIST") {
            const QByteArray list = file.read(std::min<quint32>(len, 64 * 1024));
            const Bytes l(list);
            QStringList what;
            if (l.at_is(0, "INFO")) {
                for (qsizetype i = 4; l.has(i, 8);) {
                    const QByteArrayView sub = l.slice(i, 4);
                    if (sub == "INAM")
                        what << u"title"_s;
                    else if (sub == "IART")
                        what << u"artist"_s;
                    else if (sub == "ICMT")
                        what << u"comment"_s;
                    const quint32 n = l.le32(i + 4);
                    if (n > quint32(l.size()))
                        break;
                    i += 8 + qsizetype(n) + (n & 1);
                }
            }
            const QString name = u"LIST/"_s + QString::fromLatin1(list.left(4)).trimmed();
            dropped << (what.isEmpty() ? name : u"%1 (%2)"_s.arg(name, what.join(u", "_s)));
        } else if (id != "data") {
            QString name = QString::fromLatin1(id).trimmed();
            if (!std::all_of(name.cbegin(), name.cend(),
                             [](QChar q) { return q.unicode() > 0x20 && q.unicode() < 0x7F; }))
                name = u"0x"_s + QString::fromLatin1(id.toHex());
            if (!dropped.contains(name))
                dropped << name;
        }
        at += 8 + qint64(len) + (len & 1);
    }
    if (!dropped.isEmpty())
        notes.append({u"Chunks are dropped: %1."_s.arg(dropped.join(u", "_s)), false});
    return {};
}

void text_notes(const QByteArray &raw, QList<CarrierNote> &notes)
{
    if (raw.contains('\0')) {
        notes.append({u"The file holds binary data, not text: the text method would destroy it and "
                      u"refuses it."_s,
                      true});
        return;
    }
    if (!Utf8::is_valid(raw.constData(), std::size_t(raw.size()))) {
        const QString text = Utf8::decode(raw);
        const qsizetype replaced = text.count(QChar(0xFFFD)) - raw.count("\xEF\xBF\xBD");
        notes.append({u"%1 characters are not UTF-8 and will become U+FFFD (\uFFFD): the text is in "
                      u"another encoding."_s.arg(StegoEngine::_group_thousands(replaced)),
                      true});
    }
    const qsizetype crlf = raw.count("\r\n");
    const qsizetype cr = raw.count('\r') - crlf;
    if (crlf > 0)
        notes.append({u"%1 CR LF line endings become LF."_s.arg(StegoEngine::_group_thousands(crlf)), false});
    if (cr > 0)
        notes.append({u"%1 CR line endings become LF."_s.arg(StegoEngine::_group_thousands(cr)), false});
    const QString text = Utf8::decode(raw);
    const QList<uint> ucs4 = text.toUcs4();
    const bool blank =
        std::all_of(ucs4.cbegin(), ucs4.cend(), [](uint c) { return Utf8::is_white_space(char32_t(c)); });
    if (blank)
        notes.append({u"The carrier holds no visible text: it is replaced by a sample sentence."_s, true});
}

// Formats that refuse anything after their end, measured with their own
// tools: the trailer makes xz and zstd fail and gzip exit with status 2
// (which makes tar give up); bzip2 only warns.
void binary_notes(const QString &path, QList<CarrierNote> &notes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    const QByteArray head = file.read(6);
    const QString name = path.section(u'/', -1).toLower();
    const bool tar = name.contains(u".tar."_s) || name.endsWith(u".tgz"_s) || name.endsWith(u".txz"_s) ||
                     name.endsWith(u".tbz2"_s) || name.endsWith(u".tzst"_s);
    QString format;
    bool fails = true;
    if (head.startsWith("\xFD"
                        "7zXZ\0"_ba))
        format = u"xz"_s;
    else if (head.startsWith("\x1F\x8B"))
        format = u"gzip"_s;
    else if (head.startsWith("\x28\xB5\x2F\xFD"))
        format = u"zstd"_s;
    else if (head.startsWith("BZh"))
        format = u"bzip2"_s, fails = false;
    if (format.isEmpty())
        return;
    if (!fails) {
        notes.append({u"bzip2 data: decompressing the output warns about the data after its end, "
                      u"but works."_s,
                      false});
        return;
    }
    notes.append({u"%1 data does not accept anything after its end: decompressing the output will "
                  u"fail%2. Hide the message in another file."_s.arg(
                      format, tar ? u", and so will unpacking the tar archive inside it"_s : QString()),
                  true});
}

} // namespace

QString CarrierNotes::collect(const QString &path, const QString &output, QList<CarrierNote> &notes)
{
    notes.clear();
    if (QString refusal = FileIo::check_regular_file(path); !refusal.isEmpty())
        return refusal;
    const QString kind = StegoEngine::detect_method(path);
    if (kind == StegoEngine::KIND_AUDIO)
        return audio_notes(path, notes);
    if (kind == StegoEngine::KIND_BINARY) {
        binary_notes(path, notes);
        return {};
    }
    QByteArray bytes;
    if (QString err = FileIo::read_all(path, bytes); !err.isEmpty())
        return err;
    if (kind == StegoEngine::KIND_TEXT)
        text_notes(bytes, notes);
    else
        image_notes(
            ImageMethodOutput::output_ext(StegoEngine::extension_of(output.isEmpty() ? path : output)), bytes,
            notes);
    return {};
}
