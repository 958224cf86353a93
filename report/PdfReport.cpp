/*
 * Draws a two-page report for one test and a one-page summary for a group, on A4 in millimetres.
 * The page functions work downwards: helpers return the next free y or the height they used, the
 * foot is measured before the chart, and the chart takes the height between them. Draw() and
 * WriteGroup() use render() to build a whole PDF in memory, and Save() puts it on the disk;
 * Paint() sends the same pages to a device that the caller supplies. Font and pen are state of the
 * one painter that the helpers share, so a helper sets them before it draws or measures.
 */
#include "report/PdfReport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <QBuffer>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>
#include "report/Format.h"
#include "report/ProfileChart.h"

namespace PdfReport {

namespace {

// A millimetre is about 47 dots at this resolution, so fractional row heights keep their spacing:
// 3.75 mm is about 177 dots.
constexpr int Dpi = 1200;
constexpr double Margin = 15.0; // mm, all round

using Page = ProfileChart::Canvas;
using ProfileChart::AxisLimit;
using ProfileChart::RuleGrey;
using ProfileChart::StripeGrey;

struct Column {
    // A share of one part's width, not millimetres; the shares of a table's columns must add up to
    // 1, or the cells leave a gap or run into the next part.
    double width;
    QString head;
};

// One row of the table: four cells per part (mean, centred, rank, missing), dashes where empty.
struct TableRow {
    QString name;
    std::array<QString, 4> values;
    std::array<QString, 4> portraits;
    bool italic = false;
    // Set on the first row of each block that follows the types, to part MRAT, the higher-order
    // values and the dimensions.
    bool rule = false; // a heavier rule above
};

// Stands for a value that does not exist, so that it cannot be taken for a score of 0.
const QString Dash = QStringLiteral("\u2013");

QString missingText(int missing, int of)
{
    // `of` counts the answered items too: 2 missing and 3 answered give "2 из 5". A bare "0" is
    // the text that drawTable() looks for to print the cell in grey.
    return missing ? QStringLiteral("%1 из %2").arg(missing).arg(of) : QStringLiteral("0");
}

std::array<QString, 4> typeCells(const Scoring::TypeScore &t, bool ranked)
{
    // An unranked row gets an empty cell, not a dash: the dash is kept for a rank that applies but
    // has no value.
    return {Format::Number(t.mean, 2, Dash), Format::Signed(t.centred, 2, Dash),
            ranked ? Format::Rank(t.rank, Dash) : QString(), missingText(t.missing, t.missing + t.answered)};
}

QVector<TableRow> tableRows(const Scoring::Scores &s)
{
    // CircleOrder yields type indexes in display order, so a row's position in the table must not
    // be used as an index into types[].
    QVector<TableRow> rows;
    for (int type : Scoring::CircleOrder)
        rows.append({Format::TypeNameTrimmed(type), typeCells(s.values.types[type], true),
                     typeCells(s.portraits.types[type], true)});
    // MRAT is the mean that centring subtracts, so the row has no centred score of its own and no
    // rank; both cells stay empty.
    auto mratCells = [](const Scoring::PartScore &p) {
        return std::array<QString, 4>{Format::Number(p.mrat, 2, Dash), QString(), QString(),
                                      missingText(p.items - p.answered, p.items)};
    };
    rows.append({QStringLiteral("Все пункты (MRAT)"), mratCells(s.values), mratCells(s.portraits), true, true});
    for (int h = 0; h < Scoring::HigherOrderCount; ++h)
        rows.append({Format::HigherOrderName(h), typeCells(s.values.higher[h], false),
                     typeCells(s.portraits.higher[h], false), false, h == 0});
    // A dimension is a difference of two centred scores, so only the centred cell is filled; it
    // has no mean, rank or item count here.
    for (int b = 0; b < Scoring::BipolarCount; ++b)
        rows.append({Format::BipolarName(b), {QString(), Format::Signed(s.values.bipolar[b], 2, Dash), QString(), QString()},
                     {QString(), Format::Signed(s.portraits.bipolar[b], 2, Dash), QString(), QString()}, true, b == 0});
    return rows;
}

// The table of types in the order of the chart, then MRAT, the higher-order values and the
// bipolar dimensions. Returns its height.
double drawTable(Page &pg, double top, double width, double rowH, const Scoring::Scores &s)
{
    QPainter &p = pg.painter();
    const double nameW = 64.0;
    // At the full width of 180 mm the names take 64 and each part 58, which makes the rank column
    // 0.20 * 58 = 11.6 mm wide.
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
        // The measures were written in the smaller regular font; the next part's title needs the
        // bold one back.
        pg.font(8.5, true);
    }
    pg.pen(Qt::black, 0.4);
    pg.line(0, top + 2 * rowH, width, top + 2 * rowH);
    pg.pen(Qt::black, 0.2);
    pg.line(nameW + 1, top + rowH, width, top + rowH);

    // Writes one part's four cells; `part` is 0 for the left half and 1 for the right. It changes
    // font and pen for every cell, so the row's name is drawn with settings of its own.
    auto cells = [&](double y, const std::array<QString, 4> &texts, int part) {
        double cx = nameW + part * partW;
        for (int c = 0; c < 4; ++c) {
            pg.font(8.5, c == 1);
            // Grey is for the last column alone, where "0" means nothing is missing; rows with
            // gaps then stand out in black.
            const bool quiet = texts[c] == QLatin1String("0") && c == 3;
            pg.pen(quiet ? RuleGrey : QColor(Qt::black), 0.2);
            pg.text(cx, y, cols[c].width * partW, rowH, Qt::AlignCenter, texts[c]);
            cx += cols[c].width * partW;
        }
    };

    double y = top + 2 * rowH;
    const QVector<TableRow> rows = tableRows(s);
    for (int i = 0; i < rows.size(); ++i, y += rowH) {
        const TableRow &r = rows[i];
        // The stripe goes first: filled later, it would cover the row's rule and texts.
        if (i % 2 == 1)
            p.fillRect(pg.rect(0, y, width, rowH), StripeGrey);
        if (r.rule) {
            pg.pen(Qt::black, 0.4);
            pg.line(0, y, width, y);
        }
        pg.font(8.5, false, r.italic);
        pg.pen(Qt::black, 0.2);
        // The name starts at 1.0 and is cut to 62.5 mm, so it ends at least 0.5 mm before the rule
        // at 64.
        pg.text(1.0, y, nameW - 1.0, rowH, Qt::AlignLeft | Qt::AlignVCenter, pg.elided(r.name, nameW - 1.5));
        cells(y, r.values, 0);
        cells(y, r.portraits, 1);
    }
    // The closing lines wait until the rows are done, because only now is y the table's bottom,
    // and stripes would paint over lines drawn earlier.
    pg.pen(Qt::black, 0.2);
    pg.line(0, y, width, y);
    // Rules between the name column and the two parts.
    pg.line(nameW, top, nameW, y);
    pg.line(nameW + partW, top, nameW + partW, y);
    return y - top;
}

// The printable area of an A4 page, in millimetres.
constexpr double W = 210.0 - 2 * Margin;
// The area is 180 by 267 mm. Page functions take 0, 0 as the corner inside the margins, so these
// sizes hold only on a device set to A4 with the same Margin.
constexpr double H = 297.0 - 2 * Margin;

// The page's title and rule; returns where the page goes on.
double heading(Page &pg, const QString &title)
{
    pg.pen(Qt::black, 0.2);
    pg.font(15, true);
    pg.text(0, 0, W, 8, Qt::AlignLeft | Qt::AlignVCenter, title);
    pg.font(7.5);
    pg.text(0, 0, W, 8, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("QORV"));
    pg.pen(Qt::black, 0.5);
    // The rule lies 1 mm below the 8 mm title box, and the page goes on 2 mm under it.
    pg.line(0, 9, W, 9);
    return 11;
}

// "Label   value" on one line; returns the next line's top.
double fieldLine(Page &pg, double y, const QString &label, const QString &value, bool strong = false)
{
    constexpr double labelW = 34.0;
    pg.pen(Qt::black, 0.2);
    pg.font(9.5);
    pg.text(0, y, labelW, 5.2, Qt::AlignLeft | Qt::AlignVCenter, label);
    pg.font(9.5, strong);
    // A value wider than 180 - 34 = 146 mm is cut, not wrapped: the caller counts on 5.2 mm per
    // field. An empty label keeps the indent, which the second and later quality flags use.
    pg.text(labelW, y, W - labelW, 5.2, Qt::AlignLeft | Qt::AlignVCenter, pg.elided(value, W - labelW));
    return y + 5.2;
}

// The chart's title and legend; returns the chart's top.
double chartHeading(Page &pg, double y, const QString &title, bool anyValues, bool anyPortraits)
{
    pg.pen(Qt::black, 0.2);
    pg.font(10, true);
    pg.text(0, y, W, 5.5, Qt::AlignLeft | Qt::AlignVCenter, title);
    // The title takes 6.5 mm and the legend 6, so the chart starts 12.5 mm below the given y.
    y += 6.5;
    ProfileChart::Legend(pg, 0, y, anyValues, anyPortraits);
    return y + 6;
}

double footHeight(Page &pg, const QString &notes, const QString &source)
{
    // The font must be the one drawFoot() draws with, or the measured height does not fit the
    // text. This call leaves it set.
    pg.font(7);
    // The 2.5 mm are the 1.5 between notes and source in drawFoot() and 1.0 left free at the
    // bottom.
    return pg.wrappedHeight(notes, W) + pg.wrappedHeight(source, W) + 2.5;
}

// Notes and the source line at the page's foot.
void drawFoot(Page &pg, const QString &notes, const QString &source)
{
    // The foot is placed from the bottom up, so longer notes push its top higher; callers must
    // have kept that height free. The rule above it takes 1 mm more.
    double ny = H - footHeight(pg, notes, source);
    pg.pen(RuleGrey, 0.2);
    pg.line(0, ny - 1.0, W, ny - 1.0);
    pg.pen(Qt::black, 0.2);
    pg.font(7);
    pg.text(0, ny, W, H - ny, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, notes);
    ny += pg.wrappedHeight(notes, W) + 1.5;
    pg.text(0, ny, W, H - ny, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, source);
}

QString generated()
{
    // Local time at the moment of drawing, so reports of one long run can show different minutes.
    return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// One column of the answers page: item, short name, rating, seconds on screen.
void drawAnswerColumn(Page &pg, double x, double y, double width, double rowH, const ResultsReader::Test &test,
                      Scoring::Part part)
{
    QPainter &p = pg.painter();
    const int count = Scoring::ItemCount(part);
    const double numW = 8.0;
    const double ratingW = 12.0;
    const double timeW = 12.0;
    // In a column of 87 mm the three fixed widths take 32 and leave 55 for the item's name.
    const double nameW = width - numW - ratingW - timeW;
    pg.font(8, true);
    pg.pen(Qt::black, 0.2);
    pg.text(x, y, width, rowH + 1, Qt::AlignLeft | Qt::AlignVCenter,
            part == Scoring::Part::Values ? QStringLiteral("Ценности (оценка от -1 до 7)")
                                          : QStringLiteral("Портреты (1 - очень похож ... 6 - совсем не похож)"));
    y += rowH + 1;
    pg.font(7, false, true);
    pg.text(x, y, numW, rowH, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("№"));
    pg.text(x + numW, y, nameW, rowH, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Пункт"));
    pg.text(x + numW + nameW, y, ratingW, rowH, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Оценка"));
    pg.text(x + numW + nameW + ratingW, y, timeW, rowH, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Время, с"));
    y += rowH;
    pg.pen(Qt::black, 0.3);
    pg.line(x, y, x + width, y);
    // times[] holds both parts in one row, values first, while item numbers start at 1: value 1
    // reads times[0] and portrait 1 reads times[ValueCount]. answers.at() takes the part and the
    // number as they are, so the offset is for times alone.
    const int offset = part == Scoring::Part::Values ? 0 : SurveyTexts::ValueCount;
    for (int item = 1; item <= count; ++item, y += rowH) {
        if (item % 2 == 0)
            p.fillRect(pg.rect(x, y, width, rowH), StripeGrey);
        const auto &r = test.answers.at(part, item);
        const auto &ms = test.answers.times[offset + item - 1];
        pg.pen(Qt::black, 0.2);
        pg.font(7.5);
        pg.text(x, y, numW, rowH, Qt::AlignLeft | Qt::AlignVCenter, QString::number(item));
        pg.text(x + numW, y, nameW, rowH, Qt::AlignLeft | Qt::AlignVCenter,
                pg.elided(Format::ShortItemName(part, item), nameW - 1));
        // Bold marks a given rating; the dash of an unanswered item stays regular. Rating and time
        // are tested separately, so a row may show one without the other.
        pg.font(7.5, r.has_value());
        pg.text(x + numW + nameW, y, ratingW, rowH, Qt::AlignRight | Qt::AlignVCenter, r ? QString::number(*r) : Dash);
        pg.font(7.5);
        pg.pen(RuleGrey.darker(150), 0.2);
        // Stored in milliseconds, shown in seconds: 2300 becomes 2.3.
        pg.text(x + numW + nameW + ratingW, y, timeW, rowH, Qt::AlignRight | Qt::AlignVCenter,
                ms ? Format::Number(double(*ms) / 1000.0, 1) : Dash);
    }
    pg.pen(Qt::black, 0.3);
    pg.line(x, y, x + width, y);
}

// The second page: every answer as given, and the screening with its reasons.
void drawAnswersPage(Page &pg, const ResultsReader::Test &test, const Scoring::Scores &s)
{
    double y = heading(pg, QStringLiteral("Методика Шварца: ответы"));
    y = fieldLine(pg, y, QStringLiteral("Код"), ResultsReader::Printable(test.code, 80), true);
    y = fieldLine(pg, y, QStringLiteral("Ф.И.О."), ResultsReader::Printable(test.name, 120), true);
    y += 2;
    const double gap = 6.0;
    // The two columns get (180 - 6) / 2 = 87 mm each.
    const double colW = (W - gap) / 2.0;
    // Both columns share this height, and `fy` below relies on the layout inside
    // drawAnswerColumn(): two heading rows, 1 mm extra and one row per item, then 6 mm of space. A
    // change there must be made here too, or the screening text runs into the portraits.
    const double rowH = 3.75;
    drawAnswerColumn(pg, 0, y, colW, rowH, test, Scoring::Part::Values);
    drawAnswerColumn(pg, colW + gap, y, colW, rowH, test, Scoring::Part::Portraits);

    // Under the portraits: the screening, each flag with what it means.
    double fy = y + (SurveyTexts::PortraitCount + 2) * rowH + 1 + 6;
    pg.pen(Qt::black, 0.2);
    pg.font(9, true);
    pg.text(colW + gap, fy, colW, 5, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Качество данных"));
    fy += 6;
    const QStringList flags = Format::QualityFlags(s.quality);
    QString text = flags.isEmpty() ? QStringLiteral("Замечаний нет.")
                                   : QStringLiteral("ВНИМАНИЕ: ") + flags.join(QStringLiteral("; ")) + u'.';
    // Set before measuring, since bold text is wider and may wrap to more lines; what follows is
    // placed by that height.
    pg.font(8, !flags.isEmpty());
    const double h1 = pg.wrappedHeight(text, colW);
    pg.text(colW + gap, fy, colW, h1, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    fy += h1 + 2;
    // The median is optional: without item times a sentence says so instead of a number. 2350 ms
    // is given as 2.35 s.
    const QString median = s.quality.medianItemMs
            ? QStringLiteral("Медиана времени на пункт: %1 с.").arg(Format::Number(double(*s.quality.medianItemMs) / 1000.0, 2))
            : QStringLiteral("Времени на пунктах нет.");
    pg.font(8);
    pg.text(colW + gap, fy, colW, 5, Qt::AlignLeft | Qt::AlignTop, median);
    fy += 6;
    pg.font(7);
    const QString explained = Format::QualityExplained();
    // Comes last because it is the longest fixed text and gets whatever height remains down to the
    // page's end.
    pg.text(colW + gap, fy, colW, H - fy, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, explained);
}

// The group's table: per type, higher-order value and dimension n, mean and SD of the centred
// scores in both parts, and each type's alpha.
double drawGroupTable(Page &pg, double top, double rowH, const GroupTable::Table &t)
{
    QPainter &p = pg.painter();
    const double nameW = 64.0;
    // The same frame as in drawTable(), 64 mm for names and 58 for each part, so both reports look
    // alike; the column shares differ.
    const double partW = (W - nameW) / 2.0;
    const Column cols[] = {
        {0.16, QStringLiteral("n")}, {0.26, QStringLiteral("Среднее")}, {0.22, QStringLiteral("SD")},
        {0.36, QStringLiteral("Альфа (n)")},
    };
    pg.font(8.5, true);
    pg.pen(Qt::black, 0.2);
    pg.text(0, top, nameW, rowH * 2, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Центрированные баллы"));
    const QString parts[] = {QStringLiteral("Ценности"), QStringLiteral("Портреты")};
    for (int i = 0; i < 2; ++i) {
        const double x = nameW + i * partW;
        pg.font(8.5, true);
        pg.text(x, top, partW, rowH, Qt::AlignCenter, parts[i]);
        pg.font(7.5);
        double cx = x;
        for (const Column &c : cols) {
            pg.text(cx, top + rowH, c.width * partW, rowH, Qt::AlignCenter, c.head);
            cx += c.width * partW;
        }
    }
    pg.pen(Qt::black, 0.4);
    pg.line(0, top + 2 * rowH, W, top + 2 * rowH);
    pg.pen(Qt::black, 0.2);
    pg.line(nameW + 1, top + rowH, W, top + rowH);

    // Gathers the three kinds of rows into one list, so that a single loop draws them and the
    // stripes run on across the blocks. The pointers lead into `t`, which must stay unchanged
    // while the list is in use.
    struct Line {
        QString name;
        const GroupTable::Stat *v;
        const GroupTable::Stat *p;
        // Null for higher-order values and dimensions, for which no alpha is computed; cells()
        // then leaves that column empty.
        const GroupTable::Alpha *va;
        const GroupTable::Alpha *pa;
        bool rule;
    };
    QVector<Line> lines;
    for (int type : Scoring::CircleOrder)
        lines.append({Format::TypeNameTrimmed(type), &t.values.types[type], &t.portraits.types[type], &t.values.alpha[type],
                      &t.portraits.alpha[type], false});
    for (int h = 0; h < Scoring::HigherOrderCount; ++h)
        lines.append({Format::HigherOrderName(h), &t.values.higher[h], &t.portraits.higher[h], nullptr, nullptr, h == 0});
    for (int b = 0; b < Scoring::BipolarCount; ++b)
        lines.append({Format::BipolarName(b), &t.values.bipolar[b], &t.portraits.bipolar[b], nullptr, nullptr, b == 0});

    auto cells = [&](double y, const GroupTable::Stat &st, const GroupTable::Alpha *a, int part) {
        // The n in brackets counts only tests with every item of the type answered, so it can be
        // lower than the first column. shown() withholds the alpha of a small group but the count
        // stays: 4 such tests print as a dash followed by "(4)".
        const QString texts[4] = {
            QString::number(st.n), Format::Signed(st.mean, 2, Dash), Format::Number(st.sd, 2, Dash),
            a ? QStringLiteral("%1 (%2)").arg(Format::Number(a->shown(), 2, Dash)).arg(a->n) : QString(),
        };
        double cx = nameW + part * partW;
        for (int c = 0; c < 4; ++c) {
            // Column 1, the mean of the centred scores, is bold like the centred score in a single
            // test's table.
            pg.font(8.5, c == 1);
            pg.pen(Qt::black, 0.2);
            pg.text(cx, y, cols[c].width * partW, rowH, Qt::AlignCenter, texts[c]);
            cx += cols[c].width * partW;
        }
    };
    double y = top + 2 * rowH;
    for (int i = 0; i < lines.size(); ++i, y += rowH) {
        const Line &l = lines[i];
        // Painted before the rule and texts, which it would otherwise cover.
        if (i % 2 == 1)
            p.fillRect(pg.rect(0, y, W, rowH), StripeGrey);
        if (l.rule) {
            pg.pen(Qt::black, 0.4);
            pg.line(0, y, W, y);
        }
        pg.font(8.5);
        pg.pen(Qt::black, 0.2);
        pg.text(1.0, y, nameW - 1.0, rowH, Qt::AlignLeft | Qt::AlignVCenter, pg.elided(l.name, nameW - 1.5));
        cells(y, *l.v, l.va, 0);
        cells(y, *l.p, l.pa, 1);
    }
    // y has reached the table's bottom, so the closing line and the vertical rules can be drawn to
    // their full length.
    pg.pen(Qt::black, 0.2);
    pg.line(0, y, W, y);
    pg.line(nameW, top, nameW, y);
    pg.line(nameW + partW, top, nameW + partW, y);
    return y - top;
}

void drawGroupPage(Page &pg, const GroupTable::Table &t, const QString &title, const QString &sourceFile)
{
    double y = heading(pg, QStringLiteral("Методика Шварца: профиль группы"));
    y = fieldLine(pg, y, QStringLiteral("Группа"), ResultsReader::Printable(title, 80), true);
    y = fieldLine(pg, y, QStringLiteral("Тестов"), QString::number(t.tests));
    y += 3;
    y += drawGroupTable(pg, y, 4.8, t) + 5;

    // The chart shows the table's own means, and the profile also tells which parts have values,
    // so the legend is made from it and not from the number of tests.
    const ProfileChart::Profile profile = ProfileChart::OfGroup(t);
    y = chartHeading(pg, y, QStringLiteral("Средний профиль группы: центрированные баллы по кругу ценностей"),
                     profile.anyValues, profile.anyPortraits);
    // %2 comes before %1 in the text, but arg() replaces the lowest number first: the axis limit
    // must be passed first and fills both places of %1, then the minimum number of tests.
    const QString notes = QStringLiteral(
        "n: тестов с баллом; каждый тест (строка файла результатов) считается отдельно, отмеченные при проверке "
        "качества данных тесты не отбрасываются. Среднее и SD: среднее и стандартное отклонение (n - 1) "
        "центрированных баллов. Альфа: альфа Кронбаха пунктов типа по исходным оценкам, по тестам, где отвечены все "
        "пункты типа (их число в скобках); при менее чем %2 таких тестах не приводится. Ценности высшего порядка и "
        "биполярные измерения считаются так же, как в отчёте одного теста. Шкала профиля: от -%1 до +%1.")
        .arg(int(AxisLimit)).arg(GroupTable::AlphaMinTests);
    const QString source = QStringLiteral("Источник: %1. Сформировано %2.").arg(ResultsReader::Printable(sourceFile, 120), generated());
    // Measured before the chart is drawn, because the chart's height depends on how many lines the
    // notes wrap to.
    const double notesH = footHeight(pg, notes, source);
    // The chart takes the rest of the page: with y at 130 and a foot of 20 mm it gets 267 - 130 -
    // 20 - 4 = 113. It is never lower than 60 mm.
    ProfileChart::Draw(pg, y, W, std::max(60.0, H - y - notesH - 4.0), profile);
    drawFoot(pg, notes, source);
}

// The pages in memory, as a whole PDF; empty when the painter could not draw them.
QByteArray render(const QString &title, const std::function<void(Page &, QPdfWriter &)> &draw,
                  ProfileChart::TextCache *cache = nullptr)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // Must equal the resolution given to Page below, which turns millimetres into dots by it; a
    // difference would scale the whole drawing.
    writer.setResolution(Dpi);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(Margin, Margin, Margin, Margin), QPageLayout::Millimeter);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("qorv-report %1").arg(QCoreApplication::applicationVersion()));

    QPainter painter;
    // An empty array is the only sign of failure from here; Save() turns it into an error.
    if (!painter.begin(&writer))
        return {};
    // With a cache the font family comes from it, so that texts kept there and the page use the
    // same font; without one it is looked up.
    Page pg(painter, cache ? cache->family() : ProfileChart::FontFamily(), Dpi, cache);
    draw(pg, writer);
    // The PDF is complete only after end(), which makes the writer add its closing part; the array
    // must not be used before that.
    if (!painter.end())
        return {};
    return pdf;
}

void drawProfilePage(Page &pg, const ResultsReader::Test &test, const Scoring::Scores &s, const QString &sourceFile)
{
    double y = heading(pg, QStringLiteral("Методика Шварца: профиль ценностей"));
    // Moves y on after each field, so the fields follow one another whatever their number.
    auto field = [&](const QString &label, const QString &value, bool strong = false) {
        y = fieldLine(pg, y, label, value, strong);
    };
    field(QStringLiteral("Код"), ResultsReader::Printable(test.code, 80), true);
    field(QStringLiteral("Ф.И.О."), ResultsReader::Printable(test.name, 120), true);
    QString when = Format::DateRu(test.date);
    // The start time is added only when it is known; otherwise the date stands alone.
    if (test.startTime.isValid())
        when += QStringLiteral(", начало в %1").arg(test.startTime.toString(QStringLiteral("HH:mm")));
    field(QStringLiteral("Дата"), when);
    field(QStringLiteral("Длительность"), Format::Duration(test.durationMs()));
    // An unfinished test has its completeness in bold.
    field(QStringLiteral("Полнота"), Format::Completeness(test, s), !test.completed);
    const QStringList flags = Format::QualityFlags(s.quality);
    if (flags.isEmpty())
        field(QStringLiteral("Качество данных"), QStringLiteral("замечаний нет"));
    // Each flag takes 5.2 mm from the chart below: three flags instead of one make it 10.4 mm
    // lower, down to its minimum. Only the first carries the label.
    for (int i = 0; i < flags.size(); ++i) // one line each, so that none is cut off
        field(i == 0 ? QStringLiteral("Качество данных") : QString(), QStringLiteral("ВНИМАНИЕ: ") + flags[i], true);
    y += 3;

    // The table, in the order of the type names.
    const double rowH = 4.8;
    // The table reports its own height, so more rows need no change here; 5 mm of space follow.
    y += drawTable(pg, y, W, rowH, s) + 5;

    // The chart, in the order of the circle.
    y = chartHeading(pg, y, QStringLiteral("Профиль: центрированные баллы по кругу ценностей"), s.values.answered > 0,
                     s.portraits.answered > 0);

    // arg() applies to this literal alone, before the explanation is appended, so a percent sign
    // in that text is not taken for a placeholder.
    const QString notes = QStringLiteral(
        "Среднее: среднее оценок пунктов типа; в портретной части оценка переведена в важность "
        "(7 - оценка: 6 = «очень похож на меня»). Центрированный балл: среднее типа минус среднее "
        "по всем отвеченным пунктам части (MRAT). Ранг 1: самый важный тип; при равных баллах "
        "типы делят средний ранг. Пропущено: пункты типа без ответа, среднее считается по отвеченным. "
        "Ценности высшего порядка: среднее всех пунктов входящих в них типов (гедонизм относится и к открытости "
        "изменениям, и к самоутверждению; в баллах он учтён в открытости изменениям); биполярное измерение: "
        "разность центрированных баллов двух ценностей высшего порядка. Шкала профиля одна для всех отчётов: "
        "от -%1 до +%1. ").arg(int(AxisLimit))
        + Format::QualityExplained();
    const QString source = QStringLiteral("Источник: %1, строка %2. Сформировано %3.")
        .arg(ResultsReader::Printable(sourceFile, 120)).arg(test.line).arg(generated());
    const double notesH = footHeight(pg, notes, source);
    // The 4 mm taken off keep the chart clear of the foot's rule, which lies 1 mm above the notes,
    // so 3 mm stay blank. If fields and table leave too little, the chart still gets 60 mm.
    const double chartH = std::max(60.0, H - y - notesH - 4.0);
    ProfileChart::Draw(pg, y, W, chartH, ProfileChart::OfTest(s));
    drawFoot(pg, notes, source);

}

} // namespace

void SetUpPage(QPagedPaintDevice &device)
{
    // The same size and margins as in render(). W and H are computed from them, so the three
    // places must change together.
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageMargins(QMarginsF(Margin, Margin, Margin, Margin), QPageLayout::Millimeter);
}

bool Paint(QPagedPaintDevice &device, const QVector<Item> &tests, const Group *group, QString *error)
{
    QPainter painter;
    if (!painter.begin(&device)) {
        *error = QStringLiteral("устройство печати не открылось");
        return false;
    }
    // The scale follows the device's own resolution, not Dpi, since the caller chose the device.
    Page pg(painter, ProfileChart::FontFamily(), device.logicalDpiY());
    bool first = true;
    // A painter starts on a fresh page, so newPage() is called before every page but the first:
    // two tests and a group make five pages with four calls. Calling it at the start would print a
    // blank sheet.
    auto page = [&] {
        if (!first)
            device.newPage();
        first = false;
    };
    // The items hold pointers to the tests and scores, which must be set and stay valid until the
    // call returns.
    for (const Item &item : tests) {
        page();
        drawProfilePage(pg, *item.test, *item.scores, item.sourceFile);
        page();
        drawAnswersPage(pg, *item.test, *item.scores);
    }
    // A null group means no summary page; the tests are printed all the same.
    if (group) {
        page();
        drawGroupPage(pg, *group->table, group->title, group->sourceFile);
    }
    // Some devices report a failure only when the job is closed, so success is claimed after end()
    // and not before.
    if (!painter.end()) {
        *error = QStringLiteral("печать не завершена");
        return false;
    }
    return true;
}

QByteArray Draw(const ResultsReader::Test &test, const Scoring::Scores &s, const QString &sourceFile,
                ProfileChart::TextCache *cache)
{
    const QString title = QStringLiteral("Методика Шварца: %1").arg(ResultsReader::Printable(test.code, 60));
    // Returns an empty array when drawing fails, without a message; callers pass the result to
    // Save() or test it themselves. The first page exists already, so newPage() stands only
    // between the two.
    return render(title, [&](Page &pg, QPdfWriter &writer) {
        drawProfilePage(pg, test, s, sourceFile);
        writer.newPage();
        drawAnswersPage(pg, test, s);
    }, cache);
}

// Drawn in memory first, so that a half-written report never lies in the folder.
bool Save(const QString &path, const QByteArray &pdf, QString *error)
{
    // Checked before the file is opened, so a failed drawing leaves an earlier report at this path
    // as it was.
    if (pdf.isEmpty()) {
        *error = QStringLiteral("PDF");
        return false;
    }
    QSaveFile file(path);
    // The file changes under its real name only at commit(). A failed open, a short write or a
    // failed commit all end in the same message, and an uncommitted QSaveFile drops what it wrote.
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool Write(const QString &path, const ResultsReader::Test &test, const Scoring::Scores &s,
           const QString &sourceFile, QString *error)
{
    // Failures of drawing and of saving both come back through Save(), so `error` is set whenever
    // this returns false.
    return Save(path, Draw(test, s, sourceFile), error);
}

bool WriteGroup(const QString &path, const GroupTable::Table &table, const QString &title, const QString &sourceFile,
                QString *error)
{
    // The summary is a single page, so the writer passed to the lambda is not needed for
    // newPage().
    return Save(path, render(QStringLiteral("Методика Шварца: группа %1").arg(title), [&](Page &pg, QPdfWriter &) {
        drawGroupPage(pg, table, title, sourceFile);
    }), error);
}

} // namespace PdfReport
