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
#include "store/Results.h"
#include "tests/ResultsTestKit.h"

using namespace Results;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TestData sampleTest(const QString &code, const QString &name)
{
    TestData t;
    t.code = code;
    t.name = name;
    t.start = QDateTime(QDate(2026, 12, 22), QTime(19, 57, 9, 123));
    t.end = t.start.addSecs(1500);
    t.completed = true;
    for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
        t.stored[pos] = pos <= SurveyTexts::ValueCount ? 1 + pos % 9 : 1 + pos % 6;
        t.shownMs[pos] = 1000 + pos;
    }
    return t;
}

// Helper mode: append `count` rows tagged `tag` once the parent lets go of the barrier.
int appendRows(const QStringList &args)
{
    const QString file = args.value(2), barrier = args.value(3), tag = args.value(4);
    const int count = args.value(5).toInt();
    QFile gate(barrier);
    if (!gate.open(QIODevice::ReadOnly))
        return 2;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    if (::flock(gate.handle(), LOCK_SH) != 0) // the parent holds it exclusively until all are ready
        return 3;
    for (int i = 0; i < count; ++i) {
        if (AppendRow(file, RowFields(sampleTest(tag, QStringLiteral("Строка %1").arg(i)))))
            return 4;
    }
    return 0;
}

} // namespace

class TstResults : public QObject {
    Q_OBJECT
private slots:
    void init();

    void fieldsReadBack_data();
    void fieldsReadBack();
    void ratingsAsNumbers_data();
    void ratingsAsNumbers();
    void fileLayout();
    void ownerOnlyRights();
    void rowsWholeUnderConcurrentWriters_data();
    void rowsWholeUnderConcurrentWriters();
    void fileSavedWithoutLastLineEnd();
    void failuresComeBackAsValues_data();
    void failuresComeBackAsValues();

    void journalReadsBackAfterTornLine();
    void deadJournalBecomesRow();
    void liveJournalIsLeftAlone();
    void journalWhoseRowIsWrittenIsOnlyDeleted();
    void journalStaysWhenItsRowCannotBeWritten();

private:
    std::unique_ptr<QTemporaryDir> tmp_;
    QString folder_;
};

void TstResults::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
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
    QTest::newRow("leading =") << QStringLiteral("=1+2") << QStringLiteral("'=1+2");
    QTest::newRow("leading +") << QStringLiteral("+7 900") << QStringLiteral("'+7 900");
    QTest::newRow("leading -") << QStringLiteral("-Иванов") << QStringLiteral("'-Иванов");
    QTest::newRow("leading @") << QStringLiteral("@SUM(A1)") << QStringLiteral("'@SUM(A1)");
    QTest::newRow("leading tab") << QStringLiteral("\tИванов") << QStringLiteral("'\tИванов");
    QTest::newRow("leading CR") << QStringLiteral("\rИванов") << QStringLiteral("'\rИванов");
    QTest::newRow("typed leading quote") << QStringLiteral("'-5") << QStringLiteral("''-5");
    QTest::newRow("formula with ; and quotes")
            << QStringLiteral("=HYPERLINK(\"http://x\";\"y\")") << QStringLiteral("'=HYPERLINK(\"http://x\";\"y\")");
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
    const TestData test = sampleTest(typed, typed);
    QVERIFY(!AppendRow(file, RowFields(test)));

    QString error;
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(file, &error);
    QVERIFY2(rows.size() == 2, qPrintable(error));
    QCOMPARE(rows.at(1).size(), ColumnCount);
    QCOMPARE(rows.at(1).at(0), cell);
    QCOMPARE(rows.at(1).at(1), cell);
    QCOMPARE(rows.at(1).at(3), QStringLiteral("2026-12-22T19:57:09.123") + rows.at(1).at(3).right(6));

    // The program's own reader (used by the report) agrees with Python's.
    QVector<QStringList> ours;
    QVERIFY(Csv::Parse(readFile(file), ours, nullptr, &error));
    QCOMPARE(ours, rows);
}

void TstResults::ratingsAsNumbers_data()
{
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("cell");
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
    QVERIFY(!AppendRow(file, RowFields(test)));
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(file);
    QCOMPARE(rows.size(), 2);
    const qsizetype col = rows.at(0).indexOf(column);
    QVERIFY(col >= 0);
    QCOMPARE(rows.at(1).at(col), cell);
    QVERIFY(!readFile(file).contains(";\"-1\"")); // a number, not text
}

void TstResults::fileLayout()
{
    const QString file = ResultsFile(folder_);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!AppendRow(file, RowFields(sampleTest(QStringLiteral("K%1").arg(i), QStringLiteral("Имя")))));
    const QByteArray raw = readFile(file);
    QVERIFY(raw.startsWith(Csv::Bom + "Code;Name;Date;Start;End;Completed;V1;"));
    QVERIFY(raw.endsWith("\r\n"));
    QCOMPARE(raw.count("\r\n"), 4);
    QCOMPARE(raw.count('\n'), 4); // no bare LF anywhere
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
    QCOMPARE(rows.at(1).mid(2, 4), (QStringList{"2026-12-22", rows.at(1).at(3), rows.at(1).at(4), "1"}));
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    QVERIFY2(iso.match(rows.at(1).at(3)).hasMatch(), qPrintable(rows.at(1).at(3)));
    QVERIFY2(iso.match(rows.at(1).at(4)).hasMatch(), qPrintable(rows.at(1).at(4)));
    QCOMPARE(rows.at(3).at(0), QStringLiteral("K2"));
}

void TstResults::ownerOnlyRights()
{
    const mode_t old = ::umask(0); // rights must not depend on the user's umask
    const QString file = ResultsFile(folder_);
    const MaybeError appended = AppendRow(file, RowFields(sampleTest(QStringLiteral("K"), QStringLiteral("N"))));
    Journal journal(folder_);
    journal.begin(sampleTest(QStringLiteral("K"), QStringLiteral("N")));
    const MaybeError flushed = journal.flush();
    Error error;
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
    QVERIFY(QFileInfo(journal.path()).fileName().contains(QRegularExpression(QStringLiteral("^journal-\\d{8}-\\d{6}-[0-9a-f]{8}\\.qj$"))));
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
    QVERIFY(::flock(gate.handle(), LOCK_EX) == 0);

    std::vector<std::unique_ptr<QProcess>> procs;
    for (int w = 0; w < writers; ++w) {
        auto p = std::make_unique<QProcess>();
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--append"), file, barrier, QStringLiteral("W%1").arg(w), QString::number(rowsEach)});
        QVERIFY(p->waitForStarted());
        procs.push_back(std::move(p));
    }
    for (auto &p : procs)
        QVERIFY(p->waitForReadyRead(30000) && p->readLine() == "ready\n");
    QVERIFY(::flock(gate.handle(), LOCK_UN) == 0); // all go at once
    for (auto &p : procs) {
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitCode(), 0);
    }

    const QVector<QStringList> rows = Kit::ReadCsvWithPython(file);
    QCOMPARE(rows.size(), 1 + writers * rowsEach);
    QCOMPARE(rows.at(0), HeaderFields());
    QMap<QString, int> perWriter;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).size(), ColumnCount);
        QCOMPARE(rows.at(i).mid(2), RowFields(sampleTest(QString(), QString())).mid(2));
        ++perWriter[rows.at(i).at(0)];
    }
    QCOMPARE(perWriter.size(), writers);
    for (int n : std::as_const(perWriter))
        QCOMPARE(n, rowsEach);
}

void TstResults::fileSavedWithoutLastLineEnd()
{
    const QString file = ResultsFile(folder_);
    QVERIFY(!AppendRow(file, RowFields(sampleTest(QStringLiteral("K1"), QStringLiteral("A")))));
    QByteArray raw = readFile(file);
    raw.chop(2);
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(raw);
    f.close();

    QVERIFY(!AppendRow(file, RowFields(sampleTest(QStringLiteral("K2"), QStringLiteral("B")))));
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(file);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(1).size(), ColumnCount);
    QCOMPARE(rows.at(2).at(0), QStringLiteral("K2"));
}

void TstResults::failuresComeBackAsValues_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("code");
    QTest::newRow("folder not writable") << "read-only" << EACCES;
    QTest::newRow("disk full") << "full" << ENOSPC;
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

    std::unique_ptr<Kit::ReadOnlyFolder> readOnly;
    QFile held;
    QString expectedFile = file;
    if (situation == QLatin1String("read-only")) {
        readOnly = std::make_unique<Kit::ReadOnlyFolder>(folder_);
        if (!readOnly->effective())
            QSKIP("cannot make a folder read-only here");
    } else if (situation == QLatin1String("full")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), file)); // every write: no space left
    } else if (situation == QLatin1String("locked")) {
        QVERIFY(!AppendRow(file, RowFields(test)));
        held.setFileName(file);
        QVERIFY(held.open(QIODevice::ReadOnly));
        QVERIFY(::flock(held.handle(), LOCK_EX) == 0); // another open file: as another program
    } else {
        QVERIFY(QDir(folder_).removeRecursively());
        QFile blocker(folder_);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        expectedFile = folder_;
    }
    const QByteArray before = situation == QLatin1String("full") ? QByteArray() : readFile(file);

    const MaybeError error = AppendRow(file, RowFields(test), 300);
    QVERIFY(error);
    QCOMPARE(error->code, code);
    QCOMPARE(error->file, expectedFile);
    QVERIFY(!error->reason.isEmpty());
    if (situation != QLatin1String("full"))
        QCOMPARE(readFile(file), before); // nothing half-written

    Journal journal(folder_);
    journal.begin(test);
    if (situation == QLatin1String("read-only") || situation == QLatin1String("not a folder")) {
        const MaybeError jerror = journal.flush();
        QVERIFY(jerror);
        QCOMPARE(jerror->code, code);
        QVERIFY(!journal.onDisk());
        // Once the folder takes writes again, the queued events go down in one go.
        if (readOnly)
            readOnly->release();
        else
            QVERIFY(QFile::remove(folder_));
        QVERIFY(!journal.flush());
        QVERIFY(journal.onDisk());
        QCOMPARE(ReadJournal(readFile(journal.path()))->name, QStringLiteral("Имя"));
    }
}

// ---------------------------------------------------------------- the journal

void TstResults::journalReadsBackAfterTornLine()
{
    Journal journal(folder_);
    journal.begin(sampleTest(QStringLiteral("K"), QStringLiteral("Имя")));
    journal.answer(1, 3);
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
    QCOMPARE(test->stored[2], 5);
    QCOMPARE(test->stored[3], 0);
    QCOMPARE(test->shownMs[1], 4200);
    QCOMPARE(test->shownMs[2], -1);
    QVERIFY(!test->completed);
    QVERIFY(!test->end.isValid());
}

void TstResults::deadJournalBecomesRow()
{
    QString path;
    {
        Journal journal(folder_);
        journal.begin(sampleTest(QStringLiteral("K-9"), QStringLiteral("Петров П.П.")));
        journal.answer(1, 9);
        journal.continued(1, 1234);
        journal.answer(2, 1);
        QVERIFY(!journal.flush());
        path = journal.path();
    } // the program is gone; its journal stays

    const Recovery r = RecoverJournals(folder_);
    QCOMPARE(r.rows, 1);
    QVERIFY(r.errors.isEmpty());
    QVERIFY(!QFile::exists(path));
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(ResultsFile(folder_));
    QCOMPARE(rows.size(), 2);
    const QStringList &row = rows.at(1);
    QCOMPARE(row.mid(0, 2), (QStringList{"K-9", "Петров П.П."}));
    QCOMPARE(row.at(4), QString()); // when it ended is not known
    QCOMPARE(row.at(5), QStringLiteral("0"));
    QCOMPARE(row.at(6), QStringLiteral("7"));
    QCOMPARE(row.at(7), QStringLiteral("-1"));
    QCOMPARE(row.at(8), QString());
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

    const Recovery r = RecoverJournals(folder_);
    QCOMPARE(r.rows, 0);
    QVERIFY(r.errors.isEmpty());
    QVERIFY(QFile::exists(journal.path()));
    QVERIFY(!QFile::exists(ResultsFile(folder_)));
    journal.answer(2, 5); // and it goes on writing to it
    QVERIFY(!journal.flush());
    QCOMPARE(ReadJournal(readFile(journal.path()))->stored[2], 5);
}

void TstResults::journalWhoseRowIsWrittenIsOnlyDeleted()
{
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
    TestData written = *ReadJournal(readFile(path));
    QVERIFY(!AppendRow(ResultsFile(folder_), RowFields(written)));

    const Recovery r = RecoverJournals(folder_);
    QCOMPARE(r.rows, 0);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(Kit::ReadCsvWithPython(ResultsFile(folder_)).size(), 2);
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
    QCOMPARE(r.keptJournals, QStringList{path});
    QVERIFY(QFile::exists(path));

    readOnly.release();
    r = RecoverJournals(folder_);
    QCOMPARE(r.rows, 1);
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(ResultsFile(folder_));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).at(5), QStringLiteral("1")); // the journal knew the test was completed
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--append") == 0)
        return appendRows(app.arguments());
    TstResults t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_results.moc"
