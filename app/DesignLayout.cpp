/*
 * Keeps the design-size geometry, font and icon size of registered widgets and applies them at one
 * common factor between SmallestFactor and 1. Callers register widgets, get a factor from
 * factorFor() and pass it to setFactor(), which applies it to the widgets and then tells the
 * followers. Values are always computed from the design, not from the last scaled state, so
 * rounding does not build up over resizes. Memos with texts to keep fitting take a longer path:
 * trial layouts find their font size.
 */
#include "app/DesignLayout.h"

#include <algorithm>
#include <cmath>
#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

DesignLayout::DesignLayout(QSize design)
    : design_(design)
{
}

double DesignLayout::factorFor(QSize client) const
{
    // An empty client area says nothing about the scale, so the present factor stays.
    if (client.isEmpty())
        return factor_;
    // The tighter side decides: a design of 1000 by 800 in a client of 500 by 600 gives min(1,
    // 0.5, 0.75) = 0.5. A larger client never enlarges the design.
    const double factor = std::min({1.0, double(client.width()) / design_.width(),
                                    double(client.height()) / design_.height()});
    return std::max(factor, SmallestFactor);
}

void DesignLayout::setFactor(double factor)
{
    factor = std::clamp(factor, SmallestFactor, 1.0);
    if (factor == factor_)
        return;
    factor_ = factor;
    for (Control &control : controls_)
        apply(control);
    // Followers come after the widgets, so they already find the new geometry in place.
    for (const auto &follow : followers_)
        follow(factor_);
}

int DesignLayout::scaled(int designPixels) const
{
    return factor_ == 1.0 ? designPixels : int(std::lround(designPixels * factor_));
}

// Edges are scaled, not sizes: neighbours stay neighbours, and a line stays at least a pixel.
QRect DesignLayout::scaled(const QRect &design) const
{
    if (factor_ == 1.0)
        return design;
    // At factor 0.5 a box at x = 3, width 3, runs from 2 to 3 and its neighbour at 6 starts at 3.
    // Scaling the width by itself would give 2 and overlap the neighbour by a pixel.
    const int left = scaled(design.x()), top = scaled(design.y());
    const int right = scaled(design.x() + design.width()), bottom = scaled(design.y() + design.height());
    return {left, top, std::max(right - left, design.width() > 0 ? 1 : 0),
            std::max(bottom - top, design.height() > 0 ? 1 : 0)};
}

// Finds the widget's entry or adds one. Use the reference before the next call: adding or erasing
// entries may move the others.
DesignLayout::Control &DesignLayout::controlOf(QWidget *widget)
{
    for (Control &control : controls_) {
        if (control.widget == widget)
            return control;
    }
    // Entries of destroyed widgets are cleared out only when a new one is added; until then
    // apply() skips them.
    std::erase_if(controls_, [](const Control &c) { return c.widget.isNull(); });
    controls_.push_back({});
    controls_.back().widget = widget;
    return controls_.back();
}

const DesignLayout::Control *DesignLayout::findControl(const QWidget *widget) const
{
    for (const Control &control : controls_) {
        if (control.widget == widget)
            return &control;
    }
    return nullptr;
}

void DesignLayout::place(QWidget *widget, const QRect &design)
{
    Control &control = controlOf(widget);
    control.rect = design;
    // The design measurements depend on rectangle and font, so a change of either discards them.
    // The icon size does not touch them.
    control.atDesign.clear();
    apply(control);
}

void DesignLayout::setFont(QWidget *widget, const QFont &design)
{
    Control &control = controlOf(widget);
    control.font = design;
    control.atDesign.clear();
    apply(control);
}

void DesignLayout::setIconSize(QAbstractButton *button, QSize design)
{
    Control &control = controlOf(button);
    control.iconSize = design;
    apply(control);
}

QRect DesignLayout::designGeometry(const QWidget *widget) const
{
    const Control *control = findControl(widget);
    // A widget that was never placed answers with its present geometry.
    return control && control->rect ? *control->rect : widget->geometry();
}

void DesignLayout::onFactor(std::function<void(double)> follow)
{
    // Called once at once, so a follower starts with the current factor and need not wait for a
    // change.
    follow(factor_);
    followers_.push_back(std::move(follow));
}

void DesignLayout::keepTextsFitting(QTextEdit *memo, const QStringList &texts)
{
    Control &control = controlOf(memo);
    // Whatever was not registered before is taken from the memo as it stands and counts as its
    // design value, so the memo must be at design size here or be placed and given its font first.
    if (!control.font)
        control.font = memo->font();
    if (!control.rect)
        control.rect = memo->geometry();
    // Negative means not read yet. It is read only once, because fitMemo() overwrites the
    // document's margin and a second reading could take a scaled value for the design.
    if (control.margin < 0)
        control.margin = memo->document()->documentMargin();
    control.texts = texts;
    control.atDesign.clear();
    apply(control);
}

QFont DesignLayout::scaledFont(const QFont &design, double factor) const
{
    QFont font = design;
    if (factor == 1.0)
        return font;
    // A font set in points has no positive pixel size, so each kind is scaled in its own unit: 13
    // pixels at 0.8 become 10.
    if (design.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(std::lround(design.pixelSize() * factor))));
    else if (design.pointSizeF() > 0)
        font.setPointSizeF(design.pointSizeF() * factor);
    return font;
}

void DesignLayout::apply(Control &control)
{
    QWidget *widget = control.widget;
    if (!widget)
        return;
    if (control.rect)
        widget->setGeometry(scaled(*control.rect));
    if (control.iconSize) {
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            button->setIconSize(QSize(scaled(control.iconSize->width()), scaled(control.iconSize->height())));
    }
    // fitMemo() sets the font itself, as it may end up smaller than the proportional one.
    if (!control.texts.isEmpty())
        fitMemo(control);
    else if (control.font)
        widget->setFont(scaledFont(*control.font, factor_));
}

// The largest font, from the proportional one down, at which every text fits as at the design size.
void DesignLayout::fitMemo(Control &control)
{
    // Texts are set only by keepTextsFitting(), which takes a QTextEdit and fills in font and
    // margin, so the cast and the font below hold.
    auto *memo = qobject_cast<QTextEdit *>(control.widget.data());
    const QRect design = control.rect.value_or(memo->geometry());
    if (factor_ == 1.0) {
        memo->setFont(*control.font);
        memo->document()->setDocumentMargin(control.margin);
        return;
    }
    // Measured at the first scaled layout and kept: the yardstick stays the same for every factor.
    if (control.atDesign.empty())
        control.atDesign = measure(memo, design.size(), *control.font, control.margin, control.texts);
    const QSize size = scaled(design).size();
    const double margin = std::floor(control.margin * factor_);
    QFont font = scaledFont(*control.font, factor_);
    const bool inPixels = font.pixelSize() > 0;
    // Goes down one unit at a time: 16 pixels at 0.75 start at 12, and if a text needs 5 rows
    // instead of its 4, 11 is tried next. At 6 or below the search stops, even if a text still
    // does not fit.
    for (;;) {
        const std::vector<TextRoom> rooms = measure(memo, size, font, margin, control.texts);
        bool fits = true;
        for (size_t i = 0; i < rooms.size() && fits; ++i) {
            // Height counts only for texts that fitted at the design size; one that had to scroll
            // there may scroll here too.
            fits = rooms[i].rows <= control.atDesign[i].rows
                && (rooms[i].fitsHeight || !control.atDesign[i].fitsHeight);
        }
        const int current = inPixels ? font.pixelSize() : font.pointSize();
        if (fits || current <= 6)
            break;
        if (inPixels)
            font.setPixelSize(current - 1);
        else
            font.setPointSizeF(font.pointSizeF() - 1);
    }
    memo->setFont(font);
    memo->document()->setDocumentMargin(margin);
}

// How each text lays out in a memo of `size`: its rows and whether it fits without scrolling.
std::vector<DesignLayout::TextRoom> DesignLayout::measure(const QTextEdit *memo, QSize size, const QFont &font,
                                                          double margin, const QStringList &texts)
{
    int width = size.width() - 2 * memo->frameWidth();
    if (memo->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        width -= memo->verticalScrollBar()->sizeHint().width();
    const int height = size.height() - 2 * memo->frameWidth();
    // A separate document does the trials, so the visible memo is not laid out again for each size
    // tried.
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(margin);
    document.setDefaultTextOption(memo->document()->defaultTextOption());
    // A width of -1 sets no limit, which matches a memo that does not wrap.
    document.setTextWidth(memo->lineWrapMode() == QTextEdit::NoWrap ? -1 : width);
    std::vector<TextRoom> rooms;
    rooms.reserve(size_t(texts.size()));
    for (const QString &text : texts) {
        document.setPlainText(text);
        // Asking for the size lays out the whole text, so the line counts read below are complete.
        const QSizeF laidOut = document.documentLayout()->documentSize();
        TextRoom room;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            room.rows += block.layout()->lineCount();
        room.fitsHeight = laidOut.height() <= height;
        rooms.push_back(room);
    }
    return rooms;
}
