#pragma once
// The state of one test: window state number, entry stage, position, answers and start time.
// Owned by the questionnaire (survey/Questionnaire.h), which alone changes it.
#include <array>
#include <optional>
#include <QtGlobal>
#include "survey/SurveyTexts.h"

namespace Survey {

// Window state numbers (`Tag`). 3 is never used.
enum : qint32 { TagStart = 0, TagEntry = 1, TagTesting = 2, TagFinished = 4 };

inline constexpr int ScalePoints = 9;
inline constexpr int PortraitScalePoints = 6;
inline constexpr int EndPos = SurveyTexts::ItemCount + 1; // 98: the test is over

struct TimeOfDay {
    quint16 hour = 0;
    quint16 minute = 0;
    quint16 second = 0;
    quint16 millisecond = 0;
};

// Stored answers: 0 none, 1..9 the pressed scale button from the left, -1 none pressed.
using AnswerSlots = std::array<qint32, SurveyTexts::ItemCount + 1>; // slot p for position p; slot 0 unused

struct TestRecord {
    qint32 Tag = TagStart;
    bool SubjectStage = false;
    qint32 ItemPos = 0;
    AnswerSlots Answers{};
    TimeOfDay StartTime;
};

inline bool IsPortraitPos(int pos) { return pos >= SurveyTexts::FirstPortraitPos && pos <= SurveyTexts::ItemCount; }
inline bool IsValuePos(int pos) { return pos >= 1 && pos <= SurveyTexts::ValueCount; }

// The rating a stored answer stands for: values -1..7 (button i is i - 2), portraits 1..6.
// Nothing for "no answer" (0, -1) or a slot outside the test.
std::optional<int> RatingOf(int pos, qint32 stored);

} // namespace Survey
