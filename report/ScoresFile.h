#pragma once
// scores.csv: one row per scored test, in the dialect of the results file.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include "report/ResultsFile.h"
#include "report/Scoring.h"

namespace ScoresFile {

QStringList Header();
// `reportFile`: the name of the test's PDF, empty when there is none.
QStringList Row(const ResultsFile::Test &test, const Scoring::Scores &scores, const QString &reportFile);

} // namespace ScoresFile
