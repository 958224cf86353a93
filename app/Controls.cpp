/*
 * Draws a push button whose glyph and caption stand a chosen distance apart, draws a
 * double-bevelled panel, and narrows a memo's margin so that given lines fit. The button leaves
 * bevel and focus frame to the style; painting and the public rectangles share the same geometry
 * helpers, so they agree.
 */
#include "app/Controls.h"

#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <qdrawutil.h>

// ---------------------------------------------------------------- GlyphButton

void GlyphButton::setSpacing(int pixels)
{
    spacing_ = pixels;
    // A repaint is enough: the positions are worked out from spacing_ on every paint.
    update();
}

QRect GlyphButton::contentsArea() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // While pressed or checked, the contents move by the style's shift, glyph and caption
    // together.
    if (isDown() || isChecked())
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    return area;
}

int GlyphButton::contentWidth() const
{
    const int textWidth = fontMetrics().horizontalAdvance(text());
    if (icon().isNull())
        return textWidth;
    // The gap counts only between two things: a 16-pixel glyph, a gap of 4 and a 40-pixel text
    // make 60, the glyph alone 16.
    return iconSize().width() + (text().isEmpty() ? 0 : spacing_ + textWidth);
}

QRect GlyphButton::glyphRect() const
{
    if (icon().isNull())
        return {};
    const QRect area = contentsArea();
    // With an area 100 wide at x = 4 and contents of 60, the glyph starts at 4 + 20 = 24. Contents
    // wider than the area overhang it on both sides.
    const int left = area.x() + (area.width() - contentWidth()) / 2;
    return {left, area.y() + (area.height() - iconSize().height()) / 2, iconSize().width(), iconSize().height()};
}

QRect GlyphButton::captionRect() const
{
    const QRect area = contentsArea();
    // Starts from the same left edge as glyphRect(); in that example the caption begins at 24 + 16
    // + 4 = 44.
    int left = area.x() + (area.width() - contentWidth()) / 2;
    if (!icon().isNull())
        left += iconSize().width() + spacing_;
    return {left, area.y(), fontMetrics().horizontalAdvance(text()), area.height()};
}

void GlyphButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the bevel is asked for: the style's full button would draw its own label, with its own
    // gap, as well.
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    if (!icon().isNull()) {
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        painter.drawPixmap(glyphRect().topLeft(), icon().pixmap(iconSize(), devicePixelRatio(), mode));
    }
    style()->drawItemText(&painter, captionRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), text(), QPalette::ButtonText);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        // initFrom() sets the rectangle to the whole widget, so the focus rectangle has to be set
        // after it.
        focus.initFrom(this);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

// ---------------------------------------------------------------- BevelPanel

BevelPanel::BevelPanel(QWidget *parent)
    : QFrame(parent)
{
    // paintEvent() draws the bevels, so QFrame draws none; the margins of 2 keep a layout's
    // children off both one-pixel bevels.
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(2, 2, 2, 2);
}

void BevelPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), true, 1);                      // outer, lowered
    qDrawShadePanel(&painter, rect().adjusted(1, 1, -1, -1), palette(), false, 1); // inner, raised
}

// ---------------------------------------------------------------- memo

void FitLinesToMemo(QTextEdit *memo, const QStringList &lines)
{
    const QFontMetrics metrics(memo->font());
    int widest = 0;
    for (const QString &line : lines)
        widest = qMax(widest, metrics.horizontalAdvance(line));
    // The viewport before the widget is first laid out: the frame on both sides and, where it
    // is always there, the vertical scroll bar.
    int room = memo->width() - 2 * memo->frameWidth();
    if (memo->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        room -= memo->verticalScrollBar()->sizeHint().width();
    QTextDocument *document = memo->document();
    // With 380 pixels of room and a widest line of 376 the margin is 2; at 360 it would be 10 but
    // stops at the present margin. A line wider than the room gives 0 and may still wrap. Repeated
    // calls can only narrow the margin, never widen it again.
    const int margin = qBound(0, (room - widest) / 2, int(document->documentMargin()));
    document->setDocumentMargin(margin);
}
