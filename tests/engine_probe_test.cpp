#include "fixture_bytes.h"
#include "gif_writer.h"
#include "image_probe.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray encoded(const QImage &img, const char *format, int quality = -1)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, format);
    w.setQuality(quality);
    if (!w.write(img))
        qFatal("cannot write %s: %s", format, qPrintable(w.errorString()));
    return out;
}

QImage filled(int w, int h, QImage::Format format, bool translucent = false)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(qRgba(10, 200, 30, translucent ? 128 : 255));
    return img.convertToFormat(format);
}

QByteArray le16(quint16 v)
{
    return FixtureBytes::le16(v);
}
QByteArray le32(quint32 v)
{
    return FixtureBytes::le32(v);
}
QByteArray be16(quint16 v)
{
    return QByteArray(1, char(v >> 8)) + char(v & 0xff);
}

// SOI, an APP0 segment, then a frame header with `components`.
QByteArray jpeg_header(quint16 w, quint16 h, int components, char sof = '\xC0')
{
    QByteArray j("\xFF\xD8\xFF\xE0", 4);
    j += be16(16) + QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
    j += QByteArray("\xFF", 1) + sof + be16(quint16(8 + 3 * components)) + '\x08' + be16(h) + be16(w) +
         char(components);
    for (int c = 0; c < components; ++c)
        j += QByteArray(1, char(c + 1)) + QByteArray("\x11\x00", 2);
    return j;
}

// A BMP file header plus a DIB header of `dib` bytes.
QByteArray bmp_header(quint32 dib, qint32 w, qint32 h, quint16 bits, quint32 compression,
                      quint32 alpha_mask = 0)
{
    QByteArray d = le32(dib) + le32(quint32(w)) + le32(quint32(h)) + le16(1) + le16(bits) + le32(compression);
    d += QByteArray(20, '\0'); // sizes, resolution, palette counts
    d += le32(0x00ff0000) + le32(0x0000ff00) + le32(0x000000ff) + le32(alpha_mask); // bit fields
    d.resize(qMax<qsizetype>(dib, 56), '\0');
    return QByteArray("BM") + le32(0) + le32(0) + le32(14 + dib) + d;
}

} // namespace

class ProbeTest : public QObject {
    Q_OBJECT

private slots:
    void probe_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("channels"); // 0: nothing known

        QTest::newRow("png rgb") << encoded(filled(7, 5, QImage::Format_RGB32), "png") << 7 << 5 << 3;
        QTest::newRow("png rgba") << encoded(filled(7, 5, QImage::Format_ARGB32, true), "png") << 7 << 5 << 4;
        QTest::newRow("png grey") << encoded(filled(7, 5, QImage::Format_Grayscale8), "png") << 7 << 5 << 1;
        QTest::newRow("png palette") << encoded(filled(7, 5, QImage::Format_Indexed8), "png") << 7 << 5 << 1;
        QTest::newRow("png bilevel") << encoded(filled(7, 5, QImage::Format_Mono), "png") << 7 << 5 << 1;
        QTest::newRow("png grey alpha")
            << FixtureBytes::png_signature() + FixtureBytes::png_ihdr(9, 4, 8, 4) << 9 << 4 << 2;
        QTest::newRow("png bad colour type")
            << FixtureBytes::png_signature() + FixtureBytes::png_ihdr(9, 4, 8, 5) << 0 << 0 << 0;
        QTest::newRow("png zero width")
            << FixtureBytes::png_signature() + FixtureBytes::png_ihdr(0, 4, 8, 2) << 0 << 0 << 0;

        QTest::newRow("jpeg rgb") << encoded(filled(33, 17, QImage::Format_RGB32), "jpeg") << 33 << 17 << 3;
        QTest::newRow("jpeg grey") << encoded(filled(33, 17, QImage::Format_Grayscale8), "jpeg") << 33 << 17
                                   << 1;
        QTest::newRow("jpeg cmyk") << jpeg_header(640, 480, 4) << 640 << 480 << 4;
        QTest::newRow("jpeg progressive") << jpeg_header(640, 480, 3, '\xC2') << 640 << 480 << 3;
        QTest::newRow("jpeg two components") << jpeg_header(640, 480, 2) << 0 << 0 << 0;
        QTest::newRow("jpeg scan before frame") << QByteArray("\xFF\xD8\xFF\xDA\x00\x02", 6) << 0 << 0 << 0;
        QTest::newRow("jpeg zero length segment") << QByteArray("\xFF\xD8\xFF\xE1\x00\x00", 6) << 0 << 0 << 0;
        QTest::newRow("jpeg cut in frame header") << jpeg_header(640, 480, 3).chopped(12) << 0 << 0 << 0;

        QByteArray gif;
        QVERIFY(GifWriter::encode(filled(12, 8, QImage::Format_RGB32), gif).isEmpty());
        QTest::newRow("gif ours") << gif << 12 << 8 << 1;
        QTest::newRow("gif logical screen") << FixtureBytes::gif(300, 200) << 300 << 200 << 1;
        QTest::newRow("gif empty screen, first image") << FixtureBytes::gif(0, 0, 5, 6) << 5 << 6 << 1;
        QTest::newRow("gif cut short") << QByteArray("GIF89a\x10\x00", 8) << 0 << 0 << 0;

        QTest::newRow("bmp 24 from qt") << encoded(filled(6, 3, QImage::Format_RGB32), "bmp") << 6 << 3 << 3;
        QTest::newRow("bmp 8 palette")
            << encoded(filled(6, 3, QImage::Format_Indexed8), "bmp") << 6 << 3 << 1;
        QTest::newRow("bmp 1 bit") << bmp_header(40, 6, 3, 1, 0) << 6 << 3 << 1;
        QTest::newRow("bmp 32 plain") << bmp_header(40, 6, 3, 32, 0) << 6 << 3 << 3;
        QTest::newRow("bmp 32 v5 alpha") << bmp_header(124, 6, -3, 32, 3, 0xff000000) << 6 << 3 << 4;
        QTest::newRow("bmp 32 v5 no alpha") << bmp_header(124, 6, 3, 32, 3, 0) << 6 << 3 << 3;
        QTest::newRow("bmp core header") << QByteArray("BM") + le32(0) + le32(0) + le32(26) + le32(12) +
                                                le16(6) + le16(3) + le16(1) + le16(24)
                                         << 6 << 3 << 3;
        QTest::newRow("bmp negative width") << bmp_header(40, -6, 3, 24, 0) << 0 << 0 << 0;
        QTest::newRow("bmp most negative height") << bmp_header(40, 6, INT32_MIN, 24, 0) << 0 << 0 << 0;

        QTest::newRow("webp lossy") << encoded(filled(21, 13, QImage::Format_RGB32), "webp", 75) << 21 << 13
                                    << 3;
        QTest::newRow("webp lossless")
            << encoded(filled(21, 13, QImage::Format_RGB32), "webp", 100) << 21 << 13 << 3;
        QTest::newRow("webp lossless alpha")
            << encoded(filled(21, 13, QImage::Format_ARGB32, true), "webp", 100) << 21 << 13 << 4;
        QTest::newRow("webp extended alpha")
            << QByteArray("RIFF\0\0\0\0WEBPVP8X", 16) + le32(10) + QByteArray("\x10\0\0\0", 4) +
                   QByteArray("\x13\0\0\x0b\0\0", 6)
            << 20 << 12 << 4;

        QTest::newRow("tiff rgb") << encoded(filled(5, 4, QImage::Format_RGB32), "tiff") << 5 << 4 << 3;
        QTest::newRow("tiff rgba") << encoded(filled(5, 4, QImage::Format_ARGB32, true), "tiff") << 5 << 4
                                   << 4;
        QTest::newRow("tiff grey") << encoded(filled(5, 4, QImage::Format_Grayscale8), "tiff") << 5 << 4 << 1;
        QTest::newRow("tiff header only") << QByteArray("II*\0\x08\0\0\0", 8) << 0 << 0 << 0;
        QTest::newRow("tiff ifd past the end") << QByteArray("MM\0*\x7f\xff\xff\xff", 8) << 0 << 0 << 0;

        QTest::newRow("empty") << QByteArray() << 0 << 0 << 0;
        QTest::newRow("text") << QByteArray("hello, world") << 0 << 0 << 0;
    }
    void probe()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, channels);
        const auto header = ImageProbe::probe_bytes(bytes.constData(), std::size_t(bytes.size()));
        if (channels == 0) {
            QVERIFY(!header);
            return;
        }
        QVERIFY(header);
        QCOMPARE(int(header->width), w);
        QCOMPARE(int(header->height), h);
        QCOMPARE(header->channels, channels);
    }

    // Every prefix of a valid header is refused or read, never read past.
    void prefixes_are_safe()
    {
        const QList<QByteArray> samples = {encoded(filled(7, 5, QImage::Format_RGB32), "png"),
                                           encoded(filled(7, 5, QImage::Format_RGB32), "jpeg"),
                                           encoded(filled(7, 5, QImage::Format_RGB32), "bmp"),
                                           encoded(filled(7, 5, QImage::Format_RGB32), "webp"),
                                           encoded(filled(7, 5, QImage::Format_RGB32), "tiff"),
                                           FixtureBytes::gif(0, 0, 5, 6)};
        for (const QByteArray &s : samples)
            for (qsizetype n = 0; n <= s.size(); ++n) {
                // A heap copy of exactly n bytes, so that a sanitizer build catches any over-read.
                std::unique_ptr<char[]> copy(new char[std::size_t(n) + 1]);
                std::memcpy(copy.get(), s.constData(), std::size_t(n));
                (void)ImageProbe::probe_bytes(copy.get(), std::size_t(n));
            }
    }

    void files()
    {
        QTemporaryDir dir;
        const QString png = dir.filePath(u"a.png"_s);
        QVERIFY(filled(7, 5, QImage::Format_RGB32).save(png));
        auto header = ImageProbe::probe_file(png);
        QVERIFY(header);
        QCOMPARE(header->width, 7u);
        const QString tif = dir.filePath(u"a.tiff"_s);
        QVERIFY(filled(7, 5, QImage::Format_Grayscale8).save(tif));
        header = ImageProbe::probe_file(tif);
        QVERIFY(header);
        QCOMPARE(header->channels, 1);

        const QString fifo = dir.filePath(u"fifo.png"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(!ImageProbe::probe_file(fifo)); // returns at once: no writer needed
        QVERIFY(!ImageProbe::probe_file(dir.path()));
        QVERIFY(!ImageProbe::probe_file(dir.filePath(u"missing.png"_s)));
    }
};

QTEST_GUILESS_MAIN(ProbeTest)
#include "engine_probe_test.moc"
