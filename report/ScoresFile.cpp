#include "report/ScoresFile.h"

#include "store/Csv.h"
#include "report/Format.h"

namespace ScoresFile {

namespace {

constexpr int Decimals = 3;

// Per-type columns of one part, grouped by measure: all means, then all centred scores, ...
void appendPartHeader(QStringList &h, QChar part)
{
    const QStringList measures = {QString(part), QString(part) + u'c', QString(part) + QStringLiteral("rank"),
                                  QString(part) + QStringLiteral("missing")};
    for (const QString &m : measures)
        for (int t = 0; t < Scoring::TypeCount; ++t)
            h << m + u'_' + QLatin1String(Scoring::TypeId(t));
}

void appendPart(QStringList &r, const Scoring::PartScore &p)
{
    for (const auto &t : p.types)
        r << Format::Number(t.mean, Decimals);
    for (const auto &t : p.types)
        r << Format::Number(t.centred, Decimals);
    for (const auto &t : p.types)
        r << Format::Rank(t.rank);
    for (const auto &t : p.types)
        r << QString::number(t.missing);
}

} // namespace

QStringList Header()
{
    QStringList h = {
        QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("Start"),
        QStringLiteral("End"), QStringLiteral("Completed"), QStringLiteral("Line"), QStringLiteral("DurationSec"),
        QStringLiteral("ValuesAnswered"), QStringLiteral("PortraitsAnswered"),
        QStringLiteral("MRAT_V"), QStringLiteral("MRAT_P"),
        QStringLiteral("SameRatingCount"), QStringLiteral("Rated7Count"), QStringLiteral("UnansweredCount"),
        QStringLiteral("Flag_SameRating"), QStringLiteral("Flag_Rated7"), QStringLiteral("Flag_Unanswered"),
    };
    appendPartHeader(h, u'V');
    appendPartHeader(h, u'P');
    h << QStringLiteral("Report") << QStringLiteral("TestId") << QStringLiteral("Station");
    return h;
}

QStringList Row(const ResultsFile::Test &test, const Scoring::Scores &s, const QString &reportFile)
{
    const auto duration = test.durationMs();
    const auto &q = s.quality;
    QStringList r = {
        Csv::FormulaSafe(test.code), Csv::FormulaSafe(test.name), Csv::FormulaSafe(test.date),
        Csv::FormulaSafe(test.start), Csv::FormulaSafe(test.end),
        test.completed ? QStringLiteral("1") : QStringLiteral("0"), QString::number(test.line),
        duration ? QString::number((*duration + 500) / 1000) : QString(),
        QString::number(s.values.answered), QString::number(s.portraits.answered),
        Format::Number(s.values.mrat, Decimals), Format::Number(s.portraits.mrat, Decimals),
        QString::number(q.mostSameRating), QString::number(q.rated7), QString::number(q.unanswered),
        QString::number(int(q.sameRating())), QString::number(int(q.manySevens())),
        QString::number(int(q.manyMissing())),
    };
    appendPart(r, s.values);
    appendPart(r, s.portraits);
    r << Csv::FormulaSafe(reportFile) << test.testId << Csv::FormulaSafe(test.station);
    return r;
}

} // namespace ScoresFile
