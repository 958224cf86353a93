#pragma once
// How scores and times are written out: decimal comma (the reader is Russian, and ';' files
// open that way in a Russian spreadsheet), signed centred scores, ranks, durations.
#include <optional>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include "report/ResultsReader.h"
#include "report/Scoring.h"

namespace Format {

// The type's name with the blanks that pad it to 17 characters.
QString TypeName(int type);
// The same without the padding.
QString TypeNameTrimmed(int type);

// Decimals of a fraction in a file. Never three: "3,895" reads as 3895 wherever ',' groups
// thousands; with four it is text there and the right number where ',' is the decimal mark.
inline constexpr int FileDecimals = 4;

// The higher-order value's name: "Открытость изменениям", ...
QString HigherOrderName(int higher);
// "Открытость изменениям – Сохранение", ...
QString BipolarName(int bipolar);
// The item's short name: "Равенство", "Быть богатым" (values 1..57, portraits 1..40).
QString ShortItemName(Scoring::Part part, int item);

// 3.25 -> "3,25"; nothing -> `none`.
QString Number(std::optional<double> value, int decimals, const QString &none = QString());
// Centred scores: "+0,85", "-1,20", "0,00".
QString Signed(std::optional<double> value, int decimals, const QString &none = QString());
// 1 -> "1", 2.5 -> "2,5".
QString Rank(std::optional<double> rank, const QString &none = QString());
// The same texts as Number and Rank (nothing for no value), appended as UTF-8 without a string
// of their own: for the scores table, a hundred figures a test.
void AppendNumber(QByteArray &out, std::optional<double> value, int decimals);
void AppendRank(QByteArray &out, std::optional<double> rank);
void AppendInteger(QByteArray &out, qint64 value);
// The same written at `out`, which has room for WriteRoom bytes; they return where the text ends.
// A row of figures made this way goes into its line in one piece.
inline constexpr int WriteRoom = 400; // a double's 309 digits in fixed notation, its decimals and sign
char *WriteNumber(char *out, std::optional<double> value, int decimals);
char *WriteRank(char *out, std::optional<double> rank);
char *WriteInteger(char *out, qint64 value);
// "18 мин 05 с", "1 ч 02 мин 05 с"; nothing -> "неизвестна".
QString Duration(std::optional<qint64> ms);
// "2026-12-22" -> "22.12.2026"; anything else as it is.
QString DateRu(const QString &isoDate);

// "тест завершён; ответов: ценности 57 из 57, портреты 40 из 40"
QString Completeness(const ResultsReader::Test &test, const Scoring::Scores &scores);
// One line per raised screening flag; empty when nothing is flagged.
QStringList QualityFlags(const Scoring::Quality &quality);
// What each screening flag means and where its limit lies, for the page.
QString QualityExplained();

// A file name for one test's report that no code can turn into another path: the code cut down
// to letters, digits, '-' and '_', then the start's date and time and the line of the row.
QString ReportFileName(const ResultsReader::Test &test);
// The code cut down the same way; empty when nothing of it is left.
QString SafeCode(const QString &typed);
// "scores.csv" for every test; "scores-A17.csv" for one subject's, "scores-group-7A.csv" (and
// "group-7A.csv") for a class's.
QString OutputName(const QString &stem, const QString &extension, const QString &code, const QString &group);

} // namespace Format
