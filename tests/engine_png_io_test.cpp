// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's own PNG writer against libpng's reader and Qt's: every pixel
// comes back as written, RGBA included, and the chunks besides the pixels
// are those Qt's writer makes for the same image.

#include "job_cancelled.h"
#include "png_writer.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <png.h>

#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Smooth ramps with noise, so that every filter type wins somewhere.
QImage photo_like(int w, int h, QImage::Format format, quint32 seed)
{
    QImage img(w, h, format);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int n = int(rng.bounded(5u)) - 2;
            row[x] =
                qRgba(qBound(0, x * 255 / qMax(1, w - 1) + n, 255), qBound(0, y * 3 + n, 255) & 0xFF,
                      (x * y + n) & 0xFF, format == QImage::Format_ARGB32 ? int(rng.bounded(256u)) : 255);
        }
    }
    return img;
}

// Every chunk of a PNG file but IDAT, in order.
QList<QByteArray> chunks_but_pixels(const QByteArray &png)
{
    QList<QByteArray> out;
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const quint32 len = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        if (type != "IDAT")
            out << (type == "IHDR" ? png.mid(at, 8 + 10) : png.mid(at, 12 + qsizetype(len)));
        at += 12 + qsizetype(len);
    }
    return out;
}

QByteArray qt_save(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return png;
}

// libpng's own reader, asked for 8-bit RGBA whatever the file holds.
QImage libpng_read(const QByteArray &png)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.constData(), std::size_t(png.size())))
        return {};
    image.format = PNG_FORMAT_RGBA;
    QImage out(int(image.width), int(image.height), QImage::Format_RGBA8888);
    if (!png_image_finish_read(&image, nullptr, out.bits(), int(out.bytesPerLine()), nullptr))
        return {};
    return out;
}

} // namespace

class EnginePngIoTest : public QObject {
    Q_OBJECT

private slots:
    void writer_round_trip_data();
    void writer_round_trip();
    void writer_progress_and_cancel();
    void writer_real_image();
};

void EnginePngIoTest::writer_round_trip_data()
{
    QTest::addColumn<QImage>("image");
    QTest::newRow("rgb 1x1") << photo_like(1, 1, QImage::Format_RGB32, 1);
    QTest::newRow("rgb 1 wide") << photo_like(1, 70, QImage::Format_RGB32, 2);
    QTest::newRow("rgb 1 high") << photo_like(301, 1, QImage::Format_RGB32, 3);
    QTest::newRow("rgb 257x130") << photo_like(257, 130, QImage::Format_RGB32, 4);
    QTest::newRow("rgba 1x1") << photo_like(1, 1, QImage::Format_ARGB32, 5);
    QTest::newRow("rgba 131x67") << photo_like(131, 67, QImage::Format_ARGB32, 6);
    QImage flat(40, 30, QImage::Format_RGB32);
    flat.fill(qRgb(200, 10, 99));
    QTest::newRow("rgb flat") << flat;
    QImage white(33, 200, QImage::Format_ARGB32);
    white.fill(qRgba(255, 255, 255, 0));
    QTest::newRow("rgba transparent") << white;
    QImage tagged = photo_like(64, 48, QImage::Format_RGB32, 7);
    tagged.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    tagged.setText(u"Title"_s, u"short"_s);
    tagged.setText(u"Comment"_s, QString(u"a longer text that Qt compresses "_s).repeated(4));
    tagged.setText(u"Autor"_s, u"Jürgen ∑ ünicode"_s);
    tagged.setDotsPerMeterX(2835);
    tagged.setDotsPerMeterY(5669);
    QTest::newRow("rgb profile, texts, pHYs") << tagged;
    QImage tagged_alpha = photo_like(50, 20, QImage::Format_ARGB32, 8);
    tagged_alpha.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    tagged_alpha.setText(u"Description"_s, u"translucent"_s);
    QTest::newRow("rgba profile, text") << tagged_alpha;
}

void EnginePngIoTest::writer_round_trip()
{
    QFETCH(QImage, image);
    QByteArray png;
    QCOMPARE(PngWriter::encode(image, png), QString());

    QImage by_qt = QImage::fromData(png, "png");
    QCOMPARE(by_qt.size(), image.size());
    QCOMPARE(by_qt.convertToFormat(image.format()), image);

    const QImage by_libpng = libpng_read(png);
    QCOMPARE(by_libpng.size(), image.size());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb want = image.pixel(x, y);
            const QRgb got = by_libpng.pixel(x, y);
            if (image.hasAlphaChannel() ? got != want : (got & 0xFFFFFFu) != (want & 0xFFFFFFu))
                QFAIL(qPrintable(
                    u"libpng reads %1 at %2,%3 for %4"_s.arg(got, 0, 16).arg(x).arg(y).arg(want, 0, 16)));
        }

    // The same chunks as Qt's writer, IDAT aside; the IHDR compared up to
    // its compression, filter and interlace bytes.
    QCOMPARE(chunks_but_pixels(png), chunks_but_pixels(qt_save(image)));
    QCOMPARE(by_qt.colorSpace(), image.colorSpace());
    QCOMPARE(by_qt.textKeys(), image.textKeys());
    for (const QString &key : image.textKeys())
        QCOMPARE(by_qt.text(key), image.text(key));
    QCOMPARE(by_qt.dotsPerMeterX(), image.dotsPerMeterX());
    QCOMPARE(by_qt.dotsPerMeterY(), image.dotsPerMeterY());
}

void EnginePngIoTest::writer_progress_and_cancel()
{
    const QImage image = photo_like(90, 700, QImage::Format_RGB32, 9);
    QList<int> seen;
    QByteArray png;
    QCOMPARE(PngWriter::encode(image, png, [&](int p) { seen << p; }), QString());
    QVERIFY(!png.isEmpty());
    QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size())));
    QCOMPARE(seen.front(), 90);
    QCOMPARE(seen.back(), 99);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QVERIFY(std::adjacent_find(seen.begin(), seen.end()) == seen.end());

    // A listener that stops the job at any of those points gets its
    // exception back and no file.
    for (int stop : seen) {
        QByteArray out("stale");
        bool thrown = false;
        try {
            PngWriter::encode(image, out, [&](int p) {
                if (p == stop)
                    throw JobCancelled();
            });
        } catch (const JobCancelled &) {
            thrown = true;
        }
        QVERIFY2(thrown, qPrintable(QString::number(stop)));
        QVERIFY(out.isEmpty());
    }
}

void EnginePngIoTest::writer_real_image()
{
    // Files nobody here made, through the same round trip.
    int tried = 0;
    for (const QString &path : {u"/usr/share/pixmaps/debian-logo.png"_s,
                                u"/usr/share/icons/hicolor/256x256/apps/display-im6.q16.png"_s,
                                u"/usr/share/icons/Adwaita/512x512/places/folder-pictures.png"_s}) {
        QImage real(path);
        if (real.isNull())
            continue;
        ++tried;
        for (QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
            const QImage image = real.convertToFormat(f);
            QByteArray png;
            QCOMPARE(PngWriter::encode(image, png), QString());
            QCOMPARE(QImage::fromData(png, "png").convertToFormat(f), image);
            QVERIFY(!libpng_read(png).isNull());
        }
    }
    if (tried == 0)
        QSKIP("no real PNG found on this machine");
}

QTEST_GUILESS_MAIN(EnginePngIoTest)
#include "engine_png_io_test.moc"
