#include "fixture_bytes.h"
#include "gif_writer.h"
#include "image_probe.h"
#include "pixel_bits.h"
#include "stego_engine.h"
#include "test_files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Deterministic colours whose low bits vary, so a wrong bit position shows.
QImage pattern(int w, int h, QImage::Format format = QImage::Format_RGB32)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y,
                         qRgba((x * 37 + y * 11) & 255, (x * 5 + y * 71) & 255, (x * 13 ^ y * 3) & 255,
                               format == QImage::Format_ARGB32 ? (x + y) % 256 : 255));
    return img.convertToFormat(format);
}

// Even channel values only: a carrier whose low bits are all zero.
QImage even(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(100, 150, 200));
    return img;
}

// A GIF-safe carrier: four colours, each even, so hiding at most doubles
// the colour count per channel and the palette stays small.
QImage few_colours(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    const QRgb colours[4] = {qRgb(0, 0, 0), qRgb(200, 40, 80), qRgb(20, 220, 120), qRgb(250, 250, 250)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, colours[(x / 3 + y) % 4]);
    return img;
}

void save(const QImage &img, const QString &path)
{
    if (path.endsWith(u".gif")) {
        QByteArray bytes;
        QVERIFY(GifWriter::encode(img.convertToFormat(QImage::Format_RGB32), bytes).isEmpty());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
        return;
    }
    QImageWriter w(path);
    QVERIFY2(w.write(img), qPrintable(w.errorString()));
}

} // namespace

class ImageTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void capacity_is_three_bits_per_pixel_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("10x10 25 bytes fit") << 10 << 10 << 25 << QString();
        QTest::newRow("10x10 26 bytes refused")
            << 10 << 10 << 26 << u"Message too large for image (304 bits needed, 300 available)"_s;
        QTest::newRow("empty message in 32 pixels") << 32 << 1 << 0 << QString();
        QTest::newRow("empty message in 31 pixels")
            << 31 << 1 << 0 << u"Message too large for image (96 bits needed, 93 available)"_s;
        QTest::newRow("exact fit leaves no spare pixel") << 12 << 9 << 28 << QString(); // 320 bits in 108 px
        // The decoder extracts 8192 pixels at a time: the marker lies in the second block.
        QTest::newRow("message past the first decode block") << 100 << 100 << 3700 << QString();
    }
    void capacity_is_three_bits_per_pixel()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, bytes);
        QFETCH(QString, refusal);
        const QString carrier = path(u"cap_%1x%2.png"_s.arg(w).arg(h));
        save(pattern(w, h), carrier);
        const QString out =
            path(u"cap_out_%1.png"_s.arg(QString::fromLatin1(QTest::currentDataTag())).replace(u' ', u'_'));
        const QString message(bytes, u'a');
        const Result r = StegoEngine::encode_image(carrier, message, out);
        if (refusal.isEmpty()) {
            QVERIFY2(r.ok, qPrintable(r.text));
            QCOMPARE(r.text, out);
            const Result back = StegoEngine::decode_image(out);
            QVERIFY2(back.ok, qPrintable(back.text));
            QCOMPARE(back.text, message);
        } else {
            QCOMPARE(r.ok, false);
            QCOMPARE(r.text, refusal);
            QVERIFY(!QFile::exists(out));
        }
    }

    // Every carrier format in, every lossless output format out; the pixels
    // of the output are the carrier's with only the low bits changed.
    void round_trip_data()
    {
        QTest::addColumn<QString>("carrier");
        QTest::addColumn<int>("source"); // 0 pattern RGB, 1 pattern ARGB, 2 grey, 3 few colours
        QTest::addColumn<QString>("output");
        QTest::newRow("png to png") << u"c.png"_s << 0 << u"o.png"_s;
        QTest::newRow("rgba png to png") << u"a.png"_s << 1 << u"a_o.png"_s;
        QTest::newRow("grey png to bmp") << u"g.png"_s << 2 << u"g_o.bmp"_s;
        QTest::newRow("png to tif") << u"c.png"_s << 0 << u"o.tif"_s;
        QTest::newRow("png to tiff") << u"c.png"_s << 0 << u"o.tiff"_s;
        QTest::newRow("png to webp") << u"c.png"_s << 0 << u"o.webp"_s;
        QTest::newRow("rgba webp to png") << u"a.webp"_s << 1 << u"aw_o.png"_s;
        QTest::newRow("bmp to png") << u"c.bmp"_s << 0 << u"bmp_o.png"_s;
        QTest::newRow("tiff to bmp") << u"c.tiff"_s << 1 << u"tif_o.bmp"_s;
        QTest::newRow("jpeg to bmp") << u"c.jpg"_s << 0 << u"jpg_o.bmp"_s;
        QTest::newRow("gif to gif") << u"f.gif"_s << 3 << u"f_o.gif"_s;
        QTest::newRow("few colours png to gif") << u"f.png"_s << 3 << u"fp_o.gif"_s;
        QTest::newRow("lossless writer outside the list: ppm") << u"c.png"_s << 0 << u"o.ppm"_s;
    }
    void round_trip()
    {
        QFETCH(QString, carrier);
        QFETCH(int, source);
        QFETCH(QString, output);
        const QImage img = source == 0   ? pattern(40, 30)
                           : source == 1 ? pattern(40, 30, QImage::Format_ARGB32)
                           : source == 2 ? pattern(40, 30, QImage::Format_Grayscale8)
                                         : few_colours(40, 30);
        save(img, path(carrier));
        const QString message = u"meet at noon – héllo ☠"_s;
        const Result r = StegoEngine::encode_image(path(carrier), message, path(output));
        QVERIFY2(r.ok, qPrintable(r.text));
        QCOMPARE(r.text, path(output));
        const Result back = StegoEngine::decode_image(path(output));
        QVERIFY2(back.ok, qPrintable(back.text));
        QCOMPARE(back.text, message);

        // Only the low bits differ from the carrier as Qt decodes it; alpha
        // is kept only where the output stores colours exactly under it.
        QImage before(path(carrier));
        QImage after(path(output));
        QCOMPARE(after.size(), before.size());
        const bool alpha_kept = source == 1 && output.endsWith(u".png");
        QCOMPARE(after.hasAlphaChannel(), alpha_kept);
        before = before.convertToFormat(QImage::Format_RGB32);
        after = after.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                QCOMPARE(after.pixel(x, y) | 0x010101u, before.pixel(x, y) | 0x010101u);
        if (!output.endsWith(u".ppm")) { // a format the probe does not read
            const auto header = ImageProbe::probe_file(path(output));
            QVERIFY(header);
            QCOMPARE(header->channels, output.endsWith(u".gif") ? 1 : alpha_kept ? 4 : 3);
        }
    }

    // Both forms of the pixel extraction against the bits taken one by one,
    // on counts around the 8-pixel group and its tail.
    void pixel_bit_extraction_data()
    {
        QTest::addColumn<int>("count");
        for (const int n : {0, 1, 2, 3, 7, 8, 9, 16, 21, 8197})
            QTest::addRow("%d pixels", n) << n;
    }
    void pixel_bit_extraction()
    {
        QFETCH(int, count);
        std::vector<QRgb> px(std::size_t(count) + 8);
        quint32 seed = 12345;
        for (QRgb &p : px) {
            seed = seed * 1103515245u + 12345u;
            p = seed ^ (seed >> 13);
        }
        const qsizetype bytes = qsizetype(count) * 3 / 8;
        QByteArray expected(bytes, '\0');
        for (qsizetype k = 0; k < bytes * 8; ++k) {
            const QRgb p = px[std::size_t(k / 3)];
            const int channel = k % 3 == 0 ? qRed(p) : k % 3 == 1 ? qGreen(p) : qBlue(p);
            expected[k / 8] = char(uchar(expected[k / 8]) | (channel & 1) << (7 - k % 8));
        }
        // One spare byte shows a write past the complete bytes.
        QByteArray vector(bytes + 1, '\x5a'), portable(bytes + 1, '\x5a');
        extract_pixel_bits(px.data(), count, vector.data());
        extract_pixel_bits_portable(px.data(), count, portable.data());
        QCOMPARE(vector, expected + '\x5a');
        QCOMPARE(portable, expected + '\x5a');
    }

    // Bit k lands in pixel k / 3, channel k % 3 (red, green, blue), rows top
    // down; checked on an odd width where QImage pads its rows.
    void bit_placement_follows_rows_and_channels()
    {
        save(even(9, 5), path(u"place.png"_s));
        QVERIFY(StegoEngine::encode_image(path(u"place.png"_s), u"Hi"_s, path(u"place_o.png"_s)).ok);
        const QImage out = QImage(path(u"place_o.png"_s)).convertToFormat(QImage::Format_RGB32);
        const QByteArray framed = "Hi" + StegoEngine::DELIMITER;
        for (int k = 0; k < 9 * 5 * 3; ++k) {
            const int p = k / 3;
            const QRgb px = out.pixel(p % 9, p / 9);
            const int value = k % 3 == 0 ? qRed(px) : k % 3 == 1 ? qGreen(px) : qBlue(px);
            const int expected = k < framed.size() * 8 ? (uchar(framed[k / 8]) >> (7 - k % 8)) & 1 : 0;
            QCOMPARE(value & 1, expected);
        }
    }

    void output_name_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("written");
        QTest::newRow("JPG") << u"out.JPG"_s << u"out.png"_s;
        QTest::newRow("jpeg relative") << u"./sub/../pic.jpeg"_s << u"pic.png"_s;
        QTest::newRow("Jpeg with dots in stem") << u"a.b.Jpeg"_s << u"a.b.png"_s;
        QTest::newRow("bmp kept as passed") << u"./keep.bmp"_s << u"./keep.bmp"_s;
    }
    void output_name()
    {
        QFETCH(QString, requested);
        QFETCH(QString, written);
        save(pattern(20, 20), path(u"name.jpg"_s));
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        const Result r = StegoEngine::encode_image(u"name.jpg"_s, u"x"_s, requested);
        QDir::setCurrent(old);
        QVERIFY2(r.ok, qPrintable(r.text));
        QCOMPARE(r.text, written);
        QVERIFY(QFile::exists(path(written)));
        QVERIFY(!QFile::exists(path(requested)) || requested == written);
        QCOMPARE(StegoEngine::decode_image(path(written)).text, u"x"_s);
    }

    // Outputs that cannot keep the message are refused, and nothing is written.
    void lossy_outputs_refused_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("words");
        QTest::newRow("gif with many colours") << u"many.gif"_s << u"256-colour palette"_s;
        QTest::newRow("grey pgm") << u"grey.pgm"_s << u"cannot survive the PGM format"_s;
        QTest::newRow("unknown extension") << u"out.xyz"_s << u"Unsupported image format"_s;
        QTest::newRow("no extension") << u"noext"_s << u"Unsupported image format"_s;
    }
    void lossy_outputs_refused()
    {
        QFETCH(QString, output);
        QFETCH(QString, words);
        save(pattern(64, 64), path(u"many.png"_s));
        const Result r = StegoEngine::encode_image(path(u"many.png"_s), u"secret"_s, path(output));
        QCOMPARE(r.ok, false);
        QVERIFY2(r.text.contains(words), qPrintable(r.text));
        QVERIFY(!QFile::exists(path(output)));
    }

    void refused_encode_leaves_existing_output_alone()
    {
        save(pattern(64, 64), path(u"keep_c.png"_s));
        write_bytes(path(u"keep.gif"_s), "old contents");
        QVERIFY(!StegoEngine::encode_image(path(u"keep_c.png"_s), u"m"_s, path(u"keep.gif"_s)).ok);
        QFile f(path(u"keep.gif"_s));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old contents"));
    }

    void failed_write_reports_the_reason()
    {
        save(pattern(40, 40), path(u"w.png"_s));
        const Result r = StegoEngine::encode_image(path(u"w.png"_s), u"m"_s, path(u"no/such/dir/out.png"_s));
        QCOMPARE(r.ok, false);
        QVERIFY(!r.text.isEmpty());
    }

    void delimiter_in_message_refused()
    {
        save(pattern(40, 40), path(u"delim.png"_s));
        const Result r =
            StegoEngine::encode_image(path(u"delim.png"_s), u"a<<STEG_END>>b"_s, path(u"delim_o.png"_s));
        QCOMPARE(r.ok, false);
        QVERIFY(!QFile::exists(path(u"delim_o.png"_s)));
    }

    // Exact reports: every 5000 pixels, (i / N) * 90 truncated, then the
    // PNG save: its start, its one part of rows, its end; then 100.
    void progress_sequences()
    {
        save(even(200, 100), path(u"prog.png"_s)); // N = 20000
        QList<int> seen;
        const auto cb = [&seen](int p) { seen.append(p); };
        QVERIFY(StegoEngine::encode_image(path(u"prog.png"_s), u"Hi"_s, path(u"prog_o.png"_s), cb).ok);
        QCOMPARE(seen, (QList<int>{0, 22, 45, 67, 90, 94, 99, 100}));

        // "Hi" ends at pixel 37: found at the checkpoint of pixel 100.
        seen.clear();
        QCOMPARE(StegoEngine::decode_image(path(u"prog_o.png"_s), cb).text, u"Hi"_s);
        QCOMPARE(seen, (QList<int>{0, 100}));

        seen.clear();
        const Result clean = StegoEngine::decode_image(path(u"prog.png"_s), cb);
        QCOMPARE(clean.ok, false);
        QCOMPARE(clean.text, u"No hidden message found in image."_s);
        QCOMPARE(seen, (QList<int>{0, 22, 45, 67}));
    }

    void clean_carriers_have_no_message_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("png") << u"clean.png"_s;
        QTest::newRow("jpeg") << u"clean.jpg"_s;
        QTest::newRow("gif") << u"clean.gif"_s;
    }
    void clean_carriers_have_no_message()
    {
        QFETCH(QString, name);
        save(name.endsWith(u".gif") ? few_colours(50, 50) : pattern(50, 50), path(name));
        const Result r = StegoEngine::decode_image(path(name));
        QCOMPARE(r.ok, false);
        QCOMPARE(r.text, u"No hidden message found in image."_s);
    }

    // Bad input: a clear failure, no crash, no hang, nothing written.
    void bad_carriers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("words");
        QByteArray png;
        {
            QBuffer b(&png);
            b.open(QIODevice::WriteOnly);
            pattern(30, 30).save(&b, "PNG");
        }
        QTest::newRow("text named png") << u"text.png"_s << QByteArray("just some words\n") << QString();
        QTest::newRow("truncated png") << u"trunc.png"_s << png.left(png.size() / 2) << QString();
        QTest::newRow("empty file") << u"empty.bmp"_s << QByteArray() << QString();
        QTest::newRow("absurd dimensions")
            << u"huge.png"_s << FixtureBytes::png_signature() + FixtureBytes::png_ihdr(40000, 40000, 8, 2)
            << u"Image too large: 40000 × 40000 pixels"_s;
        QTest::newRow("huge gif screen") << u"screen.gif"_s << FixtureBytes::gif(65535, 65535)
                                         << u"Image too large: 65535 × 65535 pixels"_s;
    }
    void bad_carriers()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, words);
        write_bytes(path(name), bytes);
        const QString out = path(name + u"_out.png"_s);
        for (const Result &r :
             {StegoEngine::encode_image(path(name), u"m"_s, out), StegoEngine::decode_image(path(name))}) {
            QCOMPARE(r.ok, false);
            QVERIFY(!r.text.isEmpty());
            if (!words.isEmpty())
                QVERIFY2(r.text.startsWith(words), qPrintable(r.text));
        }
        QVERIFY(!QFile::exists(out));
    }

    void non_regular_files_refused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("fifo") << u"pipe.png"_s;
        QTest::newRow("directory") << u"dir.png"_s;
        QTest::newRow("missing") << u"missing.png"_s;
    }
    void non_regular_files_refused()
    {
        QFETCH(QString, name);
        const QString p = path(name);
        if (name.startsWith(u"pipe"))
            QCOMPARE(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
        else if (name.startsWith(u"dir"))
            QVERIFY(QDir().mkpath(p));
        QCOMPARE(StegoEngine::encode_image(p, u"m"_s, path(u"nr_out.png"_s)).ok, false);
        QCOMPARE(StegoEngine::decode_image(p).ok, false);
        QCOMPARE(StegoEngine::capacity_info(p), u"Unknown"_s);
        QVERIFY(!QFile::exists(path(u"nr_out.png"_s)));
    }

    // Headers only: the files below hold no pixel data at all.
    void capacity_line_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        const auto png = [](char colour_type) {
            return FixtureBytes::png_signature() + FixtureBytes::png_ihdr(1920, 1080, 8, colour_type);
        };
        QTest::newRow("rgb") << png(2) << u"~777,600 bytes (image LSB)"_s;
        QTest::newRow("rgba counts three") << png(6) << u"~777,600 bytes (image LSB)"_s;
        QTest::newRow("grey") << png(0) << u"~259,200 bytes (image LSB)"_s;
        QTest::newRow("grey alpha") << png(4) << u"~518,400 bytes (image LSB)"_s;
        QTest::newRow("palette") << png(3) << u"~259,200 bytes (image LSB)"_s;
        QTest::newRow("small") << FixtureBytes::png_signature() + FixtureBytes::png_ihdr(10, 10, 8, 2)
                               << u"~37 bytes (image LSB)"_s;
        QTest::newRow("not an image") << QByteArray("hello") << u"Unknown"_s;
    }
    void capacity_line()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const QString p =
            path(u"capline_%1.png"_s.arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_')));
        write_bytes(p, bytes);
        QCOMPARE(StegoEngine::capacity_info(p), expected);
    }
};

QTEST_GUILESS_MAIN(ImageTest)
#include "engine_image_test.moc"
