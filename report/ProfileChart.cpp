/*
 * Draws a pair of centred profiles as horizontal bars, two to a row, on whatever device the
 * painter has open. OfTest or OfGroup first reduces scores or a group table to a Profile; Draw and
 * Legend then paint it through a Canvas, which takes positions in millimetres and holds the
 * current font. The painter's pen, brush and font are shared state, so the order of drawing calls
 * matters: later shapes cover earlier ones, and a pen stays in force until the next one is set.
 */
#include "report/ProfileChart.h"

#include <algorithm>
#include <cmath>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintDevice>
#include "report/Format.h"

namespace ProfileChart {

namespace {

// Hatching for the portrait bars: draws the same in colour and in grey.
constexpr Qt::BrushStyle PortraitPattern = Qt::BDiagPattern;

// Higher-order groups of neighbouring types on the circle, by position in CircleOrder.
// Hedonism (position 2) belongs to both Openness to change and Self-Enhancement: both
// brackets reach half into its row, dashed.
struct Group {
    // Rows counted from the top of the chart, both inclusive; they are not type indexes.
    int first;
    int last;
    const char *label;
    // A shared side gets no closing tick; the bracket runs on as a dashed line half a row further.
    bool sharesAbove;
    bool sharesBelow;
};
constexpr Group Groups[] = {
    {0, 1, "Открытость\nизменениям", false, true},
    {3, 4, "Самоутверждение", true, false},
    {5, 7, "Сохранение", false, false},
    {8, 9, "Самопреодоление", false, false},
};

} // namespace

QString FontFamily()
{
    // Tried in order, so Liberation Sans wins when both are installed; the last return leaves the
    // choice to the system's font matching.
    const QStringList families = QFontDatabase::families();
    for (const QString &f : {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")})
        if (families.contains(f))
            return f;
    return QStringLiteral("Sans Serif");
}

// Qt turns point sizes into dots by the device's logical DPI, which may differ from the canvas's
// own. The scale makes up for it: a 300 dpi canvas on a 96 dpi device gives 3.125, so 8 points are
// set as 25. Without a device or a positive DPI it stays 1.
Canvas::Canvas(QPainter &p, const QString &family, double dotsPerInch, TextCache *cache)
    : m_p(p), m_family(family), m_dpi(dotsPerInch),
      m_fontScale(p.device() && p.device()->logicalDpiY() > 0 ? dotsPerInch / p.device()->logicalDpiY() : 1.0),
      m_cache(cache)
{
}

// With a cache the painter's font is left untouched until something needs it, since a cached text
// can be drawn without it. Without a cache it is set at once.
void Canvas::font(double points, bool bold, bool italic)
{
    m_font = {points * m_fontScale, bold, italic};
    m_fontChosen = true;
    m_fontApplied = false;
    if (!m_cache)
        applyFont();
}

void Canvas::applyFont() const
{
    // Before the first font() call the painter keeps the font it came with. A font set directly on
    // the painter after this has run goes unnoticed until the next font() call.
    if (m_fontApplied || !m_fontChosen)
        return;
    QFont f(m_family);
    f.setPointSizeF(m_font.points);
    f.setBold(m_font.bold);
    f.setItalic(m_font.italic);
    m_p.setFont(f);
    m_fontApplied = true;
}

void Canvas::pen(const QColor &c, double widthMm, Qt::PenStyle style)
{
    QPen pen(c, u(widthMm), style, Qt::FlatCap);
    m_p.setPen(pen);
}

bool Canvas::cached() const
{
    return m_cache && m_fontChosen;
}

void Canvas::text(double x, double y, double w, double h, int flags, const QString &s)
{
    const QRectF box = rect(x, y, w, h);
    // The cache gets applyFont as a callback, to run if it needs the real font. When it returns
    // false the text is drawn directly.
    if (cached() && m_cache->draw(m_p, m_font, [this] { applyFont(); }, box, flags, s))
        return;
    applyFont();
    m_p.drawText(box, flags, s);
}

QString Canvas::elided(const QString &s, double widthMm) const
{
    if (cached())
        return m_cache->elided(m_p, m_font, [this] { applyFont(); }, s, int(u(widthMm)));
    applyFont();
    return m_p.fontMetrics().elidedText(s, Qt::ElideRight, int(u(widthMm)));
}

double Canvas::wrappedHeight(const QString &s, double widthMm) const
{
    const QRectF box = rect(0, 0, widthMm, 1000);
    // The comma expression sets the font before measuring; otherwise the height could belong to an
    // earlier font.
    const qreal height = cached() ? m_cache->height(m_p, m_font, [this] { applyFont(); }, box, Qt::TextWordWrap, s)
                                  : (applyFont(), m_p.boundingRect(box, Qt::TextWordWrap, s).height());
    // Dots back to millimetres: 600 dots at 300 dpi are 50.8 mm.
    return height * 25.4 / m_dpi;
}

void Canvas::line(double x1, double y1, double x2, double y2)
{
    m_p.drawLine(pt(x1, y1), pt(x2, y2));
}

Profile OfTest(const Scoring::Scores &s)
{
    Profile p;
    for (int t = 0; t < Scoring::TypeCount; ++t) {
        p.values[t] = s.values.types[t].centred;
        p.portraits[t] = s.portraits.types[t].centred;
    }
    p.anyValues = s.values.answered > 0;
    p.anyPortraits = s.portraits.answered > 0;
    return p;
}

Profile OfGroup(const GroupTable::Table &t)
{
    Profile profile;
    for (int type = 0; type < Scoring::TypeCount; ++type) {
        profile.values[type] = t.values.types[type].mean;
        profile.portraits[type] = t.portraits.types[type].mean;
        // One type with a non-zero n is enough to mark the whole part as answered.
        profile.anyValues |= t.values.types[type].n > 0;
        profile.anyPortraits |= t.portraits.types[type].n > 0;
    }
    return profile;
}

void Swatch(Canvas &pg, double x, double y, double w, double h, Scoring::Part part)
{
    QPainter &p = pg.painter();
    pg.pen(Qt::black, 0.25);
    if (part == Scoring::Part::Values)
        p.setBrush(ValuesFill);
    else
        p.setBrush(QBrush(Qt::black, PortraitPattern));
    p.drawRect(pg.rect(x, y, w, h));
    // Draw outlines its bars with drawRect, which also fills with the current brush; a brush left
    // set here would paint over them.
    p.setBrush(Qt::NoBrush);
}

void Legend(Canvas &pg, double x, double y, bool anyValues, bool anyPortraits)
{
    pg.font(8);
    const QString noAnswers = QStringLiteral(" (нет ответов)");
    Swatch(pg, x, y + 0.8, 8, 3, Scoring::Part::Values);
    pg.pen(Qt::black, 0.2);
    pg.text(x + 10, y, 60, 4.6, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Ценности") + (anyValues ? QString() : noAnswers));
    Swatch(pg, x + 50, y + 0.8, 8, 3, Scoring::Part::Portraits);
    pg.pen(Qt::black, 0.2);
    pg.text(x + 60, y, 60, 4.6, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Портреты") + (anyPortraits ? QString() : noAnswers));
}

// Sizes are in millimetres; the width must exceed the 63 taken by the side columns and the height
// the 8 of the axis. With width 180 and height 108 the plot is 117 wide, a row is 10 high and zero
// lies at x = 94.5.
void Draw(Canvas &pg, double top, double width, double height, const Profile &s)
{
    QPainter &p = pg.painter();
    const double labelW = 36.0;
    const double groupW = 27.0;
    const double axisH = 8.0;
    const double x0 = labelW;
    const double plotW = width - labelW - groupW;
    const double rowH = (height - axisH) / Scoring::TypeCount;
    const double limit = AxisLimit;
    const double reach = limit + AxisRoom; // the frame, with room for a figure beyond the scale's end
    // Values beyond the limit are held at it, but the division is by the larger reach, so the
    // longest bar still stops short of the frame.
    auto xOf = [&](double v) { return x0 + plotW / 2.0 + std::clamp(v, -limit, limit) / reach * plotW / 2.0; };

    // Grid: every half point, the zero line solid; figures at whole points.
    pg.font(7);
    const double step = 0.5;
    for (double v = -limit; v <= limit + 1e-9; v += step) {
        const double x = xOf(v);
        // Zero is skipped here because its solid line is drawn after the rows; its figure follows
        // the loop.
        if (std::abs(v) < 1e-9)
            continue;
        const bool whole = std::abs(v - std::round(v)) < 1e-9;
        pg.pen(whole ? GridGrey : StripeGrey.darker(108), 0.2, Qt::DashLine);
        pg.line(x, top, x, top + height - axisH);
        if (!whole)
            continue;
        pg.pen(Qt::black, 0.2);
        pg.line(x, top + height - axisH, x, top + height - axisH + 1.0);
        pg.text(x - 8, top + height - axisH + 1.2, 16, 4, Qt::AlignHCenter | Qt::AlignTop, Format::Signed(v, 0));
    }
    pg.text(xOf(0) - 8, top + height - axisH + 1.2, 16, 4, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("0"));
    pg.font(7, false, true);
    const QRectF caption(x0, top + height - 3.6, plotW, 3.6);
    pg.text(caption.x(), caption.y(), caption.width(), caption.height(), Qt::AlignLeft | Qt::AlignBottom,
            QStringLiteral("« менее важно"));
    pg.text(caption.x(), caption.y(), caption.width(), caption.height(), Qt::AlignHCenter | Qt::AlignBottom,
            QStringLiteral("центрированный балл"));
    pg.text(caption.x(), caption.y(), caption.width(), caption.height(), Qt::AlignRight | Qt::AlignBottom,
            QStringLiteral("более важно »"));

    for (int row = 0; row < Scoring::TypeCount; ++row) {
        // Rows follow the circle, while the profile arrays are indexed by type, so scores must be
        // looked up by type and brackets by row.
        const int type = Scoring::CircleOrder[row];
        const double y = top + row * rowH;
        if (row % 2 == 0) {
            p.fillRect(pg.rect(0, y, labelW + plotW, rowH), StripeGrey);
        }
        pg.font(8.5);
        pg.pen(Qt::black, 0.2);
        pg.text(0, y, labelW - 2.0, rowH, Qt::AlignRight | Qt::AlignVCenter, Format::TypeNameTrimmed(type));

        const double barH = rowH * 0.32;
        const struct {
            const std::optional<double> &centred;
            Scoring::Part part;
            double y;
            bool any;
        } bars[] = {
            {s.values[type], Scoring::Part::Values, y + rowH * 0.5 - barH - 0.15, s.anyValues},
            {s.portraits[type], Scoring::Part::Portraits, y + rowH * 0.5 + 0.15, s.anyPortraits},
        };
        for (const auto &bar : bars) {
            // A missing score is not a zero: it gets a note instead of a bar, provided the part
            // has answers for other types.
            if (!bar.centred) {
                if (!bar.any)
                    continue; // said once, in the legend
                pg.font(6.5, false, true);
                pg.text(xOf(0) + 1.5, bar.y, plotW / 2, barH, Qt::AlignLeft | Qt::AlignVCenter,
                        QStringLiteral("нет ответов"));
                continue;
            }
            const double v = *bar.centred;
            const double xa = std::min(xOf(0), xOf(v));
            const double xb = std::max(xOf(0), xOf(v));
            const bool clipped = std::abs(v) > limit;
            if (bar.part == Scoring::Part::Values) {
                p.fillRect(pg.rect(xa, bar.y, xb - xa, barH), ValuesFill);
            } else {
                // The hatch leaves its gaps transparent, so white goes under it to keep the row's
                // stripe from showing through.
                p.fillRect(pg.rect(xa, bar.y, xb - xa, barH), Qt::white);
                p.fillRect(pg.rect(xa, bar.y, xb - xa, barH), QBrush(Qt::black, PortraitPattern));
            }
            pg.pen(Qt::black, 0.25);
            p.drawRect(pg.rect(xa, bar.y, xb - xa, barH));
            if (clipped) {
                // A break across the bar near the edge: it goes on beyond the scale.
                const double bx = v > 0 ? xb - 3.0 : xa + 2.0;
                p.fillRect(pg.rect(bx, bar.y - 0.3, 1.0, barH + 0.6), Qt::white);
                pg.line(bx, bar.y + barH + 0.3, bx + 0.6, bar.y - 0.3);
                pg.line(bx + 0.4, bar.y + barH + 0.3, bx + 1.0, bar.y - 0.3);
            }
            // The score beside the bar's end, outside it, in the room the frame keeps for it.
            pg.font(6.5);
            // The label gives the unclamped score, so a cut bar still shows its true figure.
            const QString label = Format::Signed(v, 2);
            const double labelW = 11.0;
            // Zero counts as positive here, so its label stands to the right of the zero line.
            const double lx = v >= 0 ? xb + 0.6 : xa - 0.6 - labelW;
            pg.pen(Qt::black, 0.2);
            pg.text(lx, bar.y - 0.5, labelW, barH + 1.0, (v >= 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, label);
        }
    }
    // Frame, zero line and axis.
    const double plotBottom = top + height - axisH;
    // Drawn after the rows, so that stripes and bars do not cover the zero line and frame.
    pg.pen(Qt::black, 0.4);
    pg.line(xOf(0), top, xOf(0), plotBottom);
    pg.pen(Qt::black, 0.25);
    pg.line(x0, plotBottom, x0 + plotW, plotBottom);
    pg.line(x0, top, x0, plotBottom);
    pg.line(x0 + plotW, top, x0 + plotW, plotBottom);

    // Brackets of the higher-order groups at the right.
    const double bx = x0 + plotW + 2.0;
    pg.font(6.5);
    for (const Group &g : Groups) {
        const double y1 = top + g.first * rowH + 1.0;
        // The 1 mm taken off both ends leaves 2 mm between neighbouring brackets: with rows of 10,
        // one ends at 79 and the next starts at 81.
        const double y2 = top + (g.last + 1) * rowH - 1.0;
        pg.pen(Qt::black, 0.25);
        if (!g.sharesAbove)
            pg.line(bx, y1, bx + 1.5, y1);
        pg.line(bx + 1.5, y1, bx + 1.5, y2);
        if (!g.sharesBelow)
            pg.line(bx, y2, bx + 1.5, y2);
        // Into the shared row, dashed, meeting the other bracket at its middle.
        pg.pen(Qt::black, 0.25, Qt::DashLine);
        // Rows 0 to 1 run down to 2.5 rows, and rows 3 to 4 start up from 2.5, so the dashed ends
        // meet in the middle of row 2.
        if (g.sharesBelow)
            pg.line(bx + 1.5, y2, bx + 1.5, top + (g.last + 1.5) * rowH);
        if (g.sharesAbove)
            pg.line(bx + 1.5, top + (g.first - 0.5) * rowH, bx + 1.5, y1);
        pg.text(bx + 2.5, y1, groupW - 2.5, y2 - y1, Qt::AlignLeft | Qt::AlignVCenter,
                QString::fromUtf8(g.label));
    }
}


} // namespace ProfileChart
