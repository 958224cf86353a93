// qorv-desk as a psychologist meets it: it opens the program's own results and the lab's shared
// folder by itself, a test found in several files is listed once, the search fields narrow the
// list, one test shows its profile and several the group figures qorv-report writes to
// group.csv, the PDFs, the print and the exports (with and without names) land in the chosen
// folder, and a deletion takes a subject out of every file, byte for byte otherwise, even when
// the rewrite is killed at any moment.
#include <QtTest>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>
#include "desk/DeskWindow.h"
#include "desk/TestView.h"
#include "report/Deletions.h"
#include "report/GroupTable.h"
#include "store/Csv.h"
#include "store/ResultsFile.h"
#include "store/RowRemoval.h"
#include "store/Settings.h"
#include "tests/report_fixture.h"

namespace {

using Fixture::readAll;
using Fixture::stationFile;
using Fixture::writeAll;
using Fixture::stationRow;
using Fixture::testId;

// Another value profile, so that the group's figures vary.
const QString OtherValues = QStringLiteral("43n6533253 1n23343131 323453n334 5127315371 43713n0326 2242727");

// The defaults describe a run that did not end: exitCode stays -1 and both outputs stay empty, so
// a check for exit code 0 fails for a program that could not start or hung, just as for one that
// failed by itself.
struct Exec {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and collects its output, giving it at most two minutes.
// waitForFinished is also false when the program could not be started, and that takes the same way
// out as a timeout.
Exec exec(const QString &program, const QStringList &args, const QString &workingFolder = QString())
{
    QProcess p;
    // An empty folder leaves the program in the test's own working directory. The PSPP runs pass
    // one, because their syntax files name the data beside them by a relative name.
    p.setWorkingDirectory(workingFolder);
    p.start(program, args);
    Exec e;
    if (!p.waitForFinished(120000)) {
        p.kill();
        // The second wait lets the killed program end before p is destroyed.
        p.waitForFinished();
        return e;
    }
    e.exitCode = p.exitCode();
    e.out = p.readAllStandardOutput();
    e.err = p.readAllStandardError();
    return e;
}

// The build's own qorv-report, found through QORV_BINARY_DIR. With the variable unset the path
// starts at the root folder, the program does not start there, and the test sees exit code -1.
QString report()
{
    return qEnvironmentVariable("QORV_BINARY_DIR") + QStringLiteral("/report/qorv-report");
}

// Keeps a picture of a window for people to look at. Without QORV_SHOTS_DIR it does nothing, and a
// picture that cannot be saved fails no test.
void shot(QWidget &w, const QString &name)
{
    const QString dir = qEnvironmentVariable("QORV_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    w.grab().save(dir + u'/' + name);
}

} // namespace

// Drives real windows and the real qorv-report on a made-up lab in a temporary home. The
// environment is pointed there once, before the first path is asked for, and the lab's files and
// settings are built again before each test and data row, so what one test deletes or appends does
// not reach the next. The widgets are found by object name, so renaming one in the desk breaks
// these tests.
class DeskTest : public QObject {
    Q_OBJECT

private:
    // One folder for the whole run, emptied by makeLab. The data, the settings and the share all
    // lie below it.
    QTemporaryDir m_home;
    QString m_data;   // XDG_DATA_HOME/QORV
    QString m_shared; // the lab's shared folder

    // Reloads the window and waits up to 20 seconds for the end of the load. A failure here
    // returns from this helper alone: the test is marked failed, but its next lines still run.
    void waitForLoad(Desk::DeskWindow &w)
    {
        // The spy is made before the reload, so a load that ends inside reload() is counted too.
        // Waiting alone would miss that signal and time out.
        QSignalSpy done(&w, &Desk::DeskWindow::loadFinished);
        w.reload();
        QVERIFY(done.count() > 0 || done.wait(20000));
    }
    // Replaces the selection with the given rows. They are rows of the filter, as sorted and
    // narrowed at that moment, not of the model behind it, so a test sorts or searches first when
    // it needs to know which test row 0 is.
    void selectRows(Desk::DeskWindow &w, const QVector<int> &rows)
    {
        auto *list = w.findChild<QTableView *>(QStringLiteral("testList"));
        list->clearSelection();
        for (int r : rows)
            list->selectionModel()->select(w.filter()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The first row shown with exactly this code, or -1 when none is. The search goes through the
    // filter, so -1 also means a test that is loaded but hidden, which the filter tests rely on.
    // Of A17's two tests it finds whichever is sorted first.
    int rowOf(Desk::DeskWindow &w, const QString &code)
    {
        for (int r = 0; r < w.filter()->rowCount(); ++r)
            if (w.filter()->index(r, Desk::TestModel::Code).data().toString() == code)
                return r;
        return -1;
    }
    // The lab: this PC's results (A17 twice, B02) and the share (this PC's copy of A17's first
    // test, another station's C05 and a test of its own, D11).
    void makeLab()
    {
        // The whole home goes, the settings and the record of deletions with it. A record left by
        // the deletion test would hide A17 from the tests after it.
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_data);
        QDir().mkpath(m_shared);
        // Three rows here, one in PC-01 and two in PC-02 make six rows for five tests, as
        // testId(1) is there twice. The number after the station sets the day in December 2026
        // that the date filter and the sorting rely on: 20, 22 and 21 here, 15 and 16 at PC-02.
        // B02's name holds the separator and a line break, so reading the file by plain lines or
        // semicolons would break that row apart.
        writeAll(m_data + QStringLiteral("/results.csv"),
                 stationFile({stationRow(QStringLiteral("A17"), QStringLiteral("Иванов И. И."), testId(1), QStringLiteral("PC-01"), 20),
                              stationRow(QStringLiteral("A17"), QStringLiteral("Иванов И. И."), testId(2), QStringLiteral("PC-01"), 22, OtherValues),
                              stationRow(QStringLiteral("B02"), QStringLiteral("Петрова;\nА. А."), testId(3), QStringLiteral("PC-01"), 21)}));
        writeAll(m_shared + QStringLiteral("/PC-01/results.csv"),
                 stationFile({stationRow(QStringLiteral("A17"), QStringLiteral("Иванов И. И."), testId(1), QStringLiteral("PC-01"), 20)}));
        writeAll(m_shared + QStringLiteral("/PC-02/results.csv"),
                 stationFile({stationRow(QStringLiteral("C05"), QStringLiteral("Сидоров С. С."), testId(4), QStringLiteral("PC-02"), 15, OtherValues),
                              stationRow(QStringLiteral("D11"), QStringLiteral("Кузнецова К. К."), testId(5), QStringLiteral("PC-02"), 16)}));
        // The settings go into the same file the desk reads at its start. clear() leaves just the
        // two keys set below, and sync() puts them on disk before a window is made.
        QSettings s(Sharing::SettingsFile(), QSettings::IniFormat);
        s.clear();
        s.setValue(Sharing::FolderKey, m_shared);
        s.setValue(Sharing::StationKey, QStringLiteral("PC-01"));
        s.sync();
    }

private slots:
    // The order matters: the variables are set first, and DataFolder is asked after that. Asked
    // earlier, it could give the account's own data folder, where makeLab would overwrite
    // results.csv. QORV_RESULTS_DIR is dropped so that a value from the caller's shell has no say.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/config")).toUtf8());
        qunsetenv("QORV_RESULTS_DIR");
        m_data = Results::DataFolder();
        m_shared = m_home.path() + QStringLiteral("/share");
    }

    // QtTest calls this before each test function and before each row of a data-driven one.
    void init() { makeLab(); }

    void opensOwnResultsAndSharedFolderByItself()
    {
        Desk::DeskWindow w;
        w.show();
        waitForLoad(w);
        // A17's first test is in this PC's file and on the share: listed once.
        QCOMPARE(w.model()->rowCount(), 5);
        auto *count = w.findChild<QLabel *>(QStringLiteral("countLabel"));
        QCOMPARE(count->text(), QStringLiteral("Тестов: 5"));
        // The copy is left out, but not silently: six rows were read and five are listed, so the
        // status line has to speak of one.
        const QString status = w.findChild<QLabel *>(QStringLiteral("statusText"))->text();
        QVERIFY2(status.contains(QStringLiteral("копий одного теста пропущено: 1")), qPrintable(status));
        shot(w, QStringLiteral("desk-list.png"));
    }

    // The lab's share stops answering (every call on it blocks): the window goes on, the PC's
    // own tests are listed, and «Остановить чтение» gives the window back at once.
    void aHungShareNeverFreezesTheWindow()
    {
        const QString mount = m_home.path() + QStringLiteral("/hung");
        QDir().mkpath(mount);
        QProcess server;
        server.start(QStringLiteral("/usr/bin/python3"),
                     {qEnvironmentVariable("QORV_SOURCE_DIR") + QStringLiteral("/tests/tools/hung_folder.py"), mount});
        // The share must be mounted before the settings name it. Until then the path is an
        // ordinary empty folder that answers at once, and the test would show nothing.
        QVERIFY2(server.waitForReadyRead(20000) && server.readAll().contains("mounted"), server.readAllStandardError().constData());
        // Runs on a failed check too, since QVERIFY returns from the function. The window is
        // declared later and so is destroyed first, while the share is still hung, which means
        // closing it is tried here as well. The mount has to be gone before the next makeLab,
        // which walks this folder to empty it.
        auto unmount = qScopeGuard([&] {
            server.kill(); // the calls still blocked fail once the server is gone
            server.waitForFinished();
            exec(QStringLiteral("umount"), {QStringLiteral("-l"), mount});
        });
        {
            // Puts the hung folder in place of the share; the station name from makeLab stays.
            QSettings s(Sharing::SettingsFile(), QSettings::IniFormat);
            s.setValue(Sharing::FolderKey, mount);
            s.sync();
        }
        Desk::DeskWindow w;
        w.show();
        QElapsedTimer clock;
        clock.start();
        // waitForLoad is no use here, as this load cannot end while the share is stuck. The test
        // watches the number of rows instead.
        w.reload();
        QTRY_COMPARE_WITH_TIMEOUT(w.model()->rowCount(), 3, 10000); // this PC's file, read before the share
        QVERIFY(w.loading());
        auto *cancel = w.findChild<QPushButton *>(QStringLiteral("cancelLoad"));
        QVERIFY(cancel->isVisible());
        // The search works on what has been read so far: of this PC's three tests one is B02, and
        // the label already counts out of three.
        w.findChild<QLineEdit *>(QStringLiteral("searchEdit"))->setText(QStringLiteral("B02"));
        QCOMPARE(w.findChild<QLabel *>(QStringLiteral("countLabel"))->text(), QStringLiteral("Показано 1 из 3"));
        QTest::qWait(300);
        QVERIFY(w.loading()); // still stuck in the share
        // Started again so that the limit covers the click alone. The time is read as soon as
        // click() returns, so a click that waited for the blocked reading would go over the
        // second.
        clock.restart();
        cancel->click();
        QVERIFY(clock.elapsed() < 1000);
        QVERIFY(!w.loading());
        QVERIFY(!cancel->isVisible());
        QVERIFY(w.findChild<QLabel *>(QStringLiteral("statusText"))->text().startsWith(QStringLiteral("Чтение остановлено")));
        // The tests read before the stop can still be used: selecting one opens page 1 of the
        // view, the page of a single test.
        selectRows(w, {0});
        QCOMPARE(w.findChild<Desk::TestView *>()->findChild<QStackedWidget *>()->currentIndex(), 1);
    }

    void searchFieldsNarrowTheList_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("station"); // index in the combo: 0 all
        QTest::addColumn<bool>("dates");  // 2026-12-20..2026-12-21
        QTest::addColumn<QStringList>("codes");
        // The code is stored as A17, so finding it by a lower-case "a1" shows that case does not
        // matter, and that a part of the code is enough.
        QTest::newRow("code") << QStringLiteral("a1") << QString() << 0 << false << QStringList{"A17", "A17"};
        QTest::newRow("name, any case") << QStringLiteral("ПЕТРОВА") << QString() << 0 << false << QStringList{"B02"};
        QTest::newRow("group prefix") << QString() << QStringLiteral("C") << 0 << false << QStringList{"C05"};
        // Index 2 is PC-02, the second station after the entry for all of them; its two tests are
        // C05 and D11.
        QTest::newRow("station") << QString() << QString() << 2 << false << QStringList{"C05", "D11"};
        // Both ends of the range count. The 20th is A17's first test and the 21st is B02, while
        // A17's second test, on the 22nd, falls out, so A17 is expected once.
        QTest::newRow("dates") << QString() << QString() << 0 << true << QStringList{"A17", "B02"};
        QTest::newRow("nothing") << QStringLiteral("нет такого") << QString() << 0 << false << QStringList{};
    }
    // Each row gets a new window, so no search text or station is left over from the row before.
    void searchFieldsNarrowTheList()
    {
        QFETCH(QString, search);
        QFETCH(QString, group);
        QFETCH(int, station);
        QFETCH(bool, dates);
        QFETCH(QStringList, codes);
        Desk::DeskWindow w;
        w.show();
        waitForLoad(w);
        w.findChild<QLineEdit *>(QStringLiteral("searchEdit"))->setText(search);
        w.findChild<QLineEdit *>(QStringLiteral("groupEdit"))->setText(group);
        w.findChild<QComboBox *>(QStringLiteral("stationCombo"))->setCurrentIndex(station);
        if (dates) {
            w.findChild<QDateEdit *>(QStringLiteral("dateFrom"))->setDate(QDate(2026, 12, 20));
            w.findChild<QDateEdit *>(QStringLiteral("dateTo"))->setDate(QDate(2026, 12, 21));
            w.findChild<QCheckBox *>(QStringLiteral("useDates"))->setChecked(true);
        }
        QStringList shown;
        for (int r = 0; r < w.filter()->rowCount(); ++r)
            shown << w.filter()->index(r, Desk::TestModel::Code).data().toString();
        // The order on screen is not what is tested here, so the codes are sorted first. The lists
        // in the data rows have to be written in sorted order for the same reason.
        shown.sort();
        QCOMPARE(shown, codes);
        // A narrowed list names both numbers, such as 2 of 5 for the station row and 0 of 5 when
        // nothing matches.
        QCOMPARE(w.findChild<QLabel *>(QStringLiteral("countLabel"))->text(),
                 codes.size() == 5 ? QStringLiteral("Тестов: 5") : QStringLiteral("Показано %1 из 5").arg(codes.size()));
    }

    // The group counts every test unless the user leaves the not completed or flagged ones out.
    void notCompletedAndFlaggedTestsLeftOutByChoice()
    {
        QStringList unfinished = stationRow(QStringLiteral("E01"), QStringLiteral("Недо"), testId(6), QStringLiteral("PC-01"));
        // Field 5 tells whether the test was completed. Setting it to 0 is all that makes E01
        // differ from an ordinary row.
        unfinished[5] = QStringLiteral("0");
        // The same answer 57 times over, in place of a varied profile, is what gets a test
        // flagged.
        const QStringList sevens = stationRow(QStringLiteral("F01"), QStringLiteral("Семь"), testId(7), QStringLiteral("PC-01"), 22, QString(57, u'7'));
        // Appended behind makeLab's three rows with new ids, 6 and 7, so neither is taken for a
        // copy: the list grows from five to seven.
        QFile f(m_data + QStringLiteral("/results.csv"));
        QVERIFY(f.open(QIODevice::Append));
        f.write(Csv::Row(unfinished) + Csv::Row(sevens));
        f.close();
        Desk::DeskWindow w;
        w.show();
        waitForLoad(w);
        QCOMPARE(w.model()->rowCount(), 7);
        // Makes sure that F01 does carry a flag before the boxes are tried.
        QVERIFY(!w.filter()->index(rowOf(w, QStringLiteral("F01")), Desk::TestModel::Flags).data().toString().isEmpty());
        // The two boxes add up: seven tests, then six without E01, then five without F01 as well.
        w.findChild<QCheckBox *>(QStringLiteral("completedOnly"))->setChecked(true);
        QCOMPARE(rowOf(w, QStringLiteral("E01")), -1);
        QCOMPARE(w.filter()->rowCount(), 6);
        w.findChild<QCheckBox *>(QStringLiteral("unflaggedOnly"))->setChecked(true);
        QCOMPARE(rowOf(w, QStringLiteral("F01")), -1);
        QCOMPARE(w.filter()->rowCount(), 5);
        // Select all takes the rows shown, not the seven loaded, and the group's n in column 3
        // follows the selection.
        w.findChild<QAction *>(QStringLiteral("selectAllAction"))->trigger();
        QCOMPARE(w.findChild<QTableWidget *>(QStringLiteral("groupTable"))->item(0, 3)->text(), QStringLiteral("5"));
    }

    // qorv-report: the group leaves out the not completed or flagged tests only when asked;
    // the scores keep every test.
    void reportGroupLeavesOutByChoice_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("n");
        // The five are the three rows of this PC's file and the two appended below; the share is
        // not passed to the program. E01 falls to the first option and F01 to the second, so both
        // together leave three.
        QTest::newRow("default: every test") << QStringList{} << QStringLiteral("5");
        QTest::newRow("--group-completed") << QStringList{QStringLiteral("--group-completed")} << QStringLiteral("4");
        QTest::newRow("--group-unflagged") << QStringList{QStringLiteral("--group-unflagged")} << QStringLiteral("4");
        QTest::newRow("both") << QStringList{QStringLiteral("--group-completed"), QStringLiteral("--group-unflagged")}
                              << QStringLiteral("3");
    }
    void reportGroupLeavesOutByChoice()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, n);
        QStringList unfinished = stationRow(QStringLiteral("E01"), QStringLiteral("Недо"), testId(6), QStringLiteral("PC-01"));
        unfinished[5] = QStringLiteral("0");
        const QStringList sevens = stationRow(QStringLiteral("F01"), QStringLiteral("Семь"), testId(7), QStringLiteral("PC-01"), 22, QString(57, u'7'));
        QFile f(m_data + QStringLiteral("/results.csv"));
        QVERIFY(f.open(QIODevice::Append));
        f.write(Csv::Row(unfinished) + Csv::Row(sevens));
        f.close();
        QTemporaryDir out;
        // The options come last, after the file and the output folder. --scores-only is given
        // because the test needs just the two tables.
        const Exec e = exec(report(), QStringList{m_data + QStringLiteral("/results.csv"), QStringLiteral("--scores-only"),
                                                  QStringLiteral("--out"), out.path()} + options);
        QVERIFY2(e.exitCode == 0, e.err.constData());
        QVector<QStringList> rows;
        QString error;
        QVERIFY(Csv::Parse(readAll(out.path() + QStringLiteral("/group.csv")), rows, nullptr, &error));
        // Row 0 is the header and column 3 is n, the same place the desk's group table has it.
        QCOMPARE(rows[1][3], n);
        QVERIFY(Csv::Parse(readAll(out.path() + QStringLiteral("/scores.csv")), rows, nullptr, &error));
        // The header and all five tests, whichever options were given: leaving a test out of the
        // group must not drop its scores.
        QCOMPARE(rows.size(), 1 + 5);
    }

    void sortsByAnyColumn()
    {
        Desk::DeskWindow w;
        w.show();
        waitForLoad(w);
        w.filter()->sort(Desk::TestModel::Code, Qt::AscendingOrder);
        QCOMPARE(w.filter()->index(0, Desk::TestModel::Code).data().toString(), QStringLiteral("A17"));
        QCOMPARE(w.filter()->index(4, Desk::TestModel::Code).data().toString(), QStringLiteral("D11"));
        // C05 was tested on the 15th, before the others, though it is fourth by code. A sort that
        // had left the order by code would show A17 here.
        w.filter()->sort(Desk::TestModel::When, Qt::AscendingOrder);
        QCOMPARE(w.filter()->index(0, Desk::TestModel::Code).data().toString(), QStringLiteral("C05"));
        // By name downwards the order is Сидоров, Петрова, Кузнецова, Иванов, so C05 comes first
        // again, this time by the alphabet and not by the date.
        w.filter()->sort(Desk::TestModel::Name, Qt::DescendingOrder);
        QCOMPARE(w.filter()->index(0, Desk::TestModel::Code).data().toString(), QStringLiteral("C05")); // Сидоров
    }

    void oneTestShowsItsProfileSeveralTheGroupOfGroupCsv()
    {
        Desk::DeskWindow w;
        w.resize(1280, 900);
        w.show();
        waitForLoad(w);
        // With the search on A17 just its two tests are left, so rows 0 and 1 below are sure to be
        // them in whichever order they stand.
        w.findChild<QLineEdit *>(QStringLiteral("searchEdit"))->setText(QStringLiteral("A17"));
        selectRows(w, {0});
        auto *stack = w.findChild<Desk::TestView *>()->findChild<QStackedWidget *>();
        QCOMPARE(stack->currentIndex(), 1);
        auto *profile = w.findChild<QTableWidget *>(QStringLiteral("profileTable"));
        QCOMPARE(profile->rowCount(), 10 + 1 + 4 + 2);
        QCOMPARE(w.findChild<QTableWidget *>(QStringLiteral("answersTable"))->rowCount(), 97);
        QVERIFY(!w.findChild<QWidget *>(QStringLiteral("profileChart"))->accessibleDescription().isEmpty());
        shot(w, QStringLiteral("desk-one-test.png"));

        // Both of A17's tests: the same figures as qorv-report's group.csv for --code A17.
        selectRows(w, {0, 1});
        QCOMPARE(stack->currentIndex(), 2);
        shot(w, QStringLiteral("desk-group.png"));
        QTemporaryDir out;
        // This PC's file alone is enough, as it holds both of A17's tests. With --code the table
        // gets the code in its name, group-A17.csv.
        const Exec e = exec(report(), {m_data + QStringLiteral("/results.csv"), QStringLiteral("--code"), QStringLiteral("A17"),
                                       QStringLiteral("--out"), out.path() + QStringLiteral("/r"), QStringLiteral("--scores-only")});
        QCOMPARE(e.exitCode, 0);
        QVector<QStringList> rows;
        QString error;
        QVERIFY(Csv::Parse(readAll(out.path() + QStringLiteral("/r/group-A17.csv")), rows, nullptr, &error));
        // Two tests: alpha is not printed (below GroupTable::AlphaMinTests), its n still is.
        QCOMPARE(rows[1][6], QString());
        QCOMPARE(rows[1][7], QStringLiteral("2"));
        auto *group = w.findChild<QTableWidget *>(QStringLiteral("groupTable"));
        // The file's first row is its header, so row r of the file is row r - 1 of the table.
        QCOMPARE(group->rowCount(), int(rows.size()) - 1);
        // The cells are compared as text, so the desk and the report have to round and write a
        // figure the same way, not just arrive at the same value.
        for (int r = 1; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size(); ++c)
                QCOMPARE(group->item(r - 1, c)->text(), rows[r][c]);
    }

    void savesPdfsPrintsAndExports()
    {
        Desk::DeskWindow w;
        w.show();
        waitForLoad(w);
        QTemporaryDir out;
        const QString folder = out.path() + QStringLiteral("/out");
        // With a folder set this way the actions save there without asking; set to an empty
        // string, further down, the export shows its dialog again.
        w.setOutputFolderForTests(folder);
        w.filter()->sort(Desk::TestModel::Code, Qt::AscendingOrder);
        selectRows(w, {0, 1, 2}); // A17, A17, B02
        w.findChild<QAction *>(QStringLiteral("savePdfAction"))->trigger();
        QStringList pdfs = QDir(folder).entryList({QStringLiteral("*.pdf")});
        QCOMPARE(pdfs.size(), 4); // three tests and the group's page
        QVERIFY(pdfs.contains(QStringLiteral("group.pdf")));

        // Printing: Qt's own print path to a file, two pages a test and the group's.
        const QString printed = out.path() + QStringLiteral("/printed.pdf");
        // The variable sends the print to a file. It is taken away right after the action, so
        // nothing later in the run prints there.
        qputenv("QORV_DESK_PRINT_TO", printed.toUtf8());
        w.findChild<QAction *>(QStringLiteral("printAction"))->trigger();
        qunsetenv("QORV_DESK_PRINT_TO");
        const Exec info = exec(QStringLiteral("pdfinfo"), {printed});
        // Three tests at two pages each and one page for the group make seven. The run of spaces
        // is pdfinfo's own column layout.
        QVERIFY2(info.out.contains("Pages:           7"), info.out.constData());
        const Exec text = exec(QStringLiteral("pdftotext"), {printed, QStringLiteral("-")});
        QVERIFY(QString::fromUtf8(text.out).contains(QStringLiteral("Методика Шварца: профиль ценностей")));
        QVERIFY(QString::fromUtf8(text.out).contains(QStringLiteral("Иванов И. И.")));

        // The export's own dialog names every file for SPSS it writes (left here with «Отмена»).
        w.setOutputFolderForTests(QString());
        QString syntaxChoice;
        // The action below does not return while its modal dialog is open, so the look at the
        // dialog is queued beforehand and runs inside the dialog's own event loop. If no dialog is
        // found, the check in here leaves just the lambda; syntaxChoice then stays empty and the
        // check after the action fails as well.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            syntaxChoice = dialog->findChild<QCheckBox *>(QStringLiteral("exportSyntax"))->text();
            shot(*dialog, QStringLiteral("desk-export.png"));
            dialog->reject();
        });
        w.findChild<QAction *>(QStringLiteral("exportAction"))->trigger();
        QVERIFY2(syntaxChoice.contains(QStringLiteral("results.sav")), qPrintable(syntaxChoice));

        // Exports for analysis, without names: Code and TestId stay, no name anywhere.
        const QString analysis = out.path() + QStringLiteral("/analysis");
        w.setOutputFolderForTests(analysis);
        // Stands for the choice to leave names out, since no dialog is shown while a folder is
        // set.
        qputenv("QORV_DESK_WITHOUT_NAMES", "1");
        w.findChild<QAction *>(QStringLiteral("exportAction"))->trigger();
        qunsetenv("QORV_DESK_WITHOUT_NAMES");
        QStringList files = QDir(analysis).entryList(QDir::Files);
        files.sort();
        // The list must match exactly, so a new kind of export fails here until it is added, which
        // is the moment to add a search for names in it too.
        QCOMPARE(files, (QStringList{"group.csv", "group.pdf", "results-data.csv", "results.sav", "results.sps", "scores.csv", "scores.xlsx"}));
        for (const QString &f : {QStringLiteral("scores.csv"), QStringLiteral("results-data.csv"), QStringLiteral("group.csv")}) {
            const QString data = QString::fromUtf8(readAll(analysis + u'/' + f));
            QVERIFY2(!data.contains(QStringLiteral("Иванов")) && !data.contains(QStringLiteral("Петрова")), qPrintable(f));
        }
        const QString scores = QString::fromUtf8(readAll(analysis + QStringLiteral("/scores.csv")));
        // The other half of the check on names: the code and the id have to be there, as a file
        // with nothing in it would also hold no name.
        QVERIFY(scores.contains(QStringLiteral("A17")) && scores.contains(testId(1)));
        // An xlsx file is a compressed archive, so a name would not show in its raw bytes. The
        // script turns the sheet into text that can be searched.
        const Exec sheet = exec(QStringLiteral("/usr/bin/python3"),
                                {qEnvironmentVariable("QORV_SOURCE_DIR") + QStringLiteral("/tests/tools/sheet_dump.py"),
                                 analysis + QStringLiteral("/scores.xlsx")});
        QVERIFY2(sheet.exitCode == 0, sheet.err.constData());
        QVERIFY(!QString::fromUtf8(sheet.out).contains(QStringLiteral("Иванов")));
        QVERIFY(QString::fromUtf8(sheet.out).contains(QStringLiteral("A17")));
        // PSPP reads the data the syntax names beside it, in a copy of the pair on another PC (the
        // exported folder gone), run there.
        const QString copied = out.path() + QStringLiteral("/на другом ПК");
        // The old path stops existing, so a syntax file that named its data by a full path would
        // fail in PSPP below.
        QVERIFY(QDir().rename(analysis, copied));
        // The exported syntax is extended by a listing, so that PSPP has to read the data and
        // print the codes and ids it found.
        QFile syntax(copied + QStringLiteral("/results.sps"));
        QVERIFY(syntax.open(QIODevice::Append));
        syntax.write("LIST /VARIABLES=Code TestId.\r\n");
        syntax.close();
        const Exec pspp = exec(QStringLiteral("pspp"), {QStringLiteral("-O"), QStringLiteral("format=csv"), QStringLiteral("results.sps")},
                               copied);
        // An error printed among the results counts as a failure even if the exit code is 0.
        QVERIFY2(pspp.exitCode == 0 && !pspp.out.contains("error"), pspp.out.left(2000).constData());
        QVERIFY2(pspp.out.contains(testId(1).toLatin1()) && pspp.out.contains("B02"), pspp.out.right(1000).constData());
        // results.sav beside them holds the same tests, and no name either.
        writeAll(copied + QStringLiteral("/sav.sps"), "GET FILE='results.sav'.\r\nDISPLAY DICTIONARY.\r\nLIST /VARIABLES=Code TestId.\r\n");
        const Exec sav = exec(QStringLiteral("pspp"), {QStringLiteral("-O"), QStringLiteral("format=csv"), QStringLiteral("sav.sps")}, copied);
        QVERIFY2(sav.exitCode == 0 && !sav.out.contains("error"), sav.out.left(2000).constData());
        // Cuts off all that comes before the last data listing. The two runs print different
        // things first, the dictionary in one of them, but the listed tests must be the same.
        const auto listing = [](const QByteArray &out) { return out.mid(out.lastIndexOf("Table: Data List")); };
        QCOMPARE(listing(sav.out), listing(pspp.out));
        QVERIFY(QString::fromUtf8(sav.out).contains(QStringLiteral("V12 Богатство")));
        // The dictionary has no trace of the name's label, so the variable itself was left out and
        // not just emptied.
        QVERIFY(!QString::fromUtf8(sav.out).contains(QStringLiteral("Ф.И.О.")));
    }

    void deletingASubjectTakesItOutOfEveryPlace()
    {
        // The desk's own PDF of B02 first, so that it is one of the places.
        QTemporaryDir out;
        {
            Desk::DeskWindow w;
            w.show();
            waitForLoad(w);
            w.setOutputFolderForTests(out.path() + QStringLiteral("/pdf"));
            // The PDF saved is that of A17, the subject deleted below, so the search for places
            // has to come upon it.
            selectRows(w, {rowOf(w, QStringLiteral("A17"))});
            w.findChild<QAction *>(QStringLiteral("savePdfAction"))->trigger();
        }
        // PC-02 holds no A17. Its bytes are kept to show afterwards that the file was not touched.
        const QByteArray shareOther = readAll(m_shared + QStringLiteral("/PC-02/results.csv"));
        // A read-only copy the desk cannot rewrite: named at the end, never taken for done.
        writeAll(m_shared + QStringLiteral("/PC-03/results.csv"),
                 stationFile({stationRow(QStringLiteral("A17"), QStringLiteral("Иванов И. И."), testId(2), QStringLiteral("PC-01"), 22, OtherValues)}));
        // Root writes through any rights: the folder is made immutable instead.
        const QString readOnly = m_shared + QStringLiteral("/PC-03");
        // The folder is locked and not the file, because a rewrite makes a new file beside the old
        // one and renames it into place: the folder's rights decide that, not the file's.
        auto lock = [&](bool on) {
            if (::geteuid() == 0)
                return exec(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), readOnly}).exitCode == 0;
            return QFile(readOnly).setPermissions(on ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                     : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        };
        QVERIFY(lock(true));

        Desk::DeskWindow w;
        w.show();
        waitForLoad(w);
        // One of A17's two tests is selected; the choice made in the dialog widens the deletion to
        // all tests of the code.
        selectRows(w, {rowOf(w, QStringLiteral("A17"))});
        QString listed;
        QString ended;
        // Queued before the action, as it runs inside the modal dialog. The clicks act at once,
        // and the same text field shows first the places found and then the outcome, so it has to
        // be read both between the two clicks and after the second.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = QApplication::activeModalWidget();
            QVERIFY(dialog);
            dialog->findChild<QRadioButton *>(QStringLiteral("deleteAllOfCode"))->click();
            dialog->findChild<QPushButton *>(QStringLiteral("deletionFind"))->click();
            listed = dialog->findChild<QPlainTextEdit *>(QStringLiteral("deletionPlaces"))->toPlainText();
            shot(*dialog, QStringLiteral("desk-delete-confirm.png"));
            dialog->findChild<QPushButton *>(QStringLiteral("deletionConfirm"))->click();
            ended = dialog->findChild<QPlainTextEdit *>(QStringLiteral("deletionPlaces"))->toPlainText();
            dialog->findChild<QPushButton *>(QStringLiteral("deletionClose"))->click();
        });
        w.findChild<QAction *>(QStringLiteral("deleteAction"))->trigger();
        // Unlocked before the checks below: a failing one would leave the function with the folder
        // still locked, and the next makeLab could not empty the share.
        QVERIFY(lock(false));
        // Every place was listed before anything went.
        for (const QString &place : {QStringLiteral("results.csv (строк: 2)"), QStringLiteral("PC-01/results.csv (строк: 1)"),
                                     QStringLiteral(".pdf")})
            QVERIFY2(listed.contains(place), qPrintable(listed));
        // A file with no row of the subject is not a place to delete from and must not be shown as
        // one.
        QVERIFY2(!listed.contains(QStringLiteral("PC-02")), qPrintable(listed));
        // The failure in PC-03 is reported, yet the checks below expect the other files done: one
        // place that refuses does not hold up the rest.
        QVERIFY2(ended.contains(QStringLiteral("Не удалось")) && ended.contains(QStringLiteral("PC-03")), qPrintable(ended));

        // The rows are gone; every other row is as it was, byte for byte.
        QCOMPARE(readAll(m_data + QStringLiteral("/results.csv")),
                 stationFile({stationRow(QStringLiteral("B02"), QStringLiteral("Петрова;\nА. А."), testId(3), QStringLiteral("PC-01"), 21)}));
        // The file's single row was A17's, so what is left is a station file with no rows, and not
        // a missing file.
        QCOMPARE(readAll(m_shared + QStringLiteral("/PC-01/results.csv")), stationFile({}));
        QCOMPARE(readAll(m_shared + QStringLiteral("/PC-02/results.csv")), shareOther);
        // A PDF shows one subject, so it is removed whole, where a results file just loses its
        // rows.
        QVERIFY(QDir(out.path() + QStringLiteral("/pdf")).entryList({QStringLiteral("*.pdf")}).isEmpty());
        // The record holds ids and dates, never a name.
        const QString record = QString::fromUtf8(readAll(m_data + u'/' + Deletions::FileName));
        // Both ids are recorded, testId(2) as well, although one copy of it could not be removed.
        // This is what keeps that copy from coming back.
        QVERIFY(record.contains(testId(1)) && record.contains(testId(2)) && !record.contains(QStringLiteral("Иванов")));
        // B02, C05 and D11 are left. The list is already right before it is loaded again, and the
        // reload below, which reads PC-03 once more, must not change it.
        QCOMPARE(w.model()->rowCount(), 3);

        // A copy found later (the read-only one) does not bring the test back, in the desk...
        waitForLoad(w);
        QCOMPARE(w.model()->rowCount(), 3);
        QCOMPARE(rowOf(w, QStringLiteral("A17")), -1);
        // ...nor in qorv-report.
        const Exec e = exec(report(), {m_shared, QStringLiteral("--scores-only"), QStringLiteral("--out"), out.path() + QStringLiteral("/r")});
        QVERIFY2(e.exitCode == 0, e.err.constData());
        QVERIFY(!readAll(out.path() + QStringLiteral("/r/scores.csv")).contains("A17"));
    }

    // qorv-report --without-names: Code and TestId in every file for analysis, no name; without
    // the option the names are there as before.
    void reportWritesNoNamesWhenAsked_data()
    {
        QTest::addColumn<bool>("withoutNames");
        QTest::newRow("default") << false;
        QTest::newRow("--without-names") << true;
    }
    void reportWritesNoNamesWhenAsked()
    {
        QFETCH(bool, withoutNames);
        QTemporaryDir out;
        // Without --scores-only, so the sheet and the syntax are written too and can be searched.
        QStringList args{m_data + QStringLiteral("/results.csv"), QStringLiteral("--out"), out.path()};
        if (withoutNames)
            args << QStringLiteral("--without-names");
        const Exec e = exec(report(), args);
        QVERIFY2(e.exitCode == 0, e.err.constData());
        const QString scores = QString::fromUtf8(readAll(out.path() + QStringLiteral("/scores.csv")));
        QVERIFY(scores.contains(QStringLiteral("A17")) && scores.contains(testId(3)));
        // Checked both ways: the default run has to contain the name, which shows that the search
        // would find it if --without-names let it through.
        QCOMPARE(scores.contains(QStringLiteral("Иванов")), !withoutNames);
        const Exec sheet = exec(QStringLiteral("/usr/bin/python3"),
                                {qEnvironmentVariable("QORV_SOURCE_DIR") + QStringLiteral("/tests/tools/sheet_dump.py"),
                                 out.path() + QStringLiteral("/scores.xlsx")});
        QVERIFY2(sheet.exitCode == 0, sheet.err.constData());
        QCOMPARE(QString::fromUtf8(sheet.out).contains(QStringLiteral("Иванов")), !withoutNames);
        QVERIFY(!readAll(out.path() + QStringLiteral("/group.csv")).isEmpty());
        // PSPP runs the syntax; without names the data it keeps has no Name.
        const QString sps = out.path() + QStringLiteral("/results.sps");
        QFile f(sps);
        QVERIFY(f.open(QIODevice::Append));
        // One case is enough, as the first row of this PC's file is A17 with the name looked for
        // below. Listing all variables shows the name if the data still has it.
        f.write("LIST /VARIABLES=ALL /CASES=FROM 1 TO 1.\r\n");
        f.close();
        const Exec pspp = exec(QStringLiteral("pspp"), {QStringLiteral("-O"), QStringLiteral("format=csv"), sps}, out.path());
        QVERIFY2(pspp.exitCode == 0 && !pspp.out.contains("error"), pspp.out.left(3000).constData());
        QCOMPARE(QString::fromUtf8(pspp.out).contains(QStringLiteral("Иванов")), !withoutNames);
        QVERIFY(pspp.out.contains("A17"));
    }

    // The testing program appends while the desk rewrites: its row lands in the new file.
    void aRowAppendedDuringARewriteIsKept()
    {
        const QString file = m_data + QStringLiteral("/results.csv");
        // Opened before the swap, so this descriptor stays with the old file after another one has
        // taken its name.
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        // A flock lock belongs to the open file and not to the process, so it keeps out a thread
        // of this same program that opens the file for itself.
        QCOMPARE(::flock(fd, LOCK_EX), 0); // the desk's rewrite holds the lock...
        // Written by the appending thread and read by this one while both run, hence atomic.
        std::atomic<bool> appended{false};
        std::thread appender([&] {
            Results::AppendResult(m_data, stationRow(QStringLiteral("E01"), QStringLiteral("Новый"), testId(9), QStringLiteral("PC-01")));
            appended = true;
        });
        // Time for the thread to reach the lock. That it has not finished after this shows that it
        // waits.
        QTest::qWait(200);
        QVERIFY(!appended);
        // ...and puts the new file in place before letting go.
        writeAll(file + QStringLiteral(".new"), stationFile({}));
        // The swap comes before the lock is let go, as in a real rewrite. The waiting thread may
        // then get its lock on the old file, which no longer has a name, so it must turn to the
        // new one or its row would be lost with the old.
        QCOMPARE(::rename(QFile::encodeName(file + QStringLiteral(".new")).constData(), QFile::encodeName(file).constData()), 0);
        ::close(fd);
        // The row is looked for only after the thread has ended, so its writing is over.
        appender.join();
        QVERIFY(readAll(file).contains("E01"));
    }

    // A kill at any moment of the rewrite leaves the old file or the new one.
    void aKilledRewriteLeavesTheOldFileOrTheNew()
    {
        QList<QStringList> rows;
        QList<QStringList> keptRows;
        // The rows whose number divides by 1000 go, K0 to K19000, twenty in all, and 19980 stay.
        // The victim's test in main applies the same rule, so the two must be changed together.
        for (int i = 0; i < 20000; ++i) {
            // Each seventh name holds a separator, a line break and quotes. K0, K7000 and K14000
            // are among the rows removed, so rows that span two lines are both kept and taken out.
            QStringList r = stationRow(QStringLiteral("K%1").arg(i), i % 7 ? QStringLiteral("Имя %1").arg(i) : QStringLiteral("Имя;\n\"%1\"").arg(i),
                                       testId(100 + i), QStringLiteral("PC-01"));
            rows << r;
            if (i % 1000 != 0)
                keptRows << r;
        }
        const QByteArray before = stationFile(rows);
        const QByteArray after = stationFile(keptRows);
        const QString file = m_data + QStringLiteral("/victim.csv");
        // How long a rewrite takes here, from the victim's word that it starts to its end.
        auto startVictim = [&](QProcess &victim) {
            // The victim is this same program started with a switch, so the kill hits a process of
            // its own. Waiting for its first output leaves the time it takes to start out of the
            // measurement.
            victim.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--remove-every-thousandth"), file});
            return victim.waitForStarted() && victim.waitForReadyRead(20000);
        };
        QVERIFY(writeAll(file, before));
        QElapsedTimer clock;
        {
            QProcess victim;
            QVERIFY(startVictim(victim));
            clock.start();
            QVERIFY(victim.waitForFinished());
        }
        // In microseconds and at least 1000, so that the range of delays does not shrink to
        // nothing on a fast machine.
        const qint64 rewriteUs = std::max<qint64>(1000, clock.nsecsElapsed() / 1000);
        // A run left alone gives exactly the file worked out above, so a mismatch after a kill
        // comes from the kill and not from the rewrite's rules.
        QCOMPARE(readAll(file), after);
        // The fixed seed repeats the random sequence, but the range grows with the measured time
        // and the system's scheduling varies, so the kills do not land at the same spots each run.
        std::mt19937 rng(20261225);
        int sawOld = 0;
        int sawNew = 0;
        int midway = 0; // killed with its new file written but not yet in place
        // The delays run from nothing to one and a half times the measured rewrite: at 20000 us
        // that is 0 to 30000, so some kills come early, some midway and some after the end. What a
        // kill leaves beside the file is not cleared here, so the next victim starts with it lying
        // there.
        for (int run = 0; run < 40; ++run) {
            QVERIFY(writeAll(file, before));
            QProcess victim;
            QVERIFY(startVictim(victim));
            ::usleep(useconds_t(std::uniform_int_distribution<qint64>(0, rewriteUs * 3 / 2)(rng)));
            ::kill(pid_t(victim.processId()), SIGKILL);
            // The file is read after the process has ended, when it can no longer change it.
            victim.waitForFinished();
            const QByteArray now = readAll(file);
            // The whole content has to match one of the two; a shortened or mixed file fails, and
            // the message gives its size.
            QVERIFY2(now == before || now == after, qPrintable(QStringLiteral("run %1: %2 bytes").arg(run).arg(now.size())));
            (now == before ? sawOld : sawNew) += 1;
            // What a kill midway left beside it goes with the next rewrite.
            midway += QFile::exists(m_data + QStringLiteral("/.victim.csv.rewrite")) ? 1 : 0;
        }
        // The counts are printed and not checked, since how many kills fall on each side depends
        // on the machine.
        qInfo("rewrite %lld us; kills: %d left the old file (%d with the new one written beside it), %d the new", rewriteUs,
              sawOld, midway, sawNew);
        // One last rewrite without a kill: it must succeed next to a leftover and take it away.
        QVERIFY(writeAll(file, before));
        QProcess last;
        QVERIFY(startVictim(last) && last.waitForFinished());
        QCOMPARE(readAll(file), after);
        QVERIFY(!QFile::exists(m_data + QStringLiteral("/.victim.csv.rewrite")));
    }
};

// The victim of the kill test: the rewrite alone, in a process of its own.
int main(int argc, char *argv[])
{
    // Looked at before QtTest sees the arguments, which would not know the switch. The rewrite
    // needs no windows, so a QCoreApplication does.
    if (argc == 3 && qstrcmp(argv[1], "--remove-every-thousandth") == 0) {
        QCoreApplication app(argc, argv);
        std::fputs("start\n", stdout);
        // Output to a pipe is held back until the buffer fills or the program ends. Without the
        // flush the parent would see the word after the rewrite was over, and its kills would come
        // too late.
        std::fflush(stdout);
        Results::Removal removal;
        // Decides by the code at the start of the raw row: K3000 goes, K3001 stays. Just the first
        // field is used, so the semicolons inside quoted names further on do no harm. Text after
        // the K that is no number counts as 0 and would match too, so the rule suits this made-up
        // file alone.
        const auto failed = Results::RemoveRows(QString::fromLocal8Bit(argv[2]), [](const QByteArray &, const QByteArray &row) {
            const QList<QByteArray> f = row.trimmed().split(';');
            return f.size() >= 1 && f.first().startsWith('K') && f.first().mid(1).toInt() % 1000 == 0;
        }, &removal);
        return failed ? 1 : 0;
    }
    // The tests show real widgets, which need a QApplication that lives as long as they do.
    QApplication app(argc, argv);
    DeskTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desk.moc"
