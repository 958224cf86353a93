#pragma once
// One test's report as an A4 PDF: who and when, the table of the ten types and the higher-order
// values, and the two centred profiles as a bar chart that reads in black and white; then a page
// of the answers as given and the screening. And the group's page. Needs a QGuiApplication.
#include <QPagedPaintDevice>
#include <QString>
#include <QVector>
#include "report/GroupTable.h"
#include "report/ResultsReader.h"
#include "report/TextCache.h"
#include "report/Scoring.h"

namespace PdfReport {

// `sourceFile`, the results file's name (never its folder), is named in the footer. False with `error` set when the file cannot be written.
bool Write(const QString &path, const ResultsReader::Test &test, const Scoring::Scores &scores,
           const QString &sourceFile, QString *error);
// The same in two steps, for a program that draws on some threads and waits for the disk on
// others: the PDF in memory (empty when it could not be drawn), then the file. `cache`: the
// drawing thread's own (the same PDF either way).
QByteArray Draw(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &sourceFile,
                ProfileChart::TextCache *cache = nullptr);
bool Save(const QString &path, const QByteArray &pdf, QString *error);

// One page: the group's table and mean profile. `title` names the group.
bool WriteGroup(const QString &path, const GroupTable::Table &table, const QString &title, const QString &sourceFile,
                QString *error);

// The same pages on another paged device (a printer): SetUpPage gives it A4 and the report's
// margins, Paint draws each test's two pages, then the group's page when there is one.
void SetUpPage(QPagedPaintDevice &device);
struct Item {
    const ResultsReader::Test *test;
    const Scoring::Scores *scores;
    QString sourceFile;
};
struct Group {
    const GroupTable::Table *table;
    QString title;
    QString sourceFile;
};
bool Paint(QPagedPaintDevice &device, const QVector<Item> &tests, const Group *group, QString *error);

} // namespace PdfReport
