#pragma once
// The group summary of several tests (a class, a lab's day): per type, higher-order value and
// bipolar dimension the number of tests, the mean and the standard deviation of the centred
// scores, for both parts; and the internal consistency (Cronbach's alpha) of each type's items.
#include <array>
#include <optional>
#include <QString>
#include <QStringList>
#include <QVector>
#include "report/ScoresFile.h"
#include "report/Scoring.h"

namespace GroupTable {

struct Stat {
    int n = 0;                  // tests with a score
    std::optional<double> mean; // of the centred scores
    std::optional<double> sd;   // sample standard deviation (n - 1); none below two tests
};

// Below this many tests that answered every item of a type, its alpha is computed but not
// printed: from a handful of tests it swings from -5 to 1 and says nothing of the scale.
inline constexpr int AlphaMinTests = 5;

// Cronbach's alpha over the tests that answered every item of the type.
struct Alpha {
    int n = 0;
    int items = 0;
    std::optional<double> alpha; // none below two such tests or when their totals do not vary

    // What the outputs print: nothing below AlphaMinTests tests.
    std::optional<double> shown() const { return n >= AlphaMinTests ? alpha : std::nullopt; }
};

struct PartSummary {
    std::array<Stat, Scoring::TypeCount> types{};
    std::array<Stat, Scoring::HigherOrderCount> higher{};
    std::array<Stat, Scoring::BipolarCount> bipolar{};
    std::array<Alpha, Scoring::TypeCount> alpha{};
};

struct Table {
    int tests = 0;
    PartSummary values;
    PartSummary portraits;

    const PartSummary &part(Scoring::Part p) const { return p == Scoring::Part::Values ? values : portraits; }
};

struct Member {
    const Scoring::Answers *answers;
    const Scoring::Scores *scores;
};

Table Summarise(const QVector<Member> &tests);

// The same, one test at a time: keeps sums only, so that memory stays the same however many
// tests there are.
class Accumulator {
public:
    void add(const Scoring::Answers &answers, const Scoring::Scores &scores);
    Table table() const;
    int tests() const { return m_tests; }

    // The sums of each type's items over the tests that answered all of them. Ratings are whole
    // numbers, so every sum is one too, far below 2^53: exact, and the same in any order. Tests
    // summed on several threads add their items here, each thread its own, and merge them.
    class Items {
    public:
        void add(const Scoring::Answers &answers);
        void add(const Items &other);

    private:
        friend class Accumulator;
        struct Sums {
            int n = 0;
            std::array<double, 8> sum{};
            std::array<double, 8> squares{};
            double total = 0;
            double totalSquares = 0;
        };
        using Part = std::array<Sums, Scoring::TypeCount>;
        static void addPart(Part &part, const Scoring::Answers &answers, Scoring::Part which);
        Part m_values{};
        Part m_portraits{};
    };
    // add() in two halves, for tests summed on several threads: the scores in the order of the
    // tests (their sums are rounded at every step, so the order gives the figures), the items in
    // any order.
    void addScores(const Scoring::Scores &scores) { addScores(CentredOf(scores)); }
    void addItems(const Items &items) { m_items.add(items); }
    // What addScores() takes of a test's scores, in the order it adds them (types, higher-order
    // values, bipolar dimensions; values, then portraits): a fourth of the scores' size, for
    // tests waiting their turn.
    struct Centred {
        static constexpr std::size_t PerPart = Scoring::TypeCount + Scoring::HigherOrderCount + Scoring::BipolarCount;
        std::array<std::optional<double>, 2 * PerPart> values{};
    };
    static Centred CentredOf(const Scoring::Scores &scores);
    void addScores(const Centred &centred);

private:
    // Running sums of one measure's values.
    struct Sums {
        int n = 0;
        double sum = 0;
        double squares = 0;
        void add(double x);
        Stat stat() const;
    };
    struct PartSums {
        std::array<Sums, Scoring::TypeCount> types{};
        std::array<Sums, Scoring::HigherOrderCount> higher{};
        std::array<Sums, Scoring::BipolarCount> bipolar{};
    };
    static void addPart(PartSums &sums, const std::optional<double> *centred);
    static PartSummary summary(const PartSums &sums, const Items::Part &items, Scoring::Part part);

    int m_tests = 0;
    PartSums m_values;
    PartSums m_portraits;
    Items m_items;
};

// Cronbach's alpha of `items` (one row per case, one column per item; every row complete).
std::optional<double> CronbachAlpha(const QVector<QVector<double>> &cases);

// group.csv and the workbook's group sheet: one row per part and measure.
const QVector<ScoresFile::Column> &Columns();
QVector<QVector<ScoresFile::Cell>> Rows(const Table &table);
QStringList Header();
QVector<QStringList> CsvRows(const Table &table);

// The summary as plain text for the terminal; `title` names the group.
QString Text(const Table &table, const QString &title);

} // namespace GroupTable
