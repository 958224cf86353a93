#pragma once
// The window's fixed layout at one factor: every control keeps its design place, size and font,
// and where the window is smaller than the design all of them shrink together, so that the whole
// page stays on the screen and every control keeps its proportions and hit area. Never enlarged.
// At factor 1 every control has exactly its design geometry and font.
#include <functional>
#include <optional>
#include <vector>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QStringList>

class QAbstractButton;
class QTextEdit;
class QWidget;

class DesignLayout {
public:
    // Below this the texts are too small to read at a normal distance (9 px anchor labels):
    // a smaller window shows the page at this factor, cut at the right and bottom.
    static constexpr double SmallestFactor = 0.7;

    explicit DesignLayout(QSize design);

    // The factor at which the design fits into `client`: 1 where it fits, never more.
    double factorFor(QSize client) const;
    double factor() const { return factor_; }
    // Lays every control out again at `factor` (kept within SmallestFactor..1).
    void setFactor(double factor);

    // A design place, size, font or glyph size, applied now and at every later factor.
    void place(QWidget *widget, const QRect &design);
    void setFont(QWidget *widget, const QFont &design);
    void setIconSize(QAbstractButton *button, QSize design);
    QRect designGeometry(const QWidget *widget) const;
    // Something else that follows the factor (called now and at every later factor).
    void onFactor(std::function<void(double)> follow);

    // Texts `memo` must show as well as it shows them at the design size: no line broken into
    // more rows, and none that fits without scrolling made to scroll. Smaller than the design,
    // its font shrinks until they do. The memo's present font and margin are its design ones.
    void keepTextsFitting(QTextEdit *memo, const QStringList &texts);

    int scaled(int designPixels) const;
    QRect scaled(const QRect &design) const;

private:
    struct TextRoom {
        int rows = 0;
        bool fitsHeight = false;
    };
    struct Control {
        QPointer<QWidget> widget;
        std::optional<QRect> rect;
        std::optional<QFont> font;
        std::optional<QSize> iconSize;
        double margin = -1; // a memo's document margin at the design size
        QStringList texts;  // a memo's texts that must keep fitting
        std::vector<TextRoom> atDesign;
    };

    Control &controlOf(QWidget *widget);
    const Control *findControl(const QWidget *widget) const;
    void apply(Control &control);
    void fitMemo(Control &control);
    QFont scaledFont(const QFont &design, double factor) const;
    static std::vector<TextRoom> measure(const QTextEdit *memo, QSize size, const QFont &font, double margin,
                                         const QStringList &texts);

    QSize design_;
    double factor_ = 1.0;
    std::vector<Control> controls_;
    std::vector<std::function<void(double)>> followers_;
};
