#pragma once
// The questionnaire's fixed texts. All strings are UTF-8 and representable in code page 1251.
#include <array>
#include <QString>
#include <QStringList>

namespace SurveyTexts {

inline constexpr int ValueCount = 57;
inline constexpr int PortraitCount = 40;
inline constexpr int ItemCount = ValueCount + PortraitCount;    // positions 1..97
inline constexpr int FirstPortraitPos = ValueCount + 1;         // 58
inline constexpr int FirstActionValuePos = 31;                  // values as modes of action
inline constexpr int TypeNameWidth = 17;

// Entry n (1-based) is element n - 1.
extern const std::array<const char *, ValueCount> ValueItems;
extern const std::array<const char *, PortraitCount> PortraitItems;
extern const std::array<const char *, 14> PortraitInstruction;
extern const std::array<const char *, 20> ValueInstruction;
extern const std::array<const char *, 10> ValueTypeNames;

// Item text at position 1..97; an empty string outside that range.
QString ItemText(int pos);

QStringList PortraitInstructionLines();
QStringList ValueInstructionLines();

} // namespace SurveyTexts
