// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What an image output keeps of its carrier, by the output's extension:
// shared by the image method and the notes that announce what is lost.
class ImageMethodOutput {
public:
    // Formats that store red, green and blue exactly under any alpha. Qt
    // reads RGBA TIFF as premultiplied (a transparent pixel comes back
    // black), and WebP changes colours under transparent pixels unless told
    // to keep them, which Qt's writer cannot: both drop alpha, as GIF does.
    static bool keeps_alpha(const QString &ext) { return ext == u".png"; }
    // Formats whose Qt writer stores a colour profile.
    static bool keeps_profile(const QString &ext)
    {
        return ext == u".png" || ext == u".tif" || ext == u".tiff" || ext == u".webp";
    }
    // Formats whose metadata the image method can write: EXIF, XMP and text.
    static bool keeps_metadata(const QString &ext) { return ext == u".png"; }
    // The extension an encode writes: JPEG becomes PNG.
    static QString output_ext(const QString &ext)
    {
        return ext == u".jpg" || ext == u".jpeg" ? QStringLiteral(".png") : ext;
    }
};
