#pragma once
// scores.xlsx: a real spreadsheet beside scores.csv, so that no locale has to guess a number.
// Sheets: «Баллы» (the scores, one row per test), «Ответы» (the ratings and item times as
// recorded), «Группа» (the group summary, when there is one) and «Кодовая книга» (every column
// of the other sheets: name, meaning, range, items).
#include <memory>
#include <QString>
#include <QVector>
#include "report/GroupTable.h"
#include "report/ResultsReader.h"
#include "report/Scoring.h"

struct lxw_worksheet;

namespace Workbook {

struct Row {
    const ResultsReader::Test *test;
    const Scoring::Scores *scores;
    QString reportFile;
};

class Book;

// The workbook row by row, as tests come: rows go to disk at once, so memory stays flat.
class Writer {
public:
    // Rows go to a hidden file beside `path` until finish().
    explicit Writer(const QString &path);
    ~Writer(); // an unfinished workbook leaves nothing behind
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void add(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile);
    // The group sheet (`group` may be null), the code book, and the file at `to` (the path
    // given at the start when empty).
    bool finish(const GroupTable::Table *group, const QString &to, QString *error);

private:
    QString m_path;
    QString m_partial;
    std::unique_ptr<Book> m_book;
    lxw_worksheet *m_scores = nullptr;
    lxw_worksheet *m_answers = nullptr;
    int m_rows = 0;
    bool m_finished = false;
};

// Writes the whole workbook to `path` (through a temporary file beside it, so that a half-written
// workbook never lies in the folder). `group` may be null. False with `error` set on failure.
bool Write(const QString &path, const QVector<Row> &rows, const GroupTable::Table *group, QString *error);

// False in a build without libxlsxwriter: no workbook is written there.
bool Available();

// Sheet names, as a person sees them.
QString ScoresSheet();
QString AnswersSheet();
QString GroupSheet();
QString CodebookSheet();

} // namespace Workbook
