/*
 * Draws a group box's frame and caption itself, and passes button panels on to the platform style
 * with a neutral caption colour. For a group box, drawComplexControl takes both rectangles from
 * subControlRect, so the gap in the line and the text in it agree. For a button panel,
 * drawPrimitive asks facePalette for a shared palette and drawFace draws a copy of the option with
 * it. Everything else goes to QProxyStyle unchanged.
 */
#include "app/FrameStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QStyleOptionToolButton>

namespace {

constexpr int CaptionLeft = 10;   // from the frame's left edge to the caption's blank
constexpr int CaptionPadding = 2; // blank on either side of the caption text
constexpr qsizetype MostFaces = 16;

// The face does not show the caption's colour: palettes that differ in it alone draw one face.
QPalette withoutCaption(QPalette palette)
{
    palette.setColor(QPalette::ButtonText, Qt::black);
    return palette;
}

// Copies the option as its full type, since a plain QStyleOption copy would lose the button fields
// the base style reads. Returns false, with nothing drawn, when the option is not of that type.
template <class Option>
bool drawFace(const QProxyStyle &style, QStyle::PrimitiveElement element, const QStyleOption *option, QPainter *painter,
              const QWidget *widget, const QPalette &face)
{
    const auto *own = qstyleoption_cast<const Option *>(option);
    if (!own)
        return false;
    Option copy(*own);
    copy.palette = face;
    // The qualified call skips FrameStyle's own drawPrimitive, which would otherwise recurse
    // without end.
    style.QProxyStyle::drawPrimitive(element, &copy, painter, widget);
    return true;
}

} // namespace

QRect FrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                                 const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (control != CC_GroupBox || !box)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const int textHeight = box->fontMetrics.height();
    // Half a text height down, the line meets the caption's middle: with 16 px text in a box at y
    // 0, the frame starts at y 8.
    const QRect frame = box->rect.adjusted(0, textHeight / 2, 0, 0);
    switch (sub) {
    case SC_GroupBoxFrame:
        return frame;
    case SC_GroupBoxContents:
        return frame.adjusted(1, 1, -1, -1);
    case SC_GroupBoxLabel: {
        if (box->text.isEmpty())
            return {};
        const int width = box->fontMetrics.horizontalAdvance(box->text) + 2 * CaptionPadding;
        // A 100 px text gives a label 104 px wide at x 10. In a narrow box it is cut to the box.
        return QRect(box->rect.x() + CaptionLeft, box->rect.y(), width, textHeight) & box->rect;
    }
    default:
        return {};
    }
}

void FrameStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                    const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (control != CC_GroupBox || !box) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
    const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
    painter->save();
    // The line runs on either side of the caption, not through it.
    QPainterPath outside;
    outside.addRect(box->rect);
    if (label.isValid()) {
        QPainterPath caption;
        caption.addRect(label);
        outside = outside.subtracted(caption);
    }
    painter->setClipPath(outside);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(box->palette.color(QPalette::Mid));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    // Lifts the clip first, as it excludes the very area the caption is drawn in.
    painter->restore();
    if (label.isValid()) {
        const QRect text = label.adjusted(CaptionPadding, 0, -CaptionPadding, 0);
        drawItemText(painter, text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, box->palette,
                     box->state & State_Enabled, box->text, QPalette::WindowText);
    }
}

// Returns the stored palette, not the fresh equal one, so that repeated looks reach the style as
// the same palette. The reference points into faces_ and holds only until a later call changes the
// list.
const QPalette &FrameStyle::facePalette(const QPalette &palette) const
{
    const QPalette face = withoutCaption(palette);
    for (const QPalette &known : std::as_const(faces_))
        if (known == face && known.currentColorGroup() == face.currentColorGroup()) // == leaves the group out
            return known;
    // A seventeenth look drops the oldest one added, however recently it was used.
    if (faces_.size() >= MostFaces)
        faces_.removeFirst();
    faces_.append(face);
    return faces_.last();
}

void FrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    if ((element == PE_PanelButtonCommand || element == PE_PanelButtonTool) && option) {
        const QPalette &face = facePalette(option->palette);
        // The plain QStyleOption must come last: its cast accepts every option type.
        if (drawFace<QStyleOptionToolButton>(*this, element, option, painter, widget, face)
            || drawFace<QStyleOptionButton>(*this, element, option, painter, widget, face)
            || drawFace<QStyleOption>(*this, element, option, painter, widget, face)) // a tool button's panel comes bare
            return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
