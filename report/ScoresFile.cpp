/*
 * Defines the table of scores as one list of columns, each joined to the function that fills it.
 * `definitions` builds the list once, from identity through quality and the two parts to the
 * closing columns, and its order is the column order for the header, the cells and the CSV lines.
 * A row starts as a `Source` of references to a test and its scores; the column functions turn it
 * into cells, and the column's `Kind` decides how a cell is written. Nothing is scored here: the
 * functions only pick out results worked out beforehand.
 */
#include "report/ScoresFile.h"

#include <functional>
#include "store/Csv.h"
#include "report/Format.h"

namespace ScoresFile {

namespace {

// Holds references only, so it must not outlive the call whose arguments it wraps. Column
// functions receive it anew for each row and must not keep it.
struct Source {
    const ResultsReader::Test &test;
    const Scoring::Scores &scores;
    const QString &reportFile;
};

// Keeping the description beside its function means that adding, removing or moving a column
// changes the header and the cells together.
struct Definition {
    Column column;
    std::function<Cell(const Source &)> cell;
};

Cell text(const QString &s) { return Cell{s, std::nullopt}; }
// An empty optional passes through as an empty cell, so a score that could not be worked out is
// never written as 0.
Cell number(std::optional<double> x) { return Cell{QString(), x}; }
// Counts and seconds travel as doubles, which hold whole numbers exactly up to 2^53, and are cast
// back to `qint64` on writing.
Cell integer(qint64 x) { return Cell{QString(), double(x)}; }

QString quoted(const QString &name) { return QStringLiteral("«%1»").arg(name); }

QString partWord(Scoring::Part part)
{
    return part == Scoring::Part::Values ? QStringLiteral("Ценности") : QStringLiteral("Портреты");
}

QString itemName(Scoring::Part part, int item)
{
    return (part == Scoring::Part::Values ? QStringLiteral("V%1") : QStringLiteral("P%1")).arg(item);
}

// Lists items type by type in the order of `HigherOrderTypes`, not by item number. For the
// portraits of SelfEnhancement that gives Achievement and then Power: "P4, P13, P24, P32, P2, P17,
// P39".
QString higherKey(Scoring::Part part, int higher)
{
    QStringList parts;
    for (int type : Scoring::HigherOrderTypes(higher))
        parts << KeyText(part, type);
    return parts.join(QStringLiteral(", "));
}

// Columns that say whose test it is and how much of it was answered, ending with the two part
// means that the centred scores are measured from.
void addIdentity(QVector<Definition> &d)
{
    d.append({{QStringLiteral("Code"), Kind::Text, QStringLiteral("Код обследуемого, как его ввели"), QString(), QString()},
              [](const Source &s) { return text(s.test.code); }});
    d.append({{QStringLiteral("Name"), Kind::Text, QStringLiteral("Ф.И.О. обследуемого, как их ввели"), QString(), QString()},
              [](const Source &s) { return text(s.test.name); }});
    d.append({{QStringLiteral("Date"), Kind::Text, QStringLiteral("Дата начала теста (ГГГГ-ММ-ДД)"), QString(), QString()},
              [](const Source &s) { return text(s.test.date); }});
    d.append({{QStringLiteral("Start"), Kind::Text, QStringLiteral("Начало теста: ISO 8601, местное время со смещением"), QString(), QString()},
              [](const Source &s) { return text(s.test.start); }});
    d.append({{QStringLiteral("End"), Kind::Text, QStringLiteral("Конец теста; пусто, если неизвестен"), QString(), QString()},
              [](const Source &s) { return text(s.test.end); }});
    d.append({{QStringLiteral("Completed"), Kind::Integer, QStringLiteral("1 - тест завершён, 0 - прерван"), QStringLiteral("0..1"), QString()},
              [](const Source &s) { return integer(s.test.completed ? 1 : 0); }});
    d.append({{QStringLiteral("Line"), Kind::Integer, QStringLiteral("Строка теста в файле результатов"), QStringLiteral("2.."), QString()},
              [](const Source &s) { return integer(s.test.line); }});
    d.append({{QStringLiteral("DurationSec"), Kind::Integer, QStringLiteral("Длительность теста, с; пусто, если неизвестна"), QStringLiteral("0.."), QString()},
              [](const Source &s) {
                  // Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2. An unknown
                  // duration leaves the cell empty, which differs from a test of 0 seconds.
                  const auto ms = s.test.durationMs();
                  return ms ? integer((*ms + 500) / 1000) : number(std::nullopt);
              }});
    d.append({{QStringLiteral("ValuesAnswered"), Kind::Integer, QStringLiteral("Ценностей с ответом"), QStringLiteral("0..57"), QString()},
              [](const Source &s) { return integer(s.scores.values.answered); }});
    d.append({{QStringLiteral("PortraitsAnswered"), Kind::Integer, QStringLiteral("Портретов с ответом"), QStringLiteral("0..40"), QString()},
              [](const Source &s) { return integer(s.scores.portraits.answered); }});
    d.append({{QStringLiteral("MRAT_V"), Kind::Number, QStringLiteral("Ценности: среднее всех отвеченных пунктов (MRAT)"), QStringLiteral("-1..7"), QStringLiteral("V1..V57")},
              [](const Source &s) { return number(s.scores.values.mrat); }});
    d.append({{QStringLiteral("MRAT_P"), Kind::Number, QStringLiteral("Портреты: средняя важность (7 - оценка) всех отвеченных пунктов (MRAT)"), QStringLiteral("1..6"), QStringLiteral("P1..P40")},
              [](const Source &s) { return number(s.scores.portraits.mrat); }});
}

// The checks share one shape, a number taken from `Scoring::Quality`, so they are listed in a
// local table and turned into definitions by the loop below. Flags come out as 1 or 0 through the
// cast to double. The limits in the descriptions are read from the `Scoring` constants, so the
// code book follows when a limit changes.
void addQuality(QVector<Definition> &d)
{
    using Q = Scoring::Quality;
    const struct {
        const char *name;
        QString meaning;
        QString range;
        std::function<std::optional<double>(const Q &)> value;
    } counts[] = {
        {"SameRatingCount", QStringLiteral("Ценностей с самой частой оценкой"), QStringLiteral("0..57"),
         [](const Q &q) { return double(q.mostSameRating); }},
        {"Rated7Count", QStringLiteral("Ценностей с оценкой 7"), QStringLiteral("0..57"), [](const Q &q) { return double(q.rated7); }},
        {"UnansweredCount", QStringLiteral("Ценностей без ответа"), QStringLiteral("0..57"), [](const Q &q) { return double(q.unanswered); }},
        {"PortraitSameRatingCount", QStringLiteral("Портретов с самой частой оценкой"), QStringLiteral("0..40"),
         [](const Q &q) { return double(q.portraitMostSame); }},
        {"MedianItemMs", QStringLiteral("Медиана времени на пункт, мс; пусто, если времён нет"), QStringLiteral("0.."),
         [](const Q &q) { return q.medianItemMs ? std::optional<double>(double(*q.medianItemMs)) : std::nullopt; }},
        {"Flag_SameRating", QStringLiteral("1 - у %1 и более ценностей одна оценка").arg(Scoring::SameRatingLimit), QStringLiteral("0..1"),
         [](const Q &q) { return double(q.sameRating()); }},
        {"Flag_Rated7", QStringLiteral("1 - у %1 и более ценностей оценка 7").arg(Scoring::SevensLimit), QStringLiteral("0..1"),
         [](const Q &q) { return double(q.manySevens()); }},
        {"Flag_Unanswered", QStringLiteral("1 - %1 и более ценностей без ответа").arg(Scoring::MissingLimit), QStringLiteral("0..1"),
         [](const Q &q) { return double(q.manyMissing()); }},
        {"Flag_PortraitSameRating", QStringLiteral("1 - у %1 и более портретов одна оценка").arg(Scoring::PortraitSameRatingLimit),
         QStringLiteral("0..1"), [](const Q &q) { return double(q.portraitSameRating()); }},
        {"Flag_Fast", QStringLiteral("1 - медиана времени на пункт меньше %1 мс").arg(Scoring::FastMedianMs), QStringLiteral("0..1"),
         [](const Q &q) { return double(q.tooFast()); }},
    };
    for (const auto &c : counts) {
        // Copied out because the column functions live on in the static list, while `counts` is
        // gone when this function returns. Capturing `c` by reference would leave them dangling.
        const auto value = c.value;
        d.append({{QLatin1String(c.name), Kind::Integer, c.meaning, c.range, QString()},
                  [value](const Source &s) { return number(value(s.scores.quality)); }});
    }
}

// Per-type columns of one part, grouped by measure: all means, then all centred scores, ...
void addPart(QVector<Definition> &d, Scoring::Part part)
{
    // Everything that differs between the parts is settled here, so the loops below serve both.
    // The prefix goes into the column names: V gives V_Power, Vc_Power, Vrank_Power, and P gives
    // P_Power and so on.
    const bool v = part == Scoring::Part::Values;
    const QString p = v ? QStringLiteral("V") : QStringLiteral("P");
    const QString word = partWord(part);
    const QString meanRange = v ? QStringLiteral("-1..7") : QStringLiteral("1..6");
    // The widest gap between a type's mean and the mean of its part: 7 - (-1) = 8 for the values,
    // 6 - 1 = 5 for the portraits.
    const QString centredRange = v ? QStringLiteral("-8..8") : QStringLiteral("-5..5");
    const QString meanWhat = v ? QStringLiteral("среднее оценок") : QStringLiteral("средняя важность (7 - оценка)");
    // Captures `part` by value, and the `[=]` functions below copy this lambda in turn, so they
    // stay valid after `addPart` returns.
    auto partOf = [part](const Source &s) -> const Scoring::PartScore & { return s.scores.part(part); };

    // `type` is the index into the scores and keys, while `CircleOrder` only sets the order of the
    // columns. The other type loops must go round the same way for the groups to line up.
    for (int type : Scoring::CircleOrder) {
        const QString name = quoted(Format::TypeNameTrimmed(type));
        d.append({{p + u'_' + QLatin1String(Scoring::TypeId(type)), Kind::Number,
                   QStringLiteral("%1: %2 типа %3").arg(word, meanWhat, name), meanRange, KeyText(part, type)},
                  [=](const Source &s) { return number(partOf(s).types[type].mean); }});
    }
    for (int type : Scoring::CircleOrder) {
        const QString name = quoted(Format::TypeNameTrimmed(type));
        d.append({{p + QStringLiteral("c_") + QLatin1String(Scoring::TypeId(type)), Kind::Number,
                   QStringLiteral("%1: центрированный балл типа %2 (среднее минус MRAT_%3)").arg(word, name, p), centredRange,
                   KeyText(part, type)},
                  [=](const Source &s) { return number(partOf(s).types[type].centred); }});
    }
    // Ranks have their own kind because ties can end in a half: two types sharing first place both
    // get 1.5.
    for (int type : Scoring::CircleOrder) {
        const QString name = quoted(Format::TypeNameTrimmed(type));
        d.append({{p + QStringLiteral("rank_") + QLatin1String(Scoring::TypeId(type)), Kind::Rank,
                   QStringLiteral("%1: ранг типа %2 (1 - самый важный; равные делят средний ранг)").arg(word, name),
                   QStringLiteral("1..10"), KeyText(part, type)},
                  [=](const Source &s) { return number(partOf(s).types[type].rank); }});
    }
    // The upper bound is the number of items in the type's key, so it varies: 0..8 for
    // Universalism among the values, 0..3 for Power among the portraits. A type with no answers
    // shows its full count here and has empty mean, centred and rank cells.
    for (int type : Scoring::CircleOrder) {
        const QString name = quoted(Format::TypeNameTrimmed(type));
        d.append({{p + QStringLiteral("missing_") + QLatin1String(Scoring::TypeId(type)), Kind::Integer,
                   QStringLiteral("%1: пунктов типа %2 без ответа").arg(word, name),
                   QStringLiteral("0..%1").arg(Scoring::Key(part, type).size()), KeyText(part, type)},
                  [=](const Source &s) { return integer(partOf(s).types[type].missing); }});
    }
    // This mean is taken over the items of the member types pooled together, so a type with more
    // answered items weighs more; it is not the average of the type means above.
    for (int h = 0; h < Scoring::HigherOrderCount; ++h) {
        const QString name = quoted(Format::HigherOrderName(h));
        d.append({{p + QStringLiteral("H_") + QLatin1String(Scoring::HigherOrderId(h)), Kind::Number,
                   QStringLiteral("%1: %2 пунктов ценности высшего порядка %3").arg(word, meanWhat, name), meanRange,
                   higherKey(part, h)},
                  [=](const Source &s) { return number(partOf(s).higher[h].mean); }});
    }
    for (int h = 0; h < Scoring::HigherOrderCount; ++h) {
        const QString name = quoted(Format::HigherOrderName(h));
        d.append({{p + QStringLiteral("Hc_") + QLatin1String(Scoring::HigherOrderId(h)), Kind::Number,
                   QStringLiteral("%1: центрированный балл ценности высшего порядка %2 (среднее минус MRAT_%3)").arg(word, name, p),
                   centredRange, higherKey(part, h)},
                  [=](const Source &s) { return number(partOf(s).higher[h].centred); }});
    }
    // The part mean cancels out in the difference, (a - MRAT) - (b - MRAT) = a - b, so the range
    // is no wider than that of one centred score. The cell is empty when either pole has no
    // answers. The key is a formula over column names, so it must follow the Hc_ names made in the
    // loop above.
    for (int b = 0; b < Scoring::BipolarCount; ++b) {
        const Scoring::Bipolar &bi = Scoring::Bipolars.at(b);
        d.append({{p + QStringLiteral("B_") + QLatin1String(bi.id), Kind::Number,
                   QStringLiteral("%1: биполярное измерение %2: центрированный балл первой ценности минус второй")
                           .arg(word, quoted(Format::BipolarName(b))),
                   v ? QStringLiteral("-8..8") : QStringLiteral("-5..5"),
                   QStringLiteral("%1Hc_%2 - %1Hc_%3").arg(p, QLatin1String(Scoring::HigherOrderId(bi.plus)),
                                                         QLatin1String(Scoring::HigherOrderId(bi.minus)))},
                  [=](const Source &s) { return number(partOf(s).bipolar[b]); }});
    }
}

// Built on first use and kept for the life of the program, so references to it stay valid and rows
// need no rebuilding. Position in this list is the column number throughout, so moving an entry
// changes the layout of the files written.
const QVector<Definition> &definitions()
{
    static const QVector<Definition> d = [] {
        QVector<Definition> out;
        addIdentity(out);
        addQuality(out);
        addPart(out, Scoring::Part::Values);
        addPart(out, Scoring::Part::Portraits);
        out.append({{QStringLiteral("Report"), Kind::Text, QStringLiteral("Имя PDF-отчёта теста; пусто, если не записан"), QString(), QString()},
                    [](const Source &s) { return text(s.reportFile); }});
        out.append({{QStringLiteral("TestId"), Kind::Text, QStringLiteral("Номер теста (UUID); пусто в файлах без этого столбца"), QString(), QString()},
                    [](const Source &s) { return text(s.test.testId); }});
        out.append({{QStringLiteral("Station"), Kind::Text, QStringLiteral("Рабочее место, где шёл тест; пусто в файлах без этого столбца"), QString(), QString()},
                    [](const Source &s) { return text(s.test.station); }});
        return out;
    }();
    return d;
}

} // namespace

// The descriptions alone, copied once from `definitions` in the same order, so index i here and
// cell i of `Cells` belong together.
const QVector<Column> &Columns()
{
    static const QVector<Column> columns = [] {
        QVector<Column> out;
        for (const Definition &d : definitions())
            out.append(d.column);
        return out;
    }();
    return columns;
}

QStringList Header()
{
    QStringList h;
    for (const Column &c : Columns())
        h << c.name;
    return h;
}

// Returns the cells still typed, before any formatting, with one for each column even when it is
// empty.
QVector<Cell> Cells(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile)
{
    const Source source{test, scores, reportFile};
    QVector<Cell> out;
    out.reserve(definitions().size());
    for (const Definition &d : definitions())
        out.append(d.cell(source));
    return out;
}

// Formats by the column's kind, not by what the cell holds: text is read only for Text, the number
// only for the others. `AppendCsvRow` has the same switch writing into a buffer, so a new kind or
// a changed format must go into both or the two forms of a row will differ.
QString CsvText(const Column &column, const Cell &cell)
{
    switch (column.kind) {
    case Kind::Text:
        return Csv::FormulaSafe(cell.text);
    case Kind::Integer:
        // The cast drops any fraction, so a column of kind Integer must supply whole numbers.
        return cell.number ? QString::number(qint64(*cell.number)) : QString();
    case Kind::Number:
        return Format::Number(cell.number, Format::FileDecimals);
    case Kind::Rank:
        return Format::Rank(cell.number);
    }
    return {};
}

// Walks the columns and cells by one index, which holds because both come from `definitions`. The
// fields are not yet quoted or joined.
QStringList Row(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile)
{
    const QVector<Cell> cells = Cells(test, scores, reportFile);
    const QVector<Column> &columns = Columns();
    QStringList r;
    for (int i = 0; i < columns.size(); ++i)
        r << CsvText(columns[i], cells[i]);
    return r;
}

// Handy for a single line; the reserve of 1024 bytes is only a starting size, and the buffer grows
// if the row is longer.
QByteArray CsvRow(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile)
{
    QByteArray line;
    line.reserve(1024);
    AppendCsvRow(line, test, scores, reportFile);
    return line;
}

// Appends and never clears, so the caller owns the buffer and can gather many rows in it. It goes
// straight from the definitions to the bytes, without the vector of cells that `Row` builds.
void AppendCsvRow(QByteArray &line, const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile)
{
    const Source source{test, scores, reportFile};
    const QVector<Definition> &defs = definitions();
    for (qsizetype i = 0; i < defs.size(); ++i) {
        // The separator goes before each cell but the first, whether or not the cell has content,
        // so an empty cell still holds its place and the number of fields stays the same.
        if (i > 0)
            line += Csv::Separator;
        const Cell cell = defs[i].cell(source);
        switch (defs[i].column.kind) {
        case Kind::Text:
            // Made formula-safe first and only then appended as CSV text, so that whatever the
            // first step changes is still written as a proper field.
            Csv::AppendText(line, Csv::FormulaSafe(cell.text));
            break;
        case Kind::Integer:
            // Nothing is appended for a missing number, which leaves the field empty as in
            // `CsvText`.
            if (cell.number)
                Format::AppendInteger(line, qint64(*cell.number));
            break;
        case Kind::Number:
            Format::AppendNumber(line, cell.number, Format::FileDecimals);
            break;
        case Kind::Rank:
            Format::AppendRank(line, cell.number);
            break;
        }
    }
    // Ends the line itself, so rows can follow one another in the buffer with nothing added
    // between them.
    line += "\r\n";
}

// For a type out of range `Scoring::Key` gives an empty span, and the result is an empty string.
QString KeyText(Scoring::Part part, int type)
{
    QStringList items;
    for (int item : Scoring::Key(part, type))
        items << itemName(part, item);
    return items.join(QStringLiteral(", "));
}

} // namespace ScoresFile
