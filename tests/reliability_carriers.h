#pragma once

// Small carriers of every kind, built in memory, for the fault and hostile
// input tests: one per output format the engine writes.

#include "fixture_bytes.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QString>

class ReliabilityCarriers {
public:
    // A pattern with many colours; `colours` ≤ 256 keeps it GIF-writable.
    static QImage pattern(int w, int h, int colours = 0)
    {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = x * 7 + y * 13;
                img.setPixel(x, y,
                             colours ? qRgb((v % colours) * 255 / colours, 40, 200)
                                     : qRgb(v % 256, (x * 31) % 256, (y * 17 + x) % 256));
            }
        return img;
    }

    static QByteArray image_bytes(const QImage &img, const char *format)
    {
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        QImageWriter w(&buf, format);
        if (qstrcmp(format, "webp") == 0)
            w.setQuality(100);
        w.write(img);
        return bytes;
    }

    static QByteArray wave16(int frames, int channels = 2)
    {
        QByteArray d;
        for (int i = 0; i < frames * channels; ++i)
            d += FixtureBytes::le16(quint16((i * 2654435761u) >> 16));
        return FixtureBytes::wave(quint16(channels), 8000, 16, d);
    }

    static QByteArray text(int lines)
    {
        QByteArray t;
        for (int i = 0; i < lines; ++i)
            t += "Line " + QByteArray::number(i) + " of a plain carrier, caf\xC3\xA9 \xE2\x98\x95\n";
        return t;
    }

    // Carrier bytes for a file named with `ext` (".png", ".wav", ".txt", ".bin"…).
    static QByteArray for_extension(const QString &ext)
    {
        if (ext == u".png")
            return image_bytes(pattern(48, 40), "png");
        if (ext == u".bmp")
            return image_bytes(pattern(48, 40), "bmp");
        if (ext == u".tif" || ext == u".tiff")
            return image_bytes(pattern(48, 40), "tiff");
        if (ext == u".webp")
            return image_bytes(pattern(48, 40), "webp");
        if (ext == u".gif")
            return image_bytes(pattern(48, 40, 16), "png"); // read as PNG by content
        if (ext == u".jpg" || ext == u".jpeg")
            return image_bytes(pattern(48, 40), "jpeg");
        if (ext == u".wav")
            return wave16(2000);
        if (ext == u".txt")
            return text(40);
        QByteArray bin(5000, '\0');
        for (int i = 0; i < bin.size(); ++i)
            bin[i] = char(i * 7 + (i >> 8));
        return bin;
    }
};
