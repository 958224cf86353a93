/*
 * Writes the chosen tests out as reports or analysis files and remembers which file holds which
 * test. Both writers follow one path: open the folder, score the tests, pass each file to the
 * folder's writeWith, and collect the paths and error texts in Written. The paths then go to Note,
 * which appends them to a ledger under the tests' deletion keys. Deleting works from that ledger:
 * FilesOf must be asked before Forget, which takes the lines out.
 */
#include "desk/Outputs.h"

#include <QDir>
#include <QFile>
#include <utility>
#include <QSet>
#include "report/Deletions.h"
#include "report/Format.h"
#include "report/GroupTable.h"
#include "report/OutputFolder.h"
#include "report/PdfReport.h"
#include "report/ScoresFile.h"
#include "report/SpssFiles.h"
#include "report/Workbook.h"
#include "store/Csv.h"
#include "store/ResultsFile.h"

namespace Desk {

namespace {

// A name no other test of this run has taken.
QString uniqueName(QSet<QString> &taken, const QString &name)
{
    QString unique = name;
    // The last four characters, ".pdf", are cut before the number goes on, and always from the
    // first name: a second "a.pdf" becomes "a_2.pdf", a third "a_3.pdf".
    for (int n = 2; taken.contains(unique); ++n)
        unique = name.left(name.size() - 4) + QStringLiteral("_%1.pdf").arg(n);
    taken.insert(unique);
    return unique;
}

} // namespace

Written SavePdfs(const QString &folderPath, const QVector<ResultsReader::Test> &tests, const Progress &progress)
{
    Written out;
    OutputFolder folder;
    ResultsReader::Message error;
    if (!folder.open(folderPath, &error)) {
        out.problems << error.ru;
        return out;
    }
    QSet<QString> taken;
    QVector<Scoring::Scores> scores;
    scores.reserve(tests.size());
    // The group page counts as one more step: 1 test gives a total of 1, 3 tests give 4.
    const int total = int(tests.size()) + (tests.size() > 1 ? 1 : 0);
    for (int i = 0; i < tests.size(); ++i) {
        if (progress && !progress(i, total))
            return out;
        const ResultsReader::Test &test = tests[i];
        // A score is kept even when its PDF then fails, so scores[i] stays with tests[i] for the
        // group page.
        scores << Scoring::Score(test.answers);
        const QString name = uniqueName(taken, Format::ReportFileName(test));
        const QString source = QFileInfo(test.file).fileName(); // never the folder: it names the operator
        if (folder.writeWith(name, [&](const QString &path, QString *why) {
                return PdfReport::Write(path, test, scores.last(), source, why);
            }, &error)) {
            out.files << folder.filePath(name);
            // Noted file by file, so a cancel before the next one does not lose the note of this
            // one.
            Note({test}, {folder.filePath(name)});
        } else {
            out.problems << error.ru;
        }
    }
    if (tests.size() > 1) {
        if (progress && !progress(total - 1, total))
            return out;
        QVector<GroupTable::Member> members;
        for (int i = 0; i < tests.size(); ++i)
            members.append({&tests[i].answers, &scores[i]});
        const GroupTable::Table table = GroupTable::Summarise(members);
        const QString title = QStringLiteral("выбранные тесты");
        if (folder.writeWith(QStringLiteral("group.pdf"), [&](const QString &path, QString *why) {
                return PdfReport::WriteGroup(path, table, title, QStringLiteral("несколько файлов"), why);
            }, &error)) {
            out.files << folder.filePath(QStringLiteral("group.pdf"));
            // The page is drawn from all the tests, so it is noted under each one: deleting any of
            // them finds it.
            Note(tests, {folder.filePath(QStringLiteral("group.pdf"))});
        } else {
            out.problems << error.ru;
        }
    }
    if (progress)
        progress(total, total);
    return out;
}

Written ExportForAnalysis(const QString &folderPath, const QVector<ResultsReader::Test> &given, const ExportChoice &choice)
{
    Written out;
    OutputFolder folder;
    ResultsReader::Message error;
    if (!folder.open(folderPath, &error)) {
        out.problems << error.ru;
        return out;
    }
    // Names are blanked in a copy; the ledger at the end is still written from `given`.
    QVector<ResultsReader::Test> tests = given;
    if (choice.withoutNames)
        for (ResultsReader::Test &t : tests)
            t.name.clear();
    QVector<Scoring::Scores> scores;
    scores.reserve(tests.size());
    for (const ResultsReader::Test &t : tests)
        scores << Scoring::Score(t.answers);

    // Gives back success so that a later step can depend on the file; a failure is listed, and
    // files that do not depend on it still go ahead.
    auto write = [&](const QString &name, const OutputFolder::PathWriter &writer) {
        if (folder.writeWith(name, writer, &error)) {
            out.files << folder.filePath(name);
            return true;
        }
        out.problems << error.ru;
        return false;
    };
    if (choice.scores) {
        QVector<QStringList> rows;
        for (int i = 0; i < tests.size(); ++i)
            rows << ScoresFile::Row(tests[i], scores[i], QString());
        write(QStringLiteral("scores.csv"), OutputFolder::Bytes(Csv::Document(ScoresFile::Header(), rows)));
    }
    // Worked out once for the group files and the workbook. It stays empty for fewer than two
    // tests, and then the group files are skipped even when chosen.
    std::optional<GroupTable::Table> group;
    if (tests.size() > 1) {
        QVector<GroupTable::Member> members;
        for (int i = 0; i < tests.size(); ++i)
            members.append({&tests[i].answers, &scores[i]});
        group = GroupTable::Summarise(members);
    }
    if (choice.group && group) {
        write(QStringLiteral("group.csv"), OutputFolder::Bytes(Csv::Document(GroupTable::Header(), GroupTable::CsvRows(*group))));
        write(QStringLiteral("group.pdf"), [&](const QString &path, QString *why) {
            return PdfReport::WriteGroup(path, *group, QStringLiteral("выбранные тесты"), QStringLiteral("несколько файлов"), why);
        });
    }
    if (choice.workbook && Workbook::Available()) {
        QVector<Workbook::Row> rows;
        for (int i = 0; i < tests.size(); ++i)
            rows.append({&tests[i], &scores[i], QString()});
        write(QStringLiteral("scores.xlsx"), [&](const QString &path, QString *why) {
            return Workbook::Write(path, rows, choice.group && group ? &*group : nullptr, why);
        });
    }
    if (choice.syntax) {
        // The syntax reads the rows exported beside it, not the results files (which hold every
        // test, with names), by a name relative to itself: the pair can be copied together.
        const SpssFiles::Names names;
        QByteArray data = SpssFiles::DataHeader();
        for (const ResultsReader::Test &t : tests)
            data += SpssFiles::DataLine(t);
        // The syntax is of no use without its data, so it waits for that file to succeed. `write`
        // is handed on so that what is made there lands in the same lists.
        if (write(names.data, OutputFolder::Bytes(std::move(data))))
            SpssFiles::WriteBesideData(names, folder.path(), tests.size(), choice.withoutNames, write);
    }
    // Each test is tied to each file: 3 tests and 5 files add 15 lines.
    Note(given, out.files);
    return out;
}

QString LedgerFile()
{
    return Results::DataFolder() + QStringLiteral("/desk-outputs.csv");
}

void Note(const QVector<ResultsReader::Test> &tests, const QStringList &files)
{
    if (files.isEmpty() || Results::EnsureFolder(Results::DataFolder()))
        return;
    // Appending keeps the lines of earlier runs; a file written twice gets a second line, which
    // FilesOf folds into one.
    QFile ledger(LedgerFile());
    if (!ledger.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    ledger.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray lines;
    for (const ResultsReader::Test &t : tests)
        for (const QString &f : files)
            lines += Csv::Row({Deletions::Key(t), f});
    ledger.write(lines);
}

QStringList FilesOf(const QSet<QString> &keys)
{
    QFile ledger(LedgerFile());
    QStringList files;
    if (!ledger.open(QIODevice::ReadOnly))
        return files;
    QVector<QStringList> rows;
    QString error;
    Csv::Parse(ledger.readAll(), rows, nullptr, &error);
    // A file shared by several of the keys is returned once; rows without exactly two fields are
    // passed over.
    for (const QStringList &r : rows)
        if (r.size() == 2 && keys.contains(r[0]) && !files.contains(r[1]))
            files << r[1];
    return files;
}

bool Forget(const QSet<QString> &keys, QString *error)
{
    QFile ledger(LedgerFile());
    if (!ledger.exists())
        return true;
    if (!ledger.open(QIODevice::ReadOnly)) {
        *error = ledger.errorString();
        return false;
    }
    QVector<QStringList> rows;
    QString why;
    Csv::Parse(ledger.readAll(), rows, nullptr, &why);
    // Closed before it is replaced below, since Windows can refuse to replace an open file.
    ledger.close();
    QByteArray kept;
    // Lines go by key, not by path: forgetting test A of a group page shared with B keeps B's line
    // for that page.
    for (const QStringList &r : rows)
        if (r.size() == 2 && !keys.contains(r[0]))
            kept += Csv::Row(r);
    return OutputFolder::Bytes(std::move(kept))(LedgerFile(), error);
}

} // namespace Desk
