#pragma once
// Two classic controls Qt draws differently: a push button with its glyph a set distance from
// its caption, and a panel with a lowered outer and a raised inner bevel.
#include <QFrame>
#include <QPushButton>

class QTextEdit;

// Glyph and caption centred together, `spacing` pixels apart (Qt's own button keeps ~4 px).
class GlyphButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    void setSpacing(int pixels);
    int spacing() const { return spacing_; }

    // Where the glyph and the caption's text are drawn, in the button's coordinates.
    QRect glyphRect() const;
    QRect captionRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect contentsArea() const;
    int contentWidth() const;

    int spacing_ = 4;
};

// One-pixel lowered outer bevel, one-pixel raised inner bevel, inside it the children.
class BevelPanel : public QFrame {
    Q_OBJECT
public:
    explicit BevelPanel(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The memo's document margin made as wide as it can be (at most its present one) while every
// one of `lines` still fits on one row: a fixed-width text broken by hand must not wrap again.
void FitLinesToMemo(QTextEdit *memo, const QStringList &lines);
