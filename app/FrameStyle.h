#pragma once
// The program's look on top of the platform's style: a framed group's caption sits on the
// frame's top line, as the layout was drawn, not above the frame.
#include <QList>
#include <QPalette>
#include <QProxyStyle>

class FrameStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    const QPalette &facePalette(const QPalette &palette) const;

    // One palette for each look of a button's face met so far (a handful). The platform style
    // keeps the faces it draws keyed by the palette they were drawn with; a scale button's
    // caption turns red and back at every answer, each time in a palette of its own, and the
    // cache would fill with faces never drawn again (some 10 MB over a few tests).
    mutable QList<QPalette> faces_;
};
