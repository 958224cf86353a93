// The results file and the journal without any window: what a row looks like to a real CSV
// reader, the file's layout and rights, whole rows under concurrent writers, failures as
// values, and the recovery of journals left by programs that died.
#include <cerrno>
#include <cstdio>
#include <sys/file.h>
#include <sys/stat.h>

#include <QtTest>
#include <QTemporaryDir>

#include "store/Csv.h"
#include "store/ResultsFile.h"
#include "tests/ResultsTestKit.h"

using namespace Results;

namespace {

// Drives the results file and the journal through real files in a fresh temporary folder, then
// reads them back as bytes, through Python's CSV reader or through ReadJournal. Fixed sample data
// makes rows comparable between calls and even between processes. Journal tests let a Journal
// object go out of scope to play a program that died, then run RecoverJournals on what it left.
// The concurrency test starts this same executable again with --append, which main sends to
// appendRows instead of the tests. readFile gives empty bytes for a file that cannot be opened, so
// comparisons of before and after also work where no file exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds a completed test in which every position has a rating and a time. Nothing depends on the
// clock or on chance, so two processes that pass the same code and name get the same data.
TestData sampleTest(const QString &code, const QString &name)
{
    TestData t;
    t.code = code;
    t.name = name;
    t.start = QDateTime(QDate(2026, 12, 22), QTime(19, 57, 9, 123));
    t.end = t.start.addSecs(1500);
    t.completed = true;
    for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
        // Positions count from 1. Value items cycle through 1 to 9 and the later ones through 1 to
        // 6: position 8 gets 1 + 8 = 9, position 9 gets 1 + 0 = 1.
        t.stored[pos] = pos <= SurveyTexts::ValueCount ? 1 + pos % 9 : 1 + pos % 6;
        // A different time for each position, so that a value landing in the wrong column would
        // show.
        t.shownMs[pos] = 1000 + pos;
    }
    return t;
}

// Helper mode: append `count` rows tagged `tag` once the parent lets go of the barrier.
int appendRows(const QStringList &args)
{
    // Arguments 0 and 1 are the program and --append; the parent passes the rest in this order.
    // Each failure below has its own exit code, which the parent compares with 0.
    const QString folder = args.value(2), barrier = args.value(3), tag = args.value(4);
    const int count = args.value(5).toInt();
    QFile gate(barrier);
    if (!gate.open(QIODevice::ReadOnly))
        return 2;
    std::fputs("ready\n", stdout);
    // Standard output is a pipe here and would be buffered. Without the flush the parent would
    // wait for the ready line while this process waits for the lock.
    std::fflush(stdout);
    // A shared lock, so that all waiting writers get it together when the parent lets go; with
    // exclusive locks they would run one after another.
    if (::flock(gate.handle(), LOCK_SH) != 0) // the parent holds it exclusively until all are ready
        return 3;
    for (int i = 0; i < count; ++i) {
        // AppendResult returns its error as a value that is true when something went wrong, hence
        // the tests' QVERIFY(!AppendResult(...)) for success.
        if (AppendResult(folder, RowFields(sampleTest(tag, QStringLiteral("Строка %1").arg(i)))))
            return 4;
    }
    return 0;
}

} // namespace

class TstResults : public QObject {
    Q_OBJECT
private slots:
    // Qt Test knows this slot by its name and runs it before each test function and again before
    // each data row, so no row sees another row's files.
    void init();

    void fieldsReadBack_data();
    void fieldsReadBack();
    void ratingsAsNumbers_data();
    void ratingsAsNumbers();
    void fileLayout();
    void ownerOnlyRights_data();
    void ownerOnlyRights();
    void widerRightsAreTightened_data();
    void widerRightsAreTightened();
    void folderThatIsNotOurs_data();
    void folderThatIsNotOurs();
    void rowsWholeUnderConcurrentWriters_data();
    void rowsWholeUnderConcurrentWriters();
    void fileSavedWithoutLastLineEnd();
    void failuresComeBackAsValues_data();
    void failuresComeBackAsValues();
    void journalCutBackAfterFailedWrite();

    void unfitFileIsSetAside_data();
    void unfitFileIsSetAside();
    void fitFileIsAppendedTo_data();
    void fitFileIsAppendedTo();
    void newestResultsFileIsTheTarget();

    void journalReadsBackAfterTornLine();
    void deferredFlushIsWrittenThenSynced();
    void deadJournalBecomesRow();
    void liveJournalIsLeftAlone();
    void journalWhoseRowIsWrittenIsOnlyDeleted_data();
    void journalWhoseRowIsWrittenIsOnlyDeleted();
    void journalStaysWhenItsRowCannotBeWritten();
    void journalNumbersOutOfRange_data();
    void journalNumbersOutOfRange();
    void journalsInRangeAreKept();
    void writeProtectedJournalIsRecovered_data();
    void writeProtectedJournalIsRecovered();

private:
    // Owns the folder on disk: putting a new one here deletes the previous one with its contents.
    std::unique_ptr<QTemporaryDir> tmp_;
    QString folder_;
};

void TstResults::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    // Only the path is set. Neither data nor QORV exists yet, so the code under test has to make
    // both.
    folder_ = tmp_->filePath(QStringLiteral("data/QORV"));
}

// ---------------------------------------------------------------- the row

void TstResults::fieldsReadBack_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("cell"); // what a spreadsheet or a CSV reader gets
    QTest::newRow("plain") << QStringLiteral("A-17") << QStringLiteral("A-17");
    QTest::newRow("semicolon") << QStringLiteral("Иванов; И.И.") << QStringLiteral("Иванов; И.И.");
    QTest::newRow("quotes") << QStringLiteral("Иванов \"младший\"") << QStringLiteral("Иванов \"младший\"");
    QTest::newRow("only a quote") << QStringLiteral("\"") << QStringLiteral("\"");
    QTest::newRow("pasted CRLF") << QStringLiteral("Иванов\r\nИ.И.") << QStringLiteral("Иванов\r\nИ.И.");
    QTest::newRow("pasted LF") << QStringLiteral("Иванов\nИ.И.\n") << QStringLiteral("Иванов\nИ.И.\n");
    // A cell that begins with =, +, -, @, a tab or a carriage return could be taken for a formula
    // by a spreadsheet. An apostrophe in front keeps it text.
    QTest::newRow("leading =") << QStringLiteral("=1+2") << QStringLiteral("'=1+2");
    QTest::newRow("leading +") << QStringLiteral("+7 900") << QStringLiteral("'+7 900");
    QTest::newRow("leading -") << QStringLiteral("-Иванов") << QStringLiteral("'-Иванов");
    QTest::newRow("leading @") << QStringLiteral("@SUM(A1)") << QStringLiteral("'@SUM(A1)");
    QTest::newRow("leading tab") << QStringLiteral("\tИванов") << QStringLiteral("'\tИванов");
    QTest::newRow("leading CR") << QStringLiteral("\rИванов") << QStringLiteral("'\rИванов");
    // A typed apostrophe gets one more in front, so '-5 and -5 do not end up as the same cell:
    // they become ''-5 and '-5.
    QTest::newRow("typed leading quote") << QStringLiteral("'-5") << QStringLiteral("''-5");
    QTest::newRow("formula with ; and quotes")
            << QStringLiteral("=HYPERLINK(\"http://x\";\"y\")") << QStringLiteral("'=HYPERLINK(\"http://x\";\"y\")");
    // Only the first character matters; a hyphen further in leaves the name as typed.
    QTest::newRow("hyphen inside") << QStringLiteral("Петров-Водкин К.С.") << QStringLiteral("Петров-Водкин К.С.");
    QTest::newRow("Cyrillic") << QStringLiteral("Ёлкина Щ.Ъ.") << QStringLiteral("Ёлкина Щ.Ъ.");
    QTest::newRow("1000 characters") << QString(1000, u'Ж') << QString(1000, u'Ж');
    QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral("   ");
    QTest::newRow("empty") << QString() << QString();
}

void TstResults::fieldsReadBack()
{
    QFETCH(QString, typed);
    QFETCH(QString, cell);
    const QString file = ResultsFile(folder_);
    // The same text goes in as code and as name, so both columns are checked for every case.
    const TestData test = sampleTest(typed, typed);
    QVERIFY(!AppendResult(folder_, RowFields(test)));

    QString error;
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(file, &error);
    // The header and one row, also when the name holds line breaks: those must stay inside their
    // quoted cell and not start a new row.
    QVERIFY2(rows.size() == 2, qPrintable(error));
    QCOMPARE(rows.at(1).size(), ColumnCount);
    QCOMPARE(rows.at(1).at(0), cell);
    QCOMPARE(rows.at(1).at(1), cell);
    // The last six characters are the offset from UTC, such as +03:00. They depend on the
    // machine's time zone, so they are taken from the cell itself and only the local time is
    // compared.
    QCOMPARE(rows.at(1).at(3), QStringLiteral("2026-12-22T19:57:09.123") + rows.at(1).at(3).right(6));

    // The program's own reader (used by the report) agrees with Python's.
    QVector<QStringList> ours;
    QVERIFY(Csv::Parse(readFile(file), ours, nullptr, &error));
    // Compares every cell of both rows, header included, so the two readers must also agree on
    // quotes and line breaks.
    QCOMPARE(ours, rows);
}

void TstResults::ratingsAsNumbers_data()
{
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("cell");
    // For value items the cell is the button number less 2, so button 1 gives -1, button 2 gives 0
    // and button 9 gives 7. Portrait items are written as stored. Both 0 and -1 mean no rating and
    // leave the cell empty.
    QTest::newRow("value, leftmost button") << 1 << 1 << "V1" << "-1";
    QTest::newRow("value, button 2") << 2 << 2 << "V2" << "0";
    QTest::newRow("value, rightmost button") << 57 << 9 << "V57" << "7";
    QTest::newRow("value, no answer") << 30 << 0 << "V30" << "";
    QTest::newRow("value, none pressed") << 31 << -1 << "V31" << "";
    QTest::newRow("portrait, button 1") << 58 << 1 << "P1" << "1";
    QTest::newRow("portrait, button 6") << 97 << 6 << "P40" << "6";
    QTest::newRow("portrait, no answer") << 60 << 0 << "P3" << "";
}

void TstResults::ratingsAsNumbers()
{
    QFETCH(int, pos);
    QFETCH(int, stored);
    QFETCH(QString, column);
    QFETCH(QString, cell);
    TestData test = sampleTest(QStringLiteral("K1"), QStringLiteral("Иванов И.И."));
    test.stored[pos] = stored;
    const QString file = ResultsFile(folder_);
    QVERIFY(!AppendResult(folder_, RowFields(test)));
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(file);
    QCOMPARE(rows.size(), 2);
    // The column is looked up by its header, so this also ties position 58 to P1, the first column
    // after V57.
    const qsizetype col = rows.at(0).indexOf(column);
    QVERIFY(col >= 0);
    QCOMPARE(rows.at(1).at(col), cell);
    // The guard for a leading minus must not touch ratings. The sample always holds such a cell,
    // since position 9 is stored as 1 and written as -1, whatever rating this row sets.
    QVERIFY(!readFile(file).contains(";\"-1\"")); // a number, not text
}

void TstResults::fileLayout()
{
    const QString file = ResultsFile(folder_);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!AppendResult(folder_, RowFields(sampleTest(QStringLiteral("K%1").arg(i), QStringLiteral("Имя")))));
    const QByteArray raw = readFile(file);
    QVERIFY(raw.startsWith(Csv::Bom + "Code;Name;Date;Start;End;Completed;V1;"));
    QVERIFY(raw.endsWith("\r\n"));
    // One for the header and one for each of the three rows; the sample name has no line break of
    // its own.
    QCOMPARE(raw.count("\r\n"), 4);
    QCOMPARE(raw.count('\n'), 4); // no bare LF anywhere
    // Only the call that makes the file writes the mark. Repeated on later appends, it would end
    // up inside the first cell of a row.
    QCOMPARE(raw.count(Csv::Bom), 1);

    const QVector<QStringList> rows = Kit::ReadCsvWithPython(file);
    QCOMPARE(rows.size(), 4);
    QStringList header{"Code", "Name", "Date", "Start", "End", "Completed"};
    for (int i = 1; i <= 57; ++i)
        header << QStringLiteral("V%1").arg(i);
    for (int i = 1; i <= 40; ++i)
        header << QStringLiteral("P%1").arg(i);
    for (int i = 1; i <= 97; ++i)
        header << QStringLiteral("T%1").arg(i);
    header << "TestId" << "Station";
    QCOMPARE(rows.at(0), header);
    // Start and end are compared with themselves here because their offset depends on the time
    // zone; the pattern below checks their form.
    QCOMPARE(rows.at(1).mid(2, 4), (QStringList{"2026-12-22", rows.at(1).at(3), rows.at(1).at(4), "1"}));
    // Asks for milliseconds and a numeric offset, so a time without an offset, or one ending in Z,
    // does not pass.
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    QVERIFY2(iso.match(rows.at(1).at(3)).hasMatch(), qPrintable(rows.at(1).at(3)));
    QVERIFY2(iso.match(rows.at(1).at(4)).hasMatch(), qPrintable(rows.at(1).at(4)));
    QCOMPARE(rows.at(3).at(0), QStringLiteral("K2"));
}

void TstResults::ownerOnlyRights_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 0: nothing taken away") << 0;
    QTest::newRow("umask 022, the usual") << 022;
    // This mask would turn a requested 0700 into 0500 and 0600 into 0400, so the wanted rights
    // come out only if they are set regardless of the mask.
    QTest::newRow("umask 0277: the owner's own bits taken") << 0277;
}

void TstResults::ownerOnlyRights()
{
    QFETCH(int, mask);
    // The mask belongs to the whole process. It is put back before the first check, because a
    // failing QVERIFY leaves the function at once and would hand the mask on to later tests.
    const mode_t old = ::umask(mode_t(mask)); // rights must not depend on the user's umask
    const QString file = ResultsFile(folder_);
    const MaybeError appended = AppendResult(folder_, RowFields(sampleTest(QStringLiteral("K"), QStringLiteral("N"))));
    Journal journal(folder_);
    journal.begin(sampleTest(QStringLiteral("K"), QStringLiteral("N")));
    const MaybeError flushed = journal.flush();
    Error error;
    // This copy goes straight into the temporary folder, outside the data folder, and needs the
    // same narrow rights there.
    const std::optional<QString> copy =
            WriteEmergencyCopy(tmp_->path(), RowFields(sampleTest(QStringLiteral("K"), QStringLiteral("N"))), &error);
    ::umask(old);

    QVERIFY(!appended);
    QVERIFY(!flushed);
    QVERIFY(copy);
    QCOMPARE(Kit::ModeOf(folder_), 0700);
    QCOMPARE(Kit::ModeOf(tmp_->filePath(QStringLiteral("data"))), 0700); // a missing parent too
    QCOMPARE(Kit::ModeOf(file), 0600);
    QCOMPARE(Kit::ModeOf(journal.path()), 0600);
    QCOMPARE(Kit::ModeOf(*copy), 0600);
    QVERIFY(journal.takeNotices().isEmpty()); // rights it made itself are no news
    QVERIFY(QFileInfo(journal.path()).fileName().contains(QRegularExpression(QStringLiteral("^journal-\\d{8}-\\d{6}-[0-9a-f]{8}\\.qj$"))));
}

void TstResults::widerRightsAreTightened_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::newRow("folder 0755, file 0644") << 0755 << 0644;
    QTest::newRow("folder 0777, file 0666") << 0777 << 0666;
    // In this row and the next only one of the two is too wide, and a notice is expected for that
    // one alone.
    QTest::newRow("folder 0750 only") << 0750 << 0600;
    QTest::newRow("file 0640 only") << 0700 << 0640;
}

void TstResults::widerRightsAreTightened()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    const QString file = ResultsFile(folder_);
    QVERIFY(!AppendResult(folder_, RowFields(sampleTest(QStringLiteral("K1"), QStringLiteral("A")))));
    // Widened only after the first row has made both, as if someone had changed the rights between
    // two rows.
    QVERIFY(::chmod(QFile::encodeName(folder_).constData(), mode_t(folderMode)) == 0);
    QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(fileMode)) == 0);

    Appended appended;
    QVERIFY(!AppendResult(folder_, RowFields(sampleTest(QStringLiteral("K2"), QStringLiteral("B"))), &appended));
    QCOMPARE(appended.file, file); // the same file goes on: its rights were all that was wrong
    QCOMPARE(Kit::ModeOf(folder_), 0700);
    QCOMPARE(Kit::ModeOf(file), 0600);
    QStringList told;
    for (const Notice &n : std::as_const(appended.notices)) {
        told << n.file;
        // The notice must speak of access rights and say that only the owner has them now.
        QVERIFY2(n.text.contains(QStringLiteral("права доступа")) && n.text.contains(QStringLiteral("только у владельца")),
                 qPrintable(n.text));
    }
    // The expected list is built from what was really too wide. Its order counts as well: the
    // folder is reported before the file.
    QStringList expected;
    if (folderMode != 0700)
        expected << folder_;
    if (fileMode != 0600)
        expected << file;
    QCOMPARE(told, expected);

    // Told once: the next row finds nothing to say.
    QVERIFY(!AppendResult(folder_, RowFields(sampleTest(QStringLiteral("K3"), QStringLiteral("C"))), &appended));
    // The same Appended object is passed again, so this also shows that a call replaces the
    // notices of the call before and does not add to them.
    QVERIFY(appended.notices.isEmpty());
    QCOMPARE(Kit::ReadCsvWithPython(file).size(), 4);
}

void TstResults::folderThatIsNotOurs_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("code");
    // The link points to a folder that could be written to, so the refusal is about the link
    // itself.
    QTest::newRow("the folder is a symbolic link") << "link" << ELOOP;
    QTest::newRow("the folder is another user's") << "owner" << EPERM;
}

void TstResults::folderThatIsNotOurs()
{
    QFETCH(QString, situation);
    QFETCH(int, code);
    const QString elsewhere = tmp_->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(QFileInfo(folder_).path()));
    if (situation == QLatin1String("link")) {
        // The first argument is the target and the second the link's name, so folder_ becomes a
        // link to elsewhere.
        QVERIFY(QFile::link(elsewhere, folder_));
    } else {
        // Only root may give a folder away. The new owner differs from root, which is running the
        // test at this point.
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(QDir().mkpath(folder_));
        QVERIFY(::chown(QFile::encodeName(folder_).constData(), 65534, 65534) == 0);
    }

    const MaybeError error = AppendResult(folder_, RowFields(sampleTest(QStringLiteral("K"), QStringLiteral("A"))));
    QVERIFY(error);
    QCOMPARE(error->code, code);
    QCOMPARE(error->file, folder_);
    // The journal lives in the same folder and has to refuse it with the same code, not only the
    // results file.
    Journal journal(folder_);
    journal.begin(sampleTest(QStringLiteral("K"), QStringLiteral("A")));
    const MaybeError jerror = journal.flush();
    QVERIFY(jerror);
    QCOMPARE(jerror->code, code);
    // Neither the target of the link nor the other user's folder may have received a file, not
    // even an empty one.
    QVERIFY(QDir(elsewhere).isEmpty());
    QVERIFY(QDir(folder_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TstResults::rowsWholeUnderConcurrentWriters_data()
{
    QTest::addColumn<int>("writers");
    QTest::addColumn<int>("rowsEach");
    QTest::newRow("2 programs, 1 row each") << 2 << 1;
    QTest::newRow("6 programs, 40 rows each") << 6 << 40;
}

void TstResults::rowsWholeUnderConcurrentWriters()
{
    QFETCH(int, writers);
    QFETCH(int, rowsEach);
    const QString file = ResultsFile(folder_); // made by whichever comes first
    const QString barrier = tmp_->filePath(QStringLiteral("barrier"));
    QFile gate(barrier);
    QVERIFY(gate.open(QIODevice::WriteOnly));
    // Taken before any child starts, so that none can get past its shared lock early.
    QVERIFY(::flock(gate.handle(), LOCK_EX) == 0);

    std::vector<std::unique_ptr<QProcess>> procs;
    for (int w = 0; w < writers; ++w) {
        auto p = std::make_unique<QProcess>();
        // Starts this very program again; main sees --append and goes to appendRows instead of the
        // tests.
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--append"), folder_, barrier, QStringLiteral("W%1").arg(w), QString::number(rowsEach)});
        QVERIFY(p->waitForStarted());
        procs.push_back(std::move(p));
    }
    // A child says ready just before it asks for the lock. Waiting for all of them keeps slow
    // process starts from spreading the writers out in time.
    for (auto &p : procs)
        QVERIFY(p->waitForReadyRead(30000) && p->readLine() == "ready\n");
    QVERIFY(::flock(gate.handle(), LOCK_UN) == 0); // all go at once
    for (auto &p : procs) {
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitCode(), 0);
    }

    const QVector<QStringList> rows = Kit::ReadCsvWithPython(file);
    // One header however many writers found no file at the start: for 6 writers of 40 rows, 1 +
    // 240 = 241 rows.
    QCOMPARE(rows.size(), 1 + writers * rowsEach);
    QCOMPARE(rows.at(0), HeaderFields());
    QMap<QString, int> perWriter;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).size(), ColumnCount);
        // From the third column on, every sample row is the same whatever its code and name, so
        // one expected row serves for all. Bytes mixed in from another writer would show here.
        QCOMPARE(rows.at(i).mid(2), RowFields(sampleTest(QString(), QString())).mid(2));
        ++perWriter[rows.at(i).at(0)];
    }
    // The tag in the code column counts rows per writer, so a lost row of one cannot be hidden by
    // a doubled row of another.
    QCOMPARE(perWriter.size(), writers);
    for (int n : std::as_const(perWriter))
        QCOMPARE(n, rowsEach);
}

void TstResults::fileSavedWithoutLastLineEnd()
{
    const QString file = ResultsFile(folder_);
    QVERIFY(!AppendResult(folder_, RowFields(sampleTest(QStringLiteral("K1"), QStringLiteral("A")))));
    QByteArray raw = readFile(file);
    // Takes off the final CRLF, as some editors do on saving. The name and all cells stay whole.
    raw.chop(2);
    QFile f(file);
    // Truncating an existing file keeps its rights, so there is no reason for a notice about them
    // later.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(raw);
    f.close();

    Appended appended;
    QVERIFY(!AppendResult(folder_, RowFields(sampleTest(QStringLiteral("K2"), QStringLiteral("B"))), &appended));
    QCOMPARE(appended.file, file);
    QVERIFY(appended.notices.isEmpty());
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(file);
    // The append has to supply the missing line end first. Otherwise the new row would run on from
    // the last cell of K1 and only two rows would come back.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(1).size(), ColumnCount);
    QCOMPARE(rows.at(2).at(0), QStringLiteral("K2"));
}

void TstResults::failuresComeBackAsValues_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("code");
    QTest::newRow("folder not writable") << "read-only" << EACCES;
    // The size limit makes a write fail with EFBIG, where a full disk would give another code; in
    // both cases only part of the row may have gone down.
    QTest::newRow("no room for the row: written in part, then cut back") << "full" << EFBIG;
    QTest::newRow("no room for the header of a new file") << "full, new file" << EFBIG;
    QTest::newRow("file locked too long") << "locked" << EWOULDBLOCK;
    QTest::newRow("a file where the folder goes") << "not a folder" << ENOTDIR;
}

void TstResults::failuresComeBackAsValues()
{
    QFETCH(QString, situation);
    QFETCH(int, code);
    const QString file = ResultsFile(folder_);
    QVERIFY(!EnsureFolder(folder_));
    const TestData test = sampleTest(QStringLiteral("K"), QStringLiteral("Имя"));

    // Both are held by pointer so that they outlive the branch that makes them and can be lifted
    // in the middle of the test.
    std::unique_ptr<Kit::ReadOnlyFolder> readOnly;
    std::unique_ptr<Kit::FileSizeLimit> limit;
    QFile held;
    QString expectedFile = file;
    if (situation == QLatin1String("read-only")) {
        readOnly = std::make_unique<Kit::ReadOnlyFolder>(folder_);
        if (!readOnly->effective())
            QSKIP("cannot make a folder read-only here");
    } else if (situation.startsWith(QLatin1String("full"))) {
        // The first case has a header and a row already. The second has no file, so the size is 0
        // and the limit of 300 bytes falls inside the header.
        if (situation == QLatin1String("full"))
            QVERIFY(!AppendResult(folder_, RowFields(test)));
        // Room for part of the next row only: the write stops midway, as on a full disk.
        limit = std::make_unique<Kit::FileSizeLimit>(QFileInfo(file).size() + 300);
    } else if (situation == QLatin1String("locked")) {
        QVERIFY(!AppendResult(folder_, RowFields(test)));
        held.setFileName(file);
        QVERIFY(held.open(QIODevice::ReadOnly));
        QVERIFY(::flock(held.handle(), LOCK_EX) == 0); // another open file: as another program
    } else {
        // A plain file takes the folder's place, so the error has to name the folder path and not
        // the results file below it.
        QVERIFY(QDir(folder_).removeRecursively());
        QFile blocker(folder_);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        expectedFile = folder_;
    }
    const QByteArray before = readFile(file);

    const MaybeError error = AppendResult(folder_, RowFields(test), nullptr, 300);
    // Lifted before the checks, since the later append needs the room.
    limit.reset();
    QVERIFY(error);
    QCOMPARE(error->code, code);
    QCOMPARE(error->file, expectedFile);
    QVERIFY(!error->reason.isEmpty());
    // Where no file could be made, or only a torn header was written, both sides are empty bytes.
    QCOMPARE(readFile(file), before); // nothing half-written

    Journal journal(folder_);
    journal.begin(test);
    if (situation == QLatin1String("read-only") || situation == QLatin1String("not a folder")) {
        const MaybeError jerror = journal.flush();
        QVERIFY(jerror);
        QCOMPARE(jerror->code, code);
        // The events are still queued in memory after the failure, which is what lets the second
        // flush write them.
        QVERIFY(!journal.onDisk());
        // Once the folder takes writes again, the queued events go down in one go.
        if (readOnly)
            readOnly->release();
        else
            QVERIFY(QFile::remove(folder_));
        // In the second case the folder itself was removed earlier, so this flush also has to make
        // it again.
        QVERIFY(!journal.flush());
        QVERIFY(journal.onDisk());
        QCOMPARE(ReadJournal(readFile(journal.path()))->name, QStringLiteral("Имя"));
    }
    if (situation.startsWith(QLatin1String("full"))) {
        // The space is back: the row goes down whole where the torn one was cut away.
        QVERIFY(!AppendResult(folder_, RowFields(test)));
        const QVector<QStringList> rows = Kit::ReadCsvWithPython(file);
        // The header with two rows, or with one where the first attempt had failed already at the
        // header.
        QCOMPARE(rows.size(), situation == QLatin1String("full") ? 3 : 2);
        QCOMPARE(rows.last(), RowFields(test));
    }
}

void TstResults::journalCutBackAfterFailedWrite()
{
    Journal journal(folder_);
    journal.begin(sampleTest(QStringLiteral("K"), QStringLiteral("Имя")));
    journal.answer(1, 3);
    QVERIFY(!journal.flush());
    // Two whole lines so far, the start and one answer: the state the file must return to.
    const QByteArray whole = readFile(journal.path());
    for (int pos = 2; pos <= 40; ++pos)
        journal.answer(pos, 4);
    {
        // The limit holds for this block only, so the flush after it has room again.
        const Kit::FileSizeLimit limit(whole.size() + 100); // two lines and a half
        const MaybeError error = journal.flush();
        QVERIFY(error);
        QCOMPARE(error->code, EFBIG);
    }
    QCOMPARE(readFile(journal.path()), whole); // back to the last whole line
    // The file is whole, but queued events are missing from it, so the journal must not claim that
    // everything is stored.
    QVERIFY(!journal.onDisk());
    QVERIFY(!journal.flush()); // and the queued lines follow once there is room
    const std::optional<TestData> test = ReadJournal(readFile(journal.path()));
    QVERIFY(test);
    QCOMPARE(test->stored[1], 3);
    QCOMPARE(test->stored[40], 4);
    // Each event is one line: the start, the first answer and the 39 answers for positions 2 to
    // 40. A line written twice after the failure would raise the count.
    QCOMPARE(readFile(journal.path()).count('\n'), 41);
}

// ---------------------------------------------------------------- files the program did not write

namespace {

// A good file of two rows, as the program writes it.
QByteArray goodFile()
{
    // The last row has a semicolon, quotes and a line break in its name. A check that simply
    // looked for the last line end would start reading inside that name.
    return Csv::Bom + Csv::Row(HeaderFields()) + Csv::Row(RowFields(sampleTest(QStringLiteral("K1"), QStringLiteral("Иванов И.И."))))
            + Csv::Row(RowFields(sampleTest(QStringLiteral("K2"), QStringLiteral("Петров; \"младший\"\r\nП.П."))));
}

// Rows enough to pass the tail the check reads.
QByteArray largeFile()
{
    QByteArray data = Csv::Bom + Csv::Row(HeaderFields());
    const QByteArray row = Csv::Row(RowFields(sampleTest(QStringLiteral("K"), QStringLiteral("Многострочный\r\n\"текст\";"))));
    // At three times the tail size, the part that is read begins well inside the file, perhaps in
    // the middle of a quoted name with a line break.
    while (data.size() < 3 * TailBytes)
        data += row;
    return data;
}

} // namespace

void TstResults::unfitFileIsSetAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("why");
    const QByteArray good = goodFile();
    const QByteArray row = Csv::Row(RowFields(sampleTest(QStringLiteral("K3"), QStringLiteral("Сидоров; С.С."))));
    // Appended after an open quote, a new row would become part of that quoted cell, which is why
    // such a file must not be added to.
    QTest::newRow("a quote left open at the end") << "file" << good + "X1;\"Smith" << int(Unfit::LastRow);
    QTest::newRow("a quote left open, then a line end") << "file" << good + "X1;\"Smith\r\n" << int(Unfit::LastRow);
    // In this row the semicolon inside the name is at byte 18, so the cut keeps 15 bytes. It falls
    // within the quoted name, and even within a two-byte letter.
    QTest::newRow("the last row torn inside a quoted field") << "file" << good + row.left(row.indexOf(';', 5) - 3)
                                                              << int(Unfit::LastRow);
    // Ends with a proper line end and may have its quotes in order, but it has too few columns.
    QTest::newRow("the last row torn between fields") << "file" << good + row.left(row.size() / 2) + "\r\n"
                                                       << int(Unfit::LastRow);
    // Searching from byte 20 skips the semicolon inside the name and finds the one that ends it.
    // The rest of a good row is joined on, so the number of columns is right and only the quote is
    // wrong.
    QTest::newRow("a stray quote in an unquoted field of the last row")
            << "file" << good + "K4;Сидо\"ров" + row.mid(row.indexOf(';', 20)) << int(Unfit::LastRow);
    QTest::newRow("text after a closing quote in the last row") << "file" << good + "K5;\"Сидоров\" С." + row.mid(row.indexOf(';', 20))
                                                                << int(Unfit::LastRow);
    QTest::newRow("a large file whose last quote is open") << "file" << largeFile() + "X1;\"Smith" << int(Unfit::LastRow);
    QTest::newRow("a wrong header") << "file" << QByteArray("Foo;Bar\r\n1;2\r\n") << int(Unfit::Header);
    QTest::newRow("a header of 200 columns cut short") << "file" << Csv::Bom + Csv::Row(HeaderFields()).left(300)
                                                       << int(Unfit::Header);
    // A name used twice is not ignored either: the header has to match exactly, not just begin
    // like the right one.
    QTest::newRow("a header with a column more") << "file" << Csv::Bom + Csv::Row(HeaderFields() << QStringLiteral("Station"))
                                                  << int(Unfit::Header);
    QTest::newRow("a link to another file") << "link" << good << int(Unfit::Link);
    QTest::newRow("a link to a device") << "device link" << QByteArray() << int(Unfit::Link);
    QTest::newRow("a pipe") << "pipe" << QByteArray() << int(Unfit::NotAFile);
    QTest::newRow("a folder") << "folder" << QByteArray() << int(Unfit::NotAFile);
    QTest::newRow("another user's file") << "other owner" << good << int(Unfit::OtherOwner);
    QTest::newRow("a write-protected file") << "read-only" << good << int(Unfit::ReadOnly);
}

void TstResults::unfitFileIsSetAside()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, why);
    const QString file = ResultsFile(folder_);
    const QString elsewhere = tmp_->filePath(QStringLiteral("elsewhere.csv"));
    // Makes the folder with the right rights beforehand, so that the single notice expected
    // further down can only be about the file.
    QVERIFY(!EnsureFolder(folder_));
    auto write = [](const QString &path, const QByteArray &data) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    };
    if (kind == QLatin1String("file") || kind == QLatin1String("other owner") || kind == QLatin1String("read-only")) {
        QVERIFY(write(file, content));
        if (kind == QLatin1String("other owner")) {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QVERIFY(::chown(QFile::encodeName(file).constData(), 65534, 65534) == 0);
            // Writable for everyone, so that ownership is the only thing wrong with it.
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);
        }
        if (kind == QLatin1String("read-only"))
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0400) == 0);
    } else if (kind == QLatin1String("link")) {
        QVERIFY(write(elsewhere, content));
        // Wider than the program's own files. If the rights were tightened through the link, the
        // check of this mode below would catch it.
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0644) == 0);
        QVERIFY(QFile::link(elsewhere, file));
    } else if (kind == QLatin1String("device link")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), file));
    } else if (kind == QLatin1String("pipe")) {
        // Opening a pipe can block until another program opens its other end, so the append must
        // notice what it is without waiting on it.
        QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
    } else {
        QVERIFY(QDir().mkpath(file));
    }
    struct stat before {};
    // lstat looks at the link itself, not at its target, so a link replaced by a file would show
    // as a change.
    QVERIFY(::lstat(QFile::encodeName(file).constData(), &before) == 0);
    // Read only what is a plain file: a device or a pipe would never end (or begin).
    const bool plain = kind == QLatin1String("file") || kind == QLatin1String("other owner") || kind == QLatin1String("read-only");
    auto contents = [&] { return kind == QLatin1String("link") ? readFile(elsewhere) : plain ? readFile(file) : QByteArray(); };
    const QByteArray bytesBefore = contents();

    const QDateTime now = QDateTime::currentDateTime();
    Appended appended;
    const TestData test = sampleTest(QStringLiteral("NEW"), QStringLiteral("Новый"));
    QVERIFY(!AppendResult(folder_, RowFields(test), &appended));

    // The file is left as it was...
    struct stat after {};
    QVERIFY(::lstat(QFile::encodeName(file).constData(), &after) == 0);
    // The rights have to stay as well: a file that is set aside is not tightened as a fit one
    // would be.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(contents(), bytesBefore);
    if (kind == QLatin1String("link"))
        QCOMPARE(Kit::ModeOf(elsewhere), 0644);

    // ...the row starts a new file beside it, and the operator is told which, why and where.
    const QString started = appended.file;
    QVERIFY2(QFileInfo(started).fileName().contains(QRegularExpression(QStringLiteral("^results-\\d{8}-\\d{6}\\.csv$"))),
             qPrintable(started));
    QCOMPARE(QFileInfo(started).absolutePath(), QFileInfo(file).absolutePath());
    // Skips the 8 characters of "results-" and takes the 15 of the time stamp, such as
    // 20261223-101500.
    const QDateTime stamp = QDateTime::fromString(QFileInfo(started).fileName().mid(8, 15), QStringLiteral("yyyyMMdd-HHmmss"));
    // The clock was read before the append, so a little time may lie between the two; two seconds
    // are allowed.
    QVERIFY2(std::abs(stamp.secsTo(now)) <= 2, qPrintable(started));
    QCOMPARE(Kit::ModeOf(started), 0600);
    // One notice in all, so the new file itself must cause none.
    QCOMPARE(appended.notices.size(), 1);
    const Notice &told = appended.notices.first();
    QCOMPARE(told.file, file);
    QVERIFY2(told.text.contains(file) && told.text.contains(started) && told.text.contains(UnfitReason(Unfit(why))),
             qPrintable(told.text));
    QVector<QStringList> rows = Kit::ReadCsvWithPython(started);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0), HeaderFields());
    QCOMPARE(rows.at(1), RowFields(test));

    // Later rows go to the new file, without another word.
    QCOMPARE(CurrentResultsFile(folder_), started);
    QVERIFY(!AppendResult(folder_, RowFields(sampleTest(QStringLiteral("NEXT"), QStringLiteral("Следующий"))), &appended));
    QCOMPARE(appended.file, started);
    QVERIFY(appended.notices.isEmpty());
    QCOMPARE(Kit::ReadCsvWithPython(started).size(), 3);
}

void TstResults::fitFileIsAppendedTo_data()
{
    QTest::addColumn<QByteArray>("content");
    const QByteArray header = Csv::Row(HeaderFields());
    const QByteArray good = goodFile();
    QTest::newRow("the header only") << Csv::Bom + header;
    QTest::newRow("no byte-order mark") << header + Csv::Row(RowFields(sampleTest(QStringLiteral("K1"), QStringLiteral("A"))));
    QTest::newRow("a line break inside the last row's name") << good;
    QTest::newRow("saved without the last line end") << good.chopped(2);
    // The bad row has a stray quote and too few columns, but whole rows follow it. Only the end of
    // the file decides whether a row can be added.
    QTest::newRow("a broken row in the middle, the last row whole")
            << good + "K4;Сидо\"ров;\r\n" + Csv::Row(RowFields(sampleTest(QStringLiteral("K5"), QStringLiteral("B"))));
    QTest::newRow("a large file: only its tail is read") << largeFile();
    // Strips the mark and header from the second part to make one file. Read from the beginning,
    // the open quote would upset everything after it, yet the rows near the end are whole and the
    // file stays in use.
    QTest::newRow("a large file with an open quote far from its end")
            << good + "X1;\"Smith\r\n" + largeFile().mid(Csv::Bom.size() + header.size());
}

void TstResults::fitFileIsAppendedTo()
{
    QFETCH(QByteArray, content);
    const QString file = ResultsFile(folder_);
    QVERIFY(!EnsureFolder(folder_));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    f.close();
    // Narrow rights from the start, so that the check for no notices is about the content alone.
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    Appended appended;
    const QStringList fields = RowFields(sampleTest(QStringLiteral("NEW"), QStringLiteral("Новый")));
    QVERIFY(!AppendResult(folder_, fields, &appended));
    QCOMPARE(appended.file, file);
    QVERIFY(appended.notices.isEmpty());
    QCOMPARE(ResultsFiles(folder_), QStringList{file});
    const QByteArray after = readFile(file);
    // The old content must still be there byte for byte, broken rows and a missing byte-order mark
    // included.
    QVERIFY(after.startsWith(content));
    // What was added is exactly the row, with a CRLF before it only where the file did not end in
    // a line end.
    QCOMPARE(after.mid(content.size()), (content.endsWith('\n') ? QByteArray() : QByteArray("\r\n")) + Csv::Row(fields));
}

void TstResults::newestResultsFileIsTheTarget()
{
    QVERIFY(!EnsureFolder(folder_));
    // Given out of order, with two names that do not fit the pattern and must be left out.
    const QStringList names{"results.csv", "results-20261223-101500.csv", "results-20261223-101500-2.csv",
                            "results-20261224-090000.csv", "results-20261223-101500-10.csv", "results-old.csv",
                            "results.csv.bak"};
    for (const QString &name : names)
        QVERIFY(QFile(folder_ + u'/' + name).open(QIODevice::WriteOnly));
    QStringList expected;
    // results.csv counts as the oldest, then the time stamp decides, then the number after it.
    // That number is compared as a number: 2 comes before 10, though as text "-10" would come
    // first.
    for (const char *name : {"results.csv", "results-20261223-101500.csv", "results-20261223-101500-2.csv",
                             "results-20261223-101500-10.csv", "results-20261224-090000.csv"})
        expected << folder_ + u'/' + QLatin1String(name);
    QCOMPARE(ResultsFiles(folder_), expected);
    QCOMPARE(CurrentResultsFile(folder_), expected.last());

    const QDateTime now(QDate(2026, 12, 25), QTime(8, 0, 1));
    QCOMPARE(NewResultsFileName(expected, now), QStringLiteral("results-20261225-080001.csv"));
    // The same second, or a clock set back: still newer than all.
    QCOMPARE(NewResultsFileName(expected, QDateTime(QDate(2026, 12, 24), QTime(9, 0, 0))),
             QStringLiteral("results-20261224-090000-2.csv"));
    // With the clock months behind, a name made from it would sort before the files already there
    // and rows would go on to an old one. The newest stamp is taken instead and numbered.
    QCOMPARE(NewResultsFileName(expected, QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0))),
             QStringLiteral("results-20261224-090000-2.csv"));
    QCOMPARE(NewResultsFileName({}, now), QStringLiteral("results-20261225-080001.csv"));
}

// ---------------------------------------------------------------- the journal

void TstResults::journalReadsBackAfterTornLine()
{
    Journal journal(folder_);
    journal.begin(sampleTest(QStringLiteral("K"), QStringLiteral("Имя")));
    journal.answer(1, 3);
    // The time a question was shown is an event apart from its answer; position 2 never gets one,
    // so its time stays at -1 below.
    journal.continued(1, 4200);
    journal.answer(2, 9);
    journal.answer(2, 5); // the choice moved
    QVERIFY(!journal.flush());
    QFile f(journal.path());
    QVERIFY(f.open(QIODevice::Append));
    f.write("{\"event\":\"answer\",\"pos\":3,\"sto"); // a power cut in the middle of a line
    f.close();

    const std::optional<TestData> test = ReadJournal(readFile(journal.path()));
    QVERIFY(test);
    QCOMPARE(test->code, QStringLiteral("K"));
    QCOMPARE(test->stored[1], 3);
    // The last answer for a position counts: 9 was written first, then 5.
    QCOMPARE(test->stored[2], 5);
    // Still unanswered: the torn line is dropped whole although its position can be read. The
    // sample's rating of 4 for this position is absent too, since begin does not record the
    // ratings.
    QCOMPARE(test->stored[3], 0);
    QCOMPARE(test->shownMs[1], 4200);
    QCOMPARE(test->shownMs[2], -1);
    // No end was written, so the sample's completed flag and end time must not show up here.
    QVERIFY(!test->completed);
    QVERIFY(!test->end.isValid());
}

void TstResults::deferredFlushIsWrittenThenSynced()
{
    // Written without its fsync (a row that holds the same is written next), the journal is not
    // counted as on disk until it is synced; the next flush syncs it even with nothing new.
    Journal journal(folder_);
    journal.begin(sampleTest(QStringLiteral("K"), QStringLiteral("Имя")));
    QVERIFY(!journal.flush());
    QVERIFY(journal.onDisk());
    journal.continued(1, 4200);
    QVERIFY(!journal.flush(Journal::Sync::Deferred));
    QVERIFY(!journal.onDisk());
    QCOMPARE(ReadJournal(readFile(journal.path()))->shownMs[1], 4200); // written all the same
    // Syncs what was written without adding a line. The second half of the test reaches the same
    // state through an ordinary flush.
    QVERIFY(!journal.syncWritten());
    QVERIFY(journal.onDisk());
    journal.answer(2, 5);
    QVERIFY(!journal.flush(Journal::Sync::Deferred));
    QVERIFY(!journal.flush());
    QVERIFY(journal.onDisk());
    QCOMPARE(ReadJournal(readFile(journal.path()))->stored[2], 5);
}

void TstResults::deadJournalBecomesRow()
{
    QString path;
    {
        // The inner block ends the object's life, and only the file remains for the recovery to
        // find.
        Journal journal(folder_);
        journal.begin(sampleTest(QStringLiteral("K-9"), QStringLiteral("Петров П.П.")));
        journal.answer(1, 9);
        journal.continued(1, 1234);
        journal.answer(2, 1);
        QVERIFY(!journal.flush());
        path = journal.path();
    } // the program is gone; its journal stays

    const Recovery r = RecoverJournals(folder_);
    // Counts the rows added to the results file; the journal may go only once its row is in.
    QCOMPARE(r.rows, 1);
    QVERIFY(r.errors.isEmpty());
    QVERIFY(!QFile::exists(path));
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(ResultsFile(folder_));
    QCOMPARE(rows.size(), 2);
    const QStringList &row = rows.at(1);
    QCOMPARE(row.mid(0, 2), (QStringList{"K-9", "Петров П.П."}));
    QCOMPARE(row.at(4), QString()); // when it ended is not known
    QCOMPARE(row.at(5), QStringLiteral("0"));
    // Column 6 is V1, and 9 less 2 gives 7; the next column holds 1 less 2. Position 3 had no
    // answer, so its cell stays empty.
    QCOMPARE(row.at(6), QStringLiteral("7"));
    QCOMPARE(row.at(7), QStringLiteral("-1"));
    QCOMPARE(row.at(8), QString());
    // The 97 ratings begin at column 6, so the times begin at 6 + 97 = 103.
    QCOMPARE(row.at(6 + 97), QStringLiteral("1234"));
    QCOMPARE(row.at(6 + 98), QString());
    QCOMPARE(RecoverJournals(folder_).rows, 0); // and once only
}

void TstResults::liveJournalIsLeftAlone()
{
    Journal journal(folder_); // a test running in another program
    journal.begin(sampleTest(QStringLiteral("K"), QStringLiteral("Имя")));
    journal.answer(1, 4);
    QVERIFY(!journal.flush());

    // The Journal object is still alive here, unlike in the test before, and that alone must keep
    // its file from being taken for a leftover.
    const Recovery r = RecoverJournals(folder_);
    QCOMPARE(r.rows, 0);
    QVERIFY(r.errors.isEmpty());
    QVERIFY(QFile::exists(journal.path()));
    // Not even a header may be written when there is nothing to recover.
    QVERIFY(!QFile::exists(ResultsFile(folder_)));
    journal.answer(2, 5); // and it goes on writing to it
    QVERIFY(!journal.flush());
    QCOMPARE(ReadJournal(readFile(journal.path()))->stored[2], 5);
}

void TstResults::journalWhoseRowIsWrittenIsOnlyDeleted_data()
{
    QTest::addColumn<QByteArray>("before"); // what the results file held before the row
    QTest::addColumn<QByteArray>("after");  // and after it
    QTest::addColumn<bool>("setAside");     // the row went to a new file beside results.csv
    const QByteArray good = goodFile();
    const QByteArray whole = Csv::Row(RowFields(sampleTest(QStringLiteral("K5"), QStringLiteral("B"))));
    QTest::newRow("a clean file") << good << QByteArray() << false;
    // The whole row at the end keeps the file fit, so the next row still goes to results.csv.
    // Looking for that row later means getting past the broken one.
    QTest::newRow("a stray quote in a row before it") << good + "K4;Сидо\"ров\r\n" + whole << QByteArray() << false;
    QTest::newRow("a quote left open before it") << good + "X1;\"Smith\r\n" + whole << QByteArray() << false;
    // The open quote arrives after the row was added, so the file was fit then and is not by the
    // time of the recovery.
    QTest::newRow("a quote left open after it") << good << QByteArray("X1;\"Smith") << false;
    // The wrong header sends the row to a new file, so the recovery has to look for it beyond
    // results.csv.
    QTest::newRow("in the file started when results.csv was set aside") << QByteArray("Foo;Bar\r\n") << QByteArray() << true;
}

void TstResults::journalWhoseRowIsWrittenIsOnlyDeleted()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, setAside);
    // Died after writing its row, before deleting its journal.
    const TestData test = sampleTest(QStringLiteral("K"), QStringLiteral("=Имя"));
    QString path;
    {
        Journal journal(folder_);
        journal.begin(test);
        journal.end(true, test.end);
        QVERIFY(!journal.flush());
        path = journal.path();
    }
    const QString file = ResultsFile(folder_);
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    // The row is made from the journal as read back, not from the sample, so it holds just what
    // the recovery will later read from the same file.
    TestData written = *ReadJournal(readFile(path));
    Appended appended;
    QVERIFY(!AppendResult(folder_, RowFields(written), &appended));
    QCOMPARE(appended.file != file, setAside);
    // Goes into results.csv even when it is empty or the row went elsewhere; only one case puts
    // anything after the row.
    QVERIFY(f.open(QIODevice::Append) && f.write(after) == after.size());
    f.close();
    const QByteArray results = readFile(file);
    const QByteArray started = setAside ? readFile(appended.file) : QByteArray();

    const Recovery r = RecoverJournals(folder_);
    // No row is added because it is found already; the journal is still deleted, and both results
    // files keep their bytes.
    QCOMPARE(r.rows, 0);
    QVERIFY(r.errors.isEmpty());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(readFile(file), results);
    if (setAside)
        QCOMPARE(readFile(appended.file), started);
}

void TstResults::journalStaysWhenItsRowCannotBeWritten()
{
    QString path;
    {
        Journal journal(folder_);
        journal.begin(sampleTest(QStringLiteral("K"), QStringLiteral("Имя")));
        journal.end(true, QDateTime::currentDateTime());
        QVERIFY(!journal.flush());
        path = journal.path();
    }
    Kit::ReadOnlyFolder readOnly(folder_);
    if (!readOnly.effective())
        QSKIP("cannot make a folder read-only here");
    Recovery r = RecoverJournals(folder_, 300);
    QCOMPARE(r.rows, 0);
    QCOMPARE(r.errors.size(), 1);
    QCOMPARE(r.errors.first().code, EACCES);
    // The journal is the only record of this test, so it is kept and its path handed back to the
    // caller.
    QCOMPARE(r.keptJournals, QStringList{path});
    QVERIFY(QFile::exists(path));

    readOnly.release();
    // Nothing but the journal carried the test over from the failed attempt to this one.
    r = RecoverJournals(folder_);
    QCOMPARE(r.rows, 1);
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(ResultsFile(folder_));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).at(5), QStringLiteral("1")); // the journal knew the test was completed
}

void TstResults::journalNumbersOutOfRange_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("time 1e300") << QByteArray(R"({"event":"continue","pos":2,"ms":1e300})");
    QTest::newRow("time -1e300") << QByteArray(R"({"event":"continue","pos":2,"ms":-1e300})");
    // A signed 64-bit number ends near 9.2e18, so converting this one would overflow.
    QTest::newRow("time past 64 bits") << QByteArray(R"({"event":"continue","pos":2,"ms":1e19})");
    // Fits in 64 bits, but a double holds every whole number exactly only up to 2^53, about
    // 9.0e15.
    QTest::newRow("time past exact doubles") << QByteArray(R"({"event":"continue","pos":2,"ms":1e17})");
    QTest::newRow("time negative") << QByteArray(R"({"event":"continue","pos":2,"ms":-5})");
    QTest::newRow("time a fraction") << QByteArray(R"({"event":"continue","pos":2,"ms":12.5})");
    QTest::newRow("time as text") << QByteArray(R"({"event":"continue","pos":2,"ms":"1200"})");
    QTest::newRow("time missing") << QByteArray(R"({"event":"continue","pos":2})");
    QTest::newRow("position 1e300") << QByteArray(R"({"event":"answer","pos":1e300,"stored":3})");
    QTest::newRow("position -1e300") << QByteArray(R"({"event":"continue","pos":-1e300,"ms":5})");
    QTest::newRow("position 0") << QByteArray(R"({"event":"answer","pos":0,"stored":3})");
    // One past the last position; an unchecked index would reach beyond the arrays.
    QTest::newRow("position 98") << QByteArray(R"({"event":"answer","pos":98,"stored":3})");
    QTest::newRow("position a fraction") << QByteArray(R"({"event":"answer","pos":2.5,"stored":3})");
    QTest::newRow("position as text") << QByteArray(R"({"event":"answer","pos":"2","stored":3})");
    QTest::newRow("rating 1e300") << QByteArray(R"({"event":"answer","pos":2,"stored":1e300})");
    QTest::newRow("rating 10") << QByteArray(R"({"event":"answer","pos":2,"stored":10})");
    // -1 is a proper stored value, so the lower limit is tested one below it.
    QTest::newRow("rating -2") << QByteArray(R"({"event":"answer","pos":2,"stored":-2})");
    QTest::newRow("rating as text") << QByteArray(R"({"event":"answer","pos":2,"stored":"3"})");
}

void TstResults::journalNumbersOutOfRange()
{
    QFETCH(QByteArray, line);
    QByteArray journal = R"({"event":"start","journal":1,"code":"K","name":"N","start":"2026-12-22T19:57:09.123+03:00"})"
                         "\n";
    // The crafted line stands between good ones, so the test shows both that it is skipped and
    // that reading does not stop there.
    journal += R"({"event":"answer","pos":1,"stored":9})" "\n" + line + '\n';
    journal += R"({"event":"continue","pos":1,"ms":4200})" "\n";
    const std::optional<TestData> test = ReadJournal(journal);
    QVERIFY(test);
    // The crafted line changes nothing; the lines around it are read as ever.
    for (int pos = 2; pos <= SurveyTexts::ItemCount; ++pos) {
        QCOMPARE(test->stored[pos], 0);
        QCOMPARE(test->shownMs[pos], -1);
    }
    QCOMPARE(test->stored[1], 9);
    QCOMPARE(test->shownMs[1], 4200);
    const QStringList row = RowFields(*test);
    QCOMPARE(row.at(6 + 1), QString());
    // The time column for position 2: 6 leading columns, 97 ratings and one time before it, so
    // index 104.
    QCOMPARE(row.at(6 + 97 + 1), QString());
}

void TstResults::journalsInRangeAreKept()
{
    QByteArray journal = R"({"event":"start","journal":1,"code":"K","name":"N","start":"2026-12-22T19:57:09.123+03:00"})"
                         "\n";
    journal += R"({"event":"answer","pos":97,"stored":6})" "\n";
    // The counterpart of the -2 refused above: -1 is kept and is not turned into 0.
    journal += R"({"event":"answer","pos":3,"stored":-1})" "\n";
    // Zero is a real time and has to stay apart from -1, which stands for no time at all.
    journal += R"({"event":"continue","pos":97,"ms":0})" "\n";
    // 1000 times the 86,400,000 milliseconds of a day. It is past 32 bits and still far below the
    // limit for exact doubles.
    journal += R"({"event":"continue","pos":3,"ms":86400000000})" "\n"; // a thousand days on screen: odd, but a time
    const std::optional<TestData> test = ReadJournal(journal);
    QVERIFY(test);
    QCOMPARE(test->stored[97], 6);
    QCOMPARE(test->stored[3], -1);
    QCOMPARE(test->shownMs[97], 0);
    QCOMPARE(test->shownMs[3], 86400000000);
}

void TstResults::writeProtectedJournalIsRecovered_data()
{
    QTest::addColumn<bool>("folderWritable");
    QTest::newRow("journal 0400: recovered and deleted") << true;
    QTest::newRow("journal 0400 in a read-only folder: recovered, only the deletion fails") << false;
}

void TstResults::writeProtectedJournalIsRecovered()
{
    QFETCH(bool, folderWritable);
    QString path;
    {
        Journal journal(folder_);
        journal.begin(sampleTest(QStringLiteral("K-0400"), QStringLiteral("Имя")));
        journal.answer(1, 5);
        QVERIFY(!journal.flush());
        path = journal.path();
    }
    // Makes the results file while the folder can still be written to. Adding to an existing file
    // needs no right on the folder, whereas making one does.
    QVERIFY(!AppendResult(folder_, RowFields(sampleTest(QStringLiteral("K0"), QStringLiteral("Раньше")))));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0400) == 0);
    Kit::WithoutOverride asAnyUser;
    std::unique_ptr<Kit::ReadOnlyFolder> readOnly;
    if (!folderWritable) {
        readOnly = std::make_unique<Kit::ReadOnlyFolder>(folder_);
        if (!readOnly->effective())
            QSKIP("cannot make a folder read-only here");
    }

    Recovery r = RecoverJournals(folder_, 300);
    QCOMPARE(r.rows, 1);
    // Empty in both cases: the row is safely in the results file, so a journal that could not be
    // deleted does not count as kept.
    QVERIFY(r.keptJournals.isEmpty());
    if (folderWritable) {
        QVERIFY(r.errors.isEmpty());
        QVERIFY(!QFile::exists(path));
    } else {
        // Deleting a file needs write permission on its folder, so this is the one step that
        // fails, and the error names the journal rather than the results file.
        QCOMPARE(r.errors.size(), 1);
        QCOMPARE(r.errors.first().file, path);
        QCOMPARE(r.errors.first().code, EACCES);
        QVERIFY(QFile::exists(path));
        readOnly->release();
        r = RecoverJournals(folder_);
        // The second run recognises the row from the first and only finishes the deletion;
        // otherwise the test would be in the file twice.
        QCOMPARE(r.rows, 0); // its row is in already
        QVERIFY(r.errors.isEmpty());
        QVERIFY(!QFile::exists(path));
    }
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(ResultsFile(folder_));
    // The header, the earlier row and one recovered row, in both cases.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(2).at(0), QStringLiteral("K-0400"));
    QCOMPARE(rows.at(2).at(6), QStringLiteral("3"));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Checked before Qt Test sees the arguments, as it would refuse an option it does not know.
    // The application object comes first because appendRows takes its arguments from it.
    if (argc > 1 && qstrcmp(argv[1], "--append") == 0)
        return appendRows(app.arguments());
    TstResults t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_results.moc"
