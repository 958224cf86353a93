#include "app/Images.h"

#include <QImage>

#include "resources/images/Pixels.h"

namespace Images {

namespace {

// The image reads the pixels where they lie; the pixmap made from it is the program's own copy.
QPixmap fromPixels(const unsigned char *rgba, int width, int height)
{
    return QPixmap::fromImage(QImage(rgba, width, height, qsizetype(width) * 4, QImage::Format_RGBA8888));
}

QIcon glyph(const unsigned char *rgba)
{
    const QPixmap both = fromPixels(rgba, Pixels::GlyphWidth, Pixels::GlyphHeight);
    const int half = Pixels::GlyphWidth / 2;
    QIcon icon;
    icon.addPixmap(both.copy(0, 0, half, Pixels::GlyphHeight), QIcon::Normal);
    icon.addPixmap(both.copy(half, 0, half, Pixels::GlyphHeight), QIcon::Disabled);
    return icon;
}

} // namespace

QPixmap Emblem() { return fromPixels(Pixels::Icon, Pixels::IconSize, Pixels::IconSize); }
QIcon ProgramIcon() { return QIcon(Emblem()); }
QIcon EnterGlyph() { return glyph(Pixels::EnterGlyph); }
QIcon ExitGlyph() { return glyph(Pixels::ExitGlyph); }

} // namespace Images
