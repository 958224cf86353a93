// qorv-report's reading and writing side: rows it cannot read cost themselves alone, only regular
// files are read, reports are written where no one else can redirect them, and many files read as
// one set where a test found twice counts once.
#include <QtTest>
#include <random>
#include <set>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include "store/Csv.h"
#include "report/ResultsReader.h"
#include "report/Deletions.h"
#include "report/Sources.h"
#include "tests/report_fixture.h"

namespace {

using Fixture::readAll;
using Fixture::Run;
using Fixture::tree;
using Fixture::writeAll;

// A row in the older format of 200 fields. Two rows made with the same code are equal in every
// field, which the duplicate tests rely on. A test that needs a different row passes another code
// or changes a field of the returned list.
QStringList goodRow(const QString &code = QStringLiteral("A17"))
{
    return Fixture::Row{.code = code, .values = Fixture::ByTypeValues, .portraits = Fixture::ByTypePortraits}.fields();
}

// A row of the format with the station columns.
QStringList stationRow(const QString &code, const QString &testId, const QString &station, bool completed = true)
{
    Fixture::Row r{.code = code, .completed = completed, .values = Fixture::ByTypeValues, .portraits = Fixture::ByTypePortraits};
    // The two fields go on the end, making 202. The station passes through FormulaSafe, so
    // bothFormatsRead can use a name starting with "=" and expect the reader to give it back
    // unchanged.
    return r.fields() << testId << Csv::FormulaSafe(station);
}

QByteArray stationFile(const QList<QStringList> &rows)
{
    QByteArray data = Csv::Bom + Csv::Row(ResultsReader::StationHeader());
    for (const QStringList &r : rows)
        data += Csv::Row(r);
    return data;
}

QByteArray row(const QStringList &fields)
{
    return Csv::Row(fields);
}

// Uses lstat, so a symbolic link shows its own mode and not its target's. The result still holds
// the file type bits, so callers use S_ISREG or mask with 0777. A missing path gives 0, which
// S_ISREG rejects.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}


// A file whose rows put line breaks where a careless cut would fall: a name typed over two lines
// (quoted, CRLF inside), CRLF line ends, a broken row whose open quote runs over the next lines,
// a second file's header joined on, a blank line, and a last row with no line end.
QByteArray trickyFile()
{
    // Lines of the finished data: 1 header, 2 S1, 3 and 4 M1 (its name holds a line break), 5 to 7
    // the broken Q1, 8 S2, 9 blank, 10 the second header, 11 O1, 12 O2. piecesCutWhereRowsEnd
    // expects these numbers, so a change here must be carried over there.
    QStringList twoLines = stationRow(QStringLiteral("M1"), QStringLiteral("22222222-2222-4222-8222-222222222222"), QStringLiteral("S1"));
    twoLines[1] = QStringLiteral("Петрова\r\nА. А.; \"Аня\"");
    QByteArray openQuote = Csv::Row(goodRow(QStringLiteral("Q1")));
    openQuote.replace("Q1;", "Q1;\"Smith\r\n;;\r\nx\" y;"); // closed two lines on, then text after the quote
    QByteArray data = stationFile({stationRow(QStringLiteral("S1"), QStringLiteral("11111111-1111-4111-8111-111111111111"), QStringLiteral("S1")),
                                   twoLines});
    data += openQuote;
    data += Csv::Row(stationRow(QStringLiteral("S2"), QStringLiteral("33333333-3333-4333-8333-333333333333"), QStringLiteral("S2")));
    data += "\r\n";
    data += Fixture::file({goodRow(QStringLiteral("O1"))});
    QByteArray last = Csv::Row(goodRow(QStringLiteral("O2")));
    // Drops the CR and LF that Csv::Row puts at the end, so the data stops right after the last
    // field.
    last.chop(2);
    return data + last;
}

// What a reader gives, in order: each test and each problem with its line.
QStringList readAllOf(ResultsReader::Reader &reader)
{
    QStringList seen;
    ResultsReader::Test t;
    // The reader calls this from inside next(), so problems met on the way to a test are listed
    // before that test. Comparing two lists therefore checks the order as well as the content.
    const auto problem = [&](const ResultsReader::Problem &p) {
        seen << QStringLiteral("problem %1 %2: %3").arg(p.line).arg(p.field, p.what.en);
    };
    // The identity goes last, after a space, so that piecesCutWhereRowsEnd can cut it off as the
    // last word of the line.
    while (reader.next(t, problem))
        seen << QStringLiteral("test %1 %2 [%3] %4 [%5] %6").arg(t.line).arg(t.code, t.name, t.testId, t.station).arg(t.identity);
    // The closing line holds the totals, so two readings that agree on each test but differ in
    // rows left out or bytes consumed still compare as different.
    seen << QStringLiteral("left out %1, at %2").arg(reader.rowsLeftOut()).arg(reader.position());
    return seen;
}

// Reads the same bytes with a chosen piece size, which is set before the data is opened. If
// opening fails, the error text becomes the whole list, so the caller's comparison fails and shows
// the reason.
QStringList readInPieces(const QByteArray &data, qsizetype pieceBytes)
{
    ResultsReader::Reader reader;
    reader.setParsing(3, pieceBytes);
    ResultsReader::Message error;
    if (!reader.openData(data, QStringLiteral("tricky"), &error))
        return {error.en};
    return readAllOf(reader);
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Helpers stay in the plain private section below, or they would be taken
// for tests too.
class TstReportReader : public QObject {
    Q_OBJECT
private slots:
    void init();
    void brokenRowCostsItselfAlone_data();
    void brokenRowCostsItselfAlone();
    void toolCountsTheRowsTruly();
    void bothFormatsRead();
    void onlyRegularFilesRead_data();
    void onlyRegularFilesRead();
    void noSizeCap();
    void reportsNeverWrittenThroughALink_data();
    void reportsNeverWrittenThroughALink();
    void outputFolderRefused_data();
    void outputFolderRefused();
    void sharedTemporaryFolderDefaultsToOwnData();
    void manyFilesAndFolders();
    void oldRowsCountedOnceByTheirWholeRow();
    void codeAcrossFiles();
    void piecesCutWhereRowsEnd_data();
    void piecesCutWhereRowsEnd();
    void everyCutReadsTheSame();
    void identitiesCountedOnce();
    void oldRowDeletedStaysDeletedInAnotherRun();

private:
    Run run(const QStringList &args);
    // Where the tool keeps its own data when started by run(). It lies inside the temporary
    // folder, so a test never touches the real user's data.
    QString dataFolder() const { return m_dir->path() + QStringLiteral("/data/QORV"); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstReportReader::init()
{
    // Qt Test calls init() before each test and each data row. Replacing the pointer deletes the
    // previous folder with its contents, so fixed names such as "/out" or "/pipe.csv" are free
    // again each time.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

Run TstReportReader::run(const QStringList &args)
{
    // A refused pipe or device must not hold the tool; far more than any run here needs.
    return Fixture::runReport(m_dir->path(), args);
}

void TstReportReader::brokenRowCostsItselfAlone_data()
{
    QTest::addColumn<QByteArray>("broken"); // put in as line 3, between two good rows
    QTest::addColumn<int>("lines");         // lines it takes
    QTest::addColumn<QString>("says");
    QStringList strayQuote = goodRow(QStringLiteral("B1"));
    strayQuote[1] = QStringLiteral("Smi\"th");
    QByteArray strayBytes = Csv::Row(goodRow(QStringLiteral("B1")));
    // Put into the encoded bytes, because a quote in the field itself would be escaped by Csv::Row
    // and read back as a good row. The result begins B1;Sm" and the field never started with a
    // quote.
    strayBytes.replace("B1;", "B1;Sm\"");
    QByteArray afterQuote = Csv::Row(goodRow(QStringLiteral("B1")));
    // The first field becomes "B1"x, a properly closed quoted field followed by a stray letter
    // before the separator.
    afterQuote.replace("B1;", "\"B1\"x;");
    QStringList shortRow = goodRow(QStringLiteral("B1")).mid(0, 150);
    QTest::newRow("stray quote in an unquoted field") << strayBytes << 1 << "quote inside an unquoted field";
    // No later row holds a quote, so this one stays open to the end of the data. The reader must
    // still go back and take up again at the next line, or A3 and A4 would be lost with it.
    QTest::newRow("torn inside a quoted field") << QByteArray("X1;\"Smith\r\n") << 1 << "quoted field is not closed";
    QTest::newRow("torn quote, bare LF") << QByteArray("X1;\"Smith\n") << 1 << "quoted field is not closed";
    QTest::newRow("text after a closing quote") << afterQuote << 1 << "text after a closing quote";
    QTest::newRow("too few fields") << row(shortRow) << 1 << "150 fields, 200 expected";
    // 2 << 20 is 2,097,152 bytes in one field. The length must change neither the message nor
    // where reading resumes.
    QTest::newRow("quote left open over 2 MB") << (QByteArray("X1;\"") + QByteArray(2 << 20, 'x') + "\r\n") << 1
                                                << "quoted field is not closed";
}

void TstReportReader::brokenRowCostsItselfAlone()
{
    QFETCH(QByteArray, broken);
    QFETCH(int, lines);
    QFETCH(QString, says);
    const QByteArray data = Fixture::file({goodRow(QStringLiteral("A1")), goodRow(QStringLiteral("A2"))}) + broken
            + row(goodRow(QStringLiteral("A3"))) + row(goodRow(QStringLiteral("A4")));
    ResultsReader::Contents c;
    ResultsReader::Message error;
    // Parse succeeds although a row is broken: a bad row is entered in problems and counted in
    // rowsLeftOut, and does not fail the call.
    QVERIFY2(ResultsReader::Parse(data, c, &error), qPrintable(error.en));
    QStringList codes;
    QList<int> rowLines;
    for (const ResultsReader::Test &t : c.tests) {
        codes << t.code;
        rowLines << t.line;
    }
    QCOMPARE(codes, (QStringList{"A1", "A2", "A3", "A4"}));
    // With lines = 1 the last two sums give 5 and 6. Line numbers count the broken row too, so
    // they match what an editor shows for the file.
    QCOMPARE(rowLines, (QList<int>{2, 3, 4 + lines - 1 + 1, 5 + lines - 1 + 1}));
    QCOMPARE(c.rowsLeftOut, 1);
    QCOMPARE(c.problems.size(), 1);
    QCOMPARE(c.problems[0].line, 4);
    QVERIFY(c.problems[0].rowLeftOut);
    QVERIFY2(c.problems[0].what.en.contains(says), qPrintable(c.problems[0].what.en));
    QVERIFY2(c.problems[0].what.en.endsWith(QStringLiteral("row left out")), qPrintable(c.problems[0].what.en));

    // The same streamed from a file, whatever the chunks the file is read in.
    const QString path = m_dir->path() + QStringLiteral("/results.csv");
    QVERIFY(writeAll(path, data));
    ResultsReader::Contents fromFile;
    QVERIFY2(ResultsReader::Read(path, fromFile, &error), qPrintable(error.en));
    QCOMPARE(fromFile.tests.size(), 4);
    QCOMPARE(fromFile.tests.last().line, rowLines.last());
    QCOMPARE(fromFile.rowsLeftOut, 1);
}

void TstReportReader::toolCountsTheRowsTruly()
{
    // Two broken rows among five: the tool reports both, with their lines, and scores the rest.
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    const QByteArray data = Fixture::file({goodRow(QStringLiteral("A1"))}) + "X1;\"Smith\r\n" + row(goodRow(QStringLiteral("A2")))
            + "Y1;Sm\"ith\r\n" + row(goodRow(QStringLiteral("A3"))) + row(goodRow(QStringLiteral("A4")));
    QVERIFY(writeAll(file, data));
    const Run r = run({file, QStringLiteral("--scores-only")});
    // Exit code 1 means the tool did its work but left rows out. Other tests here expect 0 for a
    // run without problems and 2 for a refused input or output folder.
    QCOMPARE(r.exitCode, 1);
    // The open quote of line 3 runs on to the stray one of line 5: still line 3 alone is lost.
    QVERIFY2(r.err.contains(file + QStringLiteral(", line 3: CSV error (text after a closing quote); row left out")), qPrintable(r.err));
    QVERIFY2(r.err.contains(file + QStringLiteral(", line 5: CSV error (quote inside an unquoted field); row left out")), qPrintable(r.err));
    // One line of error output for each broken row and nothing more, so a single fault is not
    // reported twice.
    QCOMPARE(r.err.count(u'\n'), 2);
    QVERIFY2(r.out.contains(QStringLiteral("Тестов: 4, строк пропущено: 2;")), qPrintable(r.out));
}

void TstReportReader::bothFormatsRead()
{
    // The 202-column format, and files joined end to end (their second header is no row).
    const QByteArray withStations = stationFile({stationRow(QStringLiteral("S1"), QStringLiteral("0b6f2d1c-3c2e-4a51-9d5e-6f7a8b9c0d1e"),
                                                           QStringLiteral("=Лаб-2"))});
    const QByteArray old = Fixture::file({goodRow(QStringLiteral("O1"))});
    ResultsReader::Contents c;
    ResultsReader::Message error;
    // Joined, the lines are: 1 header, 2 S1, 3 the old header, 4 O1, 5 the station header, 6 S1
    // again. Each header switches the expected field count for the rows after it.
    QVERIFY2(ResultsReader::Parse(withStations + old + withStations, c, &error), qPrintable(error.en));
    QCOMPARE(c.problems.size(), 0);
    // Parse keeps the repeated S1 row. It gives both copies the same identity, as compared below,
    // and leaving one out is a later step of the tool.
    QCOMPARE(c.tests.size(), 3);
    QCOMPARE(c.tests[0].code, QStringLiteral("S1"));
    QCOMPARE(c.tests[0].testId, QStringLiteral("0b6f2d1c-3c2e-4a51-9d5e-6f7a8b9c0d1e"));
    QCOMPARE(c.tests[0].station, QStringLiteral("=Лаб-2"));
    // Indexes 0 and 96 hold 1001 and 1097, values exactly 96 apart, so reading the columns shifted
    // by one place would show up here.
    QCOMPARE(c.tests[0].answers.times[0], std::optional<qint64>(1001));
    QCOMPARE(c.tests[0].answers.times[96], std::optional<qint64>(1097));
    QCOMPARE(c.tests[0].durationMs(), std::optional<qint64>(1085333));
    QCOMPARE(c.tests[1].code, QStringLiteral("O1"));
    // An old row has no id column and gets an empty testId, not an error. Its identity then comes
    // from the row itself.
    QCOMPARE(c.tests[1].testId, QString());
    QCOMPARE(c.tests[1].line, 4);
    QCOMPARE(c.tests[0].identity, c.tests[2].identity);
    QVERIFY(c.tests[0].identity != c.tests[1].identity);
}

void TstReportReader::onlyRegularFilesRead_data()
{
    QTest::addColumn<QString>("path"); // %fifo: a named pipe made here, with no writer
    QTest::newRow("/dev/zero") << "/dev/zero";
    QTest::newRow("/dev/null") << "/dev/null";
    QTest::newRow("/dev/urandom") << "/dev/urandom";
    QTest::newRow("a named pipe") << "%fifo";
}

void TstReportReader::onlyRegularFilesRead()
{
    QFETCH(QString, path);
    if (path == QLatin1String("%fifo")) {
        // The pipe is made here and not in the _data slot, because Qt Test runs that slot before
        // init() has created this row's folder.
        path = m_dir->path() + QStringLiteral("/pipe.csv");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    // Taken after the pipe exists, so the later comparison shows only what the tool itself added.
    // A refused input must not even leave an empty reports folder.
    const QStringList before = tree(m_dir->path());
    const Run r = run({path});
    // Opening a pipe without a writer for plain reading would block, and /dev/zero and
    // /dev/urandom never end. The refusal must therefore come before any attempt to read the
    // content.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(path + QStringLiteral(": не обычный файл (устройство, канал или сокет); читаются только файлы результатов")),
             qPrintable(r.err));
    QCOMPARE(r.err.count(u'\n'), 1);
    QCOMPARE(tree(m_dir->path()), before);

    ResultsReader::Reader reader;
    ResultsReader::Message error;
    // The reader refuses by itself too, so code that uses it without the tool gets the same rule.
    QVERIFY(!reader.open(path, &error));
    QVERIFY2(error.en.contains(QStringLiteral("not a regular file")), qPrintable(error.en));
    QVERIFY(!ResultsReader::LooksLikeResults(path));
}

void TstReportReader::noSizeCap()
{
    // Beyond the 64 MB the tool once refused: about 70,000 tests.
    const QString file = m_dir->path() + QStringLiteral("/big/results.csv");
    // QFile::open does not create missing folders.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Csv::Bom + Csv::Row(ResultsReader::Header()));
    const QByteArray one = row(goodRow());
    qint64 rows = 0;
    QByteArray chunk;
    for (int i = 0; i < 1000; ++i)
        chunk += one;
    // Stops at the first chunk that passes 65 MB (68,157,440 bytes). The qint64 keeps the
    // arithmetic 64 bits wide. The number of rows depends on the length of one, so it is counted
    // for the check below.
    while (f.size() <= (qint64(65) << 20)) {
        f.write(chunk);
        rows += 1000;
    }
    f.close();
    const Run r = run({file, QStringLiteral("--scores-only"), QStringLiteral("--out"), m_dir->path() + QStringLiteral("/out")});
    QCOMPARE(r.exitCode, 0);
    // Tens of thousands of duplicates are no problem in the tool's sense: nothing goes to the
    // error output and the exit code stays 0. The message is cut so that a failure does not flood
    // the log.
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err.left(2000)));
    // Copies of one row are one test: the whole row is its identity.
    QVERIFY2(r.out.endsWith(QStringLiteral("Тестов: 1, строк пропущено: 0; баллы: %1/out/scores.csv\n").arg(m_dir->path())),
             qPrintable(r.out.right(500)));
    // With 70,000 rows this would read 69,999 for the total and again for the file, since the
    // first copy is the one counted. One arg() call fills both places marked %1.
    QVERIFY2(r.out.contains(QStringLiteral("duplicate tests left out: %1 (%2: %1)").arg(rows - 1).arg(file)),
             qPrintable(r.out.right(500)));
}

void TstReportReader::reportsNeverWrittenThroughALink_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("scores.csv") << "scores.csv";
    // The name the tool gives to the PDF of goodRow() with its default code, as the folder listing
    // in the test shows. It must be changed together with the fixture's row.
    QTest::newRow("a PDF's name") << "A17_2026-12-22_195709_L2.pdf";
    QTest::newRow("the data beside the syntax") << "results-data.csv";
    QTest::newRow("results.sav") << "results.sav";
}

void TstReportReader::reportsNeverWrittenThroughALink()
{
    QFETCH(QString, planted);
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    const QString out = m_dir->path() + QStringLiteral("/out");
    const QString victim = m_dir->path() + QStringLiteral("/victim.txt");
    QVERIFY(writeAll(file, Fixture::file({goodRow()})));
    QVERIFY(writeAll(victim, "not yours\n"));
    // Mode 0644, set explicitly so that the umask plays no part and the later comparison can tell
    // whether the tool changed it.
    QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QDir().mkpath(out));
    // Mode 0700, because a folder that others may write to is refused, and the run would then stop
    // before it reached the link.
    QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The first argument is the target and the second the link's own name, so the link sits where
    // the report is to be written.
    QVERIFY(QFile::link(victim, out + u'/' + planted));

    const Run r = run({file, QStringLiteral("--out"), out});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readAll(victim), QByteArray("not yours\n"));
    // Both content and mode are checked: making the report private through the link would leave
    // the text intact but turn the victim's mode into 0600.
    QCOMPARE(modeOf(victim) & 0777, mode_t(0644));
    // The link is replaced by the report, private, and nothing else is left behind.
    QVERIFY(S_ISREG(modeOf(out + u'/' + planted)));
    QCOMPARE(modeOf(out + u'/' + planted) & 0777, mode_t(0600));
    // An exact list, so a temporary file forgotten after the replacement would fail the test.
    QCOMPARE(tree(out), (QStringList{"A17_2026-12-22_195709_L2.pdf", "results-data.csv", "results.sav", "results.sps", "scores.csv", "scores.xlsx"}));
}

void TstReportReader::outputFolderRefused_data()
{
    // Either "link", "other", or an octal mode that the test gives to the folder.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("a link to a folder") << "link" << "a link or a file, not a folder";
    QTest::newRow("writable by everyone") << "0777" << "others may write to the folder";
    QTest::newRow("writable by the group") << "0770" << "others may write to the folder";
    // The sticky bit stops others from deleting what is not theirs, but they may still create
    // names in the folder, so it does not make the folder acceptable.
    QTest::newRow("sticky and shared, like /tmp") << "1777" << "others may write to the folder";
    QTest::newRow("another user's") << "other" << "the folder belongs to another user";
}

void TstReportReader::outputFolderRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    const QString out = m_dir->path() + QStringLiteral("/out");
    const QString elsewhere = m_dir->path() + QStringLiteral("/elsewhere");
    QVERIFY(writeAll(file, Fixture::file({goodRow()})));
    QVERIFY(QDir().mkpath(elsewhere));
    const QByteArray native = QFile::encodeName(out);
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, out));
    } else if (kind == QLatin1String("other")) {
        // Only root may give a folder away, so for other users this one row is skipped and the
        // rest still run.
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        // With 0755 nobody but the owner can write, which leaves the ownership as the one ground
        // for refusal.
        QCOMPARE(::chmod(native.constData(), 0755), 0);
    } else {
        QVERIFY(QDir().mkpath(out));
        // chmod ignores the umask, which would otherwise strip the write bits under test. Base 8
        // turns "1777" into 01777, sticky bit included.
        QCOMPARE(::chmod(native.constData(), mode_t(kind.toInt(nullptr, 8))), 0);
    }
    const QStringList before = tree(m_dir->path());
    const Run r = run({file, QStringLiteral("--out"), out});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("%1: %2").arg(out, says)), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("--out")), qPrintable(r.err));
    // The refusal comes before anything is written: neither the folder nor the target of the link
    // may gain a file.
    QCOMPARE(tree(m_dir->path()), before);
}

void TstReportReader::sharedTemporaryFolderDefaultsToOwnData()
{
    // The emergency copy in a shared temporary folder: the reports go to the user's own data
    // folder, not to a reports folder anyone could have made there first.
    const QString shared = m_dir->path() + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(shared));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString file = shared + QStringLiteral("/QORV-results-20261222-195709-ab12.csv");
    QVERIFY(writeAll(file, Fixture::file({goodRow()})));
    const Run r = run({file});
    QCOMPARE(r.exitCode, 0);
    // Without --out the tool chooses the place itself, and the results file must remain the only
    // entry in the shared folder.
    QCOMPARE(tree(shared), QStringList{QFileInfo(file).fileName()});
    const QString reports = dataFolder() + QStringLiteral("/reports");
    QCOMPARE(tree(reports), (QStringList{"A17_2026-12-22_195709_L2.pdf", "results-data.csv", "results.sav", "results.sps", "scores.csv", "scores.xlsx"}));
    // The tool creates this folder itself, and must make it private and not leave its mode to the
    // umask.
    QCOMPARE(modeOf(reports) & 0777, mode_t(0700));
    QVERIFY2(r.out.contains(reports + QStringLiteral("/scores.csv")), qPrintable(r.out));
}

void TstReportReader::manyFilesAndFolders()
{
    // A class's shared folder: two stations' files (one in the new format, one old), the local
    // file of the first station holding the same tests, a results file under another name, and
    // files that only look like results by their names.
    const QString shared = m_dir->path() + QStringLiteral("/class");
    const QString id1 = QStringLiteral("11111111-1111-4111-8111-111111111111");
    const QString id2 = QStringLiteral("22222222-2222-4222-8222-222222222222");
    const QString id3 = QStringLiteral("33333333-3333-4333-8333-333333333333");
    const QString lab1 = shared + QStringLiteral("/Лаб-1/results.csv");
    const QString lab2 = shared + QStringLiteral("/Лаб-2/deep/results-20261222-101500.csv");
    const QString renamed = shared + QStringLiteral("/copy of 9b.txt");
    const QString local = m_dir->path() + QStringLiteral("/local/results.csv");
    QVERIFY(writeAll(lab1, stationFile({stationRow("A1", id1, "Лаб-1"), stationRow("A2", id2, "Лаб-1", false)})));
    QVERIFY(writeAll(lab2, stationFile({stationRow("B1", id3, "Лаб-2")})));
    QVERIFY(writeAll(renamed, Fixture::file({goodRow(QStringLiteral("C1"))})));
    // Has the name of a results file but another header, and must be passed over without a
    // message. The renamed file above is the opposite case: its header makes it count in spite of
    // its .txt name.
    QVERIFY(writeAll(shared + QStringLiteral("/Лаб-2/results.csv"), "Code;Name;Score\r\nA1;x;1\r\n"));
    QVERIFY(writeAll(shared + QStringLiteral("/notes.csv"), "Dear colleague\r\n"));
    QVERIFY(writeAll(local, stationFile({stationRow("A1", id1, "Лаб-1"), stationRow("A2", id2, "Лаб-1", false),
                                         stationRow("A3", QStringLiteral("44444444-4444-4444-8444-444444444444"), "Лаб-1")})));

    QStringList files;
    ResultsReader::Message error;
    // lab1 is reached twice, through its folder and by its own path, and is listed once. The
    // arguments keep their order, and the files found in a folder are sorted by path.
    QVERIFY2(Sources::Collect({local, shared, lab1}, files, &error), qPrintable(error.en));
    QCOMPARE(files, (QStringList{local, renamed, lab1, lab2}));

    const QString out = m_dir->path() + QStringLiteral("/out");
    // The first file to hold a test keeps it. Since local comes first, A1 and A2 count from there
    // and the two copies in lab1 are the duplicates. With the arguments swapped, the duplicates
    // would be reported for local.
    const Run r = run({local, shared, QStringLiteral("--out"), out});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("Тестов: 5, строк пропущено: 0;")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("duplicate tests left out: 2 (%1: 2)").arg(lab1)), qPrintable(r.out));
    // C1 comes from an old file and has no station, so it gets the line for none given, placed
    // first. Лаб-1 has A1, A2 and A3, with A2 not completed: 3, 2, 1. The totals are 1+3+1 = 5
    // tests, 4 completed.
    const QStringList summary = {
        QStringLiteral("Станция / station         Тестов  Завершено  Не завершено"),
        QStringLiteral("(не указана)                   1          1             0"),
        QStringLiteral("Лаб-1                          3          2             1"),
        QStringLiteral("Лаб-2                          1          1             0"),
        QStringLiteral("Всего                          5          4             1"),
    };
    QVERIFY2(r.out.contains(summary.join(u'\n') + u'\n'), qPrintable(r.out));
    QVector<QStringList> rows;
    QVERIFY(Csv::Parse(readAll(out + QStringLiteral("/scores.csv")), rows, nullptr, nullptr));
    QStringList codes;
    // The first row of scores.csv is its header. The codes follow the order of the files and then
    // of the rows within each, not the alphabet.
    for (const QStringList &row : rows.mid(1))
        codes << row.first();
    QCOMPARE(codes, (QStringList{"A1", "A2", "A3", "C1", "B1"}));
    // Five PDFs mean that the uncompleted A2 gets one as well. Names beginning with "group" are
    // kept out of the count.
    QCOMPARE(tree(out).filter(QRegularExpression(QStringLiteral("^(?!group).*\\.pdf$"))).size(), 5); // the tests' own
}

void TstReportReader::oldRowsCountedOnceByTheirWholeRow()
{
    // Without a test id, a row is a copy only when every field is the same.
    const QString a = m_dir->path() + QStringLiteral("/a/results.csv");
    const QString b = m_dir->path() + QStringLiteral("/b/results.csv");
    QStringList later = goodRow();
    // Only this one field differs from goodRow(), and that is enough to make it another test.
    later[3] = QStringLiteral("2026-12-22T19:57:10.123+03:00");
    QVERIFY(writeAll(a, Fixture::file({goodRow(), goodRow(QStringLiteral("A2"))})));
    QVERIFY(writeAll(b, Fixture::file({goodRow(QStringLiteral("A2")), later, goodRow()})));
    const Run r = run({a, b, QStringLiteral("--scores-only"), QStringLiteral("--out"), m_dir->path() + QStringLiteral("/out")});
    QCOMPARE(r.exitCode, 0);
    // File a gives A17 and A2. In file b, A2 and the last row are copies and the changed row is
    // new: 3 tests counted, 2 left out, both charged to b.
    QVERIFY2(r.out.contains(QStringLiteral("Тестов: 3, строк пропущено: 0;")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("duplicate tests left out: 2 (%1: 2)").arg(b)), qPrintable(r.out));
}

void TstReportReader::codeAcrossFiles()
{
    const QString a = m_dir->path() + QStringLiteral("/a/results.csv");
    const QString b = m_dir->path() + QStringLiteral("/b/results.csv");
    QVERIFY(writeAll(a, stationFile({stationRow("A1", QStringLiteral("11111111-1111-4111-8111-111111111111"), "S1"),
                                     stationRow("Z9", QStringLiteral("55555555-5555-4555-8555-555555555555"), "S1")})));
    // This Z9 has no test id, so its identity differs from that of the Z9 in the first file. A
    // shared code does not make two rows one test.
    QVERIFY(writeAll(b, Fixture::file({goodRow(QStringLiteral("B1")), goodRow(QStringLiteral("Z9"))})));
    const QString out = m_dir->path() + QStringLiteral("/out");
    const Run r = run({QStringLiteral("--code"), QStringLiteral("Z9"), a, b, QStringLiteral("--out"), out});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out.count(QStringLiteral("Код: Z9")), 2);
    // Counting the bare label as well proves that A1 and B1 were not printed along with the two Z9
    // tests.
    QCOMPARE(r.out.count(QStringLiteral("Код: ")), 2);
    QVERIFY2(r.out.contains(QStringLiteral("Тестов: 2,")), qPrintable(r.out));
    // Both rows share their code and the fixture's other fields, so their PDFs need different
    // names. If the second overwrote the first, one file would be left here.
    QCOMPARE(tree(out).filter(QRegularExpression(QStringLiteral("^(?!group).*\\.pdf$"))).size(), 2); // the tests' own
}

void TstReportReader::piecesCutWhereRowsEnd_data()
{
    // Where the first piece read ends: the reader must not cut a row there.
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("inside a quoted line break, after CR") << QByteArray("Петрова\r");
    QTest::newRow("inside a quoted line break, after LF") << QByteArray("Петрова\r\n");
    QTest::newRow("inside a CRLF line end") << QByteArray("S1\r");
    QTest::newRow("inside an open quote's second line") << QByteArray("Smith\r\n;;\r");
}

void TstReportReader::piecesCutWhereRowsEnd()
{
    QFETCH(QByteArray, before);
    const QByteArray data = trickyFile();
    // Pieces are counted from the first byte after the header, so the header's length is
    // subtracted when the piece size is worked out below.
    const qsizetype headerEnd = data.indexOf('\n') + 1;
    const qsizetype at = data.indexOf(before, headerEnd) + before.size();
    // If the text is not found, indexOf gives -1 and the sum falls inside the header, which fails
    // here instead of testing a meaningless cut.
    QVERIFY(at > headerEnd);
    const QStringList got = readInPieces(data, at - headerEnd);
    const QStringList expected = {
        "test 2 S1 [Иванов И. И.] 11111111-1111-4111-8111-111111111111 [S1] ",
        "test 3 M1 [Петрова\r\nА. А.; \"Аня\"] 22222222-2222-4222-8222-222222222222 [S1] ",
        "problem 5 : CSV error (text after a closing quote); row left out",
        "problem 6 : 3 fields, 202 expected; row left out",
        "problem 7 : CSV error (quote inside an unquoted field); row left out",
        "test 8 S2 [Иванов И. И.] 33333333-3333-4333-8333-333333333333 [S2] ",
        "test 11 O1 [Иванов И. И.]  [] ",
        "test 12 O2 [Иванов И. И.]  [] ",
    };
    QStringList shown = got;
    for (QString &line : shown)
        if (line.startsWith(QLatin1String("test ")))
            line = line.section(QLatin1Char(' '), 0, -2) + u' '; // the identity is a hash: compared below
    shown.removeLast();
    QCOMPARE(shown, expected);
    // The position equals the size of the data, so the last row was consumed to its final byte
    // even without a line end.
    QCOMPARE(got.last(), QStringLiteral("left out 3, at %1").arg(data.size()));
    // A piece of 1 GB is larger than the data, so nothing is cut. Here the identities are compared
    // too.
    QCOMPARE(got, readInPieces(data, qsizetype(1) << 30)); // the same as read in one piece
}

void TstReportReader::everyCutReadsTheSame()
{
    // Pieces of every size, so that a cut is tried at every byte; the same from a file on disk.
    const QByteArray data = trickyFile();
    const QStringList whole = readInPieces(data, qsizetype(1) << 30);
    // A piece of n bytes puts its first cut after byte n, so running through the sizes moves that
    // cut over the whole data. The time grows with the square of the length, so trickyFile()
    // should stay short.
    for (qsizetype piece = 1; piece <= data.size(); ++piece)
        QCOMPARE(readInPieces(data, piece), whole);
    const QString path = m_dir->path() + QStringLiteral("/results.csv");
    QVERIFY(writeAll(path, data));
    ResultsReader::Reader reader;
    // 97 bytes is shorter than a row, so reading from disk also has to join rows across pieces.
    reader.setParsing(4, 97);
    ResultsReader::Message error;
    QVERIFY2(reader.open(path, &error), qPrintable(error.en));
    QStringList fromFile = readAllOf(reader);
    QCOMPARE(fromFile, whole);
}

void TstReportReader::identitiesCountedOnce()
{
    // Half a million identities, a third of them met before, a run sharing their first byte, 0,
    // and ones that are nothing but their first byte (a cell keeps the other seven).
    std::mt19937_64 random(23);
    std::vector<quint64> met;
    std::set<quint64> known;
    Sources::Seen seen;
    for (int i = 0; i < 500000; ++i) {
        quint64 id = random();
        // The order of the branches matters. At i = 2 the list of met identities already has two
        // entries, so the modulo never divides by zero. Zero is set at i = 1 and again at 200001
        // and 300001; at 100001 and 400001 the first branch wins. The last branch yields four
        // possible values, so these repeat often.
        if (i % 3 == 2)
            id = met[size_t(random() % met.size())];
        else if (i % 7 == 0)
            id = (quint64(0xab) << 56) | (id >> 8);
        else if (i % 100000 == 1)
            id = 0;
        else if (i % 1000 == 5)
            id = (random() % 4) << 56;
        met.push_back(id);
        // std::set is the plain and slow reference: insert() reports whether the value was new,
        // and Seen::add must give the same answer at each step.
        const bool first = known.insert(id).second;
        if (seen.add(id) != first)
            QFAIL(qPrintable(QStringLiteral("identity %1 (the %2th) counted wrongly").arg(id).arg(i)));
    }
    // Compared as well because add() could answer rightly while the count went wrong, for example
    // by missing the identity 0.
    QCOMPARE(seen.size(), qsizetype(known.size()));
}

void TstReportReader::oldRowDeletedStaysDeletedInAnotherRun()
{
    // A row without a TestId is recorded as deleted by its hash (as the desk does, in its own
    // process); qorv-report, another process, must find it by the same hash and leave it out.
    const QString folder = m_dir->path() + QStringLiteral("/class");
    const QByteArray data = Fixture::file({goodRow(QStringLiteral("A1")), goodRow(QStringLiteral("A2"))});
    QVERIFY(writeAll(folder + QStringLiteral("/results.csv"), data));
    ResultsReader::Contents c;
    ResultsReader::Message error;
    QVERIFY2(ResultsReader::Parse(data, c, &error), qPrintable(error.en));
    QCOMPARE(c.tests.size(), 2);
    // A test without an id is keyed by the hash of its row, marked with "row:". The hash must not
    // depend on a seed chosen for each process, as that of QHash does by default, or the key
    // written here would match nothing in the tool.
    const QString key = Deletions::Key(c.tests[0]);
    QVERIFY2(key.startsWith(QLatin1String("row:")), qPrintable(key));
    // The list of deletions lies in the same folder as the results, and the tool finds it when
    // given the folder. It names A1 alone, so A2 is the one test left to count.
    QVERIFY(writeAll(folder + u'/' + Deletions::FileName, "TestId;Deleted\r\n" + Csv::Row({key, QStringLiteral("2026-12-25")})));
    const Run r = run({folder, QStringLiteral("--scores-only"), QStringLiteral("--out"), m_dir->path() + QStringLiteral("/out")});
    // Leaving out a deleted test is a normal result, not a problem with the file, so the exit code
    // stays 0.
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("deleted tests left out: 1")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("Тестов: 1,")), qPrintable(r.out));
}

// Supplies main() with a QCoreApplication, so no display is needed. The include below it is
// required because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstReportReader)
#include "tst_reportreader.moc"
