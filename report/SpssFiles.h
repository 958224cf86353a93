#pragma once
// The files SPSS or PSPP opens, side by side in one folder, so that they can be copied together:
// the data (the tests' rows as the testing program writes them, results-data.csv), the syntax
// that reads it by its name (results.sps) and, where this build writes them, the same data with
// its dictionary as results.sav. qorv-report and the desk write them through these functions.
#include <functional>
#include <optional>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include "report/OutputFolder.h"
#include "report/ResultsReader.h"

namespace SpssFiles {

struct Names {
    QString syntax = QStringLiteral("results.sps");
    QString data = QStringLiteral("results-data.csv");
    QString sav = QStringLiteral("results.sav"); // empty: none
};

// The data file: its first line, then one line a test, the row of a results file as the testing
// program writes it (ResultsReader::StationHeader()). A pseudonymised export clears the name of
// each test before.
QByteArray DataHeader();
QByteArray DataLine(const ResultsReader::Test &test);
// The same line appended to `line`: the lines of many tests in one buffer, no string per field.
void AppendDataLine(QByteArray &line, const ResultsReader::Test &test);

// One field of that row, by its column: Code, Name, the dates, TestId and Station are text
// (formula-safe as written), the others numbers (nothing: the field is empty).
bool IsTextColumn(int column);
QString TextField(const ResultsReader::Test &test, int column);
std::optional<qint64> NumberField(const ResultsReader::Test &test, int column);

// Writes the file `name` of the output folder through `writer`; false when it was not written
// (the caller tells why).
using Write = std::function<bool(const QString &name, const OutputFolder::PathWriter &writer)>;

// Once the data file of `rows` tests is in `folder`: the syntax that reads it by its name and,
// where this build writes them, the .sav; `withoutNames`: neither keeps a Name variable. False
// when one was not written.
bool WriteBesideData(const Names &names, const QString &folder, qint64 rows, bool withoutNames, const Write &write);

} // namespace SpssFiles
