#include "app/FrameStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionGroupBox>

namespace {

constexpr int CaptionLeft = 10;   // from the frame's left edge to the caption's blank
constexpr int CaptionPadding = 2; // blank on either side of the caption text

} // namespace

QRect FrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                                 const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (control != CC_GroupBox || !box)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const int textHeight = box->fontMetrics.height();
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
    painter->restore();
    if (label.isValid()) {
        const QRect text = label.adjusted(CaptionPadding, 0, -CaptionPadding, 0);
        drawItemText(painter, text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, box->palette,
                     box->state & State_Enabled, box->text, QPalette::WindowText);
    }
}
