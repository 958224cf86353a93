/*
 * Builds a group's statistics for each measure: count, mean and SD of centred scores, and
 * Cronbach's alpha for types. An Accumulator keeps only running sums, so tests can be fed one at a
 * time without being stored; table() turns the sums into a Table when asked. Centred scores feed
 * the means and SDs, while raw answers feed the alphas, each with its own counts. Rows() and
 * Text() both walk measures(), so the CSV and the printed table list the same measures in the same
 * order.
 */
#include "report/GroupTable.h"

#include <cmath>
#include <utility>
#include "report/Format.h"

namespace GroupTable {

namespace {

// Variance (n - 1) from running sums.
std::optional<double> varianceOf(int n, double sum, double squares)
{
    // One value has no spread with n - 1 below the line, so there is no variance.
    if (n < 2)
        return std::nullopt;
    // Rounding can push the difference slightly below zero when all values are nearly equal, and a
    // square root is taken of it later. For 1, 2, 3: (14 - 36 / 3) / 2 = 1.
    return std::max(0.0, (squares - sum * sum / n) / (n - 1));
}

using ScoresFile::Cell;
using ScoresFile::Column;
using ScoresFile::Kind;

// A cell holds either text or a number; number(std::nullopt) makes an empty one.
Cell text(const QString &s) { return Cell{s, std::nullopt}; }
Cell number(std::optional<double> x) { return Cell{QString(), x}; }

QString partName(Scoring::Part part)
{
    return part == Scoring::Part::Values ? QStringLiteral("V") : QStringLiteral("P");
}

// One measure of the table: its id, its Russian name, its statistics and (for types) alpha.
struct Measure {
    QString id;
    QString name;
    Stat stat;
    std::optional<Alpha> alpha;
};

QVector<Measure> measures(const PartSummary &p)
{
    QVector<Measure> out;
    // Listed in circle order, but the statistics are indexed by the type's own number, not by its
    // place in the list.
    for (int type : Scoring::CircleOrder)
        out.append({QLatin1String(Scoring::TypeId(type)), Format::TypeNameTrimmed(type), p.types[type], p.alpha[type]});
    // The H_ and B_ prefixes tell these ids from the type ids; they carry no alpha, which is
    // worked out per type only.
    for (int h = 0; h < Scoring::HigherOrderCount; ++h)
        out.append({QStringLiteral("H_") + QLatin1String(Scoring::HigherOrderId(h)), Format::HigherOrderName(h), p.higher[h],
                    std::nullopt});
    for (int b = 0; b < Scoring::BipolarCount; ++b)
        out.append({QStringLiteral("B_") + QLatin1String(Scoring::Bipolars.at(b).id), Format::BipolarName(b), p.bipolar[b],
                    std::nullopt});
    return out;
}

QString statCells(const Stat &s)
{
    const QString none = QStringLiteral("-");
    // The widths 4, 7 and 6 must match the headings in Text().
    return QStringLiteral("%1 %2 %3").arg(s.n, 4).arg(Format::Signed(s.mean, 2, none), 7).arg(Format::Number(s.sd, 2, none), 6);
}

QString alphaCells(const std::optional<Alpha> &a)
{
    if (!a)
        return QString();
    // When shown() gives no figure a "-" stands in for it, and the number of tests is still
    // printed beside it.
    return QStringLiteral("%1 %2").arg(Format::Number(a->shown(), 2, QStringLiteral("-")), 6).arg(a->n, 8);
}

} // namespace

// Alpha is k / (k - 1) * (1 - sum of item variances / variance of the totals). Each inner vector
// is one case and must be at least as long as the first. For (1, 2), (2, 1), (3, 3) the item
// variances add up to 2 and the totals 3, 3, 6 have variance 3, so alpha is 2 * (1 - 2/3), about
// 0.67.
std::optional<double> CronbachAlpha(const QVector<QVector<double>> &cases)
{
    if (cases.size() < 2 || cases.first().size() < 2)
        return std::nullopt;
    const int k = int(cases.first().size());
    double itemVariances = 0;
    for (int i = 0; i < k; ++i) {
        double sum = 0, squares = 0;
        for (const auto &c : cases) {
            sum += c[i];
            squares += c[i] * c[i];
        }
        // Dereferenced without a test: the size check at the top means at least two cases, so
        // there is a variance.
        itemVariances += *varianceOf(int(cases.size()), sum, squares);
    }
    double sum = 0, squares = 0;
    for (const auto &c : cases) {
        double t = 0;
        for (double x : c)
            t += x;
        sum += t;
        squares += t * t;
    }
    const double total = *varianceOf(int(cases.size()), sum, squares);
    // Equal totals in all cases would divide by zero; the small margin also catches what rounding
    // leaves.
    if (total <= 1e-12)
        return std::nullopt;
    return double(k) / (k - 1) * (1.0 - itemVariances / total);
}

void Accumulator::Sums::add(double x)
{
    ++n;
    sum += x;
    squares += x * x;
}

Stat Accumulator::Sums::stat() const
{
    Stat s;
    s.n = n;
    if (n > 0)
        s.mean = sum / n;
    // A single test gives a mean but no SD.
    if (const auto v = varianceOf(n, sum, squares))
        s.sd = std::sqrt(*v);
    return s;
}

void Accumulator::Items::addPart(Part &part, const Scoring::Answers &answers, Scoring::Part which)
{
    for (int t = 0; t < Scoring::TypeCount; ++t) {
        const auto key = Scoring::Key(which, t);
        bool complete = true;
        for (int item : key)
            complete = complete && answers.at(which, item).has_value();
        // A type counts only when all its items are answered. That way the item sums and the sum
        // of totals cover the same n tests, as alpha needs; n can differ from type to type.
        if (!complete)
            continue;
        Sums &is = part[t];
        ++is.n;
        double total = 0;
        // The second condition keeps the index inside the fixed arrays of sums.
        for (std::size_t i = 0; i < key.size() && i < is.sum.size(); ++i) {
            const double x = *answers.at(which, key[i]);
            is.sum[i] += x;
            is.squares[i] += x * x;
            total += x;
        }
        is.total += total;
        is.totalSquares += total * total;
    }
}

void Accumulator::Items::add(const Scoring::Answers &answers)
{
    addPart(m_values, answers, Scoring::Part::Values);
    addPart(m_portraits, answers, Scoring::Part::Portraits);
}

void Accumulator::Items::add(const Items &other)
{
    // The pairs hold pointers, so the copies made by the binding still write into this object.
    // Sums simply add up, so merging parts gives what one pass over all their tests would, apart
    // from rounding.
    for (auto [to, from] : {std::pair{&m_values, &other.m_values}, std::pair{&m_portraits, &other.m_portraits}}) {
        for (int t = 0; t < Scoring::TypeCount; ++t) {
            Sums &a = (*to)[t];
            const Sums &b = (*from)[t];
            a.n += b.n;
            for (std::size_t i = 0; i < a.sum.size(); ++i) {
                a.sum[i] += b.sum[i];
                a.squares[i] += b.squares[i];
            }
            a.total += b.total;
            a.totalSquares += b.totalSquares;
        }
    }
}

void Accumulator::addPart(PartSums &sums, const Scoring::PartScore &score)
{
    for (int t = 0; t < Scoring::TypeCount; ++t)
        if (score.types[t].centred)
            sums.types[t].add(*score.types[t].centred);
    for (int h = 0; h < Scoring::HigherOrderCount; ++h)
        if (score.higher[h].centred)
            sums.higher[h].add(*score.higher[h].centred);
    for (int b = 0; b < Scoring::BipolarCount; ++b)
        if (score.bipolar[b])
            sums.bipolar[b].add(*score.bipolar[b]);
}

PartSummary Accumulator::summary(const PartSums &sums, const Items::Part &items, Scoring::Part part)
{
    PartSummary out;
    for (int t = 0; t < Scoring::TypeCount; ++t) {
        out.types[t] = sums.types[t].stat();
        const Items::Sums &is = items[t];
        const int k = int(Scoring::Key(part, t).size());
        Alpha &a = out.alpha[t];
        // Set before the `continue` below, so that the table can give the count and the number of
        // items even where alpha cannot be worked out.
        a.n = is.n;
        a.items = k;
        const auto total = varianceOf(is.n, is.total, is.totalSquares);
        // The same limits as in CronbachAlpha(): at least two tests, two items and some spread in
        // the totals.
        if (!total || *total <= 1e-12 || k < 2)
            continue;
        double itemVariances = 0;
        // A total variance exists only from two tests up, so the dereference holds. The loop runs
        // over all k items, so the arrays of sums must have room for the longest type.
        for (int i = 0; i < k; ++i)
            itemVariances += *varianceOf(is.n, is.sum[i], is.squares[i]);
        a.alpha = double(k) / (k - 1) * (1.0 - itemVariances / *total);
    }
    for (int h = 0; h < Scoring::HigherOrderCount; ++h)
        out.higher[h] = sums.higher[h].stat();
    for (int b = 0; b < Scoring::BipolarCount; ++b)
        out.bipolar[b] = sums.bipolar[b].stat();
    return out;
}

// Leaves the item sums alone: a table made from these calls only has means and SDs, but an alpha
// count of 0.
void Accumulator::addScores(const Scoring::Scores &scores)
{
    ++m_tests;
    addPart(m_values, scores.values);
    addPart(m_portraits, scores.portraits);
}

void Accumulator::add(const Scoring::Answers &answers, const Scoring::Scores &scores)
{
    addScores(scores);
    m_items.add(answers);
}

Table Accumulator::table() const
{
    Table t;
    t.tests = m_tests;
    t.values = summary(m_values, m_items.m_values, Scoring::Part::Values);
    t.portraits = summary(m_portraits, m_items.m_portraits, Scoring::Part::Portraits);
    return t;
}

Table Summarise(const QVector<Member> &tests)
{
    // Both pointers of a Member are dereferenced and must be set; an empty list gives a table of 0
    // tests.
    Accumulator a;
    for (const Member &m : tests)
        a.add(*m.answers, *m.scores);
    return a.table();
}

const QVector<Column> &Columns()
{
    // Built once, on first use. The order is a contract with Rows(), whose cells are matched to
    // these columns by position.
    static const QVector<Column> columns = {
        {QStringLiteral("Part"), Kind::Text, QStringLiteral("Часть: V - ценности, P - портреты"), QStringLiteral("V, P"), QString()},
        {QStringLiteral("Measure"), Kind::Text,
         QStringLiteral("Тип (как в столбцах Vc_*/Pc_* листа «Баллы»), H_* - ценность высшего порядка, B_* - биполярное измерение"),
         QString(), QString()},
        {QStringLiteral("Name"), Kind::Text, QStringLiteral("Название"), QString(), QString()},
        {QStringLiteral("N"), Kind::Integer, QStringLiteral("Тестов с баллом"), QStringLiteral("0.."), QString()},
        {QStringLiteral("Mean"), Kind::Number, QStringLiteral("Среднее центрированных баллов группы"), QStringLiteral("-8..8"), QString()},
        {QStringLiteral("SD"), Kind::Number, QStringLiteral("Стандартное отклонение центрированных баллов (n - 1)"), QStringLiteral("0.."), QString()},
        {QStringLiteral("Alpha"), Kind::Number,
         QStringLiteral("Альфа Кронбаха пунктов типа (по тестам, где отвечены все пункты типа; не приводится, если их меньше %1); только для типов").arg(AlphaMinTests),
         QStringLiteral("..1"), QString()},
        {QStringLiteral("AlphaN"), Kind::Integer, QStringLiteral("Тестов, по которым считалась альфа"), QStringLiteral("0.."), QString()},
        {QStringLiteral("Items"), Kind::Integer, QStringLiteral("Пунктов в типе"), QStringLiteral("3..8"), QString()},
    };
    return columns;
}

QVector<QVector<Cell>> Rows(const Table &table)
{
    QVector<QVector<Cell>> rows;
    for (const Scoring::Part part : {Scoring::Part::Values, Scoring::Part::Portraits}) {
        for (const Measure &m : measures(table.part(part))) {
            QVector<Cell> r = {text(partName(part)), text(m.id), text(m.name), number(m.stat.n), number(m.stat.mean),
                               number(m.stat.sd)};
            // Measures without alpha still get three empty cells, so that each row has as many
            // cells as there are columns.
            if (m.alpha)
                r << number(m.alpha->shown()) << number(m.alpha->n) << number(m.alpha->items);
            else
                r << number(std::nullopt) << number(std::nullopt) << number(std::nullopt);
            rows << r;
        }
    }
    return rows;
}

QStringList Header()
{
    QStringList h;
    for (const Column &c : Columns())
        h << c.name;
    return h;
}

QVector<QStringList> CsvRows(const Table &table)
{
    QVector<QStringList> out;
    for (const QVector<Cell> &r : Rows(table)) {
        QStringList row;
        for (int i = 0; i < r.size(); ++i)
            row << ScoresFile::CsvText(Columns()[i], r[i]);
        out << row;
    }
    return out;
}

QString Text(const Table &table, const QString &title)
{
    constexpr int NameWidth = 35;
    QString out = QStringLiteral("Группа: %1; тестов: %2\n").arg(title).arg(table.tests);
    // These widths repeat those in statCells() and alphaCells(); change them together or the
    // headings shift off their figures.
    const QString heads = QStringLiteral("%1 %2 %3 %4 %5").arg(QStringLiteral("n"), 4).arg(QStringLiteral("Среднее"), 7)
                                  .arg(QStringLiteral("SD"), 6).arg(QStringLiteral("Альфа"), 6).arg(QStringLiteral("n альфы"), 8);
    for (const Scoring::Part part : {Scoring::Part::Values, Scoring::Part::Portraits}) {
        out += QStringLiteral("%1%2\n").arg(part == Scoring::Part::Values ? QStringLiteral("Ценности: центрированные баллы")
                                                                          : QStringLiteral("Портреты: центрированные баллы"),
                                            -NameWidth)
                       .arg(heads);
        for (const Measure &m : measures(table.part(part))) {
            // A negative width pads on the right, aligning names to the left. It is only a
            // minimum: a name longer than 35 characters is not cut and pushes its figures to the
            // right.
            QString line = QStringLiteral("%1").arg(m.name, -NameWidth) + statCells(m.stat) + u' ' + alphaCells(m.alpha);
            // Rows without alpha end in the separating blank, which is removed here.
            while (line.endsWith(u' '))
                line.chop(1);
            out += line + u'\n';
        }
    }
    return out;
}

} // namespace GroupTable
