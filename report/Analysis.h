#pragma once
// What qorv-report writes for the tests of one run besides each test's PDF and scores.csv: the
// workbook and the group summary (terminal, group.csv, the workbook's sheet, one PDF page) when
// there is more than one test.
#include <functional>
#include <memory>
#include <optional>
#include <QString>
#include <QStringList>
#include <QVector>
#include "report/GroupTable.h"
#include "report/ResultsReader.h"
#include "report/Scoring.h"
#include "report/Workbook.h"

namespace Analysis {

// Which tests a run takes: all, one subject's (--code) or a class's (--group PREFIX).
struct Selection {
    QString code;  // null: any
    QString group; // null: any

    bool takes(const ResultsReader::Test &test) const;
    // "scores.csv", "scores-A17.csv", "scores-group-7A.csv", "group-7A.pdf"
    QString fileName(const QString &stem, const QString &extension) const;
    // How the group is named on its page and in the terminal.
    QString title() const;
};

struct Io {
    std::function<void(const QString &)> out; // the terminal
    // Writes the file `name` of the output folder through `writer` (given a path to write to);
    // false when it was not written, the reason already told.
    std::function<bool(const QString &name, const std::function<bool(const QString &path, QString *error)> &writer)> write;
};

// Takes the run's tests one at a time, in the order of the file, and keeps only running sums and
// the workbook's rows on disk, so that memory stays flat however many tests there are.
class Collector {
public:
    // `outDir`: the output folder, already checked; `resultsFile`: the one read (named on the group
    // page; empty when several were), `workbook`: false where none is wanted (a large archive).
    Collector(const QString &outDir, const QString &resultsFile, const Selection &selection, bool workbook, Io io);
    ~Collector();
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;

    // `reportFile`: the test's PDF name, empty when none was written.
    void add(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile);

    // With PDFs, the group's files and the workbook are made while the PDFs are still drawn, so
    // that the run does not end in a serial tail: expect() takes each test in order once scored,
    // with the name its PDF is to have (null: none), and prepare(), once every test is in, writes
    // the group's files and makes the workbook. add() then takes each test again once its PDF is
    // written or not, and finish(true) keeps the prepared workbook when every PDF was written as
    // expected (a workbook never names a report that is not there).
    void expect(const ResultsReader::Test &test, const Scoring::Scores &scores, const QString &reportFile);
    void prepare();
    // False when finish(true) could not keep the prepared workbook: add() must take every test.
    bool prepared() const { return m_prepared && (!m_workbook || !m_preparedWorkbook.isEmpty()); }
    // The group's figures leave out the tests not completed, the flagged ones (every test still
    // has its row in the scores); by default every test counts.
    void setGroupLeavesOut(bool notCompleted, bool flagged)
    {
        m_groupCompletedOnly = notCompleted;
        m_groupUnflaggedOnly = flagged;
    }
    // Writes the group outputs and the workbook. False when any of them could not
    // be written (each failure already told). `asExpected`: every PDF expected was written.
    bool finish(bool asExpected = false);

    // For a run that sums its tests' scores itself, on several threads (scores alone, no
    // workbook): whether a test counts in the group, and the group's sums.
    bool countsInGroup(const ResultsReader::Test &test, const Scoring::Scores &scores) const;
    GroupTable::Accumulator &group() { return m_group; }

private:
    // The group's figures, terminal text and files; the text is printed at the end, in order.
    struct GroupOut {
        std::optional<GroupTable::Table> table;
        QString text;
        QString pdfShown; // empty when group.pdf was not written
        bool ok = true;
    };
    GroupOut writeGroup();

    QString m_outDir;
    QString m_resultsFile;
    Selection m_selection;
    Io m_io;
    GroupTable::Accumulator m_group;
    QString m_workbookPath;
    std::unique_ptr<Workbook::Writer> m_workbook; // from add()
    std::unique_ptr<Workbook::Writer> m_expected; // from expect(), until prepare()
    QString m_preparedWorkbook; // the workbook prepare() made, hidden in the folder
    GroupOut m_preparedGroup;
    bool m_expecting = false;
    bool m_prepared = false;
    bool m_groupCompletedOnly = false;
    bool m_groupUnflaggedOnly = false;
    QString groupTitle() const;
};

} // namespace Analysis
