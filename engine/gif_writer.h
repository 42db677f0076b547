#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Encodes an image as a GIF in memory through giflib, with an exact palette:
// every pixel keeps its RGB value, so hidden low bits survive. GIF holds at
// most 256 colours; an image with more is refused rather than quantised.
class GifWriter {
public:
    // `image` must be Format_RGB32. On success fills `out` and returns an
    // empty string; otherwise returns the reason and leaves `out` empty.
    static QString encode(const QImage &image, QByteArray &out);
};
