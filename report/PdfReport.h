#pragma once
// One test's report as a one-page A4 PDF: who and when, the table of the ten types, and the two
// centred profiles as a bar chart that reads in black and white. Needs a QGuiApplication.
#include <QString>
#include "report/ResultsFile.h"
#include "report/Scoring.h"

namespace PdfReport {

// `sourceFile`, the results file's name (never its folder), is named in the footer. False with `error` set when the file cannot be written.
bool Write(const QString &path, const ResultsFile::Test &test, const Scoring::Scores &scores,
           const QString &sourceFile, QString *error);

} // namespace PdfReport
