#pragma once

#include <QString>

#include <cstddef>

// UTF-8 with the Unicode Standard's "maximal subpart" replacement: every
// ill-formed subsequence becomes exactly one U+FFFD. QString::fromUtf8 does
// not follow that practice, and hidden messages must decode the same
// everywhere.
class Utf8 {
public:
    static QString decode(const char *data, std::size_t size);
    static QString decode(const QByteArray &bytes)
    {
        return decode(bytes.constData(), std::size_t(bytes.size()));
    }

    // True when the bytes are well-formed UTF-8 throughout.
    static bool is_valid(const char *data, std::size_t size);

    // Zs, or bidirectional class WS, B or S.
    static bool is_white_space(char32_t c);
};
