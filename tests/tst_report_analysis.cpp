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
#include "report/Format.h"
#include "report/ScoresFile.h"
#include "report/Scoring.h"
#include "tests/report_fixture.h"

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

struct Exec {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QStringList tree(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

Exec exec(const QString &program, const QStringList &args, const QString &workDir = QString(),
          const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    Exec e;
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
    return qEnvironmentVariable("QORV_SOURCE_DIR") + u'/' + relative;
}

// Debian's own interpreter: openpyxl comes from Debian's package.
const QString Python = QStringLiteral("/usr/bin/python3");

// A workbook as openpyxl sees it.
QJsonObject dumpWorkbook(const QString &xlsx)
{
    const Exec e = exec(Python, {sourceFile(QStringLiteral("tests/tools/sheet_dump.py")), xlsx});
    if (e.exitCode != 0)
        qWarning().noquote() << "sheet_dump:" << e.err;
    return QJsonDocument::fromJson(e.out).object();
}

QJsonArray sheetRows(const QJsonObject &book, const QString &name)
{
    for (const QJsonValue &s : book.value(QStringLiteral("sheets")).toArray())
        if (s.toObject().value(QStringLiteral("name")).toString() == name)
            return s.toObject().value(QStringLiteral("rows")).toArray();
    return {};
}

// Whitespace folded, so that wrapped lines of a PDF's text still match.
QString folded(const QString &s)
{
    return QString(s).replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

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

[[maybe_unused]] int pdfPages(const QString &pdf)
{
    const QString info = QString::fromUtf8(exec(QStringLiteral("pdfinfo"), {pdf}).out);
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// A page as PNG in build/shots, for a person to look at.
void shoot(const QString &pdf, int page, const QString &name)
{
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
    QList<Fixture::Row> rows;
    rows << Fixture::Row{.values = Fixture::ByTypeValues, .portraits = Fixture::ByTypePortraits};
    rows << Fixture::Row{.code = QStringLiteral("007"), .values = QString(57, u'3'), .portraits = QString(40, u'2')};
    QString early(57, u'.');
    early[10] = u'4';
    early[46] = u'6';
    early[17] = u'1';
    rows << Fixture::Row{.code = QStringLiteral("B2"), .end = QString(), .completed = false, .values = early};
    const QString digits = QStringLiteral("n01234567");
    for (int k = 0; k < 5; ++k) {
        QString v, p;
        for (int i = 0; i < 57; ++i)
            v += digits[(i * (k + 2) + k * 7 + i / 5) % 9];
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
    ResultsFile::Contents c;
    ResultsFile::Message error;
    QVector<QVector<ScoresFile::Cell>> out;
    if (!ResultsFile::Parse(data, c, &error))
        return out;
    for (const ResultsFile::Test &t : c.tests)
        out << ScoresFile::Cells(t, Scoring::Score(t.answers), QString());
    return out;
}

} // namespace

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

private:
    Run run(const QStringList &args);
    QString libreOfficeToXlsx(const QString &csv, int language, const QString &outDir);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstReportAnalysis::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

Run TstReportAnalysis::run(const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("HOME"), m_dir->path() + QStringLiteral("/home"));
    const Exec e = exec(qEnvironmentVariable("QORV_BINARY_DIR") + QStringLiteral("/report/qorv-report"), args, QString(), env);
    return Run{e.exitCode, QString::fromUtf8(e.out), QString::fromUtf8(e.err)};
}

// LibreOffice opens the CSV as a person would (';' between fields, UTF-8, the given locale,
// special numbers detected) and saves what it read as a workbook.
QString TstReportAnalysis::libreOfficeToXlsx(const QString &csv, int language, const QString &outDir)
{
    const QString filter = QStringLiteral("CSV:59,34,76,1,,%1,false,true").arg(language);
    const QString profile = QUrl::fromLocalFile(m_dir->path() + QStringLiteral("/lo-profile")).toString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir->path() + QStringLiteral("/home"));
    const Exec e = exec(QStringLiteral("soffice"),
                        {QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("-env:UserInstallation=") + profile,
                         QStringLiteral("--infilter=") + filter, QStringLiteral("--convert-to"), QStringLiteral("xlsx"),
                         QStringLiteral("--outdir"), outDir, csv},
                        QString(), env);
    const QString xlsx = outDir + u'/' + QFileInfo(csv).completeBaseName() + QStringLiteral(".xlsx");
    if (e.exitCode != 0 || !QFileInfo::exists(xlsx))
        qWarning().noquote() << "soffice:" << e.exitCode << e.out << e.err;
    return xlsx;
}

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

    static const QRegularExpression threeDecimals(QStringLiteral("^-?[0-9]+,[0-9]{3}$"));
    int numbers = 0;
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonArray row = rows[i + 1].toArray();
        QCOMPARE(row.size(), columns.size());
        for (int c = 0; c < columns.size(); ++c) {
            const QString text = row[c].toString();
            const QString where = QStringLiteral("row %1, %2 = \"%3\"").arg(i + 1).arg(columns[c].name, text);
            QVERIFY2(!threeDecimals.match(text).hasMatch(), qPrintable(where));
            if (columns[c].kind == ScoresFile::Kind::Text)
                continue;
            const auto &want = expected[i][c].number;
            QCOMPARE(text.isEmpty(), !want.has_value());
            if (!want)
                continue;
            bool ok = false;
            const double got = parseComma(text, &ok);
            QVERIFY2(ok && std::abs(got - *want) < 5e-5, qPrintable(where));
            ++numbers;
        }
    }
    QVERIFY2(numbers > 800, qPrintable(QString::number(numbers)));
}

void TstReportAnalysis::libreOfficeNeverMisreadsANumber_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("decimalComma"); // the locale reads "3,8950" as a number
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
    QCOMPARE(controlRows[1].toArray()[0].toArray()[1].toDouble(), decimalComma ? 3.895 : 3895.0);

    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    const QByteArray data = fileOf(variedTests());
    QVERIFY(writeAll(file, data));
    QCOMPARE(run({file}).exitCode, 0);
    const QJsonObject book = dumpWorkbook(libreOfficeToXlsx(m_dir->path() + QStringLiteral("/in/reports/scores.csv"), language,
                                                            m_dir->path() + QStringLiteral("/lo")));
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
            const QJsonArray cell = c < row.size() ? row[c].toArray() : QJsonArray();
            const QString type = cell[0].toString();
            const QString where = QStringLiteral("row %1, %2: %3 %4, meant %5")
                    .arg(i + 1).arg(columns[c].name, type, cell[1].toVariant().toString()).arg(want);
            const bool fraction = columns[c].kind == ScoresFile::Kind::Number || want != std::floor(want);
            if (type == QLatin1String("n")) {
                // Read as a number: then as this number, never as another.
                QVERIFY2(std::abs(cell[1].toDouble() - want) < 5e-5, qPrintable(where));
                ++asNumbers;
            } else {
                // Left as text (a decimal comma where ',' groups thousands): the text as written.
                QVERIFY2(type == QLatin1String("s") && fraction && !decimalComma, qPrintable(where));
                bool ok = false;
                QVERIFY2(std::abs(parseComma(cell[1].toString(), &ok) - want) < 5e-5 && ok, qPrintable(where));
                ++asText;
            }
        }
    }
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

    const Run one = run({file, QStringLiteral("--code"), QStringLiteral("A17")});
    QCOMPARE(one.exitCode, 0);
    QCOMPARE(readAll(reports + QStringLiteral("/scores.csv")), full);
    QVector<QStringList> rows;
    QVERIFY(Csv::Parse(readAll(reports + QStringLiteral("/scores-A17.csv")), rows, nullptr, nullptr));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].first(), QStringLiteral("A17"));
    QVERIFY2(one.out.contains(reports + QStringLiteral("/scores-A17.csv")), qPrintable(one.out));

    // A code that is no file name stays inside the folder.
    Fixture::Row odd{.code = QStringLiteral("../x y"), .values = QString(57, u'4')};
    QVERIFY(writeAll(file, fileOf({odd})));
    QCOMPARE(run({file, QStringLiteral("--code"), QStringLiteral("../x y")}).exitCode, 0);
    QCOMPARE(readAll(reports + QStringLiteral("/scores.csv")), full);
    QStringList files = tree(reports).filter(QStringLiteral(".csv"));
    QCOMPARE(files, (QStringList{QStringLiteral("scores-A17.csv"), QStringLiteral("scores-x_y.csv"), QStringLiteral("scores.csv")}));
}

void TstReportAnalysis::oneChartScaleAndOrder()
{
    // A calm profile and an extreme one (Stimulation 7, all else -1: +7,58) share one scale.
    QString extreme(57, u'n');
    for (int item : {9, 25, 37})
        extreme[item - 1] = u'7';
    const QString file = m_dir->path() + QStringLiteral("/in/results.csv");
    QVERIFY(writeAll(file, fileOf({Fixture::Row{.values = QString(57, u'3'), .portraits = QString(40, u'3')},
                                   Fixture::Row{.code = QStringLiteral("X"), .values = extreme, .portraits = Fixture::ByTypePortraits}})));
    QCOMPARE(run({file}).exitCode, 0);
    const QString reports = m_dir->path() + QStringLiteral("/in/reports/");
    const QStringList pdfs = {reports + QStringLiteral("A17_2026-12-22_195709_L2.pdf"), reports + QStringLiteral("X_2026-12-22_195709_L3.pdf")};
    static const QRegularExpression axis(QStringLiteral("-4\\s+-3\\s+-2\\s+-1\\s+0\\s+\\+1\\s+\\+2\\s+\\+3\\s+\\+4\\s"));
    for (const QString &pdf : pdfs) {
        const QString text = pdfText(pdf, 1, true);
        QVERIFY2(axis.match(text).hasMatch(), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("+5")) && !text.contains(QStringLiteral("+1,5 ")), qPrintable(text));
        // The table and the chart list the types in the same order, round the circle.
        const qsizetype chartAt = text.indexOf(QStringLiteral("Профиль: центрированные баллы"));
        QVERIFY(chartAt > 0);
        for (const auto &[begin, end] : {std::pair<qsizetype, qsizetype>{0, chartAt}, {chartAt, text.size()}}) {
            qsizetype from = begin;
            for (int type : Scoring::CircleOrder) {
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
    const QList<std::pair<QString, QStringList>> cells = {
        {QStringLiteral("PortraitSameRatingCount"), {"40", "11"}}, {QStringLiteral("Flag_PortraitSameRating"), {"1", "0"}},
        {QStringLiteral("MedianItemMs"), {"300", "1049"}}, {QStringLiteral("Flag_Fast"), {"1", "0"}},
        {QStringLiteral("Flag_SameRating"), {"0", "0"}},
    };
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
    QVERIFY(plain.contains(QStringLiteral("медиана времени на пункт меньше 1 с"))); // explained on every report
}

QTEST_GUILESS_MAIN(TstReportAnalysis)
#include "tst_report_analysis.moc"
