#include "save_settings_suite.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <map>
#include <memory>

namespace {

QByteArray qt_save(const QImage &img, const char *format, int compression)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, format);
    if (compression >= 0)
        w.setCompression(compression);
    if (!w.write(img))
        return {};
    return buf.data();
}

void png_append(png_structp png, png_bytep data, png_size_t len)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char *>(data), qsizetype(len));
}

void png_no_flush(png_structp) {}

// The same lossless RGB PNG that Qt writes, through libpng with the filter
// fixed instead of chosen per row.
QByteArray libpng_save(const QImage &rgb888, int filters, int level)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_IHDR(png, info, png_uint_32(rgb888.width()), png_uint_32(rgb888.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    for (int y = 0; y < rgb888.height(); ++y)
        png_write_row(png, rgb888.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The scanlines exactly as libpng filters them (adaptive choice per row):
// a PNG written without compression, its IDAT data inflated again. This is
// the input deflate sees in every PNG save above.
QByteArray adaptive_filtered(const QImage &rgb888)
{
    const QByteArray png = libpng_save(rgb888, PNG_ALL_FILTERS, 0);
    QByteArray idat;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto *p = reinterpret_cast<const uchar *>(png.constData() + at);
        const qsizetype len =
            qsizetype((quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]);
        if (png.mid(at + 4, 4) == "IDAT")
            idat.append(png.constData() + at + 8, len);
        at += len + 12;
    }
    uLongf size = uLongf(rgb888.height()) * uLongf(rgb888.width() * 3 + 1);
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                   reinterpret_cast<const Bytef *>(idat.constData()), uLong(idat.size())) != Z_OK)
        return {};
    out.truncate(qsizetype(size));
    return out;
}

// zlib as libpng drives it for filtered rows (Z_FILTERED strategy).
QByteArray zlib_deflate(const QByteArray &in, int level)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&z, uLong(in.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const auto n = qsizetype(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return {};
    out.truncate(n);
    return out;
}

QByteArray libdeflate_deflate(const QByteArray &in, int level)
{
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    if (!c)
        return {};
    const size_t bound = libdeflate_zlib_compress_bound(c.get(), size_t(in.size()));
    QByteArray out(qsizetype(bound), Qt::Uninitialized);
    const size_t n = libdeflate_zlib_compress(c.get(), in.constData(), size_t(in.size()), out.data(), bound);
    if (n == 0)
        return {};
    out.truncate(qsizetype(n));
    return out;
}

} // namespace

SaveSettingsSuite::SaveSettingsSuite(const Carriers &carriers, int repetitions)
    : m_carriers(carriers), m_reps(repetitions)
{
}

void SaveSettingsSuite::add(const QString &image_label, const QString &setting, bool baseline,
                            std::function<QByteArray()> encode, int reps)
{
    const QString name = QStringLiteral("%1 %2").arg(image_label, setting);
    m_rows.push_back({image_label, setting, name, baseline});
    benchmark::RegisterBenchmark(name.toStdString().c_str(),
                                 [encode](benchmark::State &state) {
                                     qsizetype size = 0;
                                     for (auto _ : state) {
                                         const QByteArray out = encode();
                                         if (out.isEmpty()) {
                                             state.SkipWithError("encoder failed");
                                             break;
                                         }
                                         size = out.size();
                                     }
                                     state.counters["bytes"] = double(size);
                                 })
        ->Iterations(1)
        ->Repetitions(reps)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

QString SaveSettingsSuite::register_all()
{
    const struct {
        QString name;
        QString label;
        int reps;
    } photos[] = {{Carriers::PNG_SMALL, QStringLiteral("1920x1080"), m_reps},
                  {Carriers::PNG_LARGE, QStringLiteral("6000x4000"), std::max(1, m_reps / 3)}};
    m_images.reserve(4);
    for (const auto &photo : photos) {
        QImageReader reader(m_carriers.path(photo.name));
        QImage img = reader.read();
        if (img.isNull())
            return reader.errorString();
        // Qt hands the image method a 32-bit image; that is what it saves.
        m_images.push_back(img.convertToFormat(QImage::Format_RGB32));
        m_images.push_back(img.convertToFormat(QImage::Format_RGB888));
        const QImage *rgb32 = &m_images[m_images.size() - 2];
        const QImage *rgb888 = &m_images.back();
        const QString png = QStringLiteral("PNG %1").arg(photo.label);
        add(
            png, QStringLiteral("Qt default"), true, [rgb32] { return qt_save(*rgb32, "png", -1); },
            photo.reps);
        // Qt 6.4 takes PNG compression on a 0-100 scale and hands zlib
        // value * 9 / 91; the smallest value for each zlib level:
        for (int level = 0; level <= 9; ++level) {
            const int value = (level * 91 + 8) / 9;
            add(
                png, QStringLiteral("Qt compression %1 (zlib %2)").arg(value).arg(level), false,
                [rgb32, value] { return qt_save(*rgb32, "png", value); }, photo.reps);
        }
        const std::pair<const char *, int> filters[] = {
            {"sub", PNG_FILTER_SUB}, {"up", PNG_FILTER_UP}, {"paeth", PNG_FILTER_PAETH}};
        for (const auto &[fname, fbits] : filters)
            for (const int level : {1, 4})
                add(
                    png, QStringLiteral("libpng filter %1 level %2").arg(QLatin1StringView(fname)).arg(level),
                    false, [rgb888, fbits, level] { return libpng_save(*rgb888, fbits, level); }, photo.reps);
        // Deflate alone on identical input: how much a faster deflate could
        // take off the PNG save, before any question of integrating it.
        add(
            png, QStringLiteral("libpng adaptive filter, stored (filter cost)"), false,
            [rgb888] { return libpng_save(*rgb888, PNG_ALL_FILTERS, 0); }, photo.reps);
        auto filtered = std::make_shared<QByteArray>(adaptive_filtered(*rgb888));
        if (filtered->isEmpty())
            return QStringLiteral("cannot recover libpng's filtered rows");
        for (const int level : {1, 4, 6})
            add(
                png, QStringLiteral("deflate only: zlib level %1").arg(level), false,
                [filtered, level] { return zlib_deflate(*filtered, level); }, photo.reps);
        for (const int level : {1, 4, 6})
            add(
                png, QStringLiteral("deflate only: libdeflate level %1").arg(level), false,
                [filtered, level] { return libdeflate_deflate(*filtered, level); }, photo.reps);

        const QString tiff = QStringLiteral("TIFF %1").arg(photo.label);
        add(
            tiff, QStringLiteral("none"), false, [rgb32] { return qt_save(*rgb32, "tiff", 0); }, photo.reps);
        add(
            tiff, QStringLiteral("LZW"), false, [rgb32] { return qt_save(*rgb32, "tiff", 1); }, photo.reps);
    }
    return {};
}

ReportTable SaveSettingsSuite::table(const RunCollector &runs) const
{
    ReportTable t({QStringLiteral("image"), QStringLiteral("setting"), QStringLiteral("time"),
                   QStringLiteral("size"), QStringLiteral("size ÷ zlib default"),
                   QStringLiteral("time ÷ zlib default")});
    std::map<QString, std::pair<double, double>> base; // photo -> (seconds, bytes)
    for (const Row &r : m_rows) {
        if (!r.baseline)
            continue;
        if (const auto *s = runs.find(r.name.toStdString()); s && !s->samples.empty()) {
            std::vector<double> v;
            for (const auto &x : s->samples)
                v.push_back(x.seconds);
            base[r.image.section(QLatin1Char(' '), 1)] = {RunCollector::median(v),
                                                          s->samples.front().counters.at("bytes")};
        }
    }
    for (const Row &r : m_rows) {
        const auto *s = runs.find(r.name.toStdString());
        if (!s || s->samples.empty()) {
            t.add({r.image, r.setting, QStringLiteral("error")});
            continue;
        }
        std::vector<double> v;
        for (const auto &x : s->samples)
            v.push_back(x.seconds);
        const double sec = RunCollector::median(v);
        const double bytes = s->samples.front().counters.at("bytes");
        const auto b = base.find(r.image.section(QLatin1Char(' '), 1));
        const bool png = r.image.startsWith(QStringLiteral("PNG"));
        const bool have = b != base.end() && png;
        t.add({r.image, r.setting, ReportTable::ms(sec), ReportTable::mb(bytes / 1e6),
               have ? ReportTable::ratio(bytes / b->second.second) : QStringLiteral("—"),
               have ? ReportTable::ratio(sec / b->second.first) : QStringLiteral("—")});
    }
    t.add_note(QStringLiteral("Encode into memory only. \"deflate only\" compresses libpng's own "
                              "adaptively filtered scanlines with each library: the part of a PNG save a "
                              "faster deflate could shorten."));
    return t;
}
