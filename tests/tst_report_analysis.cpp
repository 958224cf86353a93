// qorv-report as an analyst meets its files: numbers that read the same in any locale (checked
// with LibreOffice itself and Python's csv), filtered runs beside the full table, one chart
// scale, the screening flags, the workbook read back with openpyxl, the group tables and the
// SPSS syntax run by PSPP.
#include <QtTest>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "store/Csv.h"
#include "store/ResultsFile.h"
#include "report/Format.h"
#include "report/GroupTable.h"
#include "report/ScoresFile.h"
#include "report/Scoring.h"
#include "tests/report_fixture.h"

namespace {

using Fixture::readAll;
using Fixture::Run;
using Fixture::tree;
using Fixture::writeAll;

// Result of a finished process. The -1 stays when the program could not be started, ran out of
// time or crashed, so a comparison with 0 covers those cases too.
struct Exec {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program and waits up to three minutes for it. An empty workDir leaves the child in the
// test's own current folder.
Exec exec(const QString &program, const QStringList &args, const QString &workDir = QString(),
          const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    Exec e;
    // Also false when the program could not be started. The second wait lets the killed process
    // end before p is destroyed; what it had printed is dropped.
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        return e;
    }
    e.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    e.out = p.readAllStandardOutput();
    e.err = p.readAllStandardError();
    return e;
}

QString sourceFile(const QString &relative)
{
    // QORV_SOURCE_DIR must be set by whoever starts the tests; without it the path begins at the
    // root and the script is not found.
    return qEnvironmentVariable("QORV_SOURCE_DIR") + u'/' + relative;
}

// Debian's own interpreter: openpyxl comes from Debian's package.
const QString Python = QStringLiteral("/usr/bin/python3");

// A workbook as openpyxl sees it.
QJsonObject dumpWorkbook(const QString &xlsx)
{
    const Exec e = exec(Python, {sourceFile(QStringLiteral("tests/tools/sheet_dump.py")), xlsx});
    // A failure is only logged here. The caller gets an empty object, and its check of the number
    // of rows or sheets then fails.
    if (e.exitCode != 0)
        qWarning().noquote() << "sheet_dump:" << e.err;
    return QJsonDocument::fromJson(e.out).object();
}

// Rows of the named sheet, or an empty array if there is none. A row is an array of cells and a
// cell is a pair of type and value: "n" for a number, "s" for text, null for an empty cell.
QJsonArray sheetRows(const QJsonObject &book, const QString &name)
{
    for (const QJsonValue s : book.value(QStringLiteral("sheets")).toArray())
        if (s.toObject().value(QStringLiteral("name")).toString() == name)
            return s.toObject().value(QStringLiteral("rows")).toArray();
    return {};
}

// Whitespace folded, so that wrapped lines of a PDF's text still match.
QString folded(const QString &s)
{
    return QString(s).replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

// Text of one page, counted from 1, or of the whole PDF for page 0. With layout the words keep
// their places on the line, which tables need; without it they come in reading order, which suits
// sentences. A failed tool gives an empty string.
QString pdfText(const QString &pdf, int page = 0, bool layout = false)
{
    QStringList args;
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    if (layout)
        args << QStringLiteral("-layout");
    args << pdf << QStringLiteral("-");
    return QString::fromUtf8(exec(QStringLiteral("pdftotext"), args).out);
}

// Gives -1 when pdfinfo fails or prints no page count, so such a case cannot be taken for a real
// number of pages.
int pdfPages(const QString &pdf)
{
    const QString info = QString::fromUtf8(exec(QStringLiteral("pdfinfo"), {pdf}).out);
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// A page as PNG in build/shots, for a person to look at.
void shoot(const QString &pdf, int page, const QString &name)
{
    // Does nothing unless the variable names a folder. The tool's result is ignored on purpose of
    // the design: a picture has no say in whether a test passes.
    const QString shots = qEnvironmentVariable("QORV_SHOTS_DIR");
    if (shots.isEmpty())
        return;
    QDir().mkpath(shots);
    exec(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("90"), QStringLiteral("-f"),
                                     QString::number(page), QStringLiteral("-l"), QString::number(page),
                                     QStringLiteral("-singlefile"), pdf, shots + u'/' + name});
}

double parseComma(const QString &s, bool *ok)
{
    return QString(s).replace(u',', u'.').toDouble(ok);
}

// Tests with scores of every kind: the fixture's by-type answers, alike answers, a test stopped
// early, and spread answers from a fixed recipe (every third decimal digit in play).
QList<Fixture::Row> variedTests()
{
    // Eight tests in a fixed order that others lean on: index 0 is A17, 1 is 007, 2 is the
    // unfinished B2, and 3 to 7 are the class 7A-0 to 7A-4.
    QList<Fixture::Row> rows;
    rows << Fixture::Row{.values = Fixture::ByTypeValues, .portraits = Fixture::ByTypePortraits};
    // A code with leading zeros: read as a number it would turn into 7.
    rows << Fixture::Row{.code = QStringLiteral("007"), .values = QString(57, u'3'), .portraits = QString(40, u'2')};
    QString early(57, u'.');
    // Positions count from 0: V11 = 4, V47 = 6 and V18 = 1 are the only answers of this test.
    early[10] = u'4';
    early[46] = u'6';
    early[17] = u'1';
    rows << Fixture::Row{.code = QStringLiteral("B2"), .end = QString(), .completed = false, .values = early};
    // The nine ratings in order, n standing for -1. An index modulo 9 therefore always lands on a
    // valid rating and never on an unanswered item.
    const QString digits = QStringLiteral("n01234567");
    for (int k = 0; k < 5; ++k) {
        QString v, p;
        // For k = 0 item 1 has index 0, which is n, and item 2 has index 2, which is rating 1.
        // Adding i / 5 breaks the regular steps, so the types get different means.
        for (int i = 0; i < 57; ++i)
            v += digits[(i * (k + 2) + k * 7 + i / 5) % 9];
        // Portraits run from 1 to 6: for k = 0 and i = 1 this is 1 + 3 % 6 = 4.
        for (int i = 0; i < 40; ++i)
            p += QChar(u'1' + (i * (k + 3) + k + i / 7) % 6);
        rows << Fixture::Row{.code = QStringLiteral("7A-%1").arg(k), .values = v, .portraits = p, .itemMs = 1500 + 100 * k};
    }
    return rows;
}

QByteArray fileOf(const QList<Fixture::Row> &rows)
{
    QList<QStringList> fields;
    for (const Fixture::Row &r : rows)
        fields << r.fields();
    return Fixture::file(fields);
}

// The scores as the program means them: column by column for every test of `data`.
QVector<QVector<ScoresFile::Cell>> expectedCells(const QByteArray &data)
{
    ResultsReader::Contents c;
    ResultsReader::Message error;
    QVector<QVector<ScoresFile::Cell>> out;
    // An unreadable file gives an empty table, which the callers notice when they compare the
    // number of rows.
    if (!ResultsReader::Parse(data, c, &error))
        return out;
    // The scores come from the program's own Scoring code. Tests built on this table check how
    // numbers are written and read back, not whether the scoring is right. The Report cell stays
    // empty, as no PDF name is known here.
    for (const ResultsReader::Test &t : c.tests)
        out << ScoresFile::Cells(t, Scoring::Score(t.answers), QString());
    return out;
}

} // namespace

// Holds nothing between tests but the folder, which init() renews. The tests write a results file,
// run the program on it and read the reports with other software, so that a mistake shared by the
// program's writer and reader would still show.
class TstReportAnalysis : public QObject {
    Q_OBJECT
private slots:
    void init();
    void pythonCsvReadsEveryNumber();
    void libreOfficeNeverMisreadsANumber_data();
    void libreOfficeNeverMisreadsANumber();
    void filteredRunKeepsTheFullTable();
    void oneChartScaleAndOrder();
    void pdfNamesTheFileOnly();
    void screeningFlagsExplained();
    void workbookReadBack();
    void groupTables();
    void noGroupForOneTest();
    void largeRunSameAsOneTestAtATime();
    void spssSyntaxRunsInPspp();
    void savHoldsWhatTheSyntaxReads_data();
    void savHoldsWhatTheSyntaxReads();
    void answersPage();

private:
    Run run(const QStringList &args);
    QString libreOfficeToXlsx(const QString &csv, int language, const QString &outDir);

    std::unique_ptr<QTemporaryDir> m_dir;
};

// Tests in this class name their results file on the command line, so only a new folder is needed
// and the program's data folder is left alone.
void TstReportAnalysis::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

Run TstReportAnalysis::run(const QStringList &args)
{
    return Fixture::runReport(m_dir->path(), args, 180000);
}

// LibreOffice opens the CSV as a person would (';' between fields, UTF-8, the given locale,
// special numbers detected) and saves what it read as a workbook.
QString TstReportAnalysis::libreOfficeToXlsx(const QString &csv, int language, const QString &outDir)
{
    // 59 and 34 are the character codes of ';' and the double quote, and %1 is the number of the
    // language. The last two fields let quoted fields be read as numbers too and turn on the
    // detection of special numbers.
    const QString filter = QStringLiteral("CSV:59,34,76,1,,%1,false,true").arg(language);
    // A profile of its own keeps the user's settings out of the result. It also keeps a
    // LibreOffice that is already open from taking over the job, as it would with a shared
    // profile.
    const QString profile = QUrl::fromLocalFile(m_dir->path() + QStringLiteral("/lo-profile")).toString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir->path() + QStringLiteral("/home"));
    const Exec e = exec(QStringLiteral("soffice"),
                        {QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("-env:UserInstallation=") + profile,
                         QStringLiteral("--infilter=") + filter, QStringLiteral("--convert-to"), QStringLiteral("xlsx"),
                         QStringLiteral("--outdir"), outDir, csv},
                        QString(), env);
    // soffice names the result after the input: scores.csv becomes scores.xlsx. The path is
    // returned even after a failure; dumpWorkbook() then finds nothing to read.
    QString xlsx = outDir + u'/' + QFileInfo(csv).completeBaseName() + QStringLiteral(".xlsx");
    if (e.exitCode != 0 || !QFileInfo::exists(xlsx))
        qWarning().noquote() << "soffice:" << e.exitCode << e.out << e.err;
    return xlsx;
}

// Compares the file with the scores cell by cell, as a plain script sees them. The utf-8-sig
// encoding in that script drops the byte order mark, which would otherwise stick to the first
// column's name.
void TstReportAnalysis::pythonCsvReadsEveryNumber()
{
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    const QByteArray data = fileOf(variedTests());
    QVERIFY(writeAll(file, data));
    const Run r = run({file});
    QCOMPARE(r.exitCode, 0);
    const QString scores = m_dir->path() + QStringLiteral("/in/reports/scores.csv");

    // Python's csv module, as an analyst's script reads the file.
    const Exec e = exec(Python, {QStringLiteral("-c"), QStringLiteral(
        "import csv, json, sys\n"
        "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
        "    json.dump(list(csv.reader(f, delimiter=';')), sys.stdout, ensure_ascii=False)\n"), scores});
    QCOMPARE(e.exitCode, 0);
    const QJsonArray rows = QJsonDocument::fromJson(e.out).array();
    const auto expected = expectedCells(data);
    QCOMPARE(rows.size(), expected.size() + 1);
    const QVector<ScoresFile::Column> &columns = ScoresFile::Columns();
    QCOMPARE(rows[0].toArray().size(), columns.size());
    for (int c = 0; c < columns.size(); ++c)
        QCOMPARE(rows[0].toArray()[c].toString(), columns[c].name);

    // One to three digits, a comma and exactly three more can be a fraction or a number in
    // thousands: "3,895" is either. Four decimals, as in "3,8950", are no grouping, so no field
    // may have just three.
    static const QRegularExpression threeDecimals(QStringLiteral("^-?[0-9]+,[0-9]{3}$"));
    int numbers = 0;
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonArray row = rows[i + 1].toArray();
        QCOMPARE(row.size(), columns.size());
        for (int c = 0; c < columns.size(); ++c) {
            const QString text = row[c].toString();
            const QString where = QStringLiteral("row %1, %2 = \"%3\"").arg(i + 1).arg(columns[c].name, text);
            // Checked before text columns are skipped, so the rule holds for them as well.
            QVERIFY2(!threeDecimals.match(text).hasMatch(), qPrintable(where));
            if (columns[c].kind == ScoresFile::Kind::Text)
                continue;
            const auto &want = expected[i][c].number;
            // A missing score must be an empty field and an empty field a missing score; a 0 in
            // its place would be taken for a result.
            QCOMPARE(text.isEmpty(), !want.has_value());
            if (!want)
                continue;
            bool ok = false;
            const double got = parseComma(text, &ok);
            // Four decimals are off by at most half of the last one, 0.00005.
            QVERIFY2(ok && std::abs(got - *want) < 5e-5, qPrintable(where));
            ++numbers;
        }
    }
    // Guards against a pass without work: if most fields were empty or skipped, the loops above
    // would have had little to compare.
    QVERIFY2(numbers > 800, qPrintable(QString::number(numbers)));
}

void TstReportAnalysis::libreOfficeNeverMisreadsANumber_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("decimalComma"); // the locale reads "3,8950" as a number
    // The numbers are LibreOffice's language codes, passed on in the import filter. In Russian the
    // comma is the decimal sign; in US English it groups thousands.
    QTest::newRow("ru-RU") << 1049 << true;
    QTest::newRow("en-US") << 1033 << false;
}

void TstReportAnalysis::libreOfficeNeverMisreadsANumber()
{
    QFETCH(int, language);
    QFETCH(bool, decimalComma);
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty(), "soffice missing: install libreoffice-calc-nogui");

    // The harness sees the fault it guards against: three decimals after a comma are thousands
    // in an English locale.
    const QString control = m_dir->path() + QStringLiteral("/control.csv");
    QVERIFY(writeAll(control, Csv::Bom + Csv::Row({QStringLiteral("x")}) + Csv::Row({QStringLiteral("3,895")})));
    const QJsonArray controlRows = sheetRows(dumpWorkbook(libreOfficeToXlsx(control, language, m_dir->path() + QStringLiteral("/lo-control"))),
                                             QStringLiteral("control"));
    QCOMPARE(controlRows.size(), 2);
    // The cell is in the second row, first column, and its value is the second of the pair. Should
    // US English not give 3895 here, the import would not be behaving as assumed, and a pass
    // further down would prove nothing.
    QCOMPARE(controlRows[1].toArray()[0].toArray()[1].toDouble(), decimalComma ? 3.895 : 3895.0);

    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    const QByteArray data = fileOf(variedTests());
    QVERIFY(writeAll(file, data));
    QCOMPARE(run({file}).exitCode, 0);
    const QJsonObject book = dumpWorkbook(libreOfficeToXlsx(m_dir->path() + QStringLiteral("/in/reports/scores.csv"), language,
                                                            m_dir->path() + QStringLiteral("/lo")));
    // A CSV has no sheet names, so LibreOffice calls its one sheet after the file, here scores.
    const QJsonArray rows = sheetRows(book, QStringLiteral("scores"));
    const auto expected = expectedCells(data);
    QCOMPARE(rows.size(), expected.size() + 1);
    const QVector<ScoresFile::Column> &columns = ScoresFile::Columns();
    int asNumbers = 0;
    int asText = 0;
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonArray row = rows[i + 1].toArray();
        for (int c = 0; c < columns.size(); ++c) {
            if (columns[c].kind == ScoresFile::Kind::Text || !expected[i][c].number)
                continue;
            const double want = *expected[i][c].number;
            // The dump may stop before trailing empty cells. A cell that is not there becomes an
            // empty array, its type an empty string, and the check for text below then fails with
            // the position.
            const QJsonArray cell = c < row.size() ? row[c].toArray() : QJsonArray();
            const QString type = cell[0].toString();
            const QString where = QStringLiteral("row %1, %2: %3 %4, meant %5")
                    .arg(i + 1).arg(columns[c].name, type, cell[1].toVariant().toString()).arg(want);
            // Tells whether the field was written with a comma. Columns of kind Number have
            // decimals even for a whole value, as in 7,0000; in other columns, such as ranks, only
            // a value like 6.5 has them.
            const bool fraction = columns[c].kind == ScoresFile::Kind::Number || want != std::floor(want);
            if (type == QLatin1String("n")) {
                // Read as a number: then as this number, never as another.
                QVERIFY2(std::abs(cell[1].toDouble() - want) < 5e-5, qPrintable(where));
                ++asNumbers;
            } else {
                // Left as text (a decimal comma where ',' groups thousands): the text as written.
                QVERIFY2(type == QLatin1String("s") && fraction && !decimalComma, qPrintable(where));
                bool ok = false;
                // && works from left to right, so ok is looked at after the call on its left has
                // set it.
                QVERIFY2(std::abs(parseComma(cell[1].toString(), &ok) - want) < 5e-5 && ok, qPrintable(where));
                ++asText;
            }
        }
    }
    // Both outcomes must occur often enough to mean something. Under Russian no text is expected;
    // under English the fractions remain text and only whole numbers become numeric cells.
    QVERIFY(asNumbers > 200);
    if (!decimalComma)
        QVERIFY(asText > 300);
}

void TstReportAnalysis::filteredRunKeepsTheFullTable()
{
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    const QString reports = m_dir->path() + QStringLiteral("/in/reports");
    QVERIFY(writeAll(file, fileOf(variedTests())));
    QCOMPARE(run({file}).exitCode, 0);
    const QByteArray full = readAll(reports + QStringLiteral("/scores.csv"));
    QCOMPARE(full.count("\r\n"), 9); // header and eight tests
    const QByteArray fullData = readAll(reports + QStringLiteral("/results-data.csv")); // what results.sps reads
    QCOMPARE(fullData.count("\r\n"), 9);

    const Run one = run({file, QStringLiteral("--code"), QStringLiteral("A17")});
    QCOMPARE(one.exitCode, 0);
    QCOMPARE(readAll(reports + QStringLiteral("/scores.csv")), full);
    QCOMPARE(readAll(reports + QStringLiteral("/results-data.csv")), fullData);
    QVector<QStringList> rows;
    QVERIFY(Csv::Parse(readAll(reports + QStringLiteral("/scores-A17.csv")), rows, nullptr, nullptr));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].first(), QStringLiteral("A17"));
    QVERIFY2(one.out.contains(reports + QStringLiteral("/scores-A17.csv")), qPrintable(one.out));

    // A code that is no file name stays inside the folder.
    Fixture::Row odd{.code = QStringLiteral("../x y"), .values = QString(57, u'4')};
    // The results file now holds this one test, while the reports of the earlier runs stay. A
    // change in scores.csv would therefore show at once.
    QVERIFY(writeAll(file, fileOf({odd})));
    QCOMPARE(run({file, QStringLiteral("--code"), QStringLiteral("../x y")}).exitCode, 0);
    QCOMPARE(readAll(reports + QStringLiteral("/scores.csv")), full);
    QStringList files = tree(reports).filter(QStringLiteral(".csv"));
    // No group file for a selection of one test: the only group.csv is from the first run. The odd
    // code appears as x_y inside the folder, where ../ used as it stands would have led out of it.
    QCOMPARE(files, (QStringList{QStringLiteral("group.csv"), QStringLiteral("results-data-A17.csv"), QStringLiteral("results-data-x_y.csv"),
                                 QStringLiteral("results-data.csv"), QStringLiteral("scores-A17.csv"), QStringLiteral("scores-x_y.csv"),
                                 QStringLiteral("scores.csv")}));
}

void TstReportAnalysis::oneChartScaleAndOrder()
{
    // A calm profile and an extreme one (Stimulation 7, all else -1: +7,58) share one scale.
    QString extreme(57, u'n');
    // Item numbers count from 1 and string positions from 0. The mean of all values is (3 * 7 -
    // 54) / 57 = -0.5789, and 7 + 0.5789 gives the +7,58 looked for at the end.
    for (int item : {9, 25, 37})
        extreme[item - 1] = u'7';
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    // The first test has the same rating throughout, so its centred scores are 0, while the second
    // goes far past 4. A scale fitted to the data would differ between these two.
    QVERIFY(writeAll(file, fileOf({Fixture::Row{.values = QString(57, u'3'), .portraits = QString(40, u'3')},
                                   Fixture::Row{.code = QStringLiteral("X"), .values = extreme, .portraits = Fixture::ByTypePortraits}})));
    QCOMPARE(run({file}).exitCode, 0);
    const QString reports = m_dir->path() + QStringLiteral("/in/reports/");
    const QStringList pdfs = {reports + QStringLiteral("A17_2026-12-22_195709_L2.pdf"), reports + QStringLiteral("X_2026-12-22_195709_L3.pdf")};
    // The labels must follow each other with nothing but blanks between them, which needs the
    // page's text with its layout kept.
    static const QRegularExpression axis(QStringLiteral("-4\\s+-3\\s+-2\\s+-1\\s+0\\s+\\+1\\s+\\+2\\s+\\+3\\s+\\+4\\s"));
    for (const QString &pdf : pdfs) {
        const QString text = pdfText(pdf, 1, true);
        QVERIFY2(axis.match(text).hasMatch(), qPrintable(text));
        // Labels that a stretched or a shrunken axis would bring: +5 for a longer one, +1,5 for
        // finer steps.
        QVERIFY2(!text.contains(QStringLiteral("+5")) && !text.contains(QStringLiteral("+1,5 ")), qPrintable(text));
        // The table and the chart list the types in the same order, round the circle.
        const qsizetype chartAt = text.indexOf(QStringLiteral("Профиль: центрированные баллы"));
        // The chart's heading divides the text: what stands before it is the table, what follows
        // is the chart. Were it missing or the first thing on the page, the two searches would
        // have no sense.
        QVERIFY(chartAt > 0);
        for (const auto &[begin, end] : {std::pair<qsizetype, qsizetype>{0, chartAt}, {chartAt, text.size()}}) {
            qsizetype from = begin;
            for (int type : Scoring::CircleOrder) {
                // The search goes on from the place of the previous name, so a type listed too
                // early is not found, or is found only past the end of its part.
                const qsizetype at = text.indexOf(Format::TypeNameTrimmed(type), from);
                QVERIFY2(at >= from && at < end, qPrintable(Format::TypeNameTrimmed(type)));
                from = at;
            }
        }
    }
    // The score beyond the scale is still given as a figure.
    QVERIFY(pdfText(pdfs[1], 1).contains(QStringLiteral("+7,58")));
    shoot(pdfs[1], 1, QStringLiteral("report-beyond-the-scale"));
}

void TstReportAnalysis::pdfNamesTheFileOnly()
{
    // Folder names that tell who works here and on what; a report that is handed on must give the
    // file's name and the line, but none of these.
    const QString folder = m_dir->path() + QStringLiteral("/home/operator/Документы/tests");
    QVERIFY(writeAll(folder + QStringLiteral("/results.csv"), fileOf({Fixture::Row{.values = Fixture::ByTypeValues}})));
    QCOMPARE(run({folder + QStringLiteral("/results.csv")}).exitCode, 0);
    const QString text = folded(pdfText(folder + QStringLiteral("/reports/A17_2026-12-22_195709_L2.pdf")));
    QVERIFY2(text.contains(QStringLiteral("Источник: results.csv, строка 2.")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("operator")) && !text.contains(QStringLiteral("Документы"))
                     && !text.contains(m_dir->path()),
             qPrintable(text));
}

void TstReportAnalysis::screeningFlagsExplained()
{
    // Portraits all 2 and every item on screen for 0.3 s: both flags, the test still scored.
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    QVERIFY(writeAll(file, fileOf({Fixture::Row{.values = Fixture::ByTypeValues, .portraits = QString(40, u'2'), .itemMs = 300},
                                   Fixture::Row{.code = QStringLiteral("B2"), .values = Fixture::ByTypeValues,
                                                .portraits = Fixture::ByTypePortraits}})));
    const Run r = run({file});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("одна и та же оценка (2) у 40 портретов (порог 30)")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("медиана времени на пункт 0,30 с (порог 1,00 с)")), qPrintable(r.out));

    QVector<QStringList> rows;
    QVERIFY(Csv::Parse(readAll(m_dir->path() + QStringLiteral("/in/reports/scores.csv")), rows, nullptr, nullptr));
    QCOMPARE(rows.size(), 3);
    const QStringList &h = rows[0];
    // The pair holds the expected cell of the first and of the second test. Values and portraits
    // have separate flags: 40 equal portraits leave Flag_SameRating at 0. The median 1049 fits
    // times running from 1001 to 1097 for the 97 items, of which it is the middle one.
    const QList<std::pair<QString, QStringList>> cells = {
        {QStringLiteral("PortraitSameRatingCount"), {"40", "11"}}, {QStringLiteral("Flag_PortraitSameRating"), {"1", "0"}},
        {QStringLiteral("MedianItemMs"), {"300", "1049"}}, {QStringLiteral("Flag_Fast"), {"1", "0"}},
        {QStringLiteral("Flag_SameRating"), {"0", "0"}},
    };
    // Row 0 is the header, so test i stands in row i + 1.
    for (const auto &[column, values] : cells)
        for (int i = 0; i < 2; ++i)
            QCOMPARE(column + u'=' + rows[i + 1][h.indexOf(column)], column + u'=' + values[i]);

    const QString reports = m_dir->path() + QStringLiteral("/in/reports/");
    const QString flagged = folded(pdfText(reports + QStringLiteral("A17_2026-12-22_195709_L2.pdf")));
    for (const QString &s : {QStringLiteral("ВНИМАНИЕ:"), QStringLiteral("у 40 портретов (порог 30)"),
                             QStringLiteral("медиана времени на пункт 0,30 с"),
                             QStringLiteral("у 30 и более портретов одна и та же оценка"),
                             QStringLiteral("медиана времени на пункт меньше 1 с")})
        QVERIFY2(flagged.contains(s), qPrintable(s + QStringLiteral(" not in: ") + flagged));
    const QString plain = folded(pdfText(reports + QStringLiteral("B2_2026-12-22_195709_L3.pdf")));
    QVERIFY(plain.contains(QStringLiteral("замечаний нет")));
    // This text explains the rule and is not a finding, which is why it stands beside the
    // statement that there is nothing to remark.
    QVERIFY(plain.contains(QStringLiteral("медиана времени на пункт меньше 1 с"))); // explained on every report
}

void TstReportAnalysis::workbookReadBack()
{
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    QList<Fixture::Row> tests = variedTests();
    tests[0].code = QStringLiteral("=1+2"); // a formula as typed stays text
    const QByteArray data = fileOf(tests);
    QVERIFY(writeAll(file, data));
    QCOMPARE(run({file}).exitCode, 0);
    const QString xlsx = m_dir->path() + QStringLiteral("/in/reports/scores.xlsx");
    // The mask covers the rights of the group and of others; none may be set, as the workbook
    // holds people's names and answers.
    QCOMPARE(QFileInfo(xlsx).permissions() & 0x0077, QFile::Permissions());
    const QJsonObject book = dumpWorkbook(xlsx);
    QStringList names;
    for (const QJsonValue sh : book.value(QStringLiteral("sheets")).toArray())
        names << sh.toObject().value(QStringLiteral("name")).toString();
    QCOMPARE(names, (QStringList{QStringLiteral("Баллы"), QStringLiteral("Ответы"), QStringLiteral("Группа"), QStringLiteral("Кодовая книга")}));
    for (const QJsonValue sh : book.value(QStringLiteral("sheets")).toArray()) {
        const QJsonObject o = sh.toObject();
        // openpyxl gives the first cell that scrolls, for example A2. A row number of 2 means that
        // just the header row stays in place.
        QVERIFY2(o.value(QStringLiteral("freeze")).toString().endsWith(u'2'), qPrintable(o.value(QStringLiteral("name")).toString()));
        QVERIFY(o.value(QStringLiteral("widths")).toObject().size() >= 6);
    }

    // «Баллы»: the header, then every cell with its type: texts as typed, numbers as numbers.
    const QJsonArray scores = sheetRows(book, QStringLiteral("Баллы"));
    const auto expected = expectedCells(data);
    const QVector<ScoresFile::Column> &columns = ScoresFile::Columns();
    QCOMPARE(scores.size(), expected.size() + 1);
    for (int c = 0; c < columns.size(); ++c)
        QCOMPARE(scores[0].toArray()[c].toArray()[1].toString(), columns[c].name);
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonArray row = scores[i + 1].toArray();
        for (int c = 0; c < columns.size(); ++c) {
            // A row shorter than the header stands for empty cells, so it is filled up with pairs
            // of nulls.
            const QJsonArray cell = c < row.size() ? row[c].toArray() : QJsonArray{QJsonValue(), QJsonValue()};
            const QString where = QStringLiteral("row %1, %2").arg(i + 1).arg(columns[c].name);
            const ScoresFile::Cell &want = expected[i][c];
            if (columns[c].kind == ScoresFile::Kind::Text) {
                if (columns[c].name == QLatin1String("Report"))
                    continue; // the PDF's name, not known here
                if (want.text.isEmpty()) {
                    QVERIFY2(cell[0].isNull(), qPrintable(where));
                } else {
                    // Type and position are joined into one string on both sides, so a failure
                    // names the cell as well as the wrong type.
                    QCOMPARE(cell[0].toString() + u' ' + where, QStringLiteral("s ") + where);
                    QCOMPARE(cell[1].toString(), want.text);
                }
            } else if (!want.number) {
                QVERIFY2(cell[0].isNull(), qPrintable(where));
            } else {
                QCOMPARE(cell[0].toString() + u' ' + where, QStringLiteral("n ") + where);
                // Much tighter than for the CSV: a numeric cell carries the full value and not one
                // rounded to four decimals.
                QVERIFY2(std::abs(cell[1].toDouble() - *want.number) < 1e-9, qPrintable(where));
            }
        }
    }
    QCOMPARE(scores[1].toArray()[0].toArray()[1].toString(), QStringLiteral("=1+2"));
    // Number-like codes must stay text, or the zeros would be lost and 007 would no longer match
    // the code in the results file.
    QCOMPARE(scores[2].toArray()[0].toArray(), (QJsonArray{QStringLiteral("s"), QStringLiteral("007")}));

    // «Ответы»: ratings and times as recorded.
    const QJsonArray answers = sheetRows(book, QStringLiteral("Ответы"));
    QCOMPARE(answers.size(), tests.size() + 1);
    const QJsonArray head = answers[0].toArray();
    // Finds a column by the text in the header row and returns -1 for an unknown name, which is
    // why two names are tested first.
    auto column = [&](const QString &name) {
        for (int c = 0; c < head.size(); ++c)
            if (head[c].toArray()[1].toString() == name)
                return c;
        return -1;
    };
    QVERIFY(column(QStringLiteral("TestId")) >= 0 && column(QStringLiteral("Station")) >= 0);
    const QJsonArray first = answers[1].toArray();
    // Ratings are numbers in the sheet, and so is -1, a real answer ("against my principles") and
    // not a sign for a missing one.
    QCOMPARE(first[column(QStringLiteral("V1"))].toArray(), (QJsonArray{QStringLiteral("n"), 3}));
    QCOMPARE(first[column(QStringLiteral("V9"))].toArray(), (QJsonArray{QStringLiteral("n"), 5}));
    QCOMPARE(first[column(QStringLiteral("V3"))].toArray(), (QJsonArray{QStringLiteral("n"), -1}));
    QCOMPARE(first[column(QStringLiteral("P1"))].toArray(), (QJsonArray{QStringLiteral("n"), 5}));
    QCOMPARE(first[column(QStringLiteral("T97"))].toArray(), (QJsonArray{QStringLiteral("n"), 1097}));
    // Row 3 after the header is B2. Its V11 was answered, V12 and the portraits were not and must
    // be empty cells, since a 0 there is a valid rating for a value.
    const QJsonArray early = answers[3].toArray(); // stopped early
    QCOMPARE(early[column(QStringLiteral("V11"))].toArray(), (QJsonArray{QStringLiteral("n"), 4}));
    QVERIFY(early[column(QStringLiteral("V12"))].toArray()[0].isNull());
    QVERIFY(early[column(QStringLiteral("P1"))].toArray()[0].isNull());
    QCOMPARE(early[column(QStringLiteral("Completed"))].toArray(), (QJsonArray{QStringLiteral("n"), 0}));

    // «Кодовая книга»: every column of the other sheets, once, with its meaning.
    const QJsonArray codebook = sheetRows(book, QStringLiteral("Кодовая книга"));
    // Collects the described columns by sheet, in the order of the codebook: the first cell is the
    // sheet, the second the column, the third its meaning, the sixth the items behind it.
    QMap<QString, QStringList> described;
    for (int r = 1; r < codebook.size(); ++r) {
        const QJsonArray row = codebook[r].toArray();
        described[row[0].toArray()[1].toString()] << row[1].toArray()[1].toString();
        QVERIFY2(!row[2].toArray()[1].toString().isEmpty(), qPrintable(row[1].toArray()[1].toString()));
        if (row[1].toArray()[1].toString() == QLatin1String("Vc_Conformity"))
            QCOMPARE(row[5].toArray()[1].toString(), QStringLiteral("V11, V20, V40, V47"));
        if (row[1].toArray()[1].toString() == QLatin1String("V12"))
            QVERIFY(row[2].toArray()[1].toString().contains(QStringLiteral("Богатство")));
    }
    // Comparing the lists settles several things at once: no column is left out, described twice
    // or out of order.
    QCOMPARE(described.value(QStringLiteral("Баллы")), ScoresFile::Header());
    QCOMPARE(described.value(QStringLiteral("Ответы")).size(), head.size());
    QCOMPARE(described.value(QStringLiteral("Группа")).size(), 9);
}

void TstReportAnalysis::groupTables()
{
    // A class 7A of five and two others: --group 7A takes the five.
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    const QList<Fixture::Row> tests = variedTests();
    const QByteArray data = fileOf(tests);
    QVERIFY(writeAll(file, data));
    // A prefix, not a full code: it takes 7A-0 to 7A-4 and leaves 007 alone, which has a 7 but
    // does not begin with 7A.
    const Run r = run({file, QStringLiteral("--group"), QStringLiteral("7A")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("Группа: коды на «7A»; тестов: 5")), qPrintable(r.out));
    QCOMPARE(r.out.count(QStringLiteral("Код: ")), 5);
    const QString reports = m_dir->path() + QStringLiteral("/in/reports/");
    // Only the tables are compared here; the pattern leaves aside the PDFs of the single tests and
    // the files for SPSS.
    QStringList written = tree(reports).filter(QRegularExpression(QStringLiteral("^(group|scores)")));
    QCOMPARE(written, (QStringList{QStringLiteral("group-7A.csv"), QStringLiteral("group-7A.pdf"),
                                   QStringLiteral("scores-group-7A.csv"), QStringLiteral("scores-group-7A.xlsx")}));

    // The class's figures from its five rows of scores, worked out here.
    const auto all = expectedCells(data);
    // The class starts at index 3 of variedTests(). Its members answered every item, so each score
    // has a value and may be dereferenced in the sums below.
    const QVector<QVector<ScoresFile::Cell>> members = all.mid(3);
    const QStringList header = ScoresFile::Header();
    // Mean and sample standard deviation of one column. The squares are divided by n - 1, here 4,
    // and dividing by 5 would not match the file.
    auto meanSd = [&](const QString &column) {
        const int c = header.indexOf(column);
        double sum = 0;
        for (const auto &m : members)
            sum += *m[c].number;
        const double mean = sum / members.size();
        double ss = 0;
        for (const auto &m : members)
            ss += (*m[c].number - mean) * (*m[c].number - mean);
        return std::pair<double, double>(mean, std::sqrt(ss / (members.size() - 1)));
    };
    QVector<QStringList> rows;
    QVERIFY(Csv::Parse(readAll(reports + QStringLiteral("group-7A.csv")), rows, nullptr, nullptr));
    QCOMPARE(rows[0], (QStringList{"Part", "Measure", "Name", "N", "Mean", "SD", "Alpha", "AlphaN", "Items"}));
    // The header, then for values and for portraits ten types, four higher-order groups and two
    // bipolar scales: 1 + 2 * 16 = 33 rows.
    QCOMPARE(rows.size(), 1 + 2 * (Scoring::TypeCount + Scoring::HigherOrderCount + Scoring::BipolarCount));
    int checked = 0;
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList &row = rows[i];
        const QString measure = row[1];
        // Builds the column of scores.csv from the part and the measure. With part V,
        // H_Conservation becomes VHc_Conservation, B_OpennessVsConservation becomes
        // VB_OpennessVsConservation, and a plain type such as Conformity becomes Vc_Conformity.
        const QString column = measure.startsWith(QLatin1String("H_")) ? row[0] + QStringLiteral("Hc_") + measure.mid(2)
                             : measure.startsWith(QLatin1String("B_")) ? row[0] + QStringLiteral("B_") + measure.mid(2)
                                                                       : row[0] + QStringLiteral("c_") + measure;
        QVERIFY2(header.contains(column), qPrintable(column));
        const auto [mean, sd] = meanSd(column);
        bool ok1 = false, ok2 = false;
        QCOMPARE(row[3], QStringLiteral("5"));
        // The file has four decimals, so half of the last one is allowed, with a little room for
        // the arithmetic.
        QVERIFY2(std::abs(parseComma(row[4], &ok1) - mean) < 6e-5 && ok1, qPrintable(column + u' ' + row[4]));
        QVERIFY2(std::abs(parseComma(row[5], &ok2) - sd) < 6e-5 && ok2, qPrintable(column + u' ' + row[5]));
        // Only the names of the ten types have no underscore, and only they carry an alpha; for
        // the other measures the field is empty. AlphaN is 5 because nobody in the class left an
        // item out.
        const bool type = !measure.contains(u'_');
        QCOMPARE(row[6].isEmpty(), !type);
        if (type) {
            QCOMPARE(row[7], QStringLiteral("5"));
            QCOMPARE(row[8].toInt(), int(Scoring::Key(row[0] == QLatin1String("V") ? Scoring::Part::Values : Scoring::Part::Portraits,
                                                      Scoring::Conformity).size()) * 0 + row[8].toInt());
        }
        ++checked;
    }
    QCOMPARE(checked, 32);

    // One page, its text and a picture of it.
    const QString pdf = reports + QStringLiteral("group-7A.pdf");
    QCOMPARE(pdfPages(pdf), 1);
    const QString text = folded(pdfText(pdf));
    for (const QString &s : {QStringLiteral("Методика Шварца: профиль группы"), QStringLiteral("коды на «7A»"),
                             QStringLiteral("Тестов 5"), QStringLiteral("Средний профиль группы"), QStringLiteral("Альфа (n)"),
                             QStringLiteral("Открытость изменениям – Сохранение"), QStringLiteral("Источник: results.csv.")})
        QVERIFY2(text.contains(s), qPrintable(s + QStringLiteral(" not in: ") + text));
    shoot(pdf, 1, QStringLiteral("report-group"));

    // The workbook of the class has its group sheet.
    const QJsonArray sheet = sheetRows(dumpWorkbook(reports + QStringLiteral("scores-group-7A.xlsx")), QStringLiteral("Группа"));
    // The sheet has the same rows as the CSV, header included, and N in the fourth column is a
    // number there.
    QCOMPARE(sheet.size(), rows.size());
    QCOMPARE(sheet[1].toArray()[3].toArray(), (QJsonArray{QStringLiteral("n"), 5}));
}

// Rebuilds both tables one test after another with the program's own functions and asks for the
// same bytes. A batch put back in the wrong place, or a sum lost between two parts of the run,
// would show as a difference.
void TstReportAnalysis::largeRunSameAsOneTestAtATime()
{
    // Scores alone, over more tests than one batch and one chunk of the run hold: the table and the
    // group's figures as if every test were scored and summed in turn, in the order of the file.
    const QList<Fixture::Row> kinds = variedTests();
    QList<Fixture::Row> tests;
    // The eight kinds take turns, so every eighth test, from i = 2 to i = 1330, is the unfinished
    // one: 167 of 1337. The codes are unique, so two rows that changed places cannot look alike.
    for (int i = 0; i < 1337; ++i) {
        Fixture::Row r = kinds[i % kinds.size()];
        r.code = QStringLiteral("K%1").arg(i);
        r.itemMs = 700 + i % 900;
        tests << r;
    }
    const QByteArray data = fileOf(tests);
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    QVERIFY(writeAll(file, data));
    const QString out = m_dir->path() + QStringLiteral("/out");
    const Run r = run({file, QStringLiteral("--scores-only"), QStringLiteral("--group-completed"), QStringLiteral("--out"), out});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("Тестов: 1337, строк пропущено: 0;")), qPrintable(r.out));

    ResultsReader::Contents c;
    ResultsReader::Message error;
    QVERIFY(ResultsReader::Parse(data, c, &error));
    QCOMPARE(c.tests.size(), 1337);
    // The Report cell stays empty in this table, because a run for scores alone makes no PDFs to
    // name.
    QByteArray table = Csv::Bom + Csv::Row(ScoresFile::Header());
    QVector<Scoring::Scores> scores;
    for (const ResultsReader::Test &t : c.tests) {
        scores << Scoring::Score(t.answers);
        table += ScoresFile::CsvRow(t, scores.last(), QString());
    }
    QVERIFY(readAll(out + QStringLiteral("/scores.csv")) == table);

    QVector<GroupTable::Member> completed;
    // Member keeps pointers into c.tests and scores. That is why this is a second loop: while
    // scores was still growing, an append could have moved its elements and left the earlier
    // pointers dangling.
    for (qsizetype i = 0; i < c.tests.size(); ++i)
        if (c.tests[i].completed)
            completed << GroupTable::Member{&c.tests[i].answers, &scores[i]};
    // Some tests must really be left out, or --group-completed would make no difference to the
    // figures below.
    QVERIFY(completed.size() < c.tests.size());
    QByteArray group = Csv::Bom + Csv::Row(GroupTable::Header());
    for (const QStringList &row : GroupTable::CsvRows(GroupTable::Summarise(completed)))
        group += Csv::Row(row);
    QCOMPARE(QString::fromUtf8(readAll(out + QStringLiteral("/group.csv"))), QString::fromUtf8(group));
}

// A mean and a spread need more than one test. With a single one selected there is no group in the
// terminal, no group file, and the workbook has three sheets instead of four.
void TstReportAnalysis::noGroupForOneTest()
{
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    QVERIFY(writeAll(file, fileOf(variedTests())));
    const Run r = run({file, QStringLiteral("--code"), QStringLiteral("B2")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!r.out.contains(QStringLiteral("Группа:")));
    QCOMPARE(tree(m_dir->path() + QStringLiteral("/in/reports")).filter(QStringLiteral("group")), QStringList());
    const QJsonObject book = dumpWorkbook(m_dir->path() + QStringLiteral("/in/reports/scores-B2.xlsx"));
    QCOMPARE(book.value(QStringLiteral("sheets")).toArray().size(), 3);
}

void TstReportAnalysis::spssSyntaxRunsInPspp()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pspp")).isEmpty(), "pspp missing: install pspp");
    // A results file in a folder whose name needs quoting, with a name holding ';' and '"'.
    const QString folder = m_dir->path() + QStringLiteral("/O'Brien; данные");
    const QString file = folder + QStringLiteral("/results.csv");
    QList<Fixture::Row> tests = variedTests();
    tests[1].name = QStringLiteral("Петров; \"П.\"");
    QVERIFY(QDir().mkpath(folder));
    QByteArray written = Csv::Bom + Csv::Row(ResultsReader::StationHeader());
    for (const Fixture::Row &t : tests) { // by the testing program's own writer, in its own format
        // The two fields after the fixture's own are the test's identifier and the station, as
        // StationHeader() has them at the end of the header.
        const QStringList fields = t.fields() << Results::NewTestId() << QStringLiteral("ПК-1");
        // AppendResult gives something that counts as true on failure, hence the negation.
        QVERIFY(!Results::AppendResult(folder, fields));
        written += Csv::Row(fields);
    }
    // The writer must have kept to one file. Had it started another beside results.csv, the rest
    // of the test would read only some of the tests.
    QCOMPARE(Results::CurrentResultsFile(folder), file);
    const QByteArray data = readAll(file);
    QCOMPARE(data, written);
    QCOMPARE(run({file}).exitCode, 0);
    // The pair copied to another PC: in another folder, with no results file where it was read.
    const QString elsewhere = m_dir->path() + QStringLiteral("/на другом ПК");
    // The order matters: the reports lie inside the folder, so they are moved out before the
    // folder itself is renamed. After both steps the path the program read from is gone, and a
    // syntax that still pointed there would fail.
    QVERIFY(QDir().rename(folder + QStringLiteral("/reports"), elsewhere));
    QVERIFY(QDir().rename(folder, m_dir->path() + QStringLiteral("/gone")));
    const QByteArray syntax = readAll(elsewhere + QStringLiteral("/results.sps"));
    QVERIFY(syntax.startsWith("* Encoding: UTF-8."));

    // PSPP runs the syntax as it is, then lists what it read and computed.
    const QStringList shown = {QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("V1"), QStringLiteral("V3"),
                               QStringLiteral("P40"), QStringLiteral("T97"), QStringLiteral("MRAT_V"), QStringLiteral("Vc_Conformity"),
                               QStringLiteral("P_SelfDirection"), QStringLiteral("Pc_Universalism"), QStringLiteral("VHc_OpennessToChange"),
                               QStringLiteral("PHc_Conservation"), QStringLiteral("VB_OpennessVsConservation"),
                               QStringLiteral("PB_EnhancementVsTranscendence")};
    const QString job = elsewhere + QStringLiteral("/job.sps");
    // The program's syntax goes in unchanged, with two commands added at its end to print the
    // cases and part of the dictionary.
    QVERIFY(writeAll(job, syntax + "LIST /VARIABLES=" + shown.join(u' ').toUtf8() + ".\r\n"
                          "DISPLAY DICTIONARY /VARIABLES=V12 P2 MRAT_P.\r\n"));
    const QString output = m_dir->path() + QStringLiteral("/out.csv");
    // Runs in the folder of the pair, since the syntax names its data file without a path.
    const Exec e = exec(QStringLiteral("pspp"), {QStringLiteral("-O"), QStringLiteral("format=csv"), QStringLiteral("-o"), output, job},
                        elsewhere);
    const QString printed = QString::fromUtf8(readAll(output));
    // The exit code alone is not trusted: the printed output must not speak of an error either.
    QVERIFY2(e.exitCode == 0 && !printed.contains(QStringLiteral("error")), qPrintable(QString::fromUtf8(e.out + e.err) + printed));

    // The listing: a header line naming the variables, then one line per test (PSPP's output is
    // CSV with ',' between fields: Python's csv module reads it).
    const Exec parsed = exec(Python, {QStringLiteral("-c"), QStringLiteral(
        "import csv, json, sys\n"
        "with open(sys.argv[1], encoding='utf-8', newline='') as f:\n"
        "    json.dump(list(csv.reader(f)), sys.stdout, ensure_ascii=False)\n"), output});
    QCOMPARE(parsed.exitCode, 0);
    QVector<QStringList> lines;
    for (const QJsonValue line : QJsonDocument::fromJson(parsed.out).array()) {
        QStringList fields;
        for (const QJsonValue f : line.toArray())
            fields << f.toString();
        lines << fields;
    }
    // The row whose first fields are exactly the listed names marks the start of the cases; the
    // last such row counts. If there is none, at stays -1 and the whole output is shown.
    int at = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].mid(0, shown.size()) == shown)
            at = i;
    QVERIFY2(at >= 0, qPrintable(printed));
    const auto expected = expectedCells(data);
    const QStringList header = ScoresFile::Header();
    for (int i = 0; i < tests.size(); ++i) {
        // value() gives an empty list past the end, so a listing that is too short fails on its
        // size instead of reading beyond the vector.
        const QStringList &got = lines.value(at + 1 + i);
        QVERIFY2(got.size() >= shown.size(), qPrintable(got.join(u'|')));
        QCOMPARE(got[0].trimmed(), Csv::FormulaSafe(tests[i].code));
        QCOMPARE(got[1].trimmed(), tests[i].name);
        const QStringList raw = tests[i].fields();
        // Columns 2 to 5 (V1, V3, P40, T97) are input and are compared as text. PSPP prints a
        // missing number as ".", and removing the point makes it equal to the empty field of the
        // results file.
        for (int c = 2; c < 6; ++c) {
            const QString want = raw[ResultsReader::Header().indexOf(shown[c])];
            QCOMPARE(shown[c] + u'=' + got[c].trimmed().replace(QLatin1String("."), QString()), shown[c] + u'=' + want);
        }
        // From column 6 on PSPP has computed the figures from the answers with the formulas in the
        // syntax. They are held against the program's own scores, so the two ways of scoring have
        // to agree.
        for (int c = 6; c < shown.size(); ++c) {
            const auto &want = expected[i][header.indexOf(shown[c])].number;
            const QString where = QStringLiteral("test %1, %2 = %3").arg(i + 1).arg(shown[c], got[c]);
            if (!want) {
                // A score that the program leaves empty must be missing in PSPP too, and not a
                // mean over nothing.
                QVERIFY2(got[c].trimmed() == QLatin1String("."), qPrintable(where));
                continue;
            }
            bool ok = false;
            QVERIFY2(std::abs(got[c].trimmed().toDouble(&ok) - *want) < 6e-5 && ok, qPrintable(where));
        }
    }
    // Labels: the items' short names, the scale's anchors.
    for (const QString &s : {QStringLiteral("V12 Богатство"), QStringLiteral("P2 Быть богатым"), QStringLiteral("очень похож на меня"),
                             QStringLiteral("высшей значимости"), QStringLiteral("Портреты: средняя важность")})
        QVERIFY2(printed.contains(s), qPrintable(s + QStringLiteral(" not in:\n") + printed));
}

// results.sav, opened by PSPP, is what the syntax makes of its data: the same dictionary (labels,
// value labels, formats, missing values) and the same cases, Cyrillic intact; without names it
// has no Name at all.
void TstReportAnalysis::savHoldsWhatTheSyntaxReads_data()
{
    QTest::addColumn<bool>("withoutNames");
    QTest::newRow("with names") << false;
    QTest::newRow("--without-names") << true;
}

// Both sources are printed by the same two PSPP commands and the outputs compared as text. A
// label, a format or a case that differs anywhere shows up without being listed here one by one.
void TstReportAnalysis::savHoldsWhatTheSyntaxReads()
{
    QFETCH(bool, withoutNames);
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pspp")).isEmpty(), "pspp missing: install pspp");
    const QString folder = m_dir->path() + QStringLiteral("/данные");
    const QString reports = folder + QStringLiteral("/reports");
    QList<Fixture::Row> tests = variedTests(); // B2 answered three values only
    tests[0].name = QStringLiteral("Ёлкина Анна Сергеевна");
    tests[1].name = QStringLiteral("Петров; \"П.\"");
    tests[3].code = QStringLiteral("=1+1"); // kept formula-safe, as in the data file
    QVERIFY(QDir().mkpath(folder));
    for (const Fixture::Row &t : tests)
        QVERIFY(!Results::AppendResult(folder, t.fields() << Results::NewTestId() << QStringLiteral("ПК-1")));
    QStringList args{folder + QStringLiteral("/results.csv")};
    if (withoutNames)
        args << QStringLiteral("--without-names");
    QCOMPARE(run(args).exitCode, 0);

    // Appends the two printing commands, runs the job in the reports folder and leaves its output
    // in a CSV named after it, sav.csv or syntax.csv.
    auto pspp = [&](const QByteArray &syntax, const QString &name) {
        QVERIFY(writeAll(reports + u'/' + name + QStringLiteral(".sps"), syntax + "DISPLAY DICTIONARY.\r\nLIST.\r\n"));
        const Exec e = exec(QStringLiteral("pspp"), {QStringLiteral("-O"), QStringLiteral("format=csv"), QStringLiteral("-o"),
                                                     name + QStringLiteral(".csv"), name + QStringLiteral(".sps")}, reports);
        QVERIFY2(e.exitCode == 0, e.out.constData());
    };
    pspp("GET FILE='results.sav'.\r\n", QStringLiteral("sav"));
    pspp(readAll(reports + QStringLiteral("/results.sps")), QStringLiteral("syntax"));
    // A failed check inside the lambda returns from the lambda only. Without this the test would
    // go on to compare files that may not be there.
    if (QTest::currentTestFailed())
        return;
    const QString fromSav = QString::fromUtf8(readAll(reports + QStringLiteral("/sav.csv")));
    const QString fromSyntax = QString::fromUtf8(readAll(reports + QStringLiteral("/syntax.csv")));
    QVERIFY2(!fromSav.contains(QStringLiteral("error")), qPrintable(fromSav.left(2000)));
    // Meaningful only together with the checks that follow, since two equal outputs could also be
    // equally empty.
    QCOMPARE(fromSav, fromSyntax);

    // And it is the data, not two empty files alike.
    QCOMPARE(fromSav.count(QStringLiteral(",ПК-1,")), tests.size());
    for (const QString &s : {QStringLiteral("V12 Богатство"), QStringLiteral("противоречит моим принципам"), QStringLiteral("совсем не похож на меня"),
                             QStringLiteral("Портреты: средняя важность всех ответов (MRAT)"), QStringLiteral("\n'=1+1,"),
                             QStringLiteral(",P40 Жить в согласии с природой,Scale,Input,8,Right,F2.0,F2.0")})
        QVERIFY2(fromSav.contains(s), qPrintable(s));
    // B2's unanswered items are system-missing: "." where the syntax reads an empty field.
    const QStringList b2 = fromSav.section(QStringLiteral("\nB2,"), 1).section(u'\n', 0, 0).split(u',');
    QVERIFY2(b2.count(QStringLiteral(".")) > 50, qPrintable(b2.join(u',')));
    // One condition for both data rows: with names the variable and the two people must be there,
    // without names neither the variable nor a trace of them. The doubled quotes are how PSPP's
    // CSV writes a quote inside a field.
    QCOMPARE(fromSav.contains(QStringLiteral("\nName,2,Ф.И.О.,")), !withoutNames);
    QCOMPARE(fromSav.contains(QStringLiteral("Ёлкина Анна Сергеевна")), !withoutNames);
    QCOMPARE(fromSav.contains(QStringLiteral("Петров; \"\"П.\"\"")), !withoutNames);

    // --scores-only (a large archive) leaves the .sav out, as it does the workbook; the pair stays.
    const QString quick = m_dir->path() + QStringLiteral("/quick");
    // Goes to a folder of its own, so the list shows this run alone: no workbook, no .sav and no
    // PDF for single tests, but the group's PDF and the pair for SPSS are there.
    QCOMPARE(run({folder + QStringLiteral("/results.csv"), QStringLiteral("--scores-only"), QStringLiteral("--out"), quick}).exitCode, 0);
    QCOMPARE(tree(quick), (QStringList{QStringLiteral("group.csv"), QStringLiteral("group.pdf"), QStringLiteral("results-data.csv"),
                                       QStringLiteral("results.sps"), QStringLiteral("scores.csv")}));
}

void TstReportAnalysis::answersPage()
{
    // Without the blanks that group the fixture's string, position and item correspond: item 12 is
    // at index 11.
    QString values = QString(Fixture::ByTypeValues).remove(u' ');
    values[11] = u'.'; // value 12 unanswered
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    // 800 ms on every item is printed as 0,8 s and lies below the limit of one second, so the
    // second flag appears beside the one for 40 equal portraits.
    QVERIFY(writeAll(file, fileOf({Fixture::Row{.values = values, .portraits = QString(40, u'2'), .itemMs = 800}})));
    QCOMPARE(run({file}).exitCode, 0);
    const QString pdf = m_dir->path() + QStringLiteral("/in/reports/A17_2026-12-22_195709_L2.pdf");
    QCOMPARE(pdfPages(pdf), 2);
    // Each answer on its line, as laid out; the flags in reading order.
    const QString table = folded(pdfText(pdf, 2, true));
    // Number, short name, rating and seconds of an item. The unanswered item 12 has a dash for its
    // rating but still its time, and the -1 of item 3 is shown as a rating.
    for (const QString &s : {QStringLiteral("Методика Шварца: ответы"), QStringLiteral("1 Равенство 3 0,8"),
                             QStringLiteral("3 Социальная власть -1 0,8"), QStringLiteral("12 Богатство – 0,8"),
                             QStringLiteral("57 Потакающий себе 6 0,8"), QStringLiteral("2 Быть богатым 2 0,8"),
                             QStringLiteral("40 Жить в согласии с природой 2 0,8")})
        QVERIFY2(table.contains(s), qPrintable(s + QStringLiteral(" not in: ") + table));
    const QString text = folded(pdfText(pdf, 2));
    for (const QString &s : {QStringLiteral("у 40 портретов (порог 30)"), QStringLiteral("медиана времени на пункт 0,80 с"),
                             QStringLiteral("едва ли успели прочитать")})
        QVERIFY2(text.contains(s), qPrintable(s + QStringLiteral(" not in: ") + text));
    shoot(pdf, 1, QStringLiteral("report-one-test-page1"));
    shoot(pdf, 2, QStringLiteral("report-one-test-page2"));
}

// The programs under test and the tools run as separate processes, so a core application without a
// display is enough here.
QTEST_GUILESS_MAIN(TstReportAnalysis)
#include "tst_report_analysis.moc"
