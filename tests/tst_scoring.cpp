/*
 * Checks how a person's questionnaire answers are scored, how a group is summarised, how results
 * files are read and how the figures are written out. Rating strings or CSV rows built from the
 * fixture go through the scoring or the reader, and the outcome is compared with figures worked
 * out by hand, so a wrong result shows up against plain arithmetic rather than against the code
 * itself. The larger cases are tables: one slot fills the rows and its partner runs once for each.
 * Tests share no state, since each builds its own answers and rows. The last two tests instead
 * compare two ways of producing the same text, byte for byte.
 */
#include <QtTest>
#include <cmath>
#include <limits>
#include <random>
#include <QSet>
#include <QTemporaryDir>
#include "store/ResultsFile.h"
#include "report/Format.h"
#include "report/GroupTable.h"
#include "report/ResultsReader.h"
#include "report/Scoring.h"
#include "report/ScoresFile.h"
#include "store/Csv.h"
#include "tests/report_fixture.h"

using Scoring::Part;

namespace {

// NaN marks a figure that must be absent, because 0 is a real rating and a real mean. It equals
// nothing, not even itself, so expected values have to be tested with isnan, as compareOptional
// does.
constexpr double None = std::numeric_limits<double>::quiet_NaN();

// Ratings are written one character an item: "n" is -1, "." is unanswered. A string that stops
// short leaves the remaining items unanswered, so an empty one stands for a part never begun. Item
// times stay unset; a test that needs them adds them afterwards.
Scoring::Answers answersOf(const QString &values, const QString &portraits)
{
    Scoring::Answers a;
    const QStringList v = Fixture::ratingFields(values, SurveyTexts::ValueCount);
    const QStringList p = Fixture::ratingFields(portraits, SurveyTexts::PortraitCount);
    // Index i holds item i + 1. An empty field is skipped instead of converted, as toInt() would
    // turn it into 0, which is a valid value rating.
    for (int i = 0; i < SurveyTexts::ValueCount; ++i)
        if (!v[i].isEmpty())
            a.values[i] = v[i].toInt();
    for (int i = 0; i < SurveyTexts::PortraitCount; ++i)
        if (!p[i].isEmpty())
            a.portraits[i] = p[i].toInt();
    return a;
}

// The round brackets matter: they make TypeCount copies of x, where braces would make a list of
// two numbers.
QList<double> repeat(double x) { return QList<double>(Scoring::TypeCount, x); }

// Expected minus a constant, for centred scores; None stays None.
QList<double> minus(QList<double> xs, double c)
{
    // The list came in by value, so the caller's means stay as they are and can still be compared
    // uncentred.
    for (double &x : xs)
        x -= c;
    return xs;
}

// A failed check here returns from this helper alone: the test is marked as failed, but its caller
// goes on to the next figure. The type index serves only to label the message, so callers with a
// figure that belongs to no type pass 0 or their loop index.
void compareOptional(const std::optional<double> &got, double expected, const char *what, int type)
{
    const QByteArray where = QByteArray(what) + " of " + Scoring::TypeId(type);
    // This has to come before the comparison below, since any difference with NaN is NaN and would
    // fail the tolerance even when the figure is rightly empty.
    if (std::isnan(expected)) {
        QVERIFY2(!got, where + " should be empty");
        return;
    }
    QVERIFY2(got, where + " missing");
    // The figures are quotients such as 159/57, which have no exact binary form, hence a tolerance
    // instead of equality.
    QVERIFY2(std::abs(*got - expected) < 1e-9,
             where + ": " + QByteArray::number(*got, 'g', 12) + " != " + QByteArray::number(expected, 'g', 12));
}

// A false return from Parse means the whole data was refused; it is only logged here, and the
// caller's own counts then fail. Trouble with a single row is not an error at this level but an
// entry in c.problems.
ResultsReader::Contents parse(const QByteArray &data)
{
    ResultsReader::Contents c;
    ResultsReader::Message error;
    if (!ResultsReader::Parse(data, c, &error))
        qWarning() << error.en;
    return c;
}

// Both parts are answered in full, so a test that spoils one field knows that any problem reported
// comes from that field.
QStringList goodRow() { return Fixture::Row{.values = Fixture::ByTypeValues, .portraits = Fixture::ByTypePortraits}.fields(); }

} // namespace

// QtTest pairs a slot ending in _data with the slot of the same name without the suffix and runs
// the latter once per row. A misspelt suffix would leave the test without its rows, and the QFETCH
// names must match the column names exactly.
class TstScoring : public QObject {
    Q_OBJECT
private slots:
    void keysCoverEveryItemOnce_data();
    void keysCoverEveryItemOnce();
    void handScored_data();
    void handScored();
    void screening_data();
    void screening();
    void portraitAndSpeedScreening_data();
    void portraitAndSpeedScreening();
    void higherOrderHandScored_data();
    void higherOrderHandScored();
    void cronbachAlpha_data();
    void cronbachAlpha();
    void groupSummary();
    void readsTheResultsFile();
    void readsWhatTheProgramWrites();
    void badRowsNamedAndLeftOut_data();
    void badRowsNamedAndLeftOut();
    void badTimesKeepTheRow();
    void badItemTimeKeepsTheRow();
    void linesCountQuotedLineBreaks();
    void brokenQuotingKeepsTheRowsBefore();
    void notAResultsFile_data();
    void notAResultsFile();
    void reportFileNames_data();
    void reportFileNames();
    void numbers_data();
    void numbers();
    void figuresAppendedAsFormatted();
    void scoresRowAsTheTableWrites();
};

// The unused list names the value items that belong to no type: 57 items less these 11 leaves 46,
// the sum of the key sizes used in handScored_data. All 40 portraits are in use.
void TstScoring::keysCoverEveryItemOnce_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<QList<int>>("unused");
    QTest::newRow("values") << int(Part::Values) << QList<int>{2, 6, 7, 10, 14, 19, 21, 23, 28, 42, 48};
    QTest::newRow("portraits") << int(Part::Portraits) << QList<int>{};
}

// Counts how often each item number turns up in the keys of all types, then expects 1 for a keyed
// item and 0 for an unused one. An item entered under two types would count 2 and weigh on both
// scores.
void TstScoring::keysCoverEveryItemOnce()
{
    QFETCH(int, part);
    QFETCH(QList<int>, unused);
    const Part p = Part(part);
    QMap<int, int> uses;
    for (int type = 0; type < Scoring::TypeCount; ++type) {
        // With no items a type could never get a mean; the check also guarantees that the map is
        // not empty when firstKey is read below.
        QVERIFY(!Scoring::Key(p, type).empty());
        for (int item : Scoring::Key(p, type))
            ++uses[item];
    }
    // Item numbers in the keys start at 1, unlike the answer arrays. value() gives 0 for an absent
    // item without inserting it, so the map still holds only what the keys contain.
    for (int item = 1; item <= Scoring::ItemCount(p); ++item)
        QCOMPARE(uses.value(item), unused.contains(item) ? 0 : 1);
    // The loop above looks only at valid numbers and would pass over a key holding 0 or 58; the
    // map is sorted, so its two ends reveal such an entry.
    QCOMPARE(uses.firstKey() >= 1 && uses.lastKey() <= Scoring::ItemCount(p), true);
}

void TstScoring::handScored_data()
{
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("portraits");
    // MRAT is the mean of all answered items of the part, including those in no key: in "by type"
    // the keyed values add up to 126 and the eleven others bring the sum to 159, over 57.
    QTest::addColumn<double>("valueMrat");
    QTest::addColumn<QList<double>>("valueMeans");
    // Rank 1 goes to the highest mean, and equal means share the average of their places. In "by
    // type" two types have a mean of 2 and would take places 6 and 7, so both get 6.5.
    QTest::addColumn<QList<double>>("valueRanks");
    // Counts the unanswered items among each type's own key; unanswered items outside the keys do
    // not appear here.
    QTest::addColumn<QList<int>>("valueMissing");
    // On the same turned scale as the portrait means: forty ratings of 2 give 5.0, not 2.0.
    QTest::addColumn<double>("portraitMrat");
    QTest::addColumn<QList<double>>("portraitMeans"); // importance, 7 - rating
    QTest::addColumn<QList<double>>("portraitRanks");
    QTest::addColumn<QList<int>>("portraitMissing");

    const QList<int> noneMissing(Scoring::TypeCount, 0);
    // Number of keyed items per type, in the order of the type indices. With nothing answered
    // these are also the expected missing counts, which is how the early and empty cases use them.
    const QList<int> valueKeySizes = {4, 5, 5, 8, 5, 3, 3, 4, 4, 5};
    const QList<int> portraitKeySizes = {4, 4, 4, 6, 4, 3, 3, 4, 3, 5};

    // All alike: every type at the person's mean, all tied in the middle rank.
    QTest::newRow("all alike")
        << QString(57, u'3') << QString(40, u'2')
        << 3.0 << repeat(3.0) << repeat(5.5) << noneMissing
        << 5.0 << repeat(5.0) << repeat(5.5) << noneMissing;

    // Types rated apart: sums 159 over 57 values and 154 over 40 portraits.
    QTest::newRow("by type")
        << Fixture::ByTypeValues << Fixture::ByTypePortraits
        << 159.0 / 57 << QList<double>{0, 1, 2, 3, 4, 5, 6, 7, -1, 2}
        << QList<double>{9, 8, 6.5, 5, 4, 3, 2, 1, 10, 6.5} << noneMissing
        << 154.0 / 40 << QList<double>{6, 5, 4, 3, 2, 1, 6, 5, 4, 3}
        << QList<double>{1.5, 3.5, 5.5, 7.5, 9, 10, 1.5, 3.5, 5.5, 7.5} << noneMissing;

    // Stopped early: values 11 = 4 and 47 = 6 (Conformity), 18 = 1 (Tradition), nothing else.
    QString early(57, u'.');
    // String positions are one less than item numbers, so position 10 is value 11.
    early[10] = u'4';
    early[46] = u'6';
    early[17] = u'1';
    QList<int> earlyMissing = valueKeySizes;
    // Conformity has four items and two answers, Tradition five items and one answer, which leaves
    // 2 and 4.
    earlyMissing[Scoring::Conformity] = 2;
    earlyMissing[Scoring::Tradition] = 4;
    // A type with no answer has no mean at all. Its gaps must not be counted as zeros, which would
    // pull it into the ranking.
    QList<double> earlyMeans = repeat(None);
    earlyMeans[Scoring::Conformity] = 5;
    earlyMeans[Scoring::Tradition] = 1;
    QList<double> earlyRanks = repeat(None);
    // Ranking covers only the types that have a mean, so Conformity at 5 comes first and Tradition
    // at 1 second, with no places kept for the other eight.
    earlyRanks[Scoring::Conformity] = 1;
    earlyRanks[Scoring::Tradition] = 2;
    QTest::newRow("stopped early")
        << early << QString()
        << 11.0 / 3 << earlyMeans << earlyRanks << earlyMissing
        << None << repeat(None) << repeat(None) << portraitKeySizes;

    // Gaps inside types: Universalism's 1 and 17 and portrait Power's 2 unanswered; the rest
    // as "by type". Value sum 159 - 6 over 55; portrait sum 154 - 4 over 39.
    QString gappyValues = QString(Fixture::ByTypeValues).remove(u' ');
    // The blanks were taken out first so that position and item number correspond; with them left
    // in, these positions would hit other items.
    gappyValues[0] = u'.';
    gappyValues[16] = u'.';
    QString gappyPortraits = QString(Fixture::ByTypePortraits).remove(u' ');
    // A rating of 3 here counts as 4 once turned, which is why 4 leaves the portrait sum. The
    // other Power portraits are rated alike, so the type's mean stays at 4 and only the MRAT
    // moves.
    gappyPortraits[1] = u'.';
    QList<int> gappyValueMissing = noneMissing;
    gappyValueMissing[Scoring::Universalism] = 2;
    QList<int> gappyPortraitMissing = noneMissing;
    gappyPortraitMissing[Scoring::Power] = 1;
    QTest::newRow("gaps inside types")
        << gappyValues << gappyPortraits
        << 153.0 / 55 << QList<double>{0, 1, 2, 3, 4, 5, 6, 7, -1, 2}
        << QList<double>{9, 8, 6.5, 5, 4, 3, 2, 1, 10, 6.5} << gappyValueMissing
        << 150.0 / 39 << QList<double>{6, 5, 4, 3, 2, 1, 6, 5, 4, 3}
        << QList<double>{1.5, 3.5, 5.5, 7.5, 9, 10, 1.5, 3.5, 5.5, 7.5} << gappyPortraitMissing;
}

// Scores both parts in one go and runs the same comparisons over each, so the value and portrait
// halves are held to the same rules.
void TstScoring::handScored()
{
    QFETCH(QString, values);
    QFETCH(QString, portraits);
    const Scoring::Scores s = Scoring::Score(answersOf(values, portraits));

    QFETCH(double, valueMrat);
    QFETCH(QList<double>, valueMeans);
    QFETCH(QList<double>, valueRanks);
    QFETCH(QList<int>, valueMissing);
    QFETCH(double, portraitMrat);
    QFETCH(QList<double>, portraitMeans);
    QFETCH(QList<double>, portraitRanks);
    QFETCH(QList<int>, portraitMissing);

    // The got member is a reference into s, so s has to stay alive for as long as this table is
    // used.
    const struct {
        const Scoring::PartScore &got;
        double mrat;
        QList<double> means, ranks;
        QList<int> missing;
    } checks[] = {
        {s.values, valueMrat, valueMeans, valueRanks, valueMissing},
        {s.portraits, portraitMrat, portraitMeans, portraitRanks, portraitMissing},
    };
    for (const auto &c : checks) {
        compareOptional(c.got.mrat, c.mrat, "MRAT", 0);
        // A type's centred score is its mean less the MRAT of the same part; the two parts are
        // never mixed.
        const QList<double> centred = minus(c.means, c.mrat);
        for (int t = 0; t < Scoring::TypeCount; ++t) {
            compareOptional(c.got.types[t].mean, c.means[t], "mean", t);
            compareOptional(c.got.types[t].centred, std::isnan(c.mrat) ? None : centred[t], "centred", t);
            compareOptional(c.got.types[t].rank, c.ranks[t], "rank", t);
            // Unlike compareOptional, a mismatch here ends the whole slot for this row.
            QCOMPARE(c.got.types[t].missing, c.missing[t]);
        }
    }
}

// The rows sit on both sides of each limit over the value part: 35 equal ratings raise the first
// flag and 34 do not, likewise 21 and 20 sevens, 15 and 14 unanswered.
void TstScoring::screening_data()
{
    QTest::addColumn<int>("alike");     // values rated 5
    QTest::addColumn<int>("sevens");
    QTest::addColumn<int>("missing");
    QTest::addColumn<int>("mostAlike");
    QTest::addColumn<bool>("sameFlag");
    QTest::addColumn<bool>("sevensFlag");
    QTest::addColumn<bool>("missingFlag");
    QTest::addColumn<int>("alikeRating"); // the most frequent rating: the higher one of a tie
    // The rest cycle through -1, 0, 1, 2, 3, 4, 6: never more than 9 alike.
    QTest::newRow("varied") << 0 << 0 << 0 << 9 << false << false << false << -1;
    // The 23 other items come from a filler without any 5, so exactly 34 are alike.
    QTest::newRow("34 alike") << 34 << 0 << 0 << 34 << false << false << false << 5;
    QTest::newRow("35 alike") << 35 << 0 << 0 << 35 << true << false << false << 5;
    QTest::newRow("20 sevens") << 0 << 20 << 0 << 20 << false << false << false << 7;
    QTest::newRow("21 sevens") << 0 << 21 << 0 << 21 << false << true << false << 7;
    // Sevens count towards both rules, so one run of 35 raises two flags.
    QTest::newRow("35 sevens") << 0 << 35 << 0 << 35 << true << true << false << 7;
    // The 43 answered items make six rounds of the seven fillers and one more, so -1 occurs seven
    // times and leads alone.
    QTest::newRow("14 missing") << 0 << 0 << 14 << 7 << false << false << false << -1;
    // Here 42 items make exactly six rounds: all seven ratings occur six times, and the highest of
    // them, 6, is the one reported.
    QTest::newRow("15 missing") << 0 << 0 << 15 << 6 << false << false << true << 6;
    QTest::newRow("all three") << 0 << 35 << 15 << 35 << true << true << true << 7;
    // With no ratings the reported rating is 0, which is also a real one; only the count of 0
    // beside it tells the two apart.
    QTest::newRow("nothing answered") << 0 << 0 << 57 << 0 << false << false << true << 0;
    // 25 fives and 25 sevens tie below the limit of 35, so the tie goes to 7 and only the sevens
    // rule is raised.
    QTest::newRow("5 and 7 as frequent") << 25 << 25 << 0 << 25 << false << true << false << 7;
}

// Builds a value string with exactly the wanted number of fives, sevens and gaps, then checks the
// counts, each flag and the number of flag texts.
void TstScoring::screening()
{
    QFETCH(int, alike);
    QFETCH(int, sevens);
    QFETCH(int, missing);
    QFETCH(int, mostAlike);
    QFETCH(bool, sameFlag);
    QFETCH(bool, sevensFlag);
    QFETCH(bool, missingFlag);
    QFETCH(int, alikeRating);
    // Leaves out 5 and 7, as filler of either kind would add to the counts under test.
    const QString rest = QStringLiteral("n012346");
    QString values = QString(alike, u'5') + QString(sevens, u'7') + QString(missing, u'.');
    // The filler starts with -1 whatever came before, which decides who leads in the rows where it
    // does not come out even.
    for (int i = 0; values.size() < SurveyTexts::ValueCount; ++i)
        values += rest[i % rest.size()];

    // In these 40 portraits no rating occurs more than eight times, and no item has a time, so
    // neither the portrait nor the speed flag can be raised. That is what lets flagged() be
    // checked against the three value flags alone.
    const Scoring::Quality q = Scoring::Score(answersOf(values, QStringLiteral("1234561234").repeated(4))).quality;
    QCOMPARE(q.mostSameRating, mostAlike);
    QCOMPARE(q.rated7, sevens);
    QCOMPARE(q.unanswered, missing);
    QCOMPARE(q.sameRating(), sameFlag);
    QCOMPARE(q.manySevens(), sevensFlag);
    QCOMPARE(q.manyMissing(), missingFlag);
    QCOMPARE(q.sameRatingValue, alikeRating);
    QCOMPARE(q.flagged(), sameFlag || sevensFlag || missingFlag);
    // One text for each raised flag, so a flag added without its text, or a text without its flag,
    // shows here.
    QCOMPARE(Format::QualityFlags(q).size(), int(sameFlag) + int(sevensFlag) + int(missingFlag));
}

// Two limits are tested from both sides: 30 equal ratings among the 40 portraits, and a median
// below 1000 ms per item. Exactly 1000 ms is not too fast.
void TstScoring::portraitAndSpeedScreening_data()
{
    QTest::addColumn<int>("alike");        // portraits rated 2, the rest cycle through 1, 3, 4, 5, 6
    QTest::addColumn<QList<int>>("times"); // ms of the items that have one, the rest unknown
    QTest::addColumn<int>("mostAlike");
    QTest::addColumn<bool>("alikeFlag");
    QTest::addColumn<qint64>("median");    // -1: none
    QTest::addColumn<bool>("fastFlag");
    // One time for each of the 57 values and 40 portraits.
    const QList<int> slow(97, 2500);
    // With none alike, the 40 portraits are eight rounds of five ratings, hence 8 as the highest
    // count.
    QTest::newRow("varied, slow") << 0 << slow << 8 << false << qint64(2500) << false;
    QTest::newRow("29 alike") << 29 << slow << 29 << false << qint64(2500) << false;
    QTest::newRow("30 alike") << 30 << slow << 30 << true << qint64(2500) << false;
    QTest::newRow("all 40 alike") << 40 << slow << 40 << true << qint64(2500) << false;
    QList<int> halfFast = slow;
    for (int i = 0; i < 49; ++i)
        halfFast[i] = 400; // 49 of 97 under a second: the median is 400
    QTest::newRow("median 400 ms") << 0 << halfFast << 8 << false << qint64(400) << true;
    // With one fast time fewer, the 49th of the 97 sorted times, which is the median, becomes
    // 2500.
    QList<int> justSlow = halfFast;
    justSlow[48] = 2500; // 48 fast, 49 slow
    QTest::newRow("median 2500 ms") << 0 << justSlow << 8 << false << qint64(2500) << false;
    QTest::newRow("median 999 ms") << 0 << QList<int>(97, 999) << 8 << false << qint64(999) << true;
    QTest::newRow("median 1000 ms") << 0 << QList<int>(97, 1000) << 8 << false << qint64(1000) << false;
    // Only known times count, and with an even number the median is the mean of the middle two:
    // (800 + 1300) / 2 = 1050. The next row gives 950 and falls below the limit.
    QTest::newRow("even count: 800 and 1300") << 0 << QList<int>{800, 1300} << 8 << false << qint64(1050) << false;
    QTest::newRow("even count: 800 and 1100") << 0 << QList<int>{800, 1100} << 8 << false << qint64(950) << true;
    // No known time means no median, and that must not be taken for a fast one; -1 only stands for
    // the empty result in this table.
    QTest::newRow("no times") << 0 << QList<int>{} << 8 << false << qint64(-1) << false;
    QTest::newRow("both") << 35 << QList<int>(97, 300) << 35 << true << qint64(300) << true;
}

// Varies the portraits and the item times while the value part stays unremarkable, so any flag
// comes from the two rules under test.
void TstScoring::portraitAndSpeedScreening()
{
    QFETCH(int, alike);
    QFETCH(QList<int>, times);
    QFETCH(int, mostAlike);
    QFETCH(bool, alikeFlag);
    QFETCH(qint64, median);
    QFETCH(bool, fastFlag);
    // Has no 2, the rating whose count is being set.
    const QString rest = QStringLiteral("13456");
    QString portraits(alike, u'2');
    for (int i = 0; portraits.size() < SurveyTexts::PortraitCount; ++i)
        portraits += rest[i % rest.size()];
    // Among the first 57 of these characters 3 leads with 11 and 7 occurs five times, well under
    // the value limits of 35 and 21.
    Scoring::Answers a = answersOf(QStringLiteral("n012345673").repeated(6), portraits);
    // Times are indexed from 0 across both parts. Items beyond the end of the list keep no time at
    // all, not a time of 0.
    for (int i = 0; i < times.size(); ++i)
        a.times[i] = times[i];

    const Scoring::Quality q = Scoring::Score(a).quality;
    QCOMPARE(q.portraitMostSame, mostAlike);
    QCOMPARE(q.portraitSameRating(), alikeFlag);
    QCOMPARE(q.medianItemMs, median < 0 ? std::optional<qint64>() : std::optional<qint64>(median));
    QCOMPARE(q.tooFast(), fastFlag);
    QCOMPARE(q.flagged(), alikeFlag || fastFlag); // the value part is varied
    // The texts come in a fixed order, the portrait one before the speed one. The "both" row
    // depends on it, as first() and last() are then different entries.
    const QStringList flags = Format::QualityFlags(q);
    QCOMPARE(flags.size(), int(alikeFlag) + int(fastFlag));
    if (alikeFlag)
        QVERIFY2(flags.first().contains(QStringLiteral("портретов (порог 30)")), qPrintable(flags.first()));
    if (fastFlag)
        QVERIFY2(flags.last().contains(QStringLiteral("медиана времени на пункт")), qPrintable(flags.last()));
}

// A higher-order mean pools the items of its types and is not the mean of their means. For
// Openness the values give 53/11, about 4.82, where averaging 4, 5 and 6 would give 5.
void TstScoring::higherOrderHandScored_data()
{
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("portraits");
    QTest::addColumn<QList<double>>("valueMeans");    // OpennessToChange, SelfEnhancement, Conservation, SelfTranscendence
    QTest::addColumn<QList<double>>("valueCentred");
    // The MRAT cancels out in these differences, so they come out the same from raw or from
    // centred means.
    QTest::addColumn<QList<double>>("valueBipolar");  // Openness - Conservation, Enhancement - Transcendence
    QTest::addColumn<QList<double>>("portraitMeans");
    QTest::addColumn<QList<double>>("portraitCentred");
    QTest::addColumn<QList<double>>("portraitBipolar");

    // By type (see the fixture). Values, MRAT 159/57:
    //   Openness: Self-Direction 5 x 4, Stimulation 3 x 5, Hedonism 3 x 6 -> 53/11
    //   Self-Enhancement: Achievement 4 x 7, Power 4 x -1 -> 24/8 = 3
    //   Conservation: Security 5 x 2, Conformity 4 x 0, Tradition 5 x 1 -> 15/14
    //   Self-Transcendence: Benevolence 5 x 2, Universalism 8 x 3 -> 34/13
    // Portraits (importance 7 - rating), MRAT 154/40:
    //   Openness: Self-Direction 4 x 2, Stimulation 3 x 1, Hedonism 3 x 6 -> 29/10
    //   Self-Enhancement: Achievement 4 x 5, Power 3 x 4 -> 32/7
    //   Conservation: Security 5 x 3, Conformity 4 x 6, Tradition 4 x 5 -> 59/13
    //   Self-Transcendence: Benevolence 4 x 4, Universalism 6 x 3 -> 34/10
    const double vm = 159.0 / 57;
    // Divides by all 57 items, though the four higher-order values together cover only the 46
    // keyed ones.
    const double pm = 154.0 / 40;
    const QList<double> vMeans = {53.0 / 11, 3.0, 15.0 / 14, 34.0 / 13};
    const QList<double> pMeans = {29.0 / 10, 32.0 / 7, 59.0 / 13, 34.0 / 10};
    QTest::newRow("by type")
        << Fixture::ByTypeValues << Fixture::ByTypePortraits
        << vMeans << minus(vMeans, vm) << QList<double>{53.0 / 11 - 15.0 / 14, 3.0 - 34.0 / 13}
        << pMeans << minus(pMeans, pm) << QList<double>{29.0 / 10 - 59.0 / 13, 32.0 / 7 - 34.0 / 10};

    // Stopped early: values 11 = 4 and 47 = 6 (Conformity), 18 = 1 (Tradition); MRAT 11/3.
    // Only Conservation has answers: 11/3, centred 0; no bipolar dimension can be formed.
    QString early(57, u'.');
    early[10] = u'4';
    early[46] = u'6';
    early[17] = u'1';
    // A bipolar dimension needs both of its ends. Conservation has a score here but Openness has
    // none, so the difference stays empty rather than being taken from 0. The lists are cut to
    // four entries, one for each higher-order value.
    QTest::newRow("stopped early")
        << early << QString()
        << QList<double>{None, None, 11.0 / 3, None} << QList<double>{None, None, 0.0, None} << QList<double>{None, None}
        << repeat(None).mid(0, 4) << repeat(None).mid(0, 4) << QList<double>{None, None};
}

// Compares both parts with the figures worked out above, then checks that the grouping itself
// divides up the types without gaps or overlaps.
void TstScoring::higherOrderHandScored()
{
    QFETCH(QString, values);
    QFETCH(QString, portraits);
    QFETCH(QList<double>, valueMeans);
    QFETCH(QList<double>, valueCentred);
    QFETCH(QList<double>, valueBipolar);
    QFETCH(QList<double>, portraitMeans);
    QFETCH(QList<double>, portraitCentred);
    QFETCH(QList<double>, portraitBipolar);
    const Scoring::Scores s = Scoring::Score(answersOf(values, portraits));
    for (int h = 0; h < Scoring::HigherOrderCount; ++h) {
        compareOptional(s.values.higher[h].mean, valueMeans[h], "higher-order value mean", h);
        compareOptional(s.values.higher[h].centred, valueCentred[h], "higher-order value centred", h);
        compareOptional(s.portraits.higher[h].mean, portraitMeans[h], "higher-order portrait mean", h);
        compareOptional(s.portraits.higher[h].centred, portraitCentred[h], "higher-order portrait centred", h);
        // Ranks are for the ten types only; a higher-order value must leave its rank empty even
        // when it has a mean.
        QVERIFY(!s.values.higher[h].rank);
    }
    for (int b = 0; b < Scoring::BipolarCount; ++b) {
        compareOptional(s.values.bipolar[b], valueBipolar[b], "bipolar value", b);
        compareOptional(s.portraits.bipolar[b], portraitBipolar[b], "bipolar portrait", b);
    }
    // Every type in exactly one higher-order value.
    QMap<int, int> uses;
    for (int h = 0; h < Scoring::HigherOrderCount; ++h)
        for (int type : Scoring::HigherOrderTypes(h))
            ++uses[type];
    // Size and counts are both needed: the size shows that no type was left out, the counts that
    // none was entered twice and so weighed on two higher-order values.
    QCOMPARE(uses.size(), Scoring::TypeCount);
    for (int n : uses)
        QCOMPARE(n, 1);
}

// Each inner list is one person and each position in it one item. Variances divide by n - 1, and
// alpha is k / (k - 1) times one less the ratio of the summed item variances to the variance of
// the totals, for k items.
void TstScoring::cronbachAlpha_data()
{
    QTest::addColumn<QVector<QVector<double>>>("cases");
    QTest::addColumn<double>("alpha");
    // Item variances 5/3, 4/3, 5/3 (sum 14/3); totals 5, 7, 11, 13 (variance 40/3):
    // 3/2 * (1 - 14/40) = 0.975.
    QTest::newRow("hand computed") << QVector<QVector<double>>{{1, 2, 2}, {2, 2, 3}, {3, 4, 4}, {4, 4, 5}} << 0.975;
    // Items that move together perfectly: 1.
    QTest::newRow("parallel items") << QVector<QVector<double>>{{0, 0}, {3, 3}, {6, 6}} << 1.0;
    // Items that pull apart: item variances 1 + 1, totals all 4 (no variance): undefined.
    QTest::newRow("totals alike") << QVector<QVector<double>>{{1, 3}, {2, 2}, {3, 1}} << None;
    // A single case has no variance, as n - 1 is 0, so alpha must come back empty instead of as a
    // division by zero.
    QTest::newRow("one case") << QVector<QVector<double>>{{1, 2, 3}} << None;
    QTest::newRow("no case") << QVector<QVector<double>>{} << None;
    // Items that disagree: variances 1 and 1/3, totals 3, 3, 4 (variance 1/3): 2 * (1 - 4) = -6,
    // reported as it is.
    QTest::newRow("negative") << QVector<QVector<double>>{{1, 2}, {2, 1}, {3, 1}} << -6.0;
}

void TstScoring::cronbachAlpha()
{
    QFETCH(QVector<QVector<double>>, cases);
    QFETCH(double, alpha);
    compareOptional(GroupTable::CronbachAlpha(cases), alpha, "alpha", 0);
}

// Three tests with different gaps show who counts where: a mean takes in whoever has a score for
// the type, while alpha takes only those who answered all of its items.
void TstScoring::groupSummary()
{
    // By type (value Conformity all 0, centred -159/57), all alike (3: centred 0) and stopped
    // early (Conformity 4 and 6 of four items: centred 5 - 11/3 = 4/3; no portraits).
    QString early(57, u'.');
    early[10] = u'4';
    early[46] = u'6';
    early[17] = u'1';
    const Scoring::Answers answers[] = {answersOf(Fixture::ByTypeValues, Fixture::ByTypePortraits),
                                        answersOf(QString(57, u'3'), QString(40, u'2')), answersOf(early, QString())};
    QVector<Scoring::Scores> scores;
    QVector<GroupTable::Member> members;
    for (const auto &a : answers)
        scores << Scoring::Score(a);
    // The members hold pointers into answers and scores, so they are made only once scores is
    // complete: a list that grows may move its elements and leave earlier pointers dangling. Both
    // containers must also outlive the summary call.
    for (int i = 0; i < scores.size(); ++i)
        members.append({&answers[i], &scores[i]});
    const GroupTable::Table t = GroupTable::Summarise(members);
    QCOMPARE(t.tests, 3);

    const double x = -159.0 / 57, y = 0.0, z = 4.0 / 3;
    const double mean = (x + y + z) / 3;
    // Divides by 2 for three tests, the sample form of the standard deviation.
    const double sd = std::sqrt(((x - mean) * (x - mean) + (y - mean) * (y - mean) + (z - mean) * (z - mean)) / 2);
    const GroupTable::Stat &c = t.values.types[Scoring::Conformity];
    QCOMPARE(c.n, 3);
    compareOptional(c.mean, mean, "group mean", Scoring::Conformity);
    compareOptional(c.sd, sd, "group SD", Scoring::Conformity);
    QCOMPARE(t.values.types[Scoring::Benevolence].n, 2); // nothing of it answered in the early test

    // Alpha over the two complete tests: items [0,0,0,0] and [3,3,3,3]: item variances 4.5 each,
    // totals 0 and 12 (variance 72): 4/3 * (1 - 18/72) = 1.
    const GroupTable::Alpha &a = t.values.alpha[Scoring::Conformity];
    // The early test answered two of the four Conformity items: enough for a mean, so n was 3
    // above, but not for alpha.
    QCOMPARE(a.n, 2);
    QCOMPARE(a.items, 4);
    compareOptional(a.alpha, 1.0, "alpha", Scoring::Conformity);

    // Portraits: two tests; Openness to change centred 29/10 - 154/40 and 7 - 2 - 5 = 0.
    const GroupTable::Stat &o = t.portraits.higher[Scoring::OpennessToChange];
    QCOMPARE(o.n, 2);
    compareOptional(o.mean, (29.0 / 10 - 154.0 / 40) / 2, "group mean", 0);
    // For two values the sample SD is their distance over the square root of 2, and one of them is
    // 0 here.
    compareOptional(o.sd, std::abs(29.0 / 10 - 154.0 / 40) / std::sqrt(2.0), "group SD", 0);

    // One test: no spread.
    const GroupTable::Table one = GroupTable::Summarise({members.first()});
    QCOMPARE(one.values.types[Scoring::Conformity].n, 1);
    // The single test still counts and has n = 1, but spread and alpha need at least two.
    QVERIFY(!one.values.types[Scoring::Conformity].sd);
    QVERIFY(!one.values.alpha[Scoring::Conformity].alpha);
}

// Reads two rows with opposite traits: one complete with few answers and a code that looks like a
// formula, the other without an end, with a name that needs quoting and with all values rated.
void TstScoring::readsTheResultsFile()
{
    Fixture::Row first{.code = QStringLiteral("=1+2"), .values = QStringLiteral("n7"), .portraits = QStringLiteral("1.6")};
    Fixture::Row second{.code = QStringLiteral("B2"), .name = QStringLiteral("Петров; \"П.\""), .end = QString(),
                        .completed = false, .values = Fixture::ByTypeValues};
    const ResultsReader::Contents c = parse(Fixture::file({first.fields(), second.fields()}));
    QCOMPARE(c.problems.size(), 0);
    QCOMPARE(c.tests.size(), 2);

    const ResultsReader::Test &a = c.tests[0];
    QCOMPARE(a.line, 2);
    QCOMPARE(a.code, QStringLiteral("=1+2")); // as typed, not as made formula-safe
    QVERIFY(a.completed);
    QCOMPARE(a.answers.values[0], std::optional<int>(-1));
    QCOMPARE(a.answers.values[1], std::optional<int>(7));
    // An item left blank has to come back as no rating, distinct from a rating of 0.
    QCOMPARE(a.answers.values[2], std::optional<int>());
    QCOMPARE(a.answers.portraits[0], std::optional<int>(1));
    QCOMPARE(a.answers.portraits[1], std::optional<int>());
    QCOMPARE(a.answers.portraits[2], std::optional<int>(6));
    // 18 minutes and 5.333 seconds, that is 1 085 333 ms. The text below drops the fraction and
    // pads the seconds to "05".
    QCOMPARE(a.durationMs(), std::optional<qint64>(18 * 60 * 1000 + 5333));
    // The fixture gives item n a time of 1000 + n ms, so a shift by one column would show at
    // either end.
    QCOMPARE(a.answers.times[0], std::optional<qint64>(1001)); // T1
    QCOMPARE(a.answers.times[96], std::optional<qint64>(1097)); // T97
    QCOMPARE(Format::Duration(a.durationMs()), QStringLiteral("18 мин 05 с"));

    const ResultsReader::Test &b = c.tests[1];
    QCOMPARE(b.line, 3);
    QCOMPARE(b.name, QStringLiteral("Петров; \"П.\""));
    QVERIFY(!b.completed);
    // Without an end time there is no duration, which differs from a duration of 0.
    QCOMPARE(b.durationMs(), std::optional<qint64>());
    QCOMPARE(Scoring::Score(b.answers).values.answered, 57);
    QCOMPARE(Scoring::Score(b.answers).portraits.answered, 0);
}

// Sends one test through the program's own writer and back through the reader, so a change to
// columns, quoting or rating codes on one side alone fails here.
void TstScoring::readsWhatTheProgramWrites()
{
    // A test as the program records it: button numbers, not ratings.
    Results::TestData t;
    // A leading minus could make a spreadsheet read the code as a formula; whatever the writer
    // does about that, the reader has to give back "-7".
    t.code = QStringLiteral("-7");
    t.name = QStringLiteral("Сидоров С. С.");
    t.start = QDateTime(QDate(2026, 12, 22), QTime(19, 57, 9, 123), Qt::OffsetFromUTC, 3 * 3600);
    t.end = t.start.addMSecs(1085333);
    t.completed = true;
    // stored is indexed by item number, 1 to 57 for the values and 58 to 97 for the portraits. A
    // value button is its rating plus 2, so 1 means -1 and 9 means 7, while a portrait button
    // equals its rating.
    t.stored[1] = 1;  // value -1
    t.stored[2] = 9;  // value 7
    t.stored[3] = 2;  // value 0
    t.stored[4] = -1; // taken with no button pressed
    t.stored[58] = 1; // portrait 1
    t.stored[97] = 6; // portrait 40: 6
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("results.csv"));
    // AppendResult returns something that tests as false when the row was written, hence the
    // negation.
    QVERIFY(!Results::AppendResult(dir.path(), Results::RowFields(t)));

    ResultsReader::Contents c;
    ResultsReader::Message error;
    QVERIFY2(ResultsReader::Read(file, c, &error), qPrintable(error.en));
    QCOMPARE(c.problems.size(), 0);
    QCOMPARE(c.tests.size(), 1);
    const ResultsReader::Test &r = c.tests[0];
    QCOMPARE(r.code, QStringLiteral("-7"));
    QCOMPARE(r.name, t.name);
    QCOMPARE(r.date, QStringLiteral("2026-12-22"));
    QCOMPARE(r.durationMs(), std::optional<qint64>(1085333));
    QVERIFY(r.completed);
    QCOMPARE(r.answers.values[0], std::optional<int>(-1));
    QCOMPARE(r.answers.values[1], std::optional<int>(7));
    QCOMPARE(r.answers.values[2], std::optional<int>(0));
    // An item left without a button and one never reached, as in the next line, both read back as
    // unanswered.
    QCOMPARE(r.answers.values[3], std::optional<int>());
    QCOMPARE(r.answers.values[4], std::optional<int>());
    QCOMPARE(r.answers.portraits[0], std::optional<int>(1));
    QCOMPARE(r.answers.portraits[39], std::optional<int>(6));
    // Portrait 40 is in Universalism's key, and sums are kept on the turned scale, so a 6 adds 1.
    QCOMPARE(Scoring::Score(r.answers).portraits.types[Scoring::Universalism].sum, 1); // 7 - 6
}

// Each row does one kind of damage. Changes in the number of fields blame the row as a whole; a
// bad field is blamed by its column name.
void TstScoring::badRowsNamedAndLeftOut_data()
{
    QTest::addColumn<QString>("field"); // column to change; "+N" or "-N" adds or drops fields
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reported"); // field named in the problem, empty for the row
    QTest::addColumn<QString>("says");
    QTest::newRow("too few fields") << "-5" << "" << "" << "195 fields, 200 expected";
    QTest::newRow("one field") << "-199" << "" << "" << "1 fields, 200 expected";
    QTest::newRow("too many fields") << "+1" << "" << "" << "201 fields";
    QTest::newRow("value above 7") << "V12" << "8" << "V12" << "rating 8 is outside -1..7";
    QTest::newRow("value below -1") << "V1" << "-2" << "V1" << "rating -2 is outside -1..7";
    QTest::newRow("portrait 0") << "P5" << "0" << "P5" << "rating 0 is outside 1..6";
    QTest::newRow("portrait 7") << "P40" << "7" << "P40" << "rating 7 is outside 1..6";
    QTest::newRow("not a number") << "V57" << "abc" << "V57" << "\"abc\" is not a number";
    QTest::newRow("fraction") << "P2" << "3.5" << "P2" << "\"3.5\" is not a number";
    // Blanks are not trimmed: a number with anything around it is refused rather than guessed at.
    QTest::newRow("blank around") << "V3" << " 4" << "V3" << "\" 4\" is not a number";
    // 9 is a valid button number but not a rating, so a file holding raw button numbers is caught
    // instead of being scored two points too high.
    QTest::newRow("stored button not rating") << "V30" << "9" << "V30" << "rating 9 is outside -1..7";
    QTest::newRow("completed 2") << "Completed" << "2" << "Completed" << "\"2\" where 0 or 1 belongs";
    QTest::newRow("completed empty") << "Completed" << "" << "Completed" << "where 0 or 1 belongs";
    QTest::newRow("escape sequence") << "V4" << "\x1b[2J" << "V4" << "is not a number";
}

// Places the damaged row between two good ones, which shows that it is dropped alone and that the
// rows after it keep their own line numbers.
void TstScoring::badRowsNamedAndLeftOut()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, reported);
    QFETCH(QString, says);

    QStringList bad = goodRow();
    // No column name begins with a sign, so the first character alone tells a change of length
    // from a change of content. "-5" cuts the 200 fields to 195.
    if (field.startsWith(u'-'))
        bad = bad.mid(0, bad.size() - field.mid(1).toInt());
    else if (field.startsWith(u'+'))
        bad << QStringList(field.mid(1).toInt(), QStringLiteral("1"));
    else
        bad[ResultsReader::Header().indexOf(field)] = text;

    // Lines 2 and 4 are good, line 3 is not.
    const ResultsReader::Contents c = parse(Fixture::file({goodRow(), bad, goodRow()}));
    QCOMPARE(c.tests.size(), 2);
    QCOMPARE(c.tests[0].line, 2);
    QCOMPARE(c.tests[1].line, 4);
    QCOMPARE(c.rowsLeftOut, 1);
    // One spoilt row gives exactly one problem, even where the damage takes away many fields at
    // once.
    QCOMPARE(c.problems.size(), 1);
    const ResultsReader::Problem &p = c.problems.first();
    QCOMPARE(p.line, 3);
    QCOMPARE(p.field, reported);
    QVERIFY(p.rowLeftOut);
    // The wording is checked in English; for Russian it is enough that a text is there.
    QVERIFY2(p.what.en.contains(says), qPrintable(p.what.en));
    QVERIFY(!p.what.ru.isEmpty());

    const QString message = ResultsReader::Describe(QStringLiteral("/data/results.csv"), p);
    QVERIFY2(message.contains(QStringLiteral("/data/results.csv, line 3")), qPrintable(message));
    if (!reported.isEmpty())
        QVERIFY2(message.contains(QStringLiteral("field ") + reported), qPrintable(message));
    QVERIFY2(!message.contains(QChar(0x1b)), "control characters reach the terminal");
}

// An unreadable start costs only the duration, as the ratings can be scored without it. The
// problem is still reported, with rowLeftOut false, so rowsLeftOut stays at 0.
void TstScoring::badTimesKeepTheRow()
{
    QStringList row = goodRow();
    row[3] = QStringLiteral("yesterday");
    const ResultsReader::Contents c = parse(Fixture::file({row}));
    QCOMPARE(c.tests.size(), 1);
    QCOMPARE(c.rowsLeftOut, 0);
    QCOMPARE(c.problems.size(), 1);
    QCOMPARE(c.problems[0].field, QStringLiteral("Start"));
    QVERIFY(!c.problems[0].rowLeftOut);
    QCOMPARE(c.tests[0].durationMs(), std::optional<qint64>());
}

// A negative time is reported and an empty one is not, since an item without a time is normal.
// Both end up unknown, and T7 beside them keeps its 1007 ms.
void TstScoring::badItemTimeKeepsTheRow()
{
    QStringList row = goodRow();
    row[ResultsReader::Header().indexOf(QStringLiteral("T5"))] = QStringLiteral("-40");
    row[ResultsReader::Header().indexOf(QStringLiteral("T6"))] = QString();
    const ResultsReader::Contents c = parse(Fixture::file({row}));
    QCOMPARE(c.tests.size(), 1);
    QCOMPARE(c.problems.size(), 1);
    QCOMPARE(c.problems[0].field, QStringLiteral("T5"));
    QVERIFY(!c.problems[0].rowLeftOut);
    QCOMPARE(c.tests[0].answers.times[4], std::optional<qint64>());
    QCOMPARE(c.tests[0].answers.times[5], std::optional<qint64>());
    QCOMPARE(c.tests[0].answers.times[6], std::optional<qint64>(1007));
}

void TstScoring::linesCountQuotedLineBreaks()
{
    Fixture::Row twoLines{.name = QStringLiteral("Иванов\r\nИ. И."), .values = Fixture::ByTypeValues};
    QStringList bad = goodRow();
    bad[ResultsReader::Header().indexOf(QStringLiteral("P1"))] = QStringLiteral("9");
    const ResultsReader::Contents c = parse(Fixture::file({twoLines.fields(), bad, goodRow()}));
    QCOMPARE(c.tests.size(), 2);
    QCOMPARE(c.tests[0].line, 2);
    QCOMPARE(c.problems.size(), 1);
    QCOMPARE(c.problems[0].line, 4);
    QCOMPARE(c.tests[1].line, 5);
}

void TstScoring::brokenQuotingKeepsTheRowsBefore()
{
    // The broken row costs that row alone: the reader goes on with the next whole row.
    const ResultsReader::Contents c = parse(Fixture::file({goodRow(), goodRow()}) + "\"A17;x\r\n" + Csv::Row(goodRow()));
    QCOMPARE(c.tests.size(), 3);
    QCOMPARE(c.tests[2].line, 5);
    QCOMPARE(c.rowsLeftOut, 1);
    QCOMPARE(c.problems.size(), 1);
    QCOMPARE(c.problems[0].line, 4);
    QVERIFY(c.problems[0].rowLeftOut);
    QVERIFY2(c.problems[0].what.en.contains(QStringLiteral("quoted field is not closed); row left out")), qPrintable(c.problems[0].what.en));
}

// Data without the expected header is refused whole, whatever follows. That includes headers that
// are nearly right, as reading on with shifted or renamed columns could assign ratings to the
// wrong items.
void TstScoring::notAResultsFile_data()
{
    QStringList shortHeader = ResultsReader::Header();
    shortHeader.removeLast();
    QStringList renamed = ResultsReader::Header();
    // Names are matched exactly, so a lower-case letter is enough for refusal.
    renamed[6] = QStringLiteral("v1");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only a BOM") << Csv::Bom;
    QTest::newRow("text") << QByteArray("Dear colleague,\r\nplease find the scores attached.\r\n");
    QTest::newRow("another CSV") << QByteArray("Code;Name;Score\r\nA17;Ivanov;12\r\n");
    QTest::newRow("header one short") << QByteArray(Csv::Row(shortHeader) + Csv::Row(goodRow()));
    QTest::newRow("header renamed") << QByteArray(Csv::Row(renamed) + Csv::Row(goodRow()));
    QTest::newRow("broken quoting") << QByteArray("\"Code;Name;Date\r\n");
    // The length is given because the data contains zero bytes; without it the array would end at
    // the first of them.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
}

// Refusal must come with a reason in both languages and leave no tests behind that a caller might
// score.
void TstScoring::notAResultsFile()
{
    QFETCH(QByteArray, data);
    ResultsReader::Contents c;
    ResultsReader::Message error;
    QVERIFY(!ResultsReader::Parse(data, c, &error));
    QVERIFY2(error.en.startsWith(QStringLiteral("not a results file")), qPrintable(error.en));
    QVERIFY2(error.ru.startsWith(QStringLiteral("не файл результатов")), qPrintable(error.ru));
    QCOMPARE(c.tests.size(), 0);
}

// A name is made of the cleaned code, the date, the start time and the line. Letters of any script
// and inner hyphens stay, a run of other characters becomes one underscore, and none is left at
// either end.
void TstScoring::reportFileNames_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("expected");
    const QString start = QStringLiteral("2026-12-22T19:57:09.123+03:00");
    // The time is the clock time written in the file, 19:57:09, with no conversion from its +03:00
    // offset.
    QTest::newRow("plain") << "A17" << start << 2 << "A17_2026-12-22_195709_L2.pdf";
    QTest::newRow("cyrillic") << "Иванов-2" << start << 3 << "Иванов-2_2026-12-22_195709_L3.pdf";
    // Slashes and dots collapse into underscores, so a typed code cannot lead the report out of
    // its folder.
    QTest::newRow("climbing out") << "../../etc/passwd" << start << 4 << "etc_passwd_2026-12-22_195709_L4.pdf";
    // When nothing of the code is left, "test" takes its place, so the name never begins with a
    // bare underscore.
    QTest::newRow("only dots") << ".." << start << 5 << "test_2026-12-22_195709_L5.pdf";
    QTest::newRow("empty") << "" << start << 6 << "test_2026-12-22_195709_L6.pdf";
    QTest::newRow("an option") << "-rf *" << start << 7 << "rf_2026-12-22_195709_L7.pdf";
    QTest::newRow("backslash and blanks") << "C:\\a b" << start << 8 << "C_a_b_2026-12-22_195709_L8.pdf";
    QTest::newRow("control characters") << "a\x1b[31m\nb" << start << 9 << "a_31m_b_2026-12-22_195709_L9.pdf";
    // Only the first 32 characters of the code are kept; date, time and line follow uncut, so two
    // tests with the same long code still get different names.
    QTest::newRow("long") << QString(100, u'x') << start << 10 << QString(32, u'x') + "_2026-12-22_195709_L10.pdf";
    QTest::newRow("no start") << "A17" << "" << 11 << "A17_2026-12-22_L11.pdf";
}

void TstScoring::reportFileNames()
{
    QFETCH(QString, code);
    QFETCH(QString, start);
    QFETCH(int, line);
    QFETCH(QString, expected);
    ResultsReader::Test t;
    t.code = code;
    t.date = QStringLiteral("2026-12-22");
    // An empty start gives an invalid date and time, which makes the name leave out the time part
    // altogether.
    t.startTime = QDateTime::fromString(start, Qt::ISODateWithMs);
    t.line = line;
    QCOMPARE(Format::ReportFileName(t), expected);
}

// The decimal mark is a comma. An empty rank column means that the number is no rank and is not
// checked as one.
void TstScoring::numbers_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("signedNumber");
    QTest::addColumn<QString>("rank");
    QTest::newRow("whole") << 3.0 << "3,00" << "+3,00" << "3";
    QTest::newRow("half") << 2.5 << "2,50" << "+2,50" << "2,5";
    QTest::newRow("negative") << -1.156 << "-1,16" << "-1,16" << "";
    // What rounds to zero is written without any sign, so neither "-0,00" nor "+0,00" may appear.
    QTest::newRow("tiny negative") << -0.001 << "0,00" << "0,00" << "";
    QTest::newRow("zero") << 0.0 << "0,00" << "0,00" << "";
}

void TstScoring::numbers()
{
    QFETCH(double, x);
    QFETCH(QString, number);
    QFETCH(QString, signedNumber);
    QFETCH(QString, rank);
    QCOMPARE(Format::Number(x, 2), number);
    QCOMPARE(Format::Signed(x, 2), signedNumber);
    if (!rank.isEmpty())
        QCOMPARE(Format::Rank(x), rank);
}

void TstScoring::figuresAppendedAsFormatted()
{
    // The scores table's figures, written in place, say what Format's texts say: halves of the last
    // decimal (0,03125), their neighbours, sums of ratings over any count, negative zeros.
    QList<double> xs = {0.0, -0.0, 1e-300, -1e-300, 0.00005, -0.00005, 0.03125, -0.03125, 2.5, 7.0, -8.0, 1e16, 1e20,
                        std::numeric_limits<double>::infinity(), std::nan("")};
    // Ratings are whole numbers, so means are fractions of this kind. The neighbours on both sides
    // of each are the closest doubles there are, where rounding is most likely to go the other
    // way.
    for (int k = -2000; k <= 2000; ++k)
        for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 40, 57, 64, 97, 1024})
            xs << double(k) / n << std::nextafter(double(k) / n, 1e9) << std::nextafter(double(k) / n, -1e9);
    // A fixed seed makes the same numbers on every run, so a failure can be repeated.
    std::mt19937_64 random(20261225);
    std::uniform_real_distribution<double> any(-9, 9);
    for (int i = 0; i < 20000; ++i) {
        const double x = std::round(any(random) * 20000) / 20000; // near a half of the fourth decimal
        xs << any(random) << x << std::nextafter(x, 10.0) << std::nextafter(x, -10.0);
    }
    for (const double x : std::as_const(xs)) {
        for (int decimals : {Format::FileDecimals, 1, 2}) {
            QByteArray got;
            Format::AppendNumber(got, x, decimals);
            QCOMPARE(got, Format::Number(x, decimals).toUtf8());
        }
        // Infinities, NaN and huge numbers stay in the list for AppendNumber but are kept from
        // AppendRank, which is not checked outside this range.
        if (std::isfinite(x) && std::fabs(x) < 1e15) { // ranks are 1..10
            QByteArray rank;
            Format::AppendRank(rank, x);
            QCOMPARE(rank, Format::Rank(x).toUtf8());
        }
    }
    // Absent figures append nothing at all, so the field in the table stays empty.
    QByteArray none;
    Format::AppendNumber(none, std::nullopt, 4);
    Format::AppendRank(none, std::nullopt);
    QCOMPARE(none, QByteArray());
    // The smallest qint64 has no positive counterpart, so code that negates first and writes
    // digits afterwards would overflow on it.
    for (const qint64 i : {qint64(0), qint64(-1), qint64(7), qint64(1234567890123), std::numeric_limits<qint64>::min()}) {
        QByteArray got;
        Format::AppendInteger(got, i);
        QCOMPARE(got, QString::number(i).toUtf8());
    }
}

// The row written directly must match the one built field by field and then quoted by Csv::Row, to
// the byte. A change to the columns or to the quoting therefore has to be made in both.
void TstScoring::scoresRowAsTheTableWrites()
{
    // Every kind of test: answered in part, a name to quote or make formula-safe, no times.
    std::mt19937_64 random(7);
    const QStringList names = {QStringLiteral("Иванов И. И."), QStringLiteral("=1+2"), QStringLiteral("Сидоров; мл."),
                               QStringLiteral("\"Аня\"\r\nПетрова"), QString(), QStringLiteral("'quoted")};
    // The conditions on i repeat with different periods, so names, ends, completion, ids, times
    // and file names meet in many combinations; after 60 rounds the pattern recurs with other
    // random answers.
    for (int i = 0; i < 600; ++i) {
        ResultsReader::Test t;
        t.code = QStringLiteral("A%1").arg(i);
        t.name = names[i % names.size()];
        t.date = QStringLiteral("2026-12-22");
        t.start = QStringLiteral("2026-12-22T19:57:09.123+03:00");
        t.end = i % 3 ? QStringLiteral("2026-12-22T20:15:14.456+03:00") : QString();
        t.startTime = QDateTime::fromString(t.start, Qt::ISODateWithMs);
        t.endTime = QDateTime::fromString(t.end, Qt::ISODateWithMs);
        t.completed = i % 4 != 0;
        t.line = i + 2;
        t.testId = i % 2 ? QStringLiteral("0b6f2d1c-3c2e-4a51-9d5e-6f7a8b9c0d1e") : QString();
        t.station = QStringLiteral("-Лаб");
        // From 0 to 97, counted through both parts. With 60, all values and the first three
        // portraits are within reach, as if the person had stopped there.
        const int answered = int(random() % 98);
        // Within the answered stretch about one item in thirteen is left out, so gaps also fall
        // inside types.
        for (int item = 1; item <= SurveyTexts::ValueCount; ++item)
            if (item <= answered && random() % 13)
                t.answers.at(Part::Values, item) = int(random() % 9) - 1;
        for (int item = 1; item <= SurveyTexts::PortraitCount; ++item)
            if (item + SurveyTexts::ValueCount <= answered && random() % 13)
                t.answers.at(Part::Portraits, item) = int(random() % 6) + 1;
        // Every fifth test has no times at all, which leaves its median empty.
        for (int item = 0; item < SurveyTexts::ItemCount && i % 5; ++item)
            if (item < answered)
                t.answers.times[size_t(item)] = qint64(random() % 30000);
        // Scoring has to wait until all answers and times are in, as the scores are not updated
        // later.
        const Scoring::Scores s = Scoring::Score(t.answers);
        const QString pdf = i % 2 ? QStringLiteral("A%1_2026-12-22.pdf").arg(i) : QString();
        QCOMPARE(ScoresFile::CsvRow(t, s, pdf), Csv::Row(ScoresFile::Row(t, s, pdf)));
    }
}

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstScoring)
#include "tst_scoring.moc"
