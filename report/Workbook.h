#pragma once
// scores.xlsx: a real spreadsheet beside scores.csv, so that no locale has to guess a number.
// Sheets: «Баллы» (the scores, one row per test), «Ответы» (the ratings and item times as
// recorded), «Группа» (the group summary, when there is one) and «Кодовая книга» (every column
// of the other sheets: name, meaning, range, items).
#include <QString>
#include <QVector>
#include "report/GroupTable.h"
#include "report/ResultsFile.h"
#include "report/Scoring.h"

namespace Workbook {

struct Row {
    const ResultsFile::Test *test;
    const Scoring::Scores *scores;
    QString reportFile;
};

// Writes the whole workbook to `path` (through a temporary file beside it, so that a half-written
// workbook never lies in the folder). `group` may be null. False with `error` set on failure.
bool Write(const QString &path, const QVector<Row> &rows, const GroupTable::Table *group, QString *error);

// Sheet names, as a person sees them.
QString ScoresSheet();
QString AnswersSheet();
QString GroupSheet();
QString CodebookSheet();

} // namespace Workbook
