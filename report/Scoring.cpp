/*
 * Scores one test from its answers. `Score` runs `scorePart` for the values and for the portraits,
 * then `screen` for the checks on how the test was answered. Within a part the steps build on each
 * other: the mean of the answered items, the types centred on it, their ranks, the higher-order
 * values pooled from the types, and the bipolar differences. Unanswered items are left out of sums
 * and counts, and a score with nothing to rest on stays empty.
 */
#include "report/Scoring.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace Scoring {

namespace {

// The instrument's standard keys, types in ValueTypeNames order.
constexpr int VCo[] = {11, 20, 40, 47};
constexpr int VTr[] = {18, 32, 36, 44, 51};
constexpr int VBe[] = {33, 45, 49, 52, 54};
constexpr int VUn[] = {1, 17, 24, 26, 29, 30, 35, 38};
constexpr int VSd[] = {5, 16, 31, 41, 53};
constexpr int VSt[] = {9, 25, 37};
constexpr int VHe[] = {4, 50, 57};
constexpr int VAc[] = {34, 39, 43, 55};
constexpr int VPo[] = {3, 12, 27, 46};
constexpr int VSe[] = {8, 13, 15, 22, 56};

// The portrait keys place each of the 40 items in exactly one type. The value keys cover 46 of the
// 57: items such as V2 and V6 belong to no type and count only towards the part's mean.
constexpr int PCo[] = {7, 16, 28, 36};
constexpr int PTr[] = {9, 20, 25, 38};
constexpr int PBe[] = {12, 18, 27, 33};
constexpr int PUn[] = {3, 8, 19, 23, 29, 40};
constexpr int PSd[] = {1, 11, 22, 34};
constexpr int PSt[] = {6, 15, 30};
constexpr int PHe[] = {10, 26, 37};
constexpr int PAc[] = {4, 13, 24, 32};
constexpr int PPo[] = {2, 17, 39};
constexpr int PSe[] = {5, 14, 21, 31, 35};

// Looked up by type number, so the order here, in `PortraitKeys` and in `TypeIds` must stay the
// same.
constexpr std::array<std::span<const int>, TypeCount> ValueKeys = {
    VCo, VTr, VBe, VUn, VSd, VSt, VHe, VAc, VPo, VSe,
};
constexpr std::array<std::span<const int>, TypeCount> PortraitKeys = {
    PCo, PTr, PBe, PUn, PSd, PSt, PHe, PAc, PPo, PSe,
};

// These ids end up in the column names of the scores table, so renaming one renames its columns.
constexpr std::array<const char *, TypeCount> TypeIds = {
    "Conformity", "Tradition", "Benevolence", "Universalism", "SelfDirection",
    "Stimulation", "Hedonism", "Achievement", "Power", "Security",
};

// Each of the ten types belongs to one group only, so no item is counted twice among the
// higher-order values.
constexpr int HOpen[] = {SelfDirection, Stimulation, Hedonism};
constexpr int HEnh[] = {Achievement, Power};
constexpr int HCons[] = {Security, Conformity, Tradition};
constexpr int HTrans[] = {Benevolence, Universalism};
constexpr std::array<std::span<const int>, HigherOrderCount> HigherOrderKeys = {HOpen, HEnh, HCons, HTrans};
constexpr std::array<const char *, HigherOrderCount> HigherOrderIds = {
    "OpennessToChange", "SelfEnhancement", "Conservation", "SelfTranscendence",
};

// The score an answered item contributes to its part.
int itemScore(Part part, int rating)
{
    return part == Part::Values ? rating : PortraitImportance(rating);
}

// Compares two type means exactly (sums over counts), so that equal means always tie.
int compareMeans(const TypeScore &a, const TypeScore &b)
{
    // Cross-multiplied instead of divided: 7 over 3 against 14 over 6 gives 7*6 = 42 and 14*3 =
    // 42, a tie. Both counts must be above zero, which `rank` ensures by skipping types without a
    // mean.
    const qint64 lhs = a.sum * b.answered;
    const qint64 rhs = b.sum * a.answered;
    return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

// Rank 1 for the highest mean; tied types share the mean of the ranks they cover.
void rank(PartScore &score)
{
    for (TypeScore &t : score.types) {
        if (!t.mean)
            continue;
        int higher = 0;
        int same = 0;
        for (const TypeScore &other : score.types) {
            if (!other.mean)
                continue;
            const int c = compareMeans(other, t);
            if (c > 0)
                ++higher;
            else if (c == 0)
                ++same; // counts t itself
        }
        // With two types tied at the top, `higher` is 0 and `same` is 2, so both get 1.5; the next
        // one has 2 above it and gets 3.
        t.rank = higher + (same + 1) / 2.0;
    }
}

// `mrat` must be worked out before this is called. It is read only when the type has an answer,
// and then the part has one too, so it is set.
void finish(TypeScore &t, const std::optional<double> &mrat)
{
    if (t.answered > 0) {
        t.mean = double(t.sum) / t.answered;
        t.centred = *t.mean - *mrat;
    }
}

PartScore scorePart(const Answers &answers, Part part)
{
    PartScore score;
    score.items = ItemCount(part);
    for (int item = 1; item <= score.items; ++item) {
        if (const auto &r = answers.at(part, item)) {
            ++score.answered;
            score.sum += itemScore(part, *r);
        }
    }
    if (score.answered > 0)
        score.mrat = double(score.sum) / score.answered;

    for (int type = 0; type < TypeCount; ++type) {
        TypeScore &t = score.types[type];
        for (int item : Key(part, type)) {
            if (const auto &r = answers.at(part, item)) {
                ++t.answered;
                t.sum += itemScore(part, *r);
            } else {
                ++t.missing;
            }
        }
        finish(t, score.mrat);
    }
    rank(score);
    // Sums and counts are pooled, not the type means. With Achievement at 20 over 4 answers and
    // Power at 6 over 3, the mean is 26/7, about 3.71, and not (5 + 2)/2 = 3.5.
    for (int h = 0; h < HigherOrderCount; ++h) {
        TypeScore &t = score.higher[h];
        for (int type : HigherOrderKeys[h]) {
            t.answered += score.types[type].answered;
            t.missing += score.types[type].missing;
            t.sum += score.types[type].sum;
        }
        finish(t, score.mrat);
    }
    for (int b = 0; b < BipolarCount; ++b) {
        const auto &plus = score.higher[Bipolars[b].plus].centred;
        const auto &minus = score.higher[Bipolars[b].minus].centred;
        // A difference needs both poles; with one unanswered it stays empty.
        if (plus && minus)
            score.bipolar[b] = *plus - *minus;
    }
    return score;
}

// The most frequent answered rating and how often it was given (the higher rating on a tie).
template <std::size_t N>
std::pair<int, int> mostFrequentOfAny(const std::array<std::optional<int>, N> &ratings)
{
    std::map<int, int> perRating;
    for (const auto &r : ratings)
        if (r)
            ++perRating[*r];
    std::pair<int, int> most{0, 0}; // rating, count
    for (const auto &[rating, count] : perRating)
        if (count >= most.second)
            most = {rating, count};
    return most;
}

template <std::size_t N>
std::pair<int, int> mostFrequent(const std::array<std::optional<int>, N> &ratings)
{
    // Counted in place for the ratings the scales have; any other number through a map.
    constexpr int Low = -1;
    constexpr int High = 7;
    std::array<int, High - Low + 1> perRating{};
    for (const auto &r : ratings) {
        // One rating outside -1..7 drops the counts made so far and starts again with the map,
        // since it would index outside the array. Both ways must settle ties alike.
        if (r && (*r < Low || *r > High))
            return mostFrequentOfAny(ratings);
        if (r)
            ++perRating[std::size_t(*r - Low)];
    }
    std::pair<int, int> most{0, 0}; // rating, count
    for (int rating = Low; rating <= High; ++rating) {
        const int count = perRating[std::size_t(rating - Low)];
        // Ratings run upwards, so `>=` lets the higher one win a tie. Without `count > 0`, a part
        // with no answers would give rating 7 with count 0 instead of 0 and 0.
        if (count > 0 && count >= most.second)
            most = {rating, count};
    }
    return most;
}

std::optional<qint64> medianTime(const Answers &answers)
{
    std::array<qint64, SurveyTexts::ItemCount> times{};
    std::size_t n = 0;
    for (const auto &t : answers.times)
        if (t)
            times[n++] = *t;
    if (n == 0)
        return std::nullopt;
    const auto begin = times.begin();
    const std::size_t mid = n / 2;
    // Puts the element of rank `mid` in place with none larger before it, without a full sort. For
    // an even count the lower middle is then the largest of the first half: 900, 1200, 1500 and
    // 4000 give (1200 + 1500)/2 = 1350.
    std::nth_element(begin, begin + std::ptrdiff_t(mid), begin + std::ptrdiff_t(n));
    if (n % 2)
        return times[mid];
    return (*std::max_element(begin, begin + std::ptrdiff_t(mid)) + times[mid]) / 2;
}

Quality screen(const Answers &answers)
{
    Quality q;
    for (const auto &r : answers.values) {
        if (!r)
            ++q.unanswered;
        else if (*r == 7)
            ++q.rated7;
    }
    // The pair is rating first, count second, and the targets must keep that order.
    std::tie(q.sameRatingValue, q.mostSameRating) = mostFrequent(answers.values);
    std::tie(q.portraitSameValue, q.portraitMostSame) = mostFrequent(answers.portraits);
    q.medianItemMs = medianTime(answers);
    return q;
}

} // namespace

// An out-of-range type gives an empty span, so callers that loop over the key simply do nothing.
// The spans point at constants and never expire.
std::span<const int> Key(Part part, int type)
{
    if (type < 0 || type >= TypeCount)
        return {};
    return part == Part::Values ? ValueKeys[type] : PortraitKeys[type];
}

const char *TypeId(int type)
{
    return type >= 0 && type < TypeCount ? TypeIds[type] : "";
}

std::span<const int> HigherOrderTypes(int higher)
{
    if (higher < 0 || higher >= HigherOrderCount)
        return {};
    return HigherOrderKeys[higher];
}

const char *HigherOrderId(int higher)
{
    return higher >= 0 && higher < HigherOrderCount ? HigherOrderIds[higher] : "";
}

Scores Score(const Answers &answers)
{
    Scores s;
    s.values = scorePart(answers, Part::Values);
    s.portraits = scorePart(answers, Part::Portraits);
    s.quality = screen(answers);
    return s;
}

} // namespace Scoring
