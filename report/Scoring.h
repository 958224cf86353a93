#pragma once
// Scores of one test: for each of the ten value types, in the order of SurveyTexts::ValueTypeNames,
// the mean of its items and the mean centred on the person's mean over the whole part (MRAT),
// for the value part and the portrait part apart; the four higher-order values and the two
// bipolar dimensions built from them; plus the screening of both parts and of the item times.
#include <array>
#include <optional>
#include <span>
#include <QtGlobal>
#include "survey/SurveyTexts.h"

namespace Scoring {

inline constexpr int TypeCount = 10;

// Indices into ValueTypeNames (and every per-type array below).
enum Type : int {
    Conformity, Tradition, Benevolence, Universalism, SelfDirection,
    Stimulation, Hedonism, Achievement, Power, Security,
};

// The types going round the instrument's circle, for the profile chart.
inline constexpr std::array<int, TypeCount> CircleOrder = {
    SelfDirection, Stimulation, Hedonism, Achievement, Power,
    Security, Conformity, Tradition, Benevolence, Universalism,
};

// The four higher-order values, each the pooled items of its types. Hedonism lies between
// Openness to change and Self-Enhancement; it is counted in Openness to change.
inline constexpr int HigherOrderCount = 4;
enum HigherOrder : int { OpennessToChange, SelfEnhancement, Conservation, SelfTranscendence };
std::span<const int> HigherOrderTypes(int higher);
// Latin identifier for file columns: "OpennessToChange", ...
const char *HigherOrderId(int higher);

// The two bipolar dimensions: the first higher-order value's centred score minus the second's.
inline constexpr int BipolarCount = 2;
struct Bipolar {
    int plus;
    int minus;
    const char *id;
};
inline constexpr std::array<Bipolar, BipolarCount> Bipolars = {{
    {OpennessToChange, Conservation, "OpennessVsConservation"},
    {SelfEnhancement, SelfTranscendence, "EnhancementVsTranscendence"},
}};

enum class Part { Values, Portraits };

// Item numbers of a type within its part (values 1..57, portraits 1..40).
std::span<const int> Key(Part part, int type);

// Latin identifier of a type for file columns: "Conformity", "SelfDirection", ...
const char *TypeId(int type);

inline constexpr int MinRating(Part part) { return part == Part::Values ? -1 : 1; }
inline constexpr int MaxRating(Part part) { return part == Part::Values ? 7 : 6; }
inline constexpr int ItemCount(Part part)
{
    return part == Part::Values ? SurveyTexts::ValueCount : SurveyTexts::PortraitCount;
}

// Ratings as stored in the results file: values -1..7, portraits 1..6 (1 "very like me");
// nothing where the item was not answered.
struct Answers {
    std::array<std::optional<int>, SurveyTexts::ValueCount> values{};
    std::array<std::optional<int>, SurveyTexts::PortraitCount> portraits{};
    // Milliseconds each item was on screen (T1..T97); nothing for an item never continued.
    std::array<std::optional<qint64>, SurveyTexts::ItemCount> times{};

    // item 1-based; inline: scoring and the group's sums ask for every item of every test.
    std::optional<int> &at(Part part, int item)
    {
        return part == Part::Values ? values.at(size_t(item - 1)) : portraits.at(size_t(item - 1));
    }
    const std::optional<int> &at(Part part, int item) const
    {
        return part == Part::Values ? values.at(size_t(item - 1)) : portraits.at(size_t(item - 1));
    }
};

// The score of a portrait: how important the person is to the subject, 7 - rating (6 = very like me).
inline constexpr int PortraitImportance(int rating) { return 7 - rating; }

struct TypeScore {
    int answered = 0;
    int missing = 0;
    qint64 sum = 0;                 // of ratings (values) or importances (portraits)
    std::optional<double> mean;     // none when no item of the type was answered
    std::optional<double> centred;  // mean - MRAT
    std::optional<double> rank;     // 1 = most important; ties share the mean of their ranks
};

struct PartScore {
    int items = 0;
    int answered = 0;
    qint64 sum = 0;
    std::optional<double> mrat;     // mean over every answered item of the part
    std::array<TypeScore, TypeCount> types{};
    std::array<TypeScore, HigherOrderCount> higher{}; // no ranks
    std::array<std::optional<double>, BipolarCount> bipolar{};
};

// Screening: flagged, never dropped.
inline constexpr int SameRatingLimit = 35;          // values sharing one rating
inline constexpr int SevensLimit = 21;              // values rated 7
inline constexpr int MissingLimit = 15;             // values unanswered
inline constexpr int PortraitSameRatingLimit = 30;  // portraits sharing one rating
inline constexpr qint64 FastMedianMs = 1000;        // median item time below it: too fast to read

struct Quality {
    int mostSameRating = 0;   // answered values sharing the most frequent rating
    int sameRatingValue = 0;  // that rating (the higher one if two are as frequent)
    int rated7 = 0;
    int unanswered = 0;
    int portraitMostSame = 0; // the same for the portraits
    int portraitSameValue = 0;
    std::optional<qint64> medianItemMs; // over the items with a time; nothing when none has

    bool sameRating() const { return mostSameRating >= SameRatingLimit; }
    bool manySevens() const { return rated7 >= SevensLimit; }
    bool manyMissing() const { return unanswered >= MissingLimit; }
    bool portraitSameRating() const { return portraitMostSame >= PortraitSameRatingLimit; }
    bool tooFast() const { return medianItemMs && *medianItemMs < FastMedianMs; }
    bool flagged() const
    {
        return sameRating() || manySevens() || manyMissing() || portraitSameRating() || tooFast();
    }
};

struct Scores {
    PartScore values;
    PartScore portraits;
    Quality quality;

    const PartScore &part(Part p) const { return p == Part::Values ? values : portraits; }
};

Scores Score(const Answers &answers);

} // namespace Scoring
