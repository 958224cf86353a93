#pragma once
// What the desk writes for the tests selected: their PDFs (and the group's page), or the files
// for analysis (scores.csv, scores.xlsx, group.csv and group.pdf, results.sps with the data it
// reads, results.sav), into a folder the user picked; each through OutputFolder (owner-only,
// never through a link, never half-written). Every file written is noted in the desk's ledger, so that deleting
// a subject later removes what the desk made for them.
#include <functional>
#include <QString>
#include <QStringList>
#include <QVector>
#include "report/ResultsReader.h"

namespace Desk {

struct Written {
    QStringList files;    // paths written
    QStringList problems; // in Russian, each naming its file
};

// Called between files: false stops the run (the user cancelled).
using Progress = std::function<bool(int done, int total)>;

Written SavePdfs(const QString &folder, const QVector<ResultsReader::Test> &tests, const Progress &progress);

struct ExportChoice {
    bool scores = true;
    bool workbook = true;
    bool group = true;
    bool syntax = true;
    bool withoutNames = false; // Code and TestId stay; the Name column is left empty
};
Written ExportForAnalysis(const QString &folderPath, const QVector<ResultsReader::Test> &given, const ExportChoice &choice);

// The ledger: desk-outputs.csv in the data folder, one line per test and file ("key;path").
QString LedgerFile();
void Note(const QVector<ResultsReader::Test> &tests, const QStringList &files);
// Files the desk wrote that hold any of these tests.
QStringList FilesOf(const QSet<QString> &keys);
// Forgets the files of these tests (after they were removed).
bool Forget(const QSet<QString> &keys, QString *error);

} // namespace Desk
