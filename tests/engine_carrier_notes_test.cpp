// SPDX-License-Identifier: GPL-3.0-or-later
// What an encode will not keep is said before it: each carrier below is
// built the way real files come (a camera JPEG, an icon with transparency, an
// animated GIF, a WAVE with tags, Latin-1 HTML, a compressed tarball) and its
// notes are compared with what the methods really drop.

#include "carrier_notes.h"
#include "stego_engine.h"
#include "test_files.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {

QImage pattern(int w, int h, QImage::Format format = QImage::Format_RGB32)
{
    QImage img(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 9) & 0xFF, (y * 13) & 0xFF, (x * y) & 0xFF));
    return img;
}

QByteArray save(const QImage &image, const char *format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return out;
}

// An APP1 EXIF segment whose IFD0 holds the orientation, and optionally a
// GPS IFD pointer and the camera's make.
QByteArray exif_segment(quint16 orientation, bool gps, bool make)
{
    QByteArray tiff = QByteArray("MM\0\x2A\0\0\0\x08", 8);
    const quint16 count = quint16(1 + (gps ? 1 : 0) + (make ? 1 : 0));
    const auto be16 = [&tiff](quint16 v) { tiff.append(char(v >> 8)).append(char(v & 0xFF)); };
    const auto be32 = [&](quint32 v) { be16(quint16(v >> 16)), be16(quint16(v & 0xFFFF)); };
    be16(count);
    if (make) { // Make, ASCII, 4 bytes inline: "Cam\0"
        be16(271), be16(2), be32(4);
        tiff.append("Cam\0", 4);
    }
    be16(274), be16(3), be32(1), be16(orientation), be16(0);
    if (gps)
        be16(34853), be16(4), be32(1), be32(0);
    be32(0);
    QByteArray app1 = "Exif"_ba + QByteArray(2, '\0') + tiff;
    QByteArray seg("\xFF\xE1");
    seg.append(char((app1.size() + 2) >> 8)).append(char((app1.size() + 2) & 0xFF));
    return seg + app1;
}

QByteArray jpeg_with(const QByteArray &segments, const QImage &image = pattern(32, 16))
{
    QByteArray jpeg = save(image, "jpeg");
    return jpeg.insert(2, segments);
}

// Two 1 × 1 frames: an animation as small as GIF allows.
QByteArray animated_gif()
{
    QByteArray g("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    g.append("\x00\x00\x00\xFF\xFF\xFF", 6);
    for (int i = 0; i < 2; ++i) {
        g.append("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);
        g.append("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        g.append("\x02\x02\x44\x01\x00", 5);
    }
    return g + '\x3B';
}

QByteArray riff_chunk(const QByteArray &id, const QByteArray &data)
{
    char n[4];
    qToLittleEndian(quint32(data.size()), n);
    QByteArray c = id + QByteArray(n, 4) + data;
    if (data.size() & 1)
        c += '\0';
    return c;
}

QByteArray wave(const QByteArray &fmt, const QByteArray &extra_chunks)
{
    const QByteArray body =
        "WAVE"_ba + riff_chunk("fmt ", fmt) + extra_chunks + riff_chunk("data", QByteArray(400, '\x10'));
    char n[4];
    qToLittleEndian(quint32(body.size()), n);
    return "RIFF"_ba + QByteArray(n, 4) + body;
}

QByteArray fmt_pcm16(quint16 channels)
{
    QByteArray f(16, '\0');
    qToLittleEndian(quint16(1), f.data());
    qToLittleEndian(channels, f.data() + 2);
    qToLittleEndian(quint32(8000), f.data() + 4);
    qToLittleEndian(quint32(8000 * 2 * channels), f.data() + 8);
    qToLittleEndian(quint16(2 * channels), f.data() + 12);
    qToLittleEndian(quint16(16), f.data() + 14);
    return f;
}

QByteArray fmt_extensible(quint16 channels, quint32 mask)
{
    QByteArray f = fmt_pcm16(channels);
    qToLittleEndian(quint16(0xFFFE), f.data());
    QByteArray ext(24, '\0');
    qToLittleEndian(quint16(22), ext.data());
    qToLittleEndian(quint16(16), ext.data() + 2);
    qToLittleEndian(mask, ext.data() + 4);
    ext[8] = 1; // KSDATAFORMAT_SUBTYPE_PCM begins with 1
    return f + ext;
}

QByteArray png_with_text_and_profile()
{
    QImage img = pattern(16, 16);
    img.setText(u"Comment"_s, u"holiday"_s);
    img.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    return save(img, "png");
}

QByteArray translucent_png()
{
    QImage img = pattern(10, 10, QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            if (x < 5 && y < 5)
                img.setPixel(x, y, qRgba(201, 102, 53, 0));
    return save(img, "png");
}

} // namespace

class CarrierNotesTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Each row: a carrier, and the texts its notes must contain (a note per
    // entry, in order); an empty list means nothing is lost.
    void notes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QString>("output"); // empty: the carrier's own format

        QTest::newRow("plain png") << u"plain.png"_s << save(pattern(16, 16), "png") << QStringList() << false
                                   << QString();
        QTest::newRow("rgba png") << u"icon.png"_s << translucent_png() << QStringList() << false
                                  << QString();
        QTest::newRow("rgba png to tiff")
            << u"icon2.png"_s << translucent_png()
            << QStringList{u"Transparency is lost: 25% of the pixels"_s} << true << u"icon2.tif"_s;
        QTest::newRow("png text and profile")
            << u"photo.png"_s << png_with_text_and_profile() << QStringList{u"Metadata is dropped: text."_s}
            << false << QString();
        QTest::newRow("png profile to bmp")
            << u"photo2.png"_s << png_with_text_and_profile()
            << QStringList{u"The colour profile is dropped"_s, u"Metadata is dropped: text."_s} << true
            << u"photo2.bmp"_s;
        QTest::newRow("16-bit png") << u"deep.png"_s
                                    << save(pattern(8, 8).convertToFormat(QImage::Format_RGBX64), "png")
                                    << QStringList{u"16-bit channels are stored as 8-bit."_s} << false
                                    << QString();
        QTest::newRow("jpeg orientation 6, profile, location, camera")
            << u"camera.jpg"_s
            << jpeg_with(exif_segment(6, true, true) + "\xFF\xE2\x00\x10ICC_PROFILE\0\x01\x01"_ba)
            << QStringList{u"Metadata is dropped: location, camera."_s} << false << QString();
        QTest::newRow("jpeg orientation 1")
            << u"flat.jpg"_s << jpeg_with(exif_segment(1, false, false))
            << QStringList{u"Metadata is dropped: EXIF."_s} << false << QString();
        QTest::newRow("animated gif")
            << u"spinner.gif"_s << animated_gif() << QStringList{u"Only the first of 2 frames is kept"_s}
            << true << QString();

        QTest::newRow("wave with tags")
            << u"song.wav"_s
            << wave(fmt_pcm16(1),
                    riff_chunk("LIST", "INFO"_ba + riff_chunk("INAM", "Tune") + riff_chunk("IART", "Band")) +
                        riff_chunk("bext", QByteArray(20, '\0')))
            << QStringList{u"Chunks are dropped: LIST/INFO (title, artist), bext."_s} << false << QString();
        QTest::newRow("wave 5.1 layout")
            << u"surround.wav"_s << wave(fmt_extensible(6, 0x3F), {})
            << QStringList{u"speaker layout (channel mask 0x3f) is not kept"_s} << true << QString();
        QTest::newRow("wave stereo extensible")
            << u"stereo.wav"_s << wave(fmt_extensible(2, 0x3), {}) << QStringList() << false << QString();

        QTest::newRow("latin-1 html")
            << u"page.html"_s << "<p>caf\xE9 cr\xE8me</p>\n"_ba
            << QStringList{u"2 characters are not UTF-8 and will become U+FFFD"_s} << true << QString();
        QTest::newRow("crlf text") << u"dos.txt"_s << "one\r\ntwo\r\nthree\rfour\n"_ba
                                   << QStringList{u"2 CR LF line endings become LF."_s,
                                                  u"1 CR line endings become LF."_s}
                                   << false << QString();
        QTest::newRow("blank text") << u"blank.txt"_s << " \n\t\n"_ba
                                    << QStringList{u"holds no visible text"_s} << true << QString();
        QTest::newRow("binary .ts") << u"video.ts"_s << "\x47\x40\x00\x10\x00\x00\xB0"_ba
                                    << QStringList{u"The file holds binary data, not text"_s} << true
                                    << QString();
        QTest::newRow("clean text") << u"notes.md"_s << "# Notes\nfine\n"_ba << QStringList() << false
                                    << QString();

        QTest::newRow("tar.xz")
            << u"backup.tar.xz"_s
            << "\xFD"
               "7zXZ\0\0\x04\xE6\xD6\xB4\x46"_ba
            << QStringList{u"xz data does not accept anything after its end"_s
                           u": decompressing the output will fail, and so will unpacking the tar archive inside it."_s}
            << true << QString();
        QTest::newRow("gzip") << u"log.gz"_s << "\x1F\x8B\x08\0\0\0\0\0"_ba
                              << QStringList{u"gzip data does not accept anything after its end"_s} << true
                              << QString();
        QTest::newRow("zstd") << u"data.zst"_s << "\x28\xB5\x2F\xFD\0\0"_ba
                              << QStringList{u"zstd data does not accept"_s} << true << QString();
        QTest::newRow("bzip2") << u"data.bz2"_s << "BZh91AY&SY"_ba << QStringList{u"bzip2 data"_s} << false
                               << QString();
        QTest::newRow("zip") << u"data.zip"_s << "PK\x03\x04"_ba << QStringList() << false << QString();
    }
    void notes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        QFETCH(bool, warning);
        QFETCH(QString, output);
        const QString path = m_dir.filePath(name);
        write_bytes(path, bytes);
        QList<CarrierNote> notes;
        QCOMPARE(CarrierNotes::collect(path, output.isEmpty() ? output : m_dir.filePath(output), notes),
                 QString());
        QStringList texts;
        bool any_visible = false;
        for (const CarrierNote &n : notes) {
            texts << n.text;
            any_visible = any_visible || n.visible;
        }
        QCOMPARE(texts.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(texts.at(i).contains(expected.at(i)), qPrintable(texts.join(u" | "_s)));
        QCOMPARE(any_visible, warning);
    }

    void unreadable_carrier_is_an_error()
    {
        QList<CarrierNote> notes;
        QVERIFY(!CarrierNotes::collect(m_dir.filePath(u"missing.png"_s), {}, notes).isEmpty());
        QVERIFY(!CarrierNotes::collect(m_dir.path(), {}, notes).isEmpty());
    }

    // The refusal the notes announce: nothing is written for a binary file
    // with a text extension, while text in another encoding is still hidden.
    void text_method_refuses_binary_data()
    {
        const QString carrier = m_dir.filePath(u"stream.ts"_s), out = m_dir.filePath(u"out.ts"_s);
        write_bytes(carrier, "\x47\x40\x00\x10\x00\x00\xB0 some bytes"_ba);
        const Result r = StegoEngine::encode(carrier, u"hi"_s, out);
        QVERIFY(!r.ok);
        QVERIFY2(r.text.contains(u"binary data, not text"_s), qPrintable(r.text));
        QVERIFY(!QFile::exists(out));

        const QString latin = m_dir.filePath(u"page.html"_s), latin_out = m_dir.filePath(u"page_out.html"_s);
        write_bytes(latin, "<p>caf\xE9</p>\n"_ba);
        QVERIFY(StegoEngine::encode(latin, u"hi"_s, latin_out).ok);
        QCOMPARE(StegoEngine::decode(latin_out).text, u"hi"_s);
    }
};

QTEST_GUILESS_MAIN(CarrierNotesTest)
#include "engine_carrier_notes_test.moc"
