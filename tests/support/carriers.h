#pragma once

// Carriers made in memory: images, sounds and texts of every kind the engine
// reads, small enough for any test, with the properties tests rely on said
// by their names.

#include <QByteArray>
#include <QImage>
#include <QString>

class Carriers {
public:
    // Deterministic colours whose low bits vary, so that a wrong bit
    // position shows; alpha varies too when `format` has it.
    static QImage pattern(int w, int h, QImage::Format format = QImage::Format_RGB32);

    // Noise in every bit, so that a misplaced row or channel shows.
    static QImage noise(int w, int h, quint32 seed);

    // The bits of `payload`, framed as the image method hides them, written
    // into the first pixels of a Format_RGB32 image.
    static void hide(QImage &img, const QByteArray &payload);

    // A message of `n` letters, the same for a given seed.
    static QByteArray letters(int n, quint32 seed = 7);

    // One colour, each channel even: a carrier whose low bits are all zero.
    static QImage flat(int w, int h, QImage::Format format = QImage::Format_RGB32, int alpha = 255);

    // Four colours, each even, so that hiding at most doubles the colour
    // count per channel and a GIF's palette stays small.
    static QImage few_colours(int w, int h);

    // The image in a format's bytes; quality as QImageWriter takes it (100
    // makes WebP lossless).
    static QByteArray encoded(const QImage &image, const char *format, int quality = -1);

    // Saves by the path's extension (GIF through the engine's own writer,
    // as Qt has none); false, with a warning, when it cannot.
    [[nodiscard]] static bool save(const QImage &image, const QString &path, int quality = -1);

    // PCM WAVE of `frames` frames whose samples vary (no low-bit marker).
    static QByteArray wave(int frames, int channels = 1, int bits = 16, int rate = 8000);

    // Lines of UTF-8 text, accents and a symbol in each.
    static QByteArray text(int lines);

    // `n` bytes of ASCII letters in lines: no marker bytes, no zero-width
    // lead byte, no CR.
    static QByteArray filler(qsizetype n);

    // Carrier bytes for a file named with `ext` (".png", ".wav", ".txt",
    // ".bin"…): one per output format the engine writes.
    static QByteArray for_extension(const QString &ext);
};
