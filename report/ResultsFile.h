#pragma once
// Reading the testing program's results file (results.csv): one row per test, checked field by
// field. A bad row is reported with its line and field and left out; the others are kept.
#include <optional>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include "store/Results.h"
#include "report/Scoring.h"

namespace ResultsFile {

// Code;Name;Date;Start;End;Completed;V1..V57;P1..P40;T1..T97, as the program writes it.
QStringList Header();
// The program's own results file: $XDG_DATA_HOME/QORV/results.csv.
QString DefaultPath();
inline constexpr int ColumnCount = Results::ColumnCount;
inline constexpr int FirstValueColumn = 6;
inline constexpr int FirstPortraitColumn = FirstValueColumn + SurveyTexts::ValueCount;
inline constexpr int FirstTimeColumn = FirstPortraitColumn + SurveyTexts::PortraitCount;

// The text as typed: undoes the "'" that made a leading '=', '+', '-', '@', tab or CR formula-safe.
QString Unsafe(const QString &field);

// Text fit for a terminal or a page: control characters (escape sequences, tabs, line breaks)
// become '?', and the text is cut to `maxLength` characters with an ellipsis.
QString Printable(const QString &text, int maxLength = 200);

struct Test {
    int line = 0;        // of the file, 1-based
    QString code;        // as typed
    QString name;
    QString date;        // as stored: YYYY-MM-DD
    QString start;       // as stored: ISO 8601
    QString end;
    QDateTime startTime; // invalid when the stored text is not a date and time
    QDateTime endTime;
    bool completed = false;
    Scoring::Answers answers;  // ratings and item times
    QString testId;            // empty in files written before these columns existed
    QString station;

    // End - Start in milliseconds; nothing when either is unknown or End is before Start.
    std::optional<qint64> durationMs() const;
};

// Messages go out in Russian and in English.
struct Message {
    QString ru;
    QString en;
};

struct Problem {
    int line = 0;
    QString field;   // column name, or empty for the whole row
    Message what;
    bool rowLeftOut = false;
};

// "FILE, строка 5, поле V12: ... / FILE, line 5, field V12: ..."
QString Describe(const QString &file, const Problem &problem);

struct Contents {
    QVector<Test> tests;
    QVector<Problem> problems;
    int rowsLeftOut = 0;
};

// Parses a whole file. False with `error` set when it is not a results file at all.
bool Parse(const QByteArray &data, Contents &out, Message *error);

// Reads and parses `path`. False with `error` set (naming the file) when it cannot be read or
// is not a results file.
bool Read(const QString &path, Contents &out, Message *error);

} // namespace ResultsFile
