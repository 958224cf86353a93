/*
 * Builds the profile of one test as a single string: a few lines about the test, then a table with
 * the values and portraits side by side. Each row is a name padded to a fixed width followed by
 * two blocks from cells(), one for each part, so headings and figures share the same widths. The
 * upper table (types and MRAT) and the lower one (higher-order values and bipolar dimensions)
 * differ in the width of the name column. All figures come ready from the scores; here they are
 * only formatted and placed.
 */
#include "report/TextReport.h"

#include "report/Format.h"

namespace TextReport {

namespace {

constexpr int NameWidth = SurveyTexts::TypeNameWidth;
const QString None = QStringLiteral("-");

// "  Среднее  Центр.  Ранг  Проп." for one part, numbers right-aligned under the headings.
QString cells(const QString &mean, const QString &centred, const QString &rank, const QString &missing)
{
    // Widths are minimums: a longer text is not cut but pushes the rest of its row to the right.
    // One block is 2 + 7 + 1 + 7 + 1 + 5 + 1 + 5 = 29 characters.
    return QStringLiteral("  %1 %2 %3 %4")
            .arg(mean, 7).arg(centred, 7).arg(rank, 5).arg(missing, 5);
}

// The higher-order rows: names up to 33 characters, then the two parts' columns as above.
constexpr int HigherWidth = 34;

// The rank is an empty string, not None: the column stays blank because these rows have no rank to
// show.
QString higherCells(const Scoring::TypeScore &t)
{
    return cells(Format::Number(t.mean, 2, None), Format::Signed(t.centred, 2, None), QString(), QString::number(t.missing));
}

QString partCells(const Scoring::TypeScore &t)
{
    return cells(Format::Number(t.mean, 2, None), Format::Signed(t.centred, 2, None),
                 Format::Rank(t.rank, None), QString::number(t.missing));
}

} // namespace

QString Profile(const ResultsReader::Test &test, const Scoring::Scores &s)
{
    QString out;
    out += QStringLiteral("Код: %1    Ф.И.О.: %2    (строка %3)\n").arg(ResultsReader::Printable(test.code, 60), ResultsReader::Printable(test.name, 80)).arg(test.line);
    QString when = QStringLiteral("Дата: %1").arg(Format::DateRu(test.date));
    if (test.startTime.isValid())
        when += QStringLiteral(", начало %1").arg(test.startTime.toString(QStringLiteral("HH:mm:ss")));
    when += QStringLiteral(", длительность %1").arg(Format::Duration(test.durationMs()));
    out += when + u'\n';
    out += QStringLiteral("Полнота: ") + Format::Completeness(test, s) + u'\n';
    const QStringList flags = Format::QualityFlags(s.quality);
    out += flags.isEmpty() ? QStringLiteral("Качество данных: замечаний нет\n")
                           : QStringLiteral("Качество данных: ВНИМАНИЕ: %1\n").arg(flags.join(QStringLiteral("; ")));

    const QString blank(NameWidth, u' ');
    // Measured from an empty block rather than written as a number, so the part titles follow any
    // change in cells(). With a block of 29, each title is two spaces and 27 characters,
    // left-aligned by the negative width.
    const int partWidth = cells(QString(), QString(), QString(), QString()).size();
    out += blank + QStringLiteral("  %1").arg(QStringLiteral("Ценности"), -(partWidth - 2))
         + QStringLiteral("  %1").arg(QStringLiteral("Портреты"), -(partWidth - 2)) + u'\n';
    const QString heads = cells(QStringLiteral("Среднее"), QStringLiteral("Центр."), QStringLiteral("Ранг"),
                                QStringLiteral("Проп."));
    out += QStringLiteral("%1").arg(QStringLiteral("Тип"), -NameWidth) + heads + heads + u'\n';
    // Rows follow CircleOrder, and its entries are the indices into `types` of both parts, so one
    // row shows the same type twice.
    for (int type : Scoring::CircleOrder)
        out += Format::TypeName(type) + partCells(s.values.types[type]) + partCells(s.portraits.types[type]) + u'\n';
    // MRAT has neither a centred score nor a rank. Its last column is derived: 40 items with 38
    // answered give 2.
    out += QStringLiteral("%1").arg(QStringLiteral("MRAT"), -NameWidth)
         + cells(Format::Number(s.values.mrat, 2, None), QString(), QString(), QString::number(s.values.items - s.values.answered))
         + cells(Format::Number(s.portraits.mrat, 2, None), QString(), QString(), QString::number(s.portraits.items - s.portraits.answered))
         + u'\n';
    const QString higherHeads = cells(QStringLiteral("Среднее"), QStringLiteral("Центр."), QString(), QStringLiteral("Проп."));
    out += QStringLiteral("%1").arg(QStringLiteral("Ценности высшего порядка"), -HigherWidth) + higherHeads + higherHeads + u'\n';
    for (int h = 0; h < Scoring::HigherOrderCount; ++h)
        out += QStringLiteral("%1").arg(Format::HigherOrderName(h), -HigherWidth)
             + higherCells(s.values.higher[h]) + higherCells(s.portraits.higher[h]) + u'\n';
    // A bipolar dimension has one figure for each part, set under the centred heading with the
    // other columns blank.
    for (int b = 0; b < Scoring::BipolarCount; ++b) {
        QString line = QStringLiteral("%1").arg(Format::BipolarName(b), -HigherWidth)
                + cells(QString(), Format::Signed(s.values.bipolar[b], 2, None), QString(), QString())
                + cells(QString(), Format::Signed(s.portraits.bipolar[b], 2, None), QString(), QString());
        // The blank last columns would leave 12 spaces at the end of the row. Only the end is
        // trimmed, so the gap between the two parts stays.
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
    }
    return out;
}

} // namespace TextReport
