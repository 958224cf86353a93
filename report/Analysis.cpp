#include "report/Analysis.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include "store/Csv.h"
#include "report/Format.h"
#include "report/GroupTable.h"
#include "report/PdfReport.h"
#include "report/SpssSyntax.h"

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

Collector::Collector(const QString &outDir, const QString &resultsFile, const QStringList &resultsHeader,
                     const Selection &selection, Io io)
    : m_outDir(outDir), m_resultsFile(resultsFile), m_resultsHeader(resultsHeader), m_selection(selection), m_io(std::move(io))
{
    m_workbookPath = QDir(outDir).filePath(selection.fileName(QStringLiteral("scores"), QStringLiteral("xlsx")));
    if (Workbook::Available() && m_io.mayWrite(m_workbookPath))
        m_workbook = std::make_unique<Workbook::Writer>(m_workbookPath);
}

Collector::~Collector() = default;

void Collector::add(const ResultsFile::Test &test, const Scoring::Scores &scores, const QString &reportFile)
{
    m_group.add(test.answers, scores);
    if (m_workbook)
        m_workbook->add(test, scores, reportFile);
}

bool Collector::finish()
{
    const QDir dir(m_outDir);
    bool ok = true;
    auto failed = [&](const QString &path, const QString &why) {
        m_io.err(QStringLiteral("%1: не записан (%2)").arg(path, why), QStringLiteral("%1: not written (%2)").arg(path, why));
        ok = false;
    };

    // The group: only where there is more than one test to sum up.
    std::optional<GroupTable::Table> group;
    if (m_group.tests() > 1) {
        group = m_group.table();
        m_io.out(GroupTable::Text(*group, m_selection.title()) + u'\n');
        const QString csv = dir.filePath(m_selection.fileName(QStringLiteral("group"), QStringLiteral("csv")));
        QString error;
        if (m_io.mayWrite(csv) && !writeFile(csv, csvOf(GroupTable::Header(), GroupTable::CsvRows(*group)), &error))
            failed(csv, error);
        const QString pdf = dir.filePath(m_selection.fileName(QStringLiteral("group"), QStringLiteral("pdf")));
        if (m_io.mayWrite(pdf)) {
            if (PdfReport::WriteGroup(pdf, *group, m_selection.title(), QFileInfo(m_resultsFile).fileName(), &error))
                m_io.out(QStringLiteral("Группа / group: %1\n").arg(QDir::toNativeSeparators(pdf)));
            else
                failed(pdf, error);
        }
    }

    QString error;
    if (m_workbook && !m_workbook->finish(group ? &*group : nullptr, &error))
        failed(m_workbookPath, error);
    m_workbook.reset();

    // The syntax reads the whole results file, whatever this run selected.
    const QString sps = dir.filePath(QStringLiteral("results.sps"));
    if (m_io.mayWrite(sps)
        && !writeFile(sps, SpssSyntax::Syntax(QFileInfo(m_resultsFile).absoluteFilePath(), m_resultsHeader), &error))
        failed(sps, error);
    return ok;
}

} // namespace Analysis
