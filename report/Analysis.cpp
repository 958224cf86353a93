/*
 * Decides which tests a run takes and gathers them into the group summary and the workbook. A run
 * goes one of two ways: add() for each test and then finish(), or expect() for each test,
 * prepare(), add() again with the real report names, and finish(). Both ways feed the single
 * m_group sum, so a test must be counted on one pass only. Setting the group's filters has to come
 * before the first test, because they are applied as tests arrive and again when the title is
 * built.
 */
#include "report/Analysis.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include "store/Csv.h"
#include "report/Format.h"
#include "report/GroupTable.h"
#include "report/OutputFolder.h"
#include "report/PdfReport.h"

namespace Analysis {

bool Selection::takes(const ResultsReader::Test &test) const
{
    // Spaces around a code don't matter but case does: "A17" takes " A17 ", not "a17". A code that
    // is empty but not null still filters, and takes only tests with a blank code.
    if (!code.isNull() && test.code != code && test.code.trimmed() != code.trimmed())
        return false;
    // A plain prefix test: "7A" takes "7A-03" and also "7AB1".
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

Collector::Collector(const QString &outDir, const QString &resultsFile, const Selection &selection, bool workbook, Io io)
    : m_outDir(outDir), m_resultsFile(resultsFile), m_selection(selection), m_io(std::move(io))
{
    m_workbookPath = selection.fileName(QStringLiteral("scores"), QStringLiteral("xlsx"));
    if (workbook && Workbook::Available())
        m_workbook = std::make_unique<Workbook::Writer>(QDir(outDir).filePath(m_workbookPath));
}

Collector::~Collector()
{
    // Still set only when finish() did not use the prepared workbook, so the hidden file would
    // otherwise stay in the output folder.
    if (!m_preparedWorkbook.isEmpty())
        QFile::remove(m_preparedWorkbook); // not kept
}

bool Collector::countsInGroup(const ResultsReader::Test &test, const Scoring::Scores &scores) const
{
    return (!m_groupCompletedOnly || test.completed) && (!m_groupUnflaggedOnly || !scores.quality.flagged());
}

void Collector::add(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile)
{
    // After expect() the sums already hold this test; adding it here again would count it twice.
    if (!m_expecting && countsInGroup(test, scores))
        m_group.add(test.answers, scores);
    if (m_workbook)
        m_workbook->add(test, scores, reportFile);
}

void Collector::expect(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile)
{
    // The second writer is opened on the first call, and only if the constructor made a workbook
    // at all.
    if (!m_expecting) {
        m_expecting = true;
        if (m_workbook)
            m_expected = std::make_unique<Workbook::Writer>(QDir(m_outDir).filePath(m_workbookPath));
    }
    if (countsInGroup(test, scores))
        m_group.add(test.answers, scores);
    if (m_expected)
        m_expected->add(test, scores, reportFile);
}

void Collector::prepare()
{
    m_prepared = true;
    m_preparedGroup = writeGroup();
    if (!m_expected)
        return;
    // Beside the reports, hidden, until finish() puts it in place.
    const QString hidden = QDir(m_outDir).filePath(QStringLiteral(".%1.%2.ready")
            .arg(m_workbookPath, QUuid::createUuid().toString(QUuid::Id128)));
    QString error;
    // Null for fewer than two counted tests; the workbook is then finished without a group table.
    const GroupTable::Table *group = m_preparedGroup.table ? &*m_preparedGroup.table : nullptr;
    // On failure the path stays empty, so prepared() turns false and finish() builds from the rows
    // add() took.
    if (m_expected->finish(group, hidden, &error))
        m_preparedWorkbook = hidden;
    m_expected.reset();
}

Collector::GroupOut Collector::writeGroup()
{
    GroupOut g;
    // The group: only where there is more than one test to sum up.
    if (m_group.tests() <= 1)
        return g;
    g.table = m_group.table();
    g.text = GroupTable::Text(*g.table, groupTitle()) + u'\n';
    // A failed CSV only clears ok; the PDF is still tried.
    g.ok &= m_io.write(m_selection.fileName(QStringLiteral("group"), QStringLiteral("csv")),
                       OutputFolder::Bytes(Csv::Document(GroupTable::Header(), GroupTable::CsvRows(*g.table))));
    const QString pdf = m_selection.fileName(QStringLiteral("group"), QStringLiteral("pdf"));
    const QString source = m_resultsFile.isEmpty() ? QStringLiteral("несколько файлов") : QFileInfo(m_resultsFile).fileName();
    if (m_io.write(pdf, [&](const QString &path, QString *error) {
            return PdfReport::WriteGroup(path, *g.table, groupTitle(), source, error);
        }))
        g.pdfShown = QDir::toNativeSeparators(QDir(m_outDir).filePath(pdf));
    else
        g.ok = false;
    return g;
}

QString Collector::groupTitle() const
{
    QString title = m_selection.title();
    if (m_groupCompletedOnly)
        title += QStringLiteral(", только завершённые");
    if (m_groupUnflaggedOnly)
        title += QStringLiteral(", без замечаний к качеству");
    return title;
}

bool Collector::finish(bool asExpected)
{
    // After prepare() the group's files are already written, so only their text is left to print.
    const GroupOut group = m_prepared ? m_preparedGroup : writeGroup();
    bool ok = group.ok;
    if (group.table) {
        m_io.out(group.text);
        if (!group.pdfShown.isEmpty())
            m_io.out(QStringLiteral("Группа / group: %1\n").arg(group.pdfShown));
    }

    if (m_workbook) {
        // Otherwise the workbook comes from add()'s rows, which carry the report names as they
        // turned out.
        if (asExpected && !m_preparedWorkbook.isEmpty()) {
            ok &= m_io.write(m_workbookPath, [this](const QString &path, QString *error) {
                if (QFile::rename(m_preparedWorkbook, path))
                    return true;
                *error = QStringLiteral("rename");
                return false;
            });
            m_preparedWorkbook.clear();
        } else {
            ok &= m_io.write(m_workbookPath, [&](const QString &path, QString *error) {
                return m_workbook->finish(group.table ? &*group.table : nullptr, path, error);
            });
        }
        m_workbook.reset();
    }

    return ok;
}

} // namespace Analysis
