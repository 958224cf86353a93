#include "app/Images.h"

#include <utility>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "resources/images/Pixels.h"

namespace Images {

namespace {

// The image reads the pixels where they lie; the pixmap made from it is the program's own copy.
QPixmap fromPixels(const unsigned char *rgba, int width, int height)
{
    return QPixmap::fromImage(QImage(rgba, width, height, qsizetype(width) * 4, QImage::Format_RGBA8888));
}

// The colours of a glyph: outline, fill, and the light edge at the top and left inside it.
struct GlyphColours {
    QColor outline, fill, light;
};

// A glyph at any size: its 18 x 18 pixels where it is shown at 18 device pixels, else the same
// picture drawn at the size asked for, so that a scaled display shows it sharp, not stretched.
class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(const unsigned char *rgba, QPolygonF shape, GlyphColours colours)
        : shape_(std::move(shape))
        , colours_(colours)
    {
        const QPixmap both = fromPixels(rgba, Pixels::GlyphWidth, Pixels::GlyphHeight);
        const int half = Pixels::GlyphWidth / 2;
        normal_ = both.copy(0, 0, half, Pixels::GlyphHeight);
        disabled_ = both.copy(half, 0, half, Pixels::GlyphHeight);
    }

    QIconEngine *clone() const override { return new GlyphEngine(*this); }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        const bool greyed = mode == QIcon::Disabled;
        if (size == normal_.size())
            return greyed ? disabled_ : normal_;
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        draw(painter, QRectF(QPointF(0, 0), QSizeF(size)), greyed);
        painter.end();
        return QPixmap::fromImage(image);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect.topLeft(), drawn);
    }

private:
    void draw(QPainter &painter, const QRectF &area, bool greyed) const
    {
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal unit = area.width() / Pixels::GlyphHeight; // one pixel of the 18 x 18 picture
        QTransform toArea;
        toArea.translate(area.x(), area.y());
        toArea.scale(unit, unit);
        QPainterPath path;
        path.addPolygon(toArea.map(shape_));
        path.closeSubpath();
        if (greyed) { // as pressed into the face: a white edge down and to the right, the shape grey
            painter.fillPath(path.translated(unit, unit), Qt::white);
            painter.fillPath(path, QColor(0x80, 0x80, 0x80));
            return;
        }
        painter.setClipPath(path);
        painter.fillPath(path, colours_.light);
        painter.fillPath(path.translated(unit, unit), colours_.fill);
        painter.strokePath(path, QPen(colours_.outline, 2 * unit, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    }

    QPixmap normal_, disabled_;
    QPolygonF shape_; // the outline, in pixels of the 18 x 18 picture
    GlyphColours colours_;
};

QIcon glyph(const unsigned char *rgba, const QPolygonF &shape, GlyphColours colours)
{
    return QIcon(new GlyphEngine(rgba, shape, colours));
}

// The outlines of the two pictures (resources/make-resources.sh draws their pixels).
QPolygonF tickShape()
{
    return QPolygonF({{1, 7}, {6, 7}, {7.6, 9.6}, {12, 2}, {17, 2}, {17, 6.5}, {10, 16}, {6, 16}, {1, 11}});
}

QPolygonF crossShape()
{
    return QPolygonF({{2, 2}, {7, 2}, {9, 5}, {11, 2}, {16, 2}, {16, 5}, {13.5, 9}, {16, 13}, {16, 16}, {11, 16},
                      {9, 13}, {7, 16}, {2, 16}, {2, 13}, {4.5, 9}, {2, 5}});
}

} // namespace

QPixmap Emblem() { return fromPixels(Pixels::Icon, Pixels::IconSize, Pixels::IconSize); }
// Every size the title bar and the taskbar ask for at 100 to 200 % display scaling.
QIcon ProgramIcon()
{
    QIcon icon(Emblem());
    icon.addPixmap(fromPixels(Pixels::Icon16, 16, 16));
    icon.addPixmap(fromPixels(Pixels::Icon24, 24, 24));
    icon.addPixmap(fromPixels(Pixels::Icon48, 48, 48));
    icon.addPixmap(fromPixels(Pixels::Icon64, 64, 64));
    return icon;
}
QIcon EnterGlyph()
{
    return glyph(Pixels::EnterGlyph, tickShape(), {QColor(0x1e, 0x6b, 0x2a), QColor(0x2e, 0xa0, 0x43), QColor(0x86, 0xd9, 0x93)});
}

QIcon ExitGlyph()
{
    return glyph(Pixels::ExitGlyph, crossShape(), {QColor(0x8b, 0x1a, 0x1a), QColor(0xd9, 0x30, 0x25), QColor(0xf2, 0x9a, 0x90)});
}

} // namespace Images
