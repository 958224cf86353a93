#include "report/Scoring.h"

#include <map>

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

constexpr std::array<std::span<const int>, TypeCount> ValueKeys = {
    VCo, VTr, VBe, VUn, VSd, VSt, VHe, VAc, VPo, VSe,
};
constexpr std::array<std::span<const int>, TypeCount> PortraitKeys = {
    PCo, PTr, PBe, PUn, PSd, PSt, PHe, PAc, PPo, PSe,
};

constexpr std::array<const char *, TypeCount> TypeIds = {
    "Conformity", "Tradition", "Benevolence", "Universalism", "SelfDirection",
    "Stimulation", "Hedonism", "Achievement", "Power", "Security",
};

// The score an answered item contributes to its part.
int itemScore(Part part, int rating)
{
    return part == Part::Values ? rating : PortraitImportance(rating);
}

// Compares two type means exactly (sums over counts), so that equal means always tie.
int compareMeans(const TypeScore &a, const TypeScore &b)
{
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
        t.rank = higher + (same + 1) / 2.0;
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
        if (t.answered > 0) {
            t.mean = double(t.sum) / t.answered;
            t.centred = *t.mean - *score.mrat;
        }
    }
    rank(score);
    return score;
}

Quality screen(const Answers &answers)
{
    Quality q;
    std::map<int, int> perRating;
    for (const auto &r : answers.values) {
        if (!r) {
            ++q.unanswered;
            continue;
        }
        ++perRating[*r];
        if (*r == 7)
            ++q.rated7;
    }
    for (const auto &[rating, count] : perRating) {
        if (count >= q.mostSameRating) {
            q.mostSameRating = count;
            q.sameRatingValue = rating;
        }
    }
    return q;
}

} // namespace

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

std::optional<int> &Answers::at(Part part, int item)
{
    return part == Part::Values ? values.at(item - 1) : portraits.at(item - 1);
}

const std::optional<int> &Answers::at(Part part, int item) const
{
    return part == Part::Values ? values.at(item - 1) : portraits.at(item - 1);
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
