#pragma once
// What qorv-report writes for the tests of one run besides each test's PDF and scores.csv: the
// workbook, the group summary (terminal, group.csv, the workbook's sheet, one PDF page) when
// there is more than one test, and the SPSS/PSPP syntax that reads the results file.
#include <functional>
#include <QString>
#include <QStringList>
#include <QVector>
#include "report/ResultsFile.h"
#include "report/Scoring.h"

namespace Analysis {

// Which tests a run takes: all, one subject's (--code) or a class's (--group PREFIX).
struct Selection {
    QString code;  // null: any
    QString group; // null: any

    bool takes(const ResultsFile::Test &test) const;
    // "scores.csv", "scores-A17.csv", "scores-group-7A.csv", "group-7A.pdf"
    QString fileName(const QString &stem, const QString &extension) const;
    // How the group is named on its page and in the terminal.
    QString title() const;
};

struct Scored {
    const ResultsFile::Test *test;
    Scoring::Scores scores;
    QString reportFile; // the PDF's name, empty when not written
};

struct Io {
    std::function<void(const QString &)> out;                   // the terminal
    std::function<void(const QString &, const QString &)> err;  // a message in Russian and English
    std::function<bool(const QString &)> mayWrite;              // false for the results file itself
};

// Writes the workbook, the group outputs and the syntax into `outDir`. False when any of them
// could not be written (each failure named through `io.err`).
bool WriteExtras(const QString &outDir, const QString &resultsFile, const QStringList &resultsHeader,
                 const Selection &selection, const QVector<Scored> &tests, const Io &io);

} // namespace Analysis
