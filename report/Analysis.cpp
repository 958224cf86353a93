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

bool writeData(const QString &path, const QByteArray &data, QString *error)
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

bool Selection::takes(const ResultsReader::Test &test) const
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
                     const Selection &selection, bool workbook, Io io)
    : m_outDir(outDir), m_resultsFile(resultsFile), m_resultsHeader(resultsHeader), m_selection(selection), m_io(std::move(io))
{
    m_workbookPath = selection.fileName(QStringLiteral("scores"), QStringLiteral("xlsx"));
    if (workbook && Workbook::Available())
        m_workbook = std::make_unique<Workbook::Writer>(QDir(outDir).filePath(m_workbookPath));
}

Collector::~Collector() = default;

void Collector::add(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile)
{
    if ((!m_groupCompletedOnly || test.completed) && (!m_groupUnflaggedOnly || !scores.quality.flagged()))
        m_group.add(test.answers, scores);
    if (m_workbook)
        m_workbook->add(test, scores, reportFile);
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

bool Collector::finish()
{
    bool ok = true;
    auto data = [](const QByteArray &bytes) {
        return [bytes](const QString &path, QString *error) { return writeData(path, bytes, error); };
    };

    // The group: only where there is more than one test to sum up.
    std::optional<GroupTable::Table> group;
    if (m_group.tests() > 1) {
        group = m_group.table();
        m_io.out(GroupTable::Text(*group, groupTitle()) + u'\n');
        ok &= m_io.write(m_selection.fileName(QStringLiteral("group"), QStringLiteral("csv")),
                         data(csvOf(GroupTable::Header(), GroupTable::CsvRows(*group))));
        const QString pdf = m_selection.fileName(QStringLiteral("group"), QStringLiteral("pdf"));
        const QString source = m_resultsFile.isEmpty() ? QStringLiteral("несколько файлов") : QFileInfo(m_resultsFile).fileName();
        if (m_io.write(pdf, [&](const QString &path, QString *error) {
                return PdfReport::WriteGroup(path, *group, groupTitle(), source, error);
            }))
            m_io.out(QStringLiteral("Группа / group: %1\n").arg(QDir::toNativeSeparators(QDir(m_outDir).filePath(pdf))));
        else
            ok = false;
    }

    if (m_workbook) {
        ok &= m_io.write(m_workbookPath, [&](const QString &path, QString *error) {
            return m_workbook->finish(group ? &*group : nullptr, path, error);
        });
        m_workbook.reset();
    }

    // The syntax reads the one results file, whatever this run selected.
    if (!m_resultsFile.isEmpty())
        ok &= m_io.write(QStringLiteral("results.sps"),
                     data(SpssSyntax::Syntax(QDir::toNativeSeparators(QFileInfo(m_resultsFile).absoluteFilePath()), m_resultsHeader,
                                             m_withoutNames)));
    return ok;
}

} // namespace Analysis
