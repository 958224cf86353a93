/*
 * Runs qorv-report as a child process and checks what it leaves behind: the exit code, the two
 * output streams and the files in the reports folder. A test begins in a new temporary folder made
 * by init(), writes a results file through the Fixture helpers, starts the program with run() and
 * compares what came out. A run without arguments reads the file in the program's own data folder,
 * so dataHome() has to name the place the child process uses. Exit code 0 means done, 1 done with
 * something left out, 2 a request turned down. The PDFs are read back with the Poppler
 * command-line tools.
 */
#include <QtTest>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "store/Csv.h"
#include "report/Format.h"
#include "report/ScoresFile.h"
#include "survey/SurveyTexts.h"
#include "tests/report_fixture.h"
#include "tests/support/TestFiles.h"

namespace {

using Fixture::readAll;
using Fixture::Run;
using Fixture::toolPath;
using Fixture::tree;
using Fixture::writeAll;

// Gives an empty string for a tool that is not installed; wholeRun() tests for that before it
// relies on the Poppler programs.
QString tool(const QString &name)
{
    return TestFiles::HostTool(name);
}

// A path as the program prints it: C:\Users\... on Windows.
QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Gives what the tool printed. A null string stands for failure, which is not the same as an empty
// one: pdftoppm prints nothing when it succeeds.
QString runTool(const QString &name, const QStringList &args)
{
    return TestFiles::HostToolOutput(name, args);
}

// Columns of a scores.csv row by name.
QMap<QString, QString> byName(const QStringList &header, const QStringList &row)
{
    // Pairs names and fields up to the end of the shorter list. A column the row does not reach is
    // left out of the map and reads as an empty string through value().
    QMap<QString, QString> m;
    for (int i = 0; i < header.size() && i < row.size(); ++i)
        m[header[i]] = row[i];
    return m;
}

} // namespace

// Qt Test calls the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot it is named after. init() runs again before each row, so no row sees the files
// of another.
class TstReport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void help_data();
    void help();
    void badUse_data();
    void badUse();
    void wholeRun();
    void oneSubjectElsewhere();
    void defaultReadsTheFilesStartedBeside_data();
    void defaultReadsTheFilesStartedBeside();
    void codesThatLookLikeTheEscapeItself();
    void terminalGetsNoInvisibleCharacters_data();
    void terminalGetsNoInvisibleCharacters();
    void neverWritesTheResultsFile_data();
    void neverWritesTheResultsFile();
    void anyFolderName_data();
    void anyFolderName();

private:
    // Runs the program to its end with the test's folder as its surroundings, and returns exit
    // code, out and err together.
    Run run(const QStringList &args);
    // Where the program keeps its data: a folder of the test's own on Linux (XDG_DATA_HOME); on
    // Windows the user profile's AppData\Local of the Wine prefix the suite runs in, emptied of the
    // program's folder before each test.
    QString dataHome() const;
    // The file a run without file arguments reads. It is absent after init(), so a test that needs
    // it has to write it first.
    QString dataFile() const { return dataHome() + QStringLiteral("/QORV/results.csv"); }

    // Owns the temporary folder: replacing or destroying the pointer deletes the folder with
    // everything the test put there.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Has to match the data folder the child process is given. If the two differed, a test would write
// results.csv where run({}) does not look.
QString TstReport::dataHome() const
{
#ifdef Q_OS_WIN
    // This place lies outside m_dir and so outlives the temporary folder, which is why init()
    // empties it by hand.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    return m_dir->path() + QStringLiteral("/data");
#endif
}

// A failed check here makes Qt Test skip the test function itself, so a missing program is
// reported once with its path and not as a string of odd mismatches.
void TstReport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY2(QFileInfo(toolPath()).isExecutable(), qPrintable(toolPath()));
    // Does nothing on Linux, where the folder above is brand new. On Windows it keeps one test's
    // results and reports out of the next.
    QDir(dataHome() + QStringLiteral("/QORV")).removeRecursively();
}

Run TstReport::run(const QStringList &args)
{
    return Fixture::runReport(m_dir->path(), args);
}

void TstReport::help_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--help") << "--help";
    QTest::newRow("-h") << "-h";
}

// Help holds the Russian and the English text together and names the default results file in full,
// with the platform's separators. init() removed the data folder, so finding it at the end would
// mean that asking for help had created it.
void TstReport::help()
{
    QFETCH(QString, option);
    const Run r = run({option});
    QCOMPARE(r.exitCode, 0);
    for (const QString &s : {QStringLiteral("Использование: qorv-report [ФАЙЛ|ПАПКА]... [--code КОД] [--group НАЧАЛО] [--out ПАПКА]"),
                             QStringLiteral("Usage: qorv-report [FILE|DIR]... [--code CODE] [--group PREFIX] [--out DIR]"),
                             QStringLiteral("папка reports рядом с файлом"), QStringLiteral("a reports folder beside the file"),
                             shown(dataFile())})
        QVERIFY2(r.out.contains(s), qPrintable(s + QStringLiteral(" not in:\n") + r.out));
    QVERIFY(!QFileInfo::exists(dataHome() + QStringLiteral("/QORV")));
}

// Command lines that must end with exit code 2 and the given message. %default occurs in a message
// only: with no arguments the program chooses that path itself.
void TstReport::badUse_data()
{
    QTest::addColumn<QStringList>("args");  // %good, %text, %missing, %empty stand for files made here
    QTest::addColumn<QString>("says");      // on stderr, after the same placeholders
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "unknown option \"--frobnicate\"";
    // One wrong file turns the whole run down: the good file named before it must not get its
    // reports either, as the tree comparison in badUse() shows.
    QTest::newRow("one of two not a results file") << QStringList{"%good", "%text"} << "%text: not a results file";
    QTest::newRow("code without value") << QStringList{"%good", "--code"} << "--code needs a value";
    QTest::newRow("out without value") << QStringList{"%good", "--out"} << "--out needs a value";
    QTest::newRow("missing file") << QStringList{"%missing"} << "%missing: no such file";
    QTest::newRow("no results yet") << QStringList{} << "%default: no such file";
    QTest::newRow("a folder without results") << QStringList{"%empty"} << "%empty: no results file in the folder";
    QTest::newRow("not a results file") << QStringList{"%text"} << "%text: not a results file";
    QTest::newRow("unknown code") << QStringList{"%good", "--code", "ZZZ"} << "%good: no test with code \"ZZZ\"";
}

// Fills in the placeholders, runs, and compares the folder's tree before and after, so that a
// refused command is also shown to have written nothing.
void TstReport::badUse()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    const QString root = m_dir->path();
    const QMap<QString, QString> places = {
        {QStringLiteral("%good"), root + QStringLiteral("/in/good.csv")},
        {QStringLiteral("%text"), root + QStringLiteral("/in/notes.txt")},
        {QStringLiteral("%missing"), root + QStringLiteral("/in/none.csv")},
        {QStringLiteral("%empty"), root + QStringLiteral("/in/empty")},
        {QStringLiteral("%default"), dataFile()},
    };
    // This file has a valid row, so a row that names %good can fail only through its other
    // arguments.
    QVERIFY(writeAll(places[QStringLiteral("%good")], Fixture::file({Fixture::Row{.values = Fixture::ByTypeValues}.fields()})));
    QVERIFY(writeAll(places[QStringLiteral("%text")], "Dear colleague,\r\nthe scores are attached.\r\n"));
    // The text file sits one level down: the folder exists and is not bare, yet holds no results
    // file directly.
    QVERIFY(writeAll(places[QStringLiteral("%empty")] + QStringLiteral("/sub/notes.txt"), "Code;Name\r\n"));
    // An argument is swapped as a whole; one that is no placeholder, such as --code, falls back to
    // itself.
    for (QString &a : args)
        a = places.value(a, a);
    // In the message a placeholder is part of a longer text, so it is replaced inside the string,
    // and by the path as printed, with native separators. The arguments above keep their '/'.
    for (auto it = places.begin(); it != places.end(); ++it)
        says.replace(it.key(), shown(it.value()));

    // Taken after the input files are written, so that only the program's own doing can make a
    // difference.
    const QStringList before = tree(root);
    const Run r = run(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QVERIFY2(r.err.startsWith(QStringLiteral("qorv-report: ")), qPrintable(r.err));
    QCOMPARE(r.err.count(u'\n'), 1); // one message, in Russian and English
    QCOMPARE(tree(root), before);    // nothing written
}

// A typed code or name reaches the terminal with its control and invisible format characters
// (direction overrides, zero-width ones, line separators) shown as '?', so it cannot reorder,
// hide or clear what the operator reads.
void TstReport::terminalGetsNoInvisibleCharacters_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shownCode");
    QTest::newRow("right-to-left override") << QStringLiteral("A\u202E71") << QStringLiteral("Иванов") << "A?71";
    QTest::newRow("isolates") << QStringLiteral("\u2066B1\u2069") << QStringLiteral("Петров") << "?B1?";
    QTest::newRow("zero-width space and joiner") << QStringLiteral("C\u200B1\u200D") << QStringLiteral("Сидоров")
                                                 << "C?1?";
    QTest::newRow("byte order mark inside") << QStringLiteral("D\uFEFF1") << QStringLiteral("Орлов") << "D?1";
    QTest::newRow("line and paragraph separators") << QStringLiteral("E\u20281\u2029") << QStringLiteral("Львов")
                                                   << "E?1?";
    // Here the code is plain and the name carries the control characters: ESC [2J clears a
    // terminal, U+202D forces the direction. Finding F1 says nothing about the name, so this row
    // rests on the scan for invisible characters.
    QTest::newRow("escape sequence in the name") << QStringLiteral("F1")
                                                 << QStringLiteral("Ив\x1b[2J\u202Dанов") << "F1";
}

void TstReport::terminalGetsNoInvisibleCharacters()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, shownCode);
    const Fixture::Row row{.code = code, .name = name, .values = Fixture::ByTypeValues,
                           .portraits = Fixture::ByTypePortraits};
    QVERIFY(writeAll(dataFile(), Fixture::file({row.fields()})));

    const Run r = run({});
    QCOMPARE(r.exitCode, 0);
    for (const QString &stream : {r.out, r.err}) {
        for (const QChar c : stream) {
            // U+2028 and U+2029 have separator categories of their own and are neither
            // Other_Format nor Other_Control, so they are named one by one. The newline is the
            // only control character let through; a tab or a carriage return would fail.
            const bool invisible = c.category() == QChar::Other_Format || (c.category() == QChar::Other_Control && c != u'\n')
                || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
            // The message gives the code point in hex, as the character itself could not be seen
            // in it.
            QVERIFY2(!invisible, qPrintable(QStringLiteral("U+%1 reached the terminal").arg(c.unicode(), 4, 16, QLatin1Char('0'))));
        }
    }
    QVERIFY2(r.out.contains(shownCode), qPrintable(r.out));
}

// Follows a single run through its outputs in turn: messages, terminal tables, the tree of files,
// scores.csv and the PDFs. The parts build on each other: the names in pdfs serve the tree, the
// Report column and the reading of the PDFs.
void TstReport::wholeRun()
{
    // The program's own file: two tests of A17 and one stopped early, and one broken row.
    Fixture::Row byType{.values = Fixture::ByTypeValues, .portraits = Fixture::ByTypePortraits};
    QStringList broken = byType.fields();
    broken[ResultsReader::Header().indexOf(QStringLiteral("V12"))] = QStringLiteral("9");
    // A '.' is an unanswered item. Positions count from 0, so 10, 46 and 17 are V11, V47 and V18.
    // Their mean, (4 + 6 + 1) / 3 = 3.6667, comes back below as MRAT_V.
    QString early(57, u'.');
    early[10] = u'4';
    early[46] = u'6';
    early[17] = u'1';
    // The code tries three things at once: it begins like a formula, holds the field separator,
    // and cannot be a file name as it stands (the PDF is called x_y). The empty end leaves
    // DurationSec empty.
    Fixture::Row stopped{.code = QStringLiteral("=../x;y"), .name = QStringLiteral("Петров П. П."),
                         .start = QStringLiteral("2026-12-22T21:02:00.000+03:00"), .end = QString(),
                         .completed = false, .values = early};
    // Keeps the fixture's code A17, so two reports share a code and are told apart by start time
    // and line. The same rating throughout ties the types and raises a flag; 10:00:00 to 10:12:30
    // makes 750 seconds.
    Fixture::Row alike{.start = QStringLiteral("2026-12-23T10:00:00.000+03:00"),
                       .end = QStringLiteral("2026-12-23T10:12:30.000+03:00"),
                       .values = QString(57, u'3'), .portraits = QString(40, u'2')};
    const QByteArray results = Fixture::file({byType.fields(), broken, stopped.fields(), alike.fields()});
    QVERIFY(writeAll(dataFile(), results));
    QFile::setPermissions(dataFile(), QFile::ReadOwner | QFile::WriteOwner);
    // Kept along with the bytes: a rewrite with the same content would pass the comparison of
    // bytes but move this time.
    const QDateTime modified = QFileInfo(dataFile()).lastModified();

    const Run r = run({});
    QCOMPARE(r.exitCode, 1); // done, one row left out
    QVERIFY2(r.err.contains(shown(dataFile()) + QStringLiteral(", line 3, field V12: rating 9 is outside -1..7")), qPrintable(r.err));
    QCOMPARE(readAll(dataFile()), results);
    QCOMPARE(QFileInfo(dataFile()).lastModified(), modified);

    // The terminal: three tables whose type names keep their 17 characters and line up.
    const QStringList lines = r.out.left(r.out.indexOf(QStringLiteral("Группа: "))).split(u'\n'); // the profiles
    QList<int> widths;
    for (int type = 0; type < Scoring::TypeCount; ++type) {
        const QString name = QString::fromUtf8(SurveyTexts::ValueTypeNames[type]);
        QStringList rows;
        for (const QString &l : lines)
            if (l.startsWith(name + u' '))
                rows << l;
        QCOMPARE(rows.size(), 3);
        for (const QString &l : rows)
            widths << l.size();
    }
    // One width for the lines of every type and every test means that the columns stand under each
    // other in and across the tables.
    QVERIFY2(std::all_of(widths.begin(), widths.end(), [&](int w) { return w == widths.first(); }), qPrintable(r.out));
    // Raw mean, centred mean, rank and missing items, first for values and then for portraits.
    // Centred is raw minus the mean of the part: 4 - 2.7895 gives +1,21 and 2 - 3.85 gives -1,85.
    QVERIFY2(r.out.contains(QStringLiteral("Самостоятельность     4,00   +1,21     4     0     2,00   -1,85     9     0")),
             qPrintable(r.out));
    QCOMPARE(r.out.count(QStringLiteral("ТЕСТ НЕ ЗАВЕРШЁН")), 1);
    // The test stopped early and the one with equal ratings get the warning; the first test does
    // not.
    QCOMPARE(r.out.count(QStringLiteral("Качество данных: ВНИМАНИЕ")), 2);

    // The reports, beside the results file, for this user only.
    const QString reports = dataHome() + QStringLiteral("/QORV/reports");
    const QStringList pdfs = {QStringLiteral("A17_2026-12-22_195709_L2.pdf"),
                              QStringLiteral("x_y_2026-12-22_210200_L4.pdf"),
                              QStringLiteral("A17_2026-12-23_100000_L5.pdf")};
    QStringList expectedTree = {QStringLiteral("QORV"), QStringLiteral("QORV/reports"),
                                QStringLiteral("QORV/reports/scores.csv"), QStringLiteral("QORV/reports/scores.xlsx"),
                                QStringLiteral("QORV/reports/group.csv"), QStringLiteral("QORV/reports/group.pdf"),
                                QStringLiteral("QORV/results.csv")};
    for (const QString &f : Fixture::spssFiles())
        expectedTree << QStringLiteral("QORV/reports/") + f;
    for (const QString &p : pdfs)
        expectedTree << QStringLiteral("QORV/reports/") + p;
    expectedTree.sort();
    // The whole tree is compared and not just looked through for names, so an extra file, such as
    // a leftover temporary one, fails as well.
    QStringList written = tree(dataHome());
    written.removeIf([](const QString &p) { return !p.startsWith(QLatin1String("QORV")); }); // the profile's own folders
    QCOMPARE(written, expectedTree);
#ifndef Q_OS_WIN
    // The pattern keeps names without a '/', that is the top level: beside the data folder the run
    // must leave nothing there.
    QCOMPARE(tree(m_dir->path()).filter(QRegularExpression(QStringLiteral("^[^/]*$"))), QStringList{QStringLiteral("data")});
#endif
    QVERIFY(TestFiles::OwnerOnly(reports));
    QVERIFY(TestFiles::OwnerOnly(reports + QStringLiteral("/scores.csv")));
    for (const QString &p : pdfs)
        QVERIFY2(r.out.contains(QStringLiteral("PDF: ") + shown(reports + u'/' + p)), qPrintable(r.out));

    // scores.csv: the results file's dialect, one row per scored test.
    const QByteArray scores = readAll(reports + QStringLiteral("/scores.csv"));
    QVERIFY(scores.startsWith(Csv::Bom));
    QVERIFY(scores.endsWith("\r\n"));
    QVector<QStringList> rows;
    QVERIFY(Csv::Parse(scores, rows, nullptr, nullptr));
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], ScoresFile::Header());
    const auto first = byName(rows[0], rows[1]);
    const auto second = byName(rows[0], rows[2]);
    const auto third = byName(rows[0], rows[3]);
    // Vc is V less MRAT_V: 7 - 2.7895 = 4.2105 for Achievement, -1 - 2.7895 = -3.7895 for Power.
    // Tied types share the mean of their places: Benevolence and Security hold 6 and 7 and both
    // get 6,5; Conformity and Hedonism hold 1 and 2 and get 1,5.
    const QList<std::pair<QString, QString>> firstCells = {
        {"Code", "A17"}, {"Line", "2"}, {"Completed", "1"}, {"DurationSec", "1085"},
        {"ValuesAnswered", "57"}, {"PortraitsAnswered", "40"}, {"MRAT_V", "2,7895"}, {"MRAT_P", "3,8500"},
        {"V_Achievement", "7,0000"}, {"Vc_Achievement", "4,2105"}, {"Vc_Power", "-3,7895"},
        {"Vrank_Achievement", "1"}, {"Vrank_Benevolence", "6,5"}, {"Vrank_Security", "6,5"},
        {"P_Conformity", "6,0000"}, {"Pc_Stimulation", "-2,8500"}, {"Prank_Conformity", "1,5"},
        {"Prank_Hedonism", "1,5"}, {"Vmissing_Universalism", "0"},
        {"Flag_SameRating", "0"}, {"Flag_Rated7", "0"}, {"Flag_Unanswered", "0"}, {"Report", pdfs[0]},
    };
    // The column's name stands on both sides of the comparison so that a failure says which column
    // it was.
    for (const auto &[column, value] : firstCells)
        QCOMPARE(column + '=' + first.value(column), column + '=' + value);
    // Conformity has two of its four answers, 4 and 6: mean 5, less 3.6667 gives 1,3333. Tradition
    // has only the 1, hence -2,6667. A type without an answer has an empty mean and an empty rank,
    // not 0. UnansweredCount is 57 - 3 = 54: values only, though the portraits are unanswered too.
    const QList<std::pair<QString, QString>> secondCells = {
        {"Code", "'=../x;y"}, {"Line", "4"}, {"Completed", "0"}, {"DurationSec", ""}, {"ValuesAnswered", "3"},
        {"MRAT_V", "3,6667"}, {"MRAT_P", ""}, {"V_Conformity", "5,0000"}, {"Vc_Conformity", "1,3333"},
        {"Vc_Tradition", "-2,6667"}, {"Vmissing_Conformity", "2"}, {"Vmissing_Universalism", "8"},
        {"V_Benevolence", ""}, {"Vrank_Benevolence", ""}, {"Pmissing_Security", "5"},
        {"UnansweredCount", "54"}, {"Flag_Unanswered", "1"}, {"Report", pdfs[1]},
    };
    for (const auto &[column, value] : secondCells)
        QCOMPARE(column + '=' + second.value(column), column + '=' + value);
    QCOMPARE(third.value("SameRatingCount"), QStringLiteral("57"));
    QCOMPARE(third.value("Flag_SameRating"), QStringLiteral("1"));
    // Ten equal types share places 1 to 10, and (1 + ... + 10) / 10 = 5.5.
    QCOMPARE(third.value("Vrank_Power"), QStringLiteral("5,5"));
    QCOMPARE(third.value("DurationSec"), QStringLiteral("750"));

    // The PDFs: one A4 page each, fonts embedded, the code and the ten names in their text.
    for (const char *needed : {"pdftotext", "pdffonts", "pdfinfo", "pdftoppm"})
        QVERIFY2(!tool(QLatin1String(needed)).isEmpty(), qPrintable(QStringLiteral("%1 missing: install poppler-utils").arg(needed)));
    // Codes as typed: the page shows =../x;y itself, while the cell in scores.csv has a leading '
    // and the file name has x_y.
    const QStringList codes = {QStringLiteral("A17"), QStringLiteral("=../x;y"), QStringLiteral("A17")};
    // Without the variable the pictures go into the temporary folder and vanish with it; with it
    // they stay for a person to look at.
    const QString shots = qEnvironmentVariable("QORV_SHOTS_DIR", m_dir->path());
    QDir().mkpath(shots);
    for (int i = 0; i < pdfs.size(); ++i) {
        const QString pdf = reports + u'/' + pdfs[i];
        const QString text = runTool(QStringLiteral("pdftotext"), {TestFiles::HostPath(pdf), QStringLiteral("-")});
        QVERIFY2(text.contains(QStringLiteral("Код")) && text.contains(codes[i]), qPrintable(text));
        for (int type = 0; type < Scoring::TypeCount; ++type)
            QVERIFY2(text.contains(Format::TypeNameTrimmed(type)), qPrintable(Format::TypeNameTrimmed(type)));
        QCOMPARE(text.contains(QStringLiteral("ТЕСТ НЕ ЗАВЕРШЁН")), i == 1);
        QVERIFY(text.contains(QStringLiteral("Иванов И. И.")) || text.contains(QStringLiteral("Петров П. П.")));

        const QString info = runTool(QStringLiteral("pdfinfo"), {TestFiles::HostPath(pdf)});
        // The newline in the pattern ends the number, so 20 or 21 pages would not pass for 2.
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))), qPrintable(info)); // profile, answers
        // A4 is 595.28 x 841.89 points; the pattern takes the figures cut or rounded, with or
        // without decimals.
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+59[56](\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)"))),
                 qPrintable(info));

        // The first two lines pdffonts prints are the column titles and a rule; fonts start at the
        // third.
        const QStringList fonts = runTool(QStringLiteral("pdffonts"), {TestFiles::HostPath(pdf)}).split(u'\n', Qt::SkipEmptyParts).mid(2);
        QVERIFY(!fonts.isEmpty());
        for (const QString &f : fonts)
            QVERIFY2(f.contains(QRegularExpression(QStringLiteral("\\s+yes\\s+\\S+\\s+yes\\s"))),
                     qPrintable(f)); // embedded, with a Unicode map

        const QString png = shots + QStringLiteral("/report-%1").arg(i + 1);
        // Success is a string that is not null, even if empty. With -singlefile the tool adds .png
        // to the name but no page number, so the picture can be opened under a known name.
        QVERIFY(!runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                                                   QStringLiteral("-singlefile"), TestFiles::HostPath(pdf),
                                                   TestFiles::HostPath(png)}).isNull());
        const QImage page(png + QStringLiteral(".png"));
        QVERIFY(!page.isNull());
        QVERIFY2(std::abs(double(page.height()) / page.width() - 297.0 / 210.0) < 0.01, "not an A4 portrait page");
        // 210 mm at 80 dpi is about 661 pixels.
        QVERIFY(page.width() > 640 && page.width() < 680); // 80 dpi
        // Looks at every second pixel of every second row, roughly 155,000 points of the page, and
        // counts the dark ones.
        int dark = 0;
        for (int y = 0; y < page.height(); y += 2)
            for (int x = 0; x < page.width(); x += 2)
                dark += qGray(page.pixel(x, y)) < 96;
        QVERIFY2(dark > 2000, qPrintable(QString::number(dark))); // text, rules and bars, not a blank page
    }
}

void TstReport::oneSubjectElsewhere()
{
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    const QString out = m_dir->path() + QStringLiteral("/out");
    Fixture::Row a{.values = Fixture::ByTypeValues, .portraits = Fixture::ByTypePortraits};
    Fixture::Row b{.code = QStringLiteral("B2"), .values = QString(57, u'5'), .portraits = QString(40, u'1')};
    QVERIFY(writeAll(file, Fixture::file({a.fields(), b.fields()})));

    const Run r = run({file, QStringLiteral("--code"), QStringLiteral("B2"), QStringLiteral("--out=") + out});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // The files for SPSS hold the selection too, named for it: the whole file's stay as they were.
    QStringList written = QStringList{QStringLiteral("B2_2026-12-22_195709_L3.pdf"), QStringLiteral("scores-B2.csv"),
                                      QStringLiteral("scores-B2.xlsx")} + Fixture::spssFiles(QStringLiteral("-B2"));
    written.sort();
    QCOMPARE(tree(out), written);
    QVector<QStringList> data;
    QVERIFY(Csv::Parse(readAll(out + QStringLiteral("/results-data-B2.csv")), data, nullptr, nullptr));
    // The header and one test: A17 must not slip into the data meant for SPSS.
    QCOMPARE(data.size(), 2);
    QCOMPARE(data[1].first(), QStringLiteral("B2"));
    QVERIFY(!QFileInfo::exists(m_dir->path() + QStringLiteral("/in/reports")));
    QVector<QStringList> rows;
    QVERIFY(Csv::Parse(readAll(out + QStringLiteral("/scores-B2.csv")), rows, nullptr, nullptr));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].first(), QStringLiteral("B2"));
    QVERIFY(!r.out.contains(QStringLiteral("Код: A17")));
    QVERIFY(r.out.contains(QStringLiteral("Код: B2")));
}

// The program set its results.csv aside and went on in a file beside it: both are read, or the
// new one alone where the old one is no results file at all.
void TstReport::defaultReadsTheFilesStartedBeside_data()
{
    QTest::addColumn<QByteArray>("setAside");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<int>("exitCode");
    const Fixture::Row a{.values = Fixture::ByTypeValues, .portraits = Fixture::ByTypePortraits};
    // The tail is a row whose quote never closes. The complete row before it still counts, so A17
    // is read, then B2 from the newer file, and the lost row makes the exit code 1.
    QTest::newRow("a quote left open at its end") << Fixture::file({a.fields()}) + "X1;\"Smith" << QStringList{"A17", "B2"} << 1;
    // The header is not that of a results file, so this file is passed over without counting as a
    // loss: exit code 0.
    QTest::newRow("another program's file") << QByteArray("Foo;Bar\r\n1;2\r\n") << QStringList{"B2"} << 0;
}

void TstReport::defaultReadsTheFilesStartedBeside()
{
    QFETCH(QByteArray, setAside);
    QFETCH(QStringList, codes);
    QFETCH(int, exitCode);
    Fixture::Row b{.code = QStringLiteral("B2"), .values = QString(57, u'5'), .portraits = QString(40, u'1')};
    QVERIFY(writeAll(dataFile(), setAside));
    QVERIFY(writeAll(dataHome() + QStringLiteral("/QORV/results-20261223-101500.csv"), Fixture::file({b.fields()})));
    const QString out = m_dir->path() + QStringLiteral("/out");

    const Run r = run({QStringLiteral("--scores-only"), QStringLiteral("--out=") + out});
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    QVector<QStringList> rows;
    QVERIFY(Csv::Parse(readAll(out + QStringLiteral("/scores.csv")), rows, nullptr, nullptr));
    // Codes in the order of the table, header skipped: the comparison also fixes that the older
    // file comes first.
    QStringList got;
    for (qsizetype i = 1; i < rows.size(); ++i)
        got << rows[i].first();
    QCOMPARE(got, codes);
}

void TstReport::codesThatLookLikeTheEscapeItself()
{
    // A code typed with a leading "'" is found and shown as typed, and is not mistaken for
    // the formula-safe form of another code.
    const QString file = m_dir->path() + QStringLiteral("/quote/results.csv");
    const QString out = m_dir->path() + QStringLiteral("/quote/out");
    // The two codes are chosen to collide: -5 written with the formula escape is '-5, exactly what
    // the other person typed. Asking for '-5 must give one profile and not two.
    Fixture::Row typedQuote{.code = QStringLiteral("'-5"), .values = QString(57, u'5'), .portraits = QString(40, u'1')};
    Fixture::Row minus{.code = QStringLiteral("-5"), .values = QString(57, u'5'), .portraits = QString(40, u'1')};
    QVERIFY(writeAll(file, Fixture::file({typedQuote.fields(), minus.fields()})));
    const Run r = run({file, QStringLiteral("--code"), QStringLiteral("'-5"), QStringLiteral("--out=") + out});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains(QStringLiteral("Код: '-5")));
    QCOMPARE(r.out.count(QStringLiteral("Код: ")), 1);
}

void TstReport::neverWritesTheResultsFile_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("results file named scores.csv") << false;
    QTest::newRow("scores.csv a link to the results file") << true;
}

// In one case the input itself lies where scores.csv would go, in the other a link there leads to
// it. Comparing path names would miss the second, and writing through the link would replace the
// answers.
void TstReport::neverWritesTheResultsFile()
{
    QFETCH(bool, link);
#ifdef Q_OS_WIN
    if (link)
        QSKIP("a symbolic link needs rights a Windows user does not have by default");
#endif
    const QString out = m_dir->path() + QStringLiteral("/out");
    const QString file = link ? m_dir->path() + QStringLiteral("/results.csv") : out + QStringLiteral("/scores.csv");
    const QByteArray results = Fixture::file({Fixture::Row{.values = Fixture::ByTypeValues}.fields()});
    QVERIFY(writeAll(file, results));
    // The input is outside the output folder here, so that folder has to be made before the link
    // can be put in it.
    if (link)
        QVERIFY(QDir().mkpath(out) && QFile::link(file, out + QStringLiteral("/scores.csv")));

    const Run r = run({file, QStringLiteral("--out"), out});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("that is the results file; it is never overwritten")), qPrintable(r.err));
    QCOMPARE(readAll(file), results);
}

// Folders in any script, with spaces: for the input and for the reports, in the arguments and in
// what the program prints. On Windows the suite runs again under the ANSI code pages 1251 and 1252,
// and each row has characters outside both.
void TstReport::anyFolderName_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("Cyrillic") << QStringLiteral("Входящие") << QStringLiteral("Отчёты за май");
    QTest::newRow("Cyrillic and Latin beyond ASCII") << QStringLiteral("Иван Zoë") << QStringLiteral("Ёлкин ß ø");
    QTest::newRow("Greek and Chinese") << QStringLiteral("Ελλάδα 报告") << QStringLiteral("Αποτελέσματα 结果");
}

// The output folder lies inside the input folder, so both names pass through the arguments, the
// printed paths and the file system in one run.
void TstReport::anyFolderName()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    const QString file = m_dir->path() + u'/' + in + QStringLiteral("/results.csv");
    const QString reports = m_dir->path() + u'/' + in + u'/' + out;
    const Fixture::Row a{.values = Fixture::ByTypeValues, .portraits = Fixture::ByTypePortraits};
    QVERIFY(writeAll(file, Fixture::file({a.fields()})));

    const Run r = run({shown(file), QStringLiteral("--out"), shown(reports)});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    const QString pdf = reports + QStringLiteral("/A17_2026-12-22_195709_L2.pdf");
    QVERIFY2(r.out.contains(QStringLiteral("PDF: ") + shown(pdf)), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("баллы: ") + shown(reports + QStringLiteral("/scores.csv"))), qPrintable(r.out));
    QStringList written = QStringList{QStringLiteral("A17_2026-12-22_195709_L2.pdf"), QStringLiteral("scores.csv"),
                                      QStringLiteral("scores.xlsx")} + Fixture::spssFiles();
    written.sort();
    QCOMPARE(tree(reports), written);
    QVERIFY(QFileInfo(reports + QStringLiteral("/scores.xlsx")).size() > 0);
    // The syntax reads the data beside it by its name alone: no folder's name in it.
    const QString syntax = QString::fromUtf8(readAll(reports + QStringLiteral("/results.sps")));
    QVERIFY2(syntax.contains(QStringLiteral("/FILE='results-data.csv'")), qPrintable(syntax));
    // The absence of both names shows that the syntax still works once the folder is moved or
    // renamed.
    QVERIFY2(!syntax.contains(in) && !syntax.contains(out), qPrintable(syntax));
    const QString text = runTool(QStringLiteral("pdftotext"), {TestFiles::HostPath(pdf), QStringLiteral("-")});
    QVERIFY2(text.contains(QStringLiteral("Иванов И. И.")), qPrintable(text));
    const QStringList fonts = runTool(QStringLiteral("pdffonts"), {TestFiles::HostPath(pdf)}).split(u'\n', Qt::SkipEmptyParts).mid(2);
    QVERIFY(!fonts.isEmpty());
    // Besides being embedded with a Unicode map, the font has to be listed under a name that
    // begins with Liberation. A fallback font picked up from the machine would fail here.
    for (const QString &f : fonts)
        QVERIFY2(f.startsWith(QLatin1String("Liberation")) && f.contains(QRegularExpression(QStringLiteral("\\s+yes\\s+\\S+\\s+yes\\s"))),
                 qPrintable(f));
}

// Starts Qt without a GUI application, so no display is needed; QImage reads the PNG files without
// one.
QTEST_GUILESS_MAIN(TstReport)
#include "tst_report.moc"
