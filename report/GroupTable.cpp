#include "report/GroupTable.h"

#include <cmath>
#include "report/Format.h"

namespace GroupTable {

namespace {

Stat statOf(const QVector<double> &xs)
{
    Stat s;
    s.n = int(xs.size());
    if (xs.isEmpty())
        return s;
    double sum = 0;
    for (double x : xs)
        sum += x;
    const double mean = sum / xs.size();
    s.mean = mean;
    if (xs.size() >= 2) {
        double ss = 0;
        for (double x : xs)
            ss += (x - mean) * (x - mean);
        s.sd = std::sqrt(ss / (xs.size() - 1));
    }
    return s;
}

double variance(const QVector<double> &xs)
{
    double sum = 0;
    for (double x : xs)
        sum += x;
    const double mean = sum / xs.size();
    double ss = 0;
    for (double x : xs)
        ss += (x - mean) * (x - mean);
    return ss / (xs.size() - 1);
}

Alpha alphaOf(const QVector<Member> &tests, Scoring::Part part, int type)
{
    const auto key = Scoring::Key(part, type);
    QVector<QVector<double>> cases;
    for (const Member &m : tests) {
        QVector<double> row;
        for (int item : key) {
            const auto &r = m.answers->at(part, item);
            if (!r)
                break;
            row << *r;
        }
        if (row.size() == int(key.size()))
            cases << row;
    }
    return Alpha{int(cases.size()), int(key.size()), CronbachAlpha(cases)};
}

PartSummary summarisePart(const QVector<Member> &tests, Scoring::Part part)
{
    PartSummary out;
    auto collect = [&](auto pick) {
        QVector<double> xs;
        for (const Member &m : tests)
            if (const std::optional<double> x = pick(m.scores->part(part)))
                xs << *x;
        return statOf(xs);
    };
    for (int t = 0; t < Scoring::TypeCount; ++t) {
        out.types[t] = collect([t](const Scoring::PartScore &p) { return p.types[t].centred; });
        out.alpha[t] = alphaOf(tests, part, t);
    }
    for (int h = 0; h < Scoring::HigherOrderCount; ++h)
        out.higher[h] = collect([h](const Scoring::PartScore &p) { return p.higher[h].centred; });
    for (int b = 0; b < Scoring::BipolarCount; ++b)
        out.bipolar[b] = collect([b](const Scoring::PartScore &p) { return p.bipolar[b]; });
    return out;
}

using ScoresFile::Cell;
using ScoresFile::Column;
using ScoresFile::Kind;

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
    for (int type : Scoring::CircleOrder)
        out.append({QLatin1String(Scoring::TypeId(type)), Format::TypeNameTrimmed(type), p.types[type], p.alpha[type]});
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
    return QStringLiteral("%1 %2 %3").arg(s.n, 4).arg(Format::Signed(s.mean, 2, none), 7).arg(Format::Number(s.sd, 2, none), 6);
}

QString alphaCells(const std::optional<Alpha> &a)
{
    if (!a)
        return QString();
    return QStringLiteral("%1 %2").arg(Format::Number(a->alpha, 2, QStringLiteral("-")), 6).arg(a->n, 8);
}

} // namespace

std::optional<double> CronbachAlpha(const QVector<QVector<double>> &cases)
{
    if (cases.size() < 2 || cases.first().size() < 2)
        return std::nullopt;
    const int k = int(cases.first().size());
    double itemVariances = 0;
    for (int i = 0; i < k; ++i) {
        QVector<double> column;
        for (const auto &c : cases)
            column << c[i];
        itemVariances += variance(column);
    }
    QVector<double> totals;
    for (const auto &c : cases) {
        double t = 0;
        for (double x : c)
            t += x;
        totals << t;
    }
    const double total = variance(totals);
    if (total <= 0)
        return std::nullopt;
    return double(k) / (k - 1) * (1.0 - itemVariances / total);
}

Table Summarise(const QVector<Member> &tests)
{
    Table t;
    t.tests = int(tests.size());
    t.values = summarisePart(tests, Scoring::Part::Values);
    t.portraits = summarisePart(tests, Scoring::Part::Portraits);
    return t;
}

const QVector<Column> &Columns()
{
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
         QStringLiteral("Альфа Кронбаха пунктов типа (по тестам, где отвечены все пункты типа); только для типов"),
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
            if (m.alpha)
                r << number(m.alpha->alpha) << number(m.alpha->n) << number(m.alpha->items);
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
    const QString heads = QStringLiteral("%1 %2 %3 %4 %5").arg(QStringLiteral("n"), 4).arg(QStringLiteral("Среднее"), 7)
                                  .arg(QStringLiteral("SD"), 6).arg(QStringLiteral("Альфа"), 6).arg(QStringLiteral("n альфы"), 8);
    for (const Scoring::Part part : {Scoring::Part::Values, Scoring::Part::Portraits}) {
        out += QStringLiteral("%1%2\n").arg(part == Scoring::Part::Values ? QStringLiteral("Ценности: центрированные баллы")
                                                                          : QStringLiteral("Портреты: центрированные баллы"),
                                            -NameWidth)
                       .arg(heads);
        for (const Measure &m : measures(table.part(part))) {
            QString line = QStringLiteral("%1").arg(m.name, -NameWidth) + statCells(m.stat) + u' ' + alphaCells(m.alpha);
            while (line.endsWith(u' '))
                line.chop(1);
            out += line + u'\n';
        }
    }
    return out;
}

} // namespace GroupTable
