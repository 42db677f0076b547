// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the GIF and WebP row fuzz targets check, against Qt's whole-image
// decode: where Qt reads the file, at the reader's size, every row the
// reader gives is Qt's, however the rows are taken; a file the reader reads
// to its end Qt reads too; and where Qt reads the file and the header checks
// pass, the image method's decode gives the whole-image decode's payload or
// text, and its reports.
#include "fuzz_file.h"
#include "image_method.h"
#include "image_probe.h"
#include "whole_decode_reference.h"

#include <cstdint>
#include <cstdlib>

// `finished(reader)` says whether a reader that gave every row holds the
// whole file together.
template <typename Reader, typename Finished>
int check_row_reader(const std::uint8_t *data, std::size_t size, const char *name, Finished finished)
{
    const std::optional<ImageHeader> h = ImageProbe::probe_bytes(reinterpret_cast<const char *>(data), size);
    if (!h || quint64(h->width) * h->height > (1u << 20))
        return 0; // large images are the bomb tests' business
    const QString path = FuzzFile::write(name, data, size);

    Reader reader;
    if (!reader.open(path))
        return 0;
    const QImage want = qt_decoded_rgb32(path);
    if (!want.isNull() && want.size() != reader.size())
        std::abort();
    const int step = 1 + int(size % 7);
    for (int first = 0; first < reader.size().height();) {
        const QImage rows = reader.read_rgb32_rows(step);
        if (rows.isNull())
            break; // the file ends or fails here: the whole-image decode takes over
        for (int y = 0; y < rows.height(); ++y)
            for (int x = 0; !want.isNull() && x < want.width(); ++x)
                if ((rows.pixel(x, y) ^ want.pixel(x, first + y)) & 0xffffffu)
                    std::abort();
        first += rows.height();
    }
    if (finished(reader) && want.isNull())
        std::abort(); // read to the end where Qt refuses

    if (want.isNull() || !ImageMethod().header_refusal(path).isEmpty())
        return 0;
    QList<int> seen, seen_whole;
    const Outcome<QByteArray> got = ImageMethod().decode(path, [&](int p) { seen << p; });
    const Outcome<QByteArray> expected = whole_decode(path, seen_whole);
    if (got.ok() != expected.ok() || got.error() != expected.error() || seen != seen_whole ||
        (got.ok() && got.value() != expected.value()))
        std::abort();
    return 0;
}
