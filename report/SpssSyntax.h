#pragma once
// results.sps: SPSS/PSPP syntax that reads the results file itself, with variable labels (the
// items' short names), value labels for the two scales, and the scores computed as qorv-report
// computes them (type means, MRAT, centred scores, higher-order values, bipolar dimensions).
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace SpssSyntax {

// `resultsFile`: the file to read: an absolute path, or a name relative to the folder SPSS or
// PSPP works in (a data file written beside the syntax, so that the pair can be copied);
// `header`: its header row (with or without the TestId and Station columns); `withoutNames`: the
// Name column is dropped once read.
QByteArray Syntax(const QString &resultsFile, const QStringList &header, bool withoutNames = false);

// A text as an SPSS string literal: in single quotes, quotes doubled, line breaks dropped.
QString Quoted(const QString &text);

} // namespace SpssSyntax
