#pragma once
// results.sps: SPSS/PSPP syntax that reads the results file itself, with variable labels (the
// items' short names), value labels for the two scales, and the scores computed as qorv-report
// computes them (type means, MRAT, centred scores, higher-order values, bipolar dimensions).
// The same dictionary describes results.sav (report/SavFile.h): one list of names and labels.
#include <functional>
#include <optional>
#include <utility>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include "report/Scoring.h"

namespace SpssSyntax {

// A variable with its format as SPSS writes it ("A200", "F2.0", "F8.4") and its label.
struct Variable {
    QString name;
    QString format;
    QString label;

    bool isText() const { return format.startsWith(u'A'); }
    int width() const;    // A200: 200, F8.4: 8
    int decimals() const; // F8.4: 4, text: 0
};

// Value labels of the variables from `first` to `last`, in the order of the data.
struct ValueLabels {
    QString first;
    QString last;
    QVector<std::pair<int, QString>> labels;
};

// A score computed from the answers: by `expression` in the syntax, by `value` (the scoring of
// qorv-report) where the score is written out.
struct Score {
    Variable variable;
    QString expression;
    std::function<std::optional<double>(const Scoring::Scores &)> value;
};

struct Dictionary {
    QVector<Variable> data; // the columns of the data file, in its order
    QVector<ValueLabels> valueLabels;
    QVector<Score> scores;
};

// The column a pseudonymised export leaves out.
inline constexpr char NameColumn[] = "Name";

// The dictionary of a data file with `header` (with or without the TestId and Station columns).
Dictionary Describe(const QStringList &header);

// `resultsFile`: the file to read: an absolute path, or a name relative to the folder SPSS or
// PSPP works in (a data file written beside the syntax, so that the pair can be copied);
// `header`: its header row (with or without the TestId and Station columns); `withoutNames`: the
// Name column is dropped once read.
QByteArray Syntax(const QString &resultsFile, const QStringList &header, bool withoutNames = false);

// A text as an SPSS string literal: in single quotes, quotes doubled, line breaks dropped.
QString Quoted(const QString &text);

} // namespace SpssSyntax
