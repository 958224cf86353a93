#include "report/PdfReport.h"

#include <algorithm>
#include <cmath>
#include <QBuffer>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>
#include "report/Format.h"

namespace PdfReport {

namespace {

constexpr int Dpi = 1200;
constexpr double Margin = 15.0; // mm, all round

// Hatching for the portrait bars: draws the same in colour and in grey.
constexpr Qt::BrushStyle PortraitPattern = Qt::BDiagPattern;
const QColor ValuesFill(0x40, 0x40, 0x40);
const QColor RuleGrey(0x99, 0x99, 0x99);
const QColor GridGrey(0xCC, 0xCC, 0xCC);
const QColor StripeGrey(0xF0, 0xF0, 0xF0);

QString fontFamily()
{
    const QStringList families = QFontDatabase::families();
    for (const QString &f : {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")})
        if (families.contains(f))
            return f;
    return QStringLiteral("Sans Serif");
}

// Drawing in millimetres on the printable area (the page less its margins).
class Page {
public:
    Page(QPainter &p, const QString &family) : m_p(p), m_family(family) {}

    static double u(double mm) { return mm * Dpi / 25.4; }
    QPointF pt(double x, double y) const { return {u(x), u(y)}; }
    QRectF rect(double x, double y, double w, double h) const { return {u(x), u(y), u(w), u(h)}; }

    void font(double points, bool bold = false, bool italic = false)
    {
        QFont f(m_family);
        f.setPointSizeF(points);
        f.setBold(bold);
        f.setItalic(italic);
        m_p.setFont(f);
    }
    void pen(const QColor &c, double widthMm, Qt::PenStyle style = Qt::SolidLine)
    {
        QPen pen(c, u(widthMm), style, Qt::FlatCap);
        m_p.setPen(pen);
    }
    // Text in a box, aligned; returns nothing: boxes are laid out by the caller.
    void text(double x, double y, double w, double h, int flags, const QString &s)
    {
        m_p.drawText(rect(x, y, w, h), flags, s);
    }
    QString elided(const QString &s, double widthMm) const
    {
        return m_p.fontMetrics().elidedText(s, Qt::ElideRight, int(u(widthMm)));
    }
    // Height in mm that `s` takes wrapped to `widthMm`.
    double wrappedHeight(const QString &s, double widthMm) const
    {
        const QRectF r = m_p.boundingRect(rect(0, 0, widthMm, 1000), Qt::TextWordWrap, s);
        return r.height() * 25.4 / Dpi;
    }
    void line(double x1, double y1, double x2, double y2) { m_p.drawLine(pt(x1, y1), pt(x2, y2)); }
    QPainter &painter() { return m_p; }

private:
    QPainter &m_p;
    QString m_family;
};

// The axis reaches past the largest centred score by room for its label, in whole half points.
double axisLimit(const Scoring::Scores &s)
{
    double most = 1.0;
    for (const auto *part : {&s.values, &s.portraits})
        for (const auto &t : part->types)
            if (t.centred)
                most = std::max(most, std::abs(*t.centred));
    return std::ceil((most + 0.35) * 2.0) / 2.0;
}

// The legend's swatch for a part.
void swatch(Page &pg, double x, double y, double w, double h, Scoring::Part part)
{
    QPainter &p = pg.painter();
    pg.pen(Qt::black, 0.25);
    if (part == Scoring::Part::Values)
        p.setBrush(ValuesFill);
    else
        p.setBrush(QBrush(Qt::black, PortraitPattern));
    p.drawRect(pg.rect(x, y, w, h));
    p.setBrush(Qt::NoBrush);
}

// Higher-order groups of neighbouring types on the circle, by position in CircleOrder.
struct Group {
    int first;
    int last;
    const char *label;
};
constexpr Group Groups[] = {
    {0, 1, "Открытость\nизменениям"},
    {3, 4, "Самоутверждение"},
    {5, 7, "Сохранение"},
    {8, 9, "Самопреодоление"},
};

void drawChart(Page &pg, double top, double width, double height, const Scoring::Scores &s)
{
    QPainter &p = pg.painter();
    const double labelW = 36.0;
    const double groupW = 27.0;
    const double axisH = 8.0;
    const double x0 = labelW;
    const double plotW = width - labelW - groupW;
    const double rowH = (height - axisH) / Scoring::TypeCount;
    const double limit = axisLimit(s);
    auto xOf = [&](double v) { return x0 + plotW / 2.0 + v / limit * plotW / 2.0; };

    // Grid: every half point, the zero line solid.
    pg.font(7);
    const double step = limit > 3.0 ? 1.0 : 0.5;
    for (double v = -limit; v <= limit + 1e-9; v += step) {
        const double x = xOf(v);
        if (std::abs(v) < 1e-9)
            continue;
        pg.pen(GridGrey, 0.2, Qt::DashLine);
        pg.line(x, top, x, top + height - axisH);
        pg.pen(Qt::black, 0.2);
        pg.line(x, top + height - axisH, x, top + height - axisH + 1.0);
        pg.text(x - 8, top + height - axisH + 1.2, 16, 4, Qt::AlignHCenter | Qt::AlignTop,
                Format::Signed(v, step < 1.0 ? 1 : 0));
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
            const Scoring::TypeScore &score;
            Scoring::Part part;
            double y;
        } bars[] = {
            {s.values.types[type], Scoring::Part::Values, y + rowH * 0.5 - barH - 0.15},
            {s.portraits.types[type], Scoring::Part::Portraits, y + rowH * 0.5 + 0.15},
        };
        for (const auto &bar : bars) {
            if (!bar.score.centred) {
                if (s.part(bar.part).answered == 0)
                    continue; // said once, in the legend
                pg.font(6.5, false, true);
                pg.text(xOf(0) + 1.5, bar.y, plotW / 2, barH, Qt::AlignLeft | Qt::AlignVCenter,
                        QStringLiteral("нет ответов"));
                continue;
            }
            const double v = *bar.score.centred;
            const double xa = std::min(xOf(0), xOf(v));
            const double xb = std::max(xOf(0), xOf(v));
            if (bar.part == Scoring::Part::Values) {
                p.fillRect(pg.rect(xa, bar.y, xb - xa, barH), ValuesFill);
            } else {
                p.fillRect(pg.rect(xa, bar.y, xb - xa, barH), Qt::white);
                p.fillRect(pg.rect(xa, bar.y, xb - xa, barH), QBrush(Qt::black, PortraitPattern));
            }
            pg.pen(Qt::black, 0.25);
            p.drawRect(pg.rect(xa, bar.y, xb - xa, barH));
            // The score beside the bar's end, outside it.
            pg.font(6.5);
            const QString label = Format::Signed(v, 2);
            if (v >= 0)
                pg.text(xb + 0.8, bar.y - 0.5, 12, barH + 1.0, Qt::AlignLeft | Qt::AlignVCenter, label);
            else
                pg.text(xa - 12.8, bar.y - 0.5, 12, barH + 1.0, Qt::AlignRight | Qt::AlignVCenter, label);
        }
    }
    // Frame, zero line and axis.
    const double plotBottom = top + height - axisH;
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
        const double y2 = top + (g.last + 1) * rowH - 1.0;
        pg.pen(Qt::black, 0.25);
        pg.line(bx, y1, bx + 1.5, y1);
        pg.line(bx + 1.5, y1, bx + 1.5, y2);
        pg.line(bx, y2, bx + 1.5, y2);
        pg.text(bx + 2.5, y1, groupW - 2.5, y2 - y1, Qt::AlignLeft | Qt::AlignVCenter,
                QString::fromUtf8(g.label));
    }
}

struct Column {
    double width;
    QString head;
};

void drawTable(Page &pg, double top, double width, double rowH, const Scoring::Scores &s)
{
    QPainter &p = pg.painter();
    const double nameW = 40.0;
    const double partW = (width - nameW) / 2.0;
    const Column cols[] = {
        {0.25, QStringLiteral("Среднее")}, {0.27, QStringLiteral("Центр. балл")},
        {0.20, QStringLiteral("Ранг")}, {0.28, QStringLiteral("Пропущено")},
    };

    // Two heading rows: the parts, then the measures.
    pg.font(8.5, true);
    pg.pen(Qt::black, 0.2);
    pg.text(0, top, nameW, rowH * 2, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Тип ценностей"));
    const QString parts[] = {QStringLiteral("Ценности (оценки от -1 до 7)"),
                             QStringLiteral("Портреты (важность = 7 - оценка)")};
    for (int i = 0; i < 2; ++i) {
        const double x = nameW + i * partW;
        pg.text(x, top, partW, rowH, Qt::AlignCenter, parts[i]);
        pg.font(7.5);
        double cx = x;
        for (const Column &c : cols) {
            pg.text(cx, top + rowH, c.width * partW, rowH, Qt::AlignCenter, c.head);
            cx += c.width * partW;
        }
        pg.font(8.5, true);
    }
    pg.pen(Qt::black, 0.4);
    pg.line(0, top + 2 * rowH, width, top + 2 * rowH);
    pg.pen(Qt::black, 0.2);
    pg.line(nameW + 1, top + rowH, width, top + rowH);

    auto rowCells = [&](double y, const Scoring::TypeScore *t, const Scoring::PartScore &part, int i) {
        const double x = nameW + i * partW;
        const QString dash = QStringLiteral("\u2013");
        QString texts[4];
        if (t) {
            texts[0] = Format::Number(t->mean, 2, dash);
            texts[1] = Format::Signed(t->centred, 2, dash);
            texts[2] = Format::Rank(t->rank, dash);
            texts[3] = t->missing ? QStringLiteral("%1 из %2").arg(t->missing).arg(t->missing + t->answered)
                                  : QStringLiteral("0");
        } else {
            texts[0] = Format::Number(part.mrat, 2, dash);
            texts[3] = part.answered < part.items ? QStringLiteral("%1 из %2").arg(part.items - part.answered).arg(part.items)
                                                  : QStringLiteral("0");
        }
        double cx = x;
        for (int c = 0; c < 4; ++c) {
            const bool bold = t && c == 1;
            pg.font(8.5, bold);
            const bool quiet = texts[c] == QLatin1String("0") && c == 3;
            pg.pen(quiet ? RuleGrey : QColor(Qt::black), 0.2);
            pg.text(cx, y, cols[c].width * partW, rowH, Qt::AlignCenter, texts[c]);
            cx += cols[c].width * partW;
        }
    };

    double y = top + 2 * rowH;
    for (int type = 0; type < Scoring::TypeCount; ++type, y += rowH) {
        if (type % 2 == 1)
            p.fillRect(pg.rect(0, y, width, rowH), StripeGrey);
        pg.font(8.5);
        pg.pen(Qt::black, 0.2);
        pg.text(1.0, y, nameW - 1.0, rowH, Qt::AlignLeft | Qt::AlignVCenter, Format::TypeNameTrimmed(type));
        rowCells(y, &s.values.types[type], s.values, 0);
        rowCells(y, &s.portraits.types[type], s.portraits, 1);
    }
    pg.pen(Qt::black, 0.4);
    pg.line(0, y, width, y);
    pg.font(8.5, false, true);
    pg.pen(Qt::black, 0.2);
    pg.text(1.0, y, nameW - 1.0, rowH, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Все пункты (MRAT)"));
    rowCells(y, nullptr, s.values, 0);
    rowCells(y, nullptr, s.portraits, 1);
    y += rowH;
    pg.pen(Qt::black, 0.2);
    pg.line(0, y, width, y);
    // Rules between the name column and the two parts.
    pg.line(nameW, top, nameW, y);
    pg.line(nameW + partW, top, nameW + partW, y);
}

} // namespace

bool Write(const QString &path, const ResultsFile::Test &test, const Scoring::Scores &s,
           const QString &sourceFile, QString *error)
{
    // Drawn in memory first, so that a half-written report never lies in the folder.
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(Dpi);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(Margin, Margin, Margin, Margin), QPageLayout::Millimeter);
    writer.setTitle(QStringLiteral("Методика Шварца: %1").arg(ResultsFile::Printable(test.code, 60)));
    writer.setCreator(QStringLiteral("qorv-report %1").arg(QCoreApplication::applicationVersion()));

    QPainter painter;
    if (!painter.begin(&writer)) {
        *error = QStringLiteral("PDF");
        return false;
    }
    Page pg(painter, fontFamily());
    const double W = 210.0 - 2 * Margin;
    const double H = 297.0 - 2 * Margin;

    // Heading.
    double y = 0;
    pg.pen(Qt::black, 0.2);
    pg.font(15, true);
    pg.text(0, y, W, 8, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Методика Шварца: профиль ценностей"));
    pg.font(7.5);
    pg.text(0, y, W, 8, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("QORV"));
    y += 9;
    pg.pen(Qt::black, 0.5);
    pg.line(0, y, W, y);
    y += 2;

    // Who, when, how complete.
    const double labelW = 34.0;
    auto field = [&](const QString &label, const QString &value, bool strong = false) {
        pg.pen(Qt::black, 0.2);
        pg.font(9.5);
        pg.text(0, y, labelW, 5.2, Qt::AlignLeft | Qt::AlignVCenter, label);
        pg.font(9.5, strong);
        pg.text(labelW, y, W - labelW, 5.2, Qt::AlignLeft | Qt::AlignVCenter, pg.elided(value, W - labelW));
        y += 5.2;
    };
    field(QStringLiteral("Код"), ResultsFile::Printable(test.code, 80), true);
    field(QStringLiteral("Ф.И.О."), ResultsFile::Printable(test.name, 120), true);
    QString when = Format::DateRu(test.date);
    if (test.startTime.isValid())
        when += QStringLiteral(", начало в %1").arg(test.startTime.toString(QStringLiteral("HH:mm")));
    field(QStringLiteral("Дата"), when);
    field(QStringLiteral("Длительность"), Format::Duration(test.durationMs()));
    field(QStringLiteral("Полнота"), Format::Completeness(test, s), !test.completed);
    const QStringList flags = Format::QualityFlags(s.quality);
    field(QStringLiteral("Качество данных"), flags.isEmpty() ? QStringLiteral("замечаний нет")
                                                      : QStringLiteral("ВНИМАНИЕ: ") + flags.join(QStringLiteral("; ")),
          !flags.isEmpty());
    y += 3;

    // The table, in the order of the type names.
    const double rowH = 5.6;
    drawTable(pg, y, W, rowH, s);
    y += rowH * 13 + 6;

    // The chart, in the order of the circle.
    pg.pen(Qt::black, 0.2);
    pg.font(10, true);
    pg.text(0, y, W, 5.5, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Профиль: центрированные баллы по кругу ценностей"));
    y += 6.5;
    pg.font(8);
    swatch(pg, 0, y + 0.8, 8, 3, Scoring::Part::Values);
    pg.pen(Qt::black, 0.2);
    const QString noAnswers = QStringLiteral(" (нет ответов)");
    pg.text(10, y, 60, 4.6, Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("Ценности") + (s.values.answered ? QString() : noAnswers));
    swatch(pg, 50, y + 0.8, 8, 3, Scoring::Part::Portraits);
    pg.pen(Qt::black, 0.2);
    pg.text(60, y, 60, 4.6, Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("Портреты") + (s.portraits.answered ? QString() : noAnswers));
    y += 6;

    const QString notes = QStringLiteral(
        "Среднее: среднее оценок пунктов типа; в портретной части оценка переведена в важность "
        "(7 - оценка: 6 = «очень похож на меня»). Центрированный балл: среднее типа минус среднее "
        "по всем отвеченным пунктам части (MRAT). Ранг 1: самый важный тип; при равных баллах "
        "типы делят средний ранг. Пропущено: пункты типа без ответа, среднее считается по отвеченным. "
        "Качество данных: тест отмечается (но не отбрасывается), если у %1 и более ценностей одна и та же "
        "оценка, у %2 и более оценка 7 или %3 и более ценностей без ответа.")
        .arg(Scoring::SameRatingLimit).arg(Scoring::SevensLimit).arg(Scoring::MissingLimit);
    const QString source = QStringLiteral("Источник: %1, строка %2. Сформировано %3.")
        .arg(ResultsFile::Printable(sourceFile, 120)).arg(test.line)
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    pg.font(7);
    const double notesH = pg.wrappedHeight(notes, W) + pg.wrappedHeight(source, W) + 2.5;
    const double chartH = std::max(60.0, H - y - notesH - 4.0);
    drawChart(pg, y, W, chartH, s);

    double ny = H - notesH;
    pg.pen(RuleGrey, 0.2);
    pg.line(0, ny - 1.0, W, ny - 1.0);
    pg.pen(Qt::black, 0.2);
    pg.font(7);
    pg.text(0, ny, W, notesH, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, notes);
    ny += pg.wrappedHeight(notes, W) + 1.5;
    pg.text(0, ny, W, H - ny, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, source);

    if (!painter.end()) {
        *error = QStringLiteral("PDF");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace PdfReport
