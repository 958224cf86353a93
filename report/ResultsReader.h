#pragma once
// Reading the testing program's results files (results.csv): one row per test, checked field by
// field. A bad row is reported with its line and field and left out; the others are kept. Files
// are read as a stream: memory stays bounded whatever the number of rows.
#include <functional>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include "report/Scoring.h"

class QIODevice;

namespace ResultsReader {

// Code;Name;Date;Start;End;Completed;V1..V57;P1..P40;T1..T97: files written before the stations.
QStringList Header();
// The same, then TestId;Station.
QStringList StationHeader();
// The program's own results file: $XDG_DATA_HOME/QORV/results.csv.
QString DefaultPath();
inline constexpr int FirstValueColumn = 6;
inline constexpr int FirstPortraitColumn = FirstValueColumn + SurveyTexts::ValueCount;
inline constexpr int FirstTimeColumn = FirstPortraitColumn + SurveyTexts::PortraitCount;
inline constexpr int ColumnCount = FirstTimeColumn + SurveyTexts::ItemCount; // 200
inline constexpr int TestIdColumn = ColumnCount;
inline constexpr int StationColumn = ColumnCount + 1;
inline constexpr int StationColumnCount = ColumnCount + 2; // 202

// The text as typed: undoes the "'" that made a leading '=', '+', '-', '@', tab or CR formula-safe.
QString Unsafe(const QString &field);

// Text fit for a terminal or a page: control characters (escape sequences, tabs, line breaks)
// become '?', and the text is cut to `maxLength` characters with an ellipsis.
QString Printable(const QString &text, int maxLength = 200);

struct Test {
    int line = 0;        // of the file, 1-based
    QString file;        // the results file it was read from, as named to the reader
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
    // Who the test is, for counting a test found in several files once: its TestId, or for rows
    // without one a hash of the whole row as stored.
    quint64 identity = 0;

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

// Reads one results file row by row. Only regular files are read (a device or a pipe is refused
// at once); a row that breaks the format costs that row alone: the reader reports it and goes on
// with the next whole row. A large file is cut where rows end and parsed on several threads; the
// tests and problems still come in the order of the file.
class Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Threads that parse a large file (default: the cores, at most 8), and the bytes given to one
    // at a time (tests make them tiny, so that the cuts fall everywhere). Before open().
    void setParsing(int threads, qsizetype pieceBytes = 0);

    // Opens `path` (a file, or a postgresql:// URI: the district's table) and reads its header.
    // False with `error` set (naming the file) when it cannot be read or is not a results file.
    bool open(const QString &path, Message *error);
    // The same over bytes in memory; `name` stands for the file in tests and messages.
    bool openData(const QByteArray &data, const QString &name, Message *error);

    // Each problem as it is met, so that a file of nothing but bad rows holds no memory.
    using ProblemSink = std::function<void(const Problem &)>;
    // The next test. False at the end of the file, or when reading failed midway (see failure()).
    bool next(Test &test, const ProblemSink &report);

    int rowsLeftOut() const;
    // Bytes of the file read up to the end of the last test given: for a progress bar.
    qint64 position() const;
    const std::optional<Message> &failure() const;

    struct State;

private:
    bool openDevice(std::unique_ptr<QIODevice> device, const QString &path, Message *error);
    void renew();
    void startAfterHeader(int columns, qsizetype end, int lines);
    std::unique_ptr<State> d;
};

// True when the file at `path` is a regular file that begins with a results header. Reads only
// its first line.
bool LooksLikeResults(const QString &path);

struct Contents {
    QVector<Test> tests;
    QVector<Problem> problems;
    int rowsLeftOut = 0;
};

// Parses a whole file held in memory. False with `error` set when it is not a results file.
bool Parse(const QByteArray &data, Contents &out, Message *error);

// Reads and parses `path` into memory. False with `error` set (naming the file) when it cannot
// be read or is not a results file.
bool Read(const QString &path, Contents &out, Message *error);

} // namespace ResultsReader
