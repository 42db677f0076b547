// Draws the program's artwork: splash.png (800 x 600), icon.png (256 x 256), icon.ico
// (PNG entries from 16 to 256 pixels), icons/icon-N.png, one per size of the desktop's
// icon theme, and icons/icon.svg when built with Qt's SVG module. The pictures are
// committed; run this only when the artwork changes:
//     cmake --build build --target sablewick-art
// or  build/bin/sablewick-make-art <output folder>
//
// The motif is a "wick eye": a dark almond eye with a red iris whose pupil is a black
// candle flame with a glowing ember, over a faint grid of pixels, some of them lit, that
// hints at bits hidden in an image. The splash keeps the bands where the program paints
// its name (y 40..100) and its maker (height-100..height-50) free of detail.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtEndian>
#ifdef SABLEWICK_ART_SVG
#include <QSvgGenerator>
#endif

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

const QColor RED(0xcc, 0x00, 0x00);
const QColor DARK_RED(0x8b, 0x00, 0x00);
const QColor DEEP_RED(0x3a, 0x00, 0x00);
const QColor PANEL_BG(0x1a, 0x1a, 0x1a);

QColor with_alpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

// The almond outline of the eye, corners at centre +- width/2.
QPainterPath eye_outline(QPointF c, qreal w, qreal h)
{
    QPainterPath p;
    p.moveTo(c.x() - w / 2, c.y());
    p.cubicTo(c.x() - w * 0.22, c.y() - h * 1.33, c.x() + w * 0.22, c.y() - h * 1.33, c.x() + w / 2, c.y());
    p.cubicTo(c.x() + w * 0.22, c.y() + h * 1.33, c.x() - w * 0.22, c.y() + h * 1.33, c.x() - w / 2, c.y());
    p.closeSubpath();
    return p;
}

// A candle flame standing in the iris: round foot, pointed tip that leans a little.
QPainterPath flame(QPointF c, qreal r)
{
    const qreal x = c.x(), y = c.y();
    QPainterPath p;
    p.moveTo(x + 0.05 * r, y - 0.78 * r);
    p.cubicTo(x + 0.14 * r, y - 0.38 * r, x + 0.34 * r, y - 0.08 * r, x + 0.31 * r, y + 0.20 * r);
    p.cubicTo(x + 0.29 * r, y + 0.54 * r, x - 0.29 * r, y + 0.54 * r, x - 0.31 * r, y + 0.20 * r);
    p.cubicTo(x - 0.33 * r, y - 0.10 * r, x - 0.10 * r, y - 0.42 * r, x + 0.05 * r, y - 0.78 * r);
    p.closeSubpath();
    return p;
}

// Drawing cut to a shape. Qt 6.4's SVG generator writes no clip paths, so for SVG each
// shape is cut by hand (path intersection); pictures keep the painter's clip.
class Clip {
public:
    Clip(QPainter &p, const QPainterPath &shape, bool by_hand) : _p(p), _shape(shape), _by_hand(by_hand)
    {
        _p.save();
        if (!_by_hand)
            _p.setClipPath(shape);
    }
    ~Clip() { _p.restore(); }
    Clip(const Clip &) = delete;
    Clip &operator=(const Clip &) = delete;

    void ellipse(QPointF c, qreal rx, qreal ry)
    {
        if (!_by_hand)
            return _p.drawEllipse(c, rx, ry);
        QPainterPath e;
        e.addEllipse(c, rx, ry);
        _p.drawPath(e.intersected(_shape));
    }
    void rect(const QRectF &r)
    {
        if (!_by_hand)
            return _p.drawRect(r);
        QPainterPath e;
        e.addRect(r);
        _p.drawPath(e.intersected(_shape));
    }
    void line(QPointF a, QPointF b)
    {
        if (!_by_hand)
            return _p.drawLine(a, b);
        QPainterPath l(a);
        l.lineTo(b);
        const QPen pen = _p.pen();
        QPainterPathStroker stroker(pen);
        _p.save();
        _p.setPen(Qt::NoPen);
        _p.setBrush(pen.brush());
        _p.drawPath(stroker.createStroke(l).intersected(_shape));
        _p.restore();
    }

private:
    QPainter &_p;
    QPainterPath _shape;
    bool _by_hand;
};

// The whole glyph, centred on c, `w` wide. `min_pen` keeps strokes visible at small sizes.
void draw_eye(QPainter &p, QPointF c, qreal w, qreal min_pen, bool vector = false)
{
    const qreal h = w * 0.30;
    const qreal r = h * 0.92;
    const QPainterPath outline = eye_outline(c, w, h);

    // Glow behind the eye.
    QRadialGradient glow(c, w * 0.62);
    glow.setColorAt(0.0, with_alpha(RED, 70));
    glow.setColorAt(0.45, with_alpha(DARK_RED, 34));
    glow.setColorAt(1.0, with_alpha(DARK_RED, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(c, w * 0.62, w * 0.62);

    // The eye itself, dark rather than white.
    QRadialGradient sclera(c, w / 2);
    sclera.setColorAt(0.0, QColor(0x2a, 0x2a, 0x2a));
    sclera.setColorAt(1.0, QColor(0x0c, 0x0c, 0x0c));
    p.setBrush(sclera);
    p.drawPath(outline);

    {
        Clip clip(p, outline, vector);

        QRadialGradient iris(c, r);
        iris.setColorAt(0.0, QColor(0x2a, 0x00, 0x00));
        iris.setColorAt(0.50, DARK_RED);
        iris.setColorAt(0.86, RED);
        iris.setColorAt(1.0, QColor(0x4a, 0x00, 0x00));
        p.setBrush(iris);
        clip.ellipse(c, r, r);

        // Fibres of the iris.
        if (w >= 60) {
            QPen fibre(with_alpha(QColor(0x3a, 0x00, 0x00), 150), std::max(w * 0.003, 0.6));
            p.setPen(fibre);
            for (int i = 0; i < 60; ++i) {
                const qreal a = i * 2 * std::numbers::pi / 60;
                const qreal inner = (i % 2 ? 0.46 : 0.52) * r;
                clip.line(QPointF(c.x() + std::cos(a) * inner, c.y() + std::sin(a) * inner),
                          QPointF(c.x() + std::cos(a) * 0.94 * r, c.y() + std::sin(a) * 0.94 * r));
            }
            p.setPen(Qt::NoPen);
        }

        // Shadow of the upper lid across the iris.
        QLinearGradient lid(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() - h * 0.2));
        lid.setColorAt(0.0, with_alpha(Qt::black, 170));
        lid.setColorAt(1.0, with_alpha(Qt::black, 0));
        p.setBrush(lid);
        clip.rect(QRectF(c.x() - w / 2, c.y() - h * 1.1, w, h * 0.9));

        // The pupil: a black flame with a red rim and an ember at its foot.
        const QPainterPath pupil = flame(QPointF(c.x(), c.y() + 0.05 * r), r);
        p.setPen(QPen(with_alpha(RED, 200), std::max(w * 0.006, min_pen * 0.6)));
        p.setBrush(QColor(0x05, 0x05, 0x05));
        p.drawPath(pupil);

        const QPointF ember(c.x(), c.y() + 0.30 * r);
        QRadialGradient ember_glow(ember, 0.16 * r);
        ember_glow.setColorAt(0.0, QColor(0xff, 0x6a, 0x50));
        ember_glow.setColorAt(0.35, RED);
        ember_glow.setColorAt(1.0, with_alpha(RED, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(ember_glow);
        clip.ellipse(ember, 0.16 * r, 0.16 * r);

        // A glint, so the eye looks back.
        p.setBrush(with_alpha(Qt::white, 120));
        clip.ellipse(QPointF(c.x() - 0.50 * r, c.y() - 0.38 * r), 0.10 * r, 0.10 * r);
    }

    // Lids and a brow line above them.
    p.setBrush(Qt::NoBrush);
    QLinearGradient rim(QPointF(c.x() - w / 2, c.y()), QPointF(c.x() + w / 2, c.y()));
    rim.setColorAt(0.0, DARK_RED);
    rim.setColorAt(0.5, RED);
    rim.setColorAt(1.0, DARK_RED);
    // The SVG generator strokes with solid colours only.
    const QBrush rim_brush = vector ? QBrush(RED) : QBrush(rim);
    p.setPen(QPen(rim_brush, std::max(w * 0.018, min_pen), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(outline);

    if (w >= 60) {
        QPainterPath brow;
        brow.moveTo(c.x() - w * 0.40, c.y() - h * 0.95);
        brow.cubicTo(c.x() - w * 0.16, c.y() - h * 1.72, c.x() + w * 0.16, c.y() - h * 1.72, c.x() + w * 0.40,
                     c.y() - h * 0.95);
        p.setPen(
            QPen(with_alpha(DARK_RED, 200), std::max(w * 0.008, min_pen * 0.7), Qt::SolidLine, Qt::RoundCap));
        p.drawPath(brow);
    }
}

// Faint grid lines across `area`.
void draw_grid(QPainter &p, const QRectF &area, qreal cell, int alpha, Clip *clip = nullptr)
{
    p.setPen(QPen(with_alpha(Qt::white, alpha), 1));
    auto line = [&](QPointF a, QPointF b) { clip ? clip->line(a, b) : p.drawLine(a, b); };
    for (qreal x = area.left(); x <= area.right(); x += cell)
        line(QPointF(x + 0.5, area.top()), QPointF(x + 0.5, area.bottom()));
    for (qreal y = area.top(); y <= area.bottom(); y += cell)
        line(QPointF(area.left(), y + 0.5), QPointF(area.right(), y + 0.5));
}

// A scatter of lit grid cells, denser near `centre`; none inside the `calm` rectangles.
void draw_lit_cells(QPainter &p, const QRectF &area, qreal cell, QPointF centre, qreal reach,
                    const QList<QRectF> &calm, quint32 seed, Clip *clip = nullptr)
{
    QRandomGenerator rng(seed);
    p.setPen(Qt::NoPen);
    for (qreal y = area.top(); y + cell <= area.bottom() + 0.5; y += cell) {
        for (qreal x = area.left(); x + cell <= area.right() + 0.5; x += cell) {
            const QRectF box(x + 1, y + 1, cell - 1, cell - 1);
            bool quiet = false;
            for (const QRectF &band : calm)
                quiet = quiet || band.intersects(box);
            const qreal d = std::hypot(box.center().x() - centre.x(), box.center().y() - centre.y()) / reach;
            const qreal chance = std::clamp(0.34 - 0.30 * d, 0.03, 0.34);
            const double roll = rng.generateDouble();
            const int shade = rng.bounded(3);
            if (quiet || roll > chance)
                continue;
            const int alpha = int(std::clamp(150 - 120 * d, 22.0, 150.0));
            const QColor colours[] = {DEEP_RED, DARK_RED, RED};
            p.setBrush(with_alpha(colours[shade], shade == 2 ? alpha / 2 : alpha));
            clip ? clip->rect(box) : p.drawRect(box);
        }
    }
}

// A row of cells spelling `text` in bits, most significant first: the message under the picture.
void draw_bit_row(QPainter &p, const QByteArray &text, QPointF centre, qreal pitch)
{
    const int bits = int(text.size()) * 8;
    const qreal left = centre.x() - bits * pitch / 2;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < bits; ++i) {
        const bool one = (static_cast<unsigned char>(text[i / 8]) >> (7 - i % 8)) & 1;
        p.setBrush(one ? with_alpha(RED, 170) : with_alpha(QColor(0x33, 0x33, 0x33), 200));
        p.drawRect(QRectF(left + i * pitch, centre.y() - pitch / 2 + 1, pitch - 2, pitch - 2));
    }
}

// A thin horizontal line that fades out towards both ends.
void draw_rule(QPainter &p, qreal y, qreal x0, qreal x1)
{
    QLinearGradient g(QPointF(x0, y), QPointF(x1, y));
    g.setColorAt(0.0, with_alpha(RED, 0));
    g.setColorAt(0.5, with_alpha(RED, 150));
    g.setColorAt(1.0, with_alpha(RED, 0));
    p.setPen(QPen(QBrush(g), 1));
    p.drawLine(QPointF(x0, y + 0.5), QPointF(x1, y + 0.5));
}

QImage make_splash()
{
    const int W = 800, H = 600;
    QImage img(W, H, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    const QPointF centre(W / 2.0, 290);
    QRadialGradient bg(centre, W * 0.7);
    bg.setColorAt(0.0, QColor(0x20, 0x1a, 0x1a));
    bg.setColorAt(0.6, PANEL_BG);
    bg.setColorAt(1.0, QColor(0x0a, 0x0a, 0x0a));
    p.fillRect(img.rect(), bg);

    // Name band 40..100 and maker band H-100..H-50 stay free of lit cells, with a margin.
    const QList<QRectF> calm = {QRectF(0, 28, W, 86), QRectF(0, H - 112, W, 112)};
    p.setRenderHint(QPainter::Antialiasing, false);
    draw_grid(p, QRectF(0, 0, W, H), 10, 6);
    draw_lit_cells(p, QRectF(0, 0, W, H), 10, centre, 430, calm, 0x5ab1e);
    p.setRenderHint(QPainter::Antialiasing);

    draw_rule(p, 118, 120, W - 120);
    draw_eye(p, centre, 330, 2);
    draw_rule(p, 440, 120, W - 120);
    p.setRenderHint(QPainter::Antialiasing, false);
    draw_bit_row(p, QByteArrayLiteral("SABLEWICK"), QPointF(W / 2.0, 462), 7);

    // Darken the corners.
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient vignette(QPointF(W / 2.0, H / 2.0), W * 0.72);
    vignette.setColorAt(0.55, with_alpha(Qt::black, 0));
    vignette.setColorAt(1.0, with_alpha(Qt::black, 170));
    p.fillRect(img.rect(), vignette);

    p.setPen(QPen(QColor(0x3a, 0x3a, 0x3a), 1));
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawRect(QRect(0, 0, W - 1, H - 1));
    return img;
}

// The icon at `size` pixels, on any paint device: an image or the SVG generator.
void paint_icon(QPainter &p, int size, bool vector = false)
{
    const qreal s = size;
    p.setRenderHint(QPainter::Antialiasing);

    const qreal inset = std::max(s * 0.03, 0.5);
    const QRectF tile(inset, inset, s - 2 * inset, s - 2 * inset);
    QPainterPath tile_path;
    tile_path.addRoundedRect(tile, s * 0.18, s * 0.18);

    QLinearGradient bg(tile.topLeft(), tile.bottomLeft());
    bg.setColorAt(0.0, QColor(0x22, 0x1c, 0x1c));
    bg.setColorAt(1.0, QColor(0x0a, 0x0a, 0x0a));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawPath(tile_path);

    const QPointF centre(s / 2, s / 2);
    if (size >= 64) {
        Clip clip(p, tile_path, vector);
        p.setRenderHint(QPainter::Antialiasing, false);
        const qreal cell = s / 16;
        draw_grid(p, tile, cell, 7, &clip);
        draw_lit_cells(p, QRectF(0, 0, s, s), cell, centre, s * 0.75, {}, 0xe7e, &clip);
    } // the clip's end restores antialiasing

    const qreal min_pen = size <= 32 ? 1.2 : 1.6;
    draw_eye(p, centre, s * (size <= 32 ? 0.92 : 0.84), min_pen, vector);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(size <= 32 ? DARK_RED : with_alpha(RED, 190), std::max(s * 0.018, 1.0)));
    p.drawPath(tile_path);
}

QImage make_icon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    paint_icon(p, size);
    return img;
}

#ifdef SABLEWICK_ART_SVG
// The 256-pixel drawing as SVG, for desktops that scale the icon themselves.
QByteArray make_svg()
{
    QByteArray out;
    QBuffer buf(&out);
    QSvgGenerator svg;
    svg.setOutputDevice(&buf);
    svg.setSize(QSize(256, 256));
    svg.setViewBox(QRect(0, 0, 256, 256));
    svg.setTitle(QStringLiteral("Sablewick"));
    QPainter p(&svg);
    paint_icon(p, 256, true);
    p.end();
    return out;
}
#endif

QByteArray png_bytes(const QImage &img)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG"))
        return {};
    return out;
}

// An ICO container of PNG entries (the format Windows has read since Vista); Qt's own ICO
// writer stores a single size only.
QByteArray make_ico(const QList<QImage> &images)
{
    QList<QByteArray> pngs;
    for (const QImage &img : images)
        pngs.append(png_bytes(img));

    QByteArray out;
    auto put16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    auto put32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    put16(0);                      // reserved
    put16(1);                      // type: icon
    put16(quint16(images.size())); // image count
    quint32 offset = 6 + 16 * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int side = images[i].width();
        out.append(char(side >= 256 ? 0 : side)); // 0 means 256
        out.append(char(side >= 256 ? 0 : side));
        out.append(char(0)); // no palette
        out.append(char(0)); // reserved
        put16(1);            // colour planes
        put16(32);           // bits per pixel
        put32(quint32(pngs[i].size()));
        put32(offset);
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        out.append(png);
    return out;
}

bool write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.flush()) {
        std::fprintf(stderr, "make_art: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(f.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));

    QList<QImage> icons;
    for (int side : {16, 24, 32, 48, 64, 128, 256})
        icons.append(make_icon(side));

    const QByteArray splash = png_bytes(make_splash());
    const QByteArray icon = png_bytes(icons.last());
    if (splash.isEmpty() || icon.isEmpty()) {
        std::fprintf(stderr, "make_art: PNG encoding failed\n");
        return 1;
    }
    bool ok = write_file(out.filePath(QStringLiteral("splash.png")), splash) &&
              write_file(out.filePath(QStringLiteral("icon.png")), icon) &&
              write_file(out.filePath(QStringLiteral("icon.ico")), make_ico(icons));
    // The same drawings as the ICO entries, one file per size for the desktop's icon theme.
    ok = ok && out.mkpath(QStringLiteral("icons"));
    for (const QImage &img : icons) {
        const QString name = QStringLiteral("icons/icon-%1.png").arg(img.width());
        ok = ok && write_file(out.filePath(name), png_bytes(img));
    }
#ifdef SABLEWICK_ART_SVG
    ok = ok && write_file(out.filePath(QStringLiteral("icons/icon.svg")), make_svg());
#endif
    return ok ? 0 : 1;
}
