#include "report/Analysis.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include "store/Csv.h"
#include "report/Format.h"
#include "report/GroupTable.h"
#include "report/PdfReport.h"
#include "report/SpssSyntax.h"
#include "report/Workbook.h"

namespace Analysis {

namespace {

bool writeFile(const QString &path, const QByteArray &data, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

QByteArray csvOf(const QStringList &header, const QVector<QStringList> &rows)
{
    QByteArray data = Csv::Bom + Csv::Row(header);
    for (const QStringList &r : rows)
        data += Csv::Row(r);
    return data;
}

} // namespace

bool Selection::takes(const ResultsFile::Test &test) const
{
    if (!code.isNull() && test.code != code && test.code.trimmed() != code.trimmed())
        return false;
    return group.isNull() || test.code.trimmed().startsWith(group.trimmed());
}

QString Selection::fileName(const QString &stem, const QString &extension) const
{
    return Format::OutputName(stem, extension, code, group);
}

QString Selection::title() const
{
    if (!code.isNull())
        return QStringLiteral("код «%1»").arg(code);
    if (!group.isNull())
        return QStringLiteral("коды на «%1»").arg(group);
    return QStringLiteral("все тесты");
}

bool WriteExtras(const QString &outDir, const QString &resultsFile, const QStringList &resultsHeader,
                 const Selection &selection, const QVector<Scored> &tests, const Io &io)
{
    const QDir dir(outDir);
    bool ok = true;
    auto failed = [&](const QString &path, const QString &why) {
        io.err(QStringLiteral("%1: не записан (%2)").arg(path, why), QStringLiteral("%1: not written (%2)").arg(path, why));
        ok = false;
    };

    // The group: only where there is more than one test to sum up.
    std::optional<GroupTable::Table> group;
    if (tests.size() > 1) {
        QVector<GroupTable::Member> members;
        for (const Scored &t : tests)
            members.append({&t.test->answers, &t.scores});
        group = GroupTable::Summarise(members);
        io.out(GroupTable::Text(*group, selection.title()) + u'\n');

        const QString csv = dir.filePath(selection.fileName(QStringLiteral("group"), QStringLiteral("csv")));
        QString error;
        if (io.mayWrite(csv) && !writeFile(csv, csvOf(GroupTable::Header(), GroupTable::CsvRows(*group)), &error))
            failed(csv, error);
        const QString pdf = dir.filePath(selection.fileName(QStringLiteral("group"), QStringLiteral("pdf")));
        if (io.mayWrite(pdf)) {
            if (PdfReport::WriteGroup(pdf, *group, selection.title(), QFileInfo(resultsFile).fileName(), &error))
                io.out(QStringLiteral("Группа / group: %1\n").arg(QDir::toNativeSeparators(pdf)));
            else
                failed(pdf, error);
        }
    }

    QVector<Workbook::Row> rows;
    for (const Scored &t : tests)
        rows.append({t.test, &t.scores, t.reportFile});
    const QString xlsx = dir.filePath(selection.fileName(QStringLiteral("scores"), QStringLiteral("xlsx")));
    QString error;
    if (io.mayWrite(xlsx) && !Workbook::Write(xlsx, rows, group ? &*group : nullptr, &error))
        failed(xlsx, error);

    // The syntax reads the whole results file, whatever this run selected.
    const QString sps = dir.filePath(QStringLiteral("results.sps"));
    if (io.mayWrite(sps) && !writeFile(sps, SpssSyntax::Syntax(QFileInfo(resultsFile).absoluteFilePath(), resultsHeader), &error))
        failed(sps, error);
    return ok;
}

} // namespace Analysis
