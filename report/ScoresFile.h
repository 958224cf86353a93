#pragma once
// The table of scores, one row per scored test: written as scores.csv (in the dialect of the
// results file) and as the workbook's first sheet, and described column by column in its
// code book. Types go round the circle (Scoring::CircleOrder), as on the printed report.
#include <optional>
#include <QString>
#include <QStringList>
#include <QVector>
#include "report/ResultsReader.h"
#include "report/Scoring.h"

namespace ScoresFile {

enum class Kind {
    Text,    // as typed; made formula-safe in a CSV file
    Integer, // counts, 0/1 flags, seconds, milliseconds
    Number,  // a fraction, written with Format::FileDecimals decimals
    Rank,    // 1..10, a tie's half as "2,5"
};

struct Column {
    QString name;
    Kind kind;
    QString meaning; // in Russian, for the code book
    QString range;
    QString key;     // the items it is built from, if any
};

// A cell: the text of a Text column, or the number of any other (nothing: the cell stays empty).
struct Cell {
    QString text;
    std::optional<double> number;
};

const QVector<Column> &Columns();
QStringList Header();
// `reportFile`: the name of the test's PDF, empty when there is none.
QVector<Cell> Cells(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile);

// One cell as it is written in a CSV file: decimal comma, never three decimals.
QString CsvText(const Column &column, const Cell &cell);
// The row of scores.csv.
QStringList Row(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile);
// The same row as its line of scores.csv, Csv::Row(Row(...)), made without a string per cell.
QByteArray CsvRow(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile);
// The same line appended to `line`: rows of many tests in one buffer, with no allocation per row.
void AppendCsvRow(QByteArray &line, const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile);

// "V11, V20, V40, V47": the items of a type in a part, as the results file names them.
QString KeyText(Scoring::Part part, int type);

} // namespace ScoresFile
