#pragma once
// The profile chart: the centred scores of the ten types round the values' circle, the values as
// solid bars and the portraits hatched (it reads in black and white), on one fixed scale for every
// report, with the higher-order values bracketed at the right. One painter for the screen, the PDF
// and the printer: everything is laid out in millimetres on whatever device the painter draws.
#include <array>
#include <optional>
#include <QColor>
#include <QPainter>
#include <QString>
#include "report/GroupTable.h"
#include "report/Scoring.h"
#include "report/TextCache.h"

namespace ProfileChart {

// One scale for every report, so that reports read side by side: the centred scores of real
// tests lie within it. A score beyond it is drawn to the edge with a break and its figure.
inline constexpr double AxisLimit = 4.0;
inline constexpr double AxisRoom = 0.8;

inline const QColor ValuesFill(0x40, 0x40, 0x40);
inline const QColor RuleGrey(0x99, 0x99, 0x99);
inline const QColor GridGrey(0xCC, 0xCC, 0xCC);
inline const QColor StripeGrey(0xF0, 0xF0, 0xF0);

// Liberation Sans where it is installed (the metrics of Arial), else DejaVu Sans.
QString FontFamily();

// Drawing in millimetres on a painter's device at `dotsPerInch` device units per inch: a page
// (the PDF, a printer) at its own resolution, a widget at whatever scale fits it. Font sizes are
// points of the drawing, so that text keeps its size against the lines at any scale.
// With a TextCache, text comes out as without one, glyph for glyph, and the painter's font is
// set only when a text has to be laid out.
class Canvas {
public:
    Canvas(QPainter &p, const QString &family, double dotsPerInch, TextCache *cache = nullptr);

    double u(double mm) const { return mm * m_dpi / 25.4; }
    QPointF pt(double x, double y) const { return {u(x), u(y)}; }
    QRectF rect(double x, double y, double w, double h) const { return {u(x), u(y), u(w), u(h)}; }

    void font(double points, bool bold = false, bool italic = false);
    void pen(const QColor &c, double widthMm, Qt::PenStyle style = Qt::SolidLine);
    // Text in a box, aligned; boxes are laid out by the caller.
    void text(double x, double y, double w, double h, int flags, const QString &s);
    QString elided(const QString &s, double widthMm) const;
    // Height in mm that `s` takes wrapped to `widthMm`.
    double wrappedHeight(const QString &s, double widthMm) const;
    void line(double x1, double y1, double x2, double y2);
    QPainter &painter() { return m_p; }

private:
    void applyFont() const;
    bool cached() const;

    QPainter &m_p;
    QString m_family;
    double m_dpi;
    double m_fontScale; // the drawing's points in the device's own
    TextCache *m_cache;
    FontSpec m_font; // asked for last; with a cache it reaches the painter only when needed
    bool m_fontChosen = false;
    mutable bool m_fontApplied = false;
};

// The centred scores to draw, in ValueTypeNames order.
struct Profile {
    std::array<std::optional<double>, Scoring::TypeCount> values{};
    std::array<std::optional<double>, Scoring::TypeCount> portraits{};
    bool anyValues = false;
    bool anyPortraits = false;
};

Profile OfTest(const Scoring::Scores &s);
// The group's mean centred scores.
Profile OfGroup(const GroupTable::Table &t);

// The legend's swatch for a part.
void Swatch(Canvas &pg, double x, double y, double w, double h, Scoring::Part part);
// The two swatches with their names, on one line 4.6 mm high at (x, y).
void Legend(Canvas &pg, double x, double y, bool anyValues, bool anyPortraits);
// The chart in the box of `width` x `height` mm at (0, top).
void Draw(Canvas &pg, double top, double width, double height, const Profile &s);

} // namespace ProfileChart
