// A lab of stations and one shared results folder: the setting, the two new columns, the copy
// of each local row into the station's own file exactly once and in order, and real programs
// (three stations with data folders of their own) with the share taken away mid-run and given
// back, and stations killed between their local append and the copy. Set QORV_STATIONS_SHARE
// (and QORV_STATIONS_UNPLUG / QORV_STATIONS_REPLUG, shell commands) to run the station tests
// on a real network share: tests/e2e/e2e_network_share.py does.
#include <csignal>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "app/SharedFolder.h"
#include "store/Csv.h"
#include "store/Delivery.h"
#include "store/ResultsFile.h"
#include "store/Settings.h"
#include "tests/DeliveryKit.h"
#include "tests/QorvFixture.h"
#include "tests/ResultsTestKit.h"

using namespace SurveyTexts;

namespace {

constexpr int DeliveryWaitMs = 30000;

// Root writes anywhere: without these a read-only share is read-only for this process too.
// Dropped before any thread starts, so that every thread (the courier's too) goes without.
void dropFileOverrides()
{
    if (::geteuid() != 0)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    ::syscall(SYS_capset, &header, data);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

void writeSettings(const QString &configHome, const QString &folder, const QString &station)
{
    QByteArray ini = "[General]\n";
    if (!folder.isNull())
        ini += "ResultsFolder=" + folder.toUtf8() + '\n';
    if (!station.isNull())
        ini += "Station=" + station.toUtf8() + '\n';
    writeFile(configHome + QStringLiteral("/QORV/QORV.conf"), ini);
}

Results::TestData sampleTest(int seed, const QString &station)
{
    Results::TestData t;
    t.code = QStringLiteral("K%1").arg(seed);
    t.name = QStringLiteral("Испытуемый %1").arg(seed);
    t.start = QDateTime(QDate(2026, 12, 23), QTime(10, 0)).addSecs(seed);
    t.end = t.start.addSecs(900);
    t.completed = true;
    for (int pos = 1; pos <= ItemCount; ++pos) {
        t.stored[pos] = pos <= ValueCount ? 1 + (pos + seed) % 9 : 1 + (pos + seed) % 6;
        t.shownMs[pos] = 500 + pos;
    }
    t.testId = Results::NewTestId();
    t.station = station;
    return t;
}

// Rows (not the header) of every results file in a folder, oldest file first.
QVector<QStringList> rowsIn(const QString &folder)
{
    QVector<QStringList> rows;
    QStringList files;
    if (QFileInfo::exists(folder + QStringLiteral("/results.csv")))
        files << folder + QStringLiteral("/results.csv");
    for (const QString &name : QDir(folder).entryList({QStringLiteral("results-*.csv")}, QDir::Files, QDir::Name))
        files << folder + u'/' + name;
    for (const QString &file : files) {
        QVector<QStringList> parsed;
        if (!Csv::Parse(readFile(file), parsed, nullptr, nullptr))
            continue;
        for (const QStringList &r : parsed) {
            if (r.size() == Results::ColumnCount && r != Results::HeaderFields())
                rows << r;
        }
    }
    return rows;
}

QStringList idsOf(const QVector<QStringList> &rows)
{
    QStringList ids;
    for (const QStringList &r : rows)
        ids << r.at(Results::TestIdColumn);
    return ids;
}

// What a station's file on the share holds against its local file: every local row once, in
// the local order, and nothing else.
struct Tally {
    int expected = 0;
    int found = 0;
    int duplicates = 0;
    int foreign = 0;
    bool inOrder = true;
};

Tally tally(const QString &localFolder, const QString &stationFolder)
{
    const QStringList local = idsOf(rowsIn(localFolder));
    const QStringList there = idsOf(rowsIn(stationFolder));
    Tally t;
    t.expected = int(local.size());
    QSet<QString> seen;
    for (const QString &id : there) {
        if (seen.contains(id))
            ++t.duplicates;
        else if (!local.contains(id))
            ++t.foreign;
        seen.insert(id);
    }
    t.found = int(seen.size()) - t.foreign;
    QStringList firstSeen;
    for (const QString &id : there) {
        if (!firstSeen.contains(id))
            firstSeen << id;
    }
    t.inOrder = firstSeen == local.mid(0, firstSeen.size()) || firstSeen == local;
    return t;
}

QString describe(const QString &what, const Tally &t)
{
    return QStringLiteral("%1: rows expected %2, found %3, duplicates %4, foreign %5, %6")
            .arg(what)
            .arg(t.expected)
            .arg(t.found)
            .arg(t.duplicates)
            .arg(t.foreign)
            .arg(t.inOrder ? QStringLiteral("in order") : QStringLiteral("OUT OF ORDER"));
}

// ---------------------------------------------------------------- the real window

bool waitForDeliveries(SharedFolder &shared)
{
    QElapsedTimer timer;
    timer.start();
    while (!shared.idle()) {
        if (timer.elapsed() > DeliveryWaitMs)
            return false;
        QTest::qWait(10);
    }
    QTest::qWait(20); // the last run's outcome, queued to this thread
    return true;
}

// `--one-test SEED`: one program run of a station: start-up (its delivery of what waits), one
// whole test, its row copied. Prints "local" once the row is in the local file.
int oneTest(int seed)
{
    QorvFixture fx;
    CompleteStationTest(fx, QStringLiteral("S%1").arg(seed), seed);
    std::fputs("local\n", stdout);
    std::fflush(stdout);
    return waitForDeliveries(fx.windows->Keeper.shared()) ? 0 : 3;
}

// `--start`: a program run that only starts (and delivers what waits) and closes.
int startOnly()
{
    QorvFixture fx(false);
    return waitForDeliveries(fx.windows->Keeper.shared()) ? 0 : 3;
}

QMessageBox *sharedBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("SharedFolderBox") && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    }
    return nullptr;
}

// ---------------------------------------------------------------- a lab of processes

using DeliveryKit::Station;

class Lab {
public:
    Lab(const QString &base, const QString &share, int stations)
        : share_(share)
    {
        for (int i = 1; i <= stations; ++i) {
            Station s{QStringLiteral("ПК-%1").arg(i), base + QStringLiteral("/station%1").arg(i)};
            writeSettings(s.home + QStringLiteral("/config"), share_, s.name);
            stations_ << s;
        }
    }

    const QVector<Station> &stations() const { return stations_; }
    QString stationFolder(const Station &s) const { return share_ + u'/' + s.name; }

    static std::unique_ptr<QProcess> launch(const Station &s, const QStringList &args)
    {
        return DeliveryKit::LaunchStation(s, args);
    }

    // One test on every station at once; true when every run ended well.
    bool round(int seed)
    {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const Station &s : stations_)
            runs.push_back(launch(s, {QStringLiteral("--one-test"), QString::number(seed++)}));
        return DeliveryKit::AllEndedWell(runs, 120000);
    }

private:
    QString share_;
    QVector<Station> stations_;
};

// The share taken away and given back: by the commands of a real network share where given,
// else by taking the write rights off the folder and all in it.
void setShareWritable(const QString &share, bool writable)
{
    const QByteArray command = qgetenv(writable ? "QORV_STATIONS_REPLUG" : "QORV_STATIONS_UNPLUG");
    if (!command.isEmpty()) {
        QCOMPARE(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLocal8Bit(command)}), 0);
        return;
    }
    const QString mode = writable ? QStringLiteral("u+w") : QStringLiteral("a-w");
    QCOMPARE(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), mode, share}), 0);
}

// A shared folder of this test's own: in its temporary folder, or on the given share.
QString shareFor(const QTemporaryDir &tmp)
{
    const QString given = qEnvironmentVariable("QORV_STATIONS_SHARE");
    QString share = given.isEmpty() ? tmp.path() + QStringLiteral("/share")
                                          : given + u'/' + QLatin1String(QTest::currentTestFunction());
    QDir().mkpath(share);
    return share;
}

} // namespace

class TstStations : public QObject {
    Q_OBJECT
private slots:
    void init();

    void settings_data();
    void settings();
    void settingsFileAndEnvironment();
    void windowsPaths_data();
    void windowsPaths();
    void valuesReadAsWritten_data();
    void valuesReadAsWritten();
    void hugeSettingsRefusedAtOnce();
    void rowCarriesIdAndStation();

    void deliveredOnceInOrder();
    void rowsWaitWhileShareIsGone();
    void tornStationFileIsSetAside();
    void oldFormatStationFileIsSetAside();

    void operatorToldOncePerEpisode();
    void refusedStationFolderIsExplained();
    void scoresCarryIdAndStation();

    void threeStationsShareUnwritableMidRun();
    void stationKilledBetweenAppendAndCopy();

private:
    QString configHome() const { return tmp_->path() + QStringLiteral("/config"); }
    std::unique_ptr<QTemporaryDir> tmp_;
};

void TstStations::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    // The settings file's folder is read once per process: point it at this test's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome());
}

// ---------------------------------------------------------------- the setting

void TstStations::settings_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("root");    // expected shared root; empty: none
    QTest::addColumn<QString>("problem"); // a word of the expected message; empty: none

    QTest::newRow("no setting: one PC") << "" << "" << "" << "";
    QTest::newRow("absolute folder") << "/mnt/lab/qorv" << "ПК-7" << "/mnt/lab/qorv" << "";
    QTest::newRow("cleaned") << "/mnt/lab//qorv/./" << "A" << "/mnt/lab/qorv" << "";
    QTest::newRow("relative") << "lab/qorv" << "A" << "" << "относительн";
    QTest::newRow("a Windows drive's path") << "C:sersab" << "A" << "" << "относительн";
    QTest::newRow("a Windows network path") << "//server/qorv" << "A" << "" << "монтируют";
    QTest::newRow("a Windows network path, backslashes") << "\\\\server\\qorv" << "A" << "" << "монтируют";
    QTest::newRow("folder too long") << "/mnt/" + QString(200, u'п') << "A" << "" << "длиннее";
    QTest::newRow("folder with a line break") << "/mnt/lab\nqorv" << "A" << "" << "управляющий";
    QTest::newRow("station with a slash") << "/mnt/lab" << "a/b" << "" << "«/»";
    QTest::newRow("station climbing out") << "/mnt/lab" << ".." << "" << "другую папку";
    QTest::newRow("station with a backslash") << "/mnt/lab" << "..\\x" << "" << "«\\»";
    QTest::newRow("station a Windows device") << "/mnt/lab" << "COM1" << "" << "Windows";
    QTest::newRow("station ending in a dot") << "/mnt/lab" << "pc." << "" << "точкой";
    QTest::newRow("station with a control character") << "/mnt/lab" << "pc\x01" << "" << "управляющий";
    QTest::newRow("station too long") << "/mnt/lab" << QString(65, u'я') << "" << "длиннее";
    QTest::newRow("station with spaces and Cyrillic") << "/mnt/lab" << "Каб. 12, ПК 3" << "/mnt/lab" << "";
}

void TstStations::settings()
{
    QFETCH(QString, folder);
    QFETCH(QString, station);
    QFETCH(QString, root);
    QFETCH(QString, problem);
    const Sharing::Settings s = Sharing::CheckSettings(folder, station, QStringLiteral("проверка"));
    QCOMPARE(s.sharedRoot, root);
    if (problem.isEmpty())
        QVERIFY2(s.problem.isEmpty(), qPrintable(s.problem));
    else
        QVERIFY2(s.problem.contains(problem), qPrintable(s.problem));
    // The row always names a station: the one given when it is usable, else the host.
    QVERIFY(Sharing::UsableStationName(s.station, nullptr));
    if (problem.isEmpty() && !station.isEmpty())
        QCOMPARE(s.station, station);
}

void TstStations::settingsFileAndEnvironment()
{
    const QString config = configHome();
    qunsetenv("QORV_RESULTS_DIR");
    QCOMPARE(Sharing::SettingsFile(), config + QStringLiteral("/QORV/QORV.conf"));

    Sharing::Settings s = Sharing::ReadSettings();
    QCOMPARE(s.sharedRoot, QString());
    QCOMPARE(s.station, QSysInfo::machineHostName()); // no setting: the host's name

    // An unquoted comma makes a list for the INI reader; the operator meant one name.
    writeSettings(config, QStringLiteral("/srv/lab"), QStringLiteral("Каб. 12, ПК 3"));
    s = Sharing::ReadSettings();
    QCOMPARE(s.sharedRoot, QStringLiteral("/srv/lab"));
    QCOMPARE(s.station, QStringLiteral("Каб. 12, ПК 3"));
    QVERIFY(s.problem.isEmpty());

    qputenv("QORV_RESULTS_DIR", "/srv/other");
    s = Sharing::ReadSettings();
    QCOMPARE(s.sharedRoot, QStringLiteral("/srv/other")); // the environment wins
    QCOMPARE(s.station, QStringLiteral("Каб. 12, ПК 3"));
    qputenv("QORV_RESULTS_DIR", "relative");
    s = Sharing::ReadSettings();
    QVERIFY(s.problem.contains(QStringLiteral("QORV_RESULTS_DIR")));
    QCOMPARE(s.sharedRoot, QString());
    qunsetenv("QORV_RESULTS_DIR");
}

// The same checks for a Windows station: drives (mapped ones too) and network folders, either slash.
void TstStations::windowsPaths_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("root");    // expected shared root; empty: none
    QTest::addColumn<QString>("problem"); // a word of the expected message; empty: none
    QTest::newRow("a network folder") << "\\\\server\\qorv" << "//server/qorv" << "";
    QTest::newRow("a network folder, slashes") << "//server/qorv/lab 7/" << "//server/qorv/lab 7" << "";
    QTest::newRow("a mapped drive") << "Z:\\" << "Z:/" << "";
    QTest::newRow("a drive's folder") << "Z:\\tmp\\share" << "Z:/tmp/share" << "";
    QTest::newRow("a drive's folder, slashes") << "C:/Lab/qorv" << "C:/Lab/qorv" << "";
    QTest::newRow("no drive") << "\\lab\\qorv" << "" << "полный путь";
    QTest::newRow("a drive without its root") << "Z:tmp" << "" << "полный путь";
    QTest::newRow("a server without a share") << "\\\\server" << "" << "полный путь";
    QTest::newRow("too long") << "Z:\\" + QString(170, u'п') << "" << "длиннее";
}

void TstStations::windowsPaths()
{
    QFETCH(QString, folder);
    QFETCH(QString, root);
    QFETCH(QString, problem);
    const Sharing::Settings s = Sharing::CheckSettings(folder, QStringLiteral("ПК-1"), QStringLiteral("проверка"),
                                                       Sharing::PathStyle::Windows);
    QCOMPARE(s.sharedRoot, root);
    if (problem.isEmpty())
        QVERIFY2(s.problem.isEmpty(), qPrintable(s.problem));
    else
        QVERIFY2(s.problem.contains(problem), qPrintable(s.problem));
}

// A settings file as people write it: Windows paths with single backslashes, or doubled as the
// earlier advice said, quoted values, comments, the key in another case.
void TstStations::valuesReadAsWritten_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("folder");
    QTest::newRow("single backslashes") << QByteArray("[General]\nResultsFolder=Z:\\tmp\\share\n") << "Z:\\tmp\\share";
    QTest::newRow("a network folder") << QByteArray("[General]\r\nResultsFolder=\\\\server\\qorv\r\n") << "\\\\server\\qorv";
    QTest::newRow("doubled") << QByteArray("[General]\nResultsFolder=C:\\\\Lab\\\\new\n") << "C:\\Lab\\new";
    QTest::newRow("doubled network folder") << QByteArray("[General]\nResultsFolder=\\\\\\\\server\\\\qorv\n") << "\\\\server\\qorv";
    QTest::newRow("quoted, with ; and ,") << QByteArray("[General]\nResultsFolder=\"Z:\\a;b, c\"\n") << "Z:\\a;b, c";
    QTest::newRow("a comment after it") << QByteArray("[General]\nResultsFolder=/mnt/qorv ; the lab's share\n") << "/mnt/qorv";
    QTest::newRow("no section, BOM, another case")
            << QByteArray("\xEF\xBB\xBFresultsfolder = /mnt/лаборатория\n") << "/mnt/лаборатория";
    QTest::newRow("in another section") << QByteArray("[Other]\nResultsFolder=/x\n") << "";
    QTest::newRow("the last one counts") << QByteArray("ResultsFolder=/a\nResultsFolder=/b\n") << "/b";
    QTest::newRow("saved in code page 1251") << QByteArray("ResultsFolder=/mnt/\xEB\xE0\xE1\n") << (QStringLiteral("/mnt/") + QString::fromLocal8Bit("\xEB\xE0\xE1"));
}

void TstStations::valuesReadAsWritten()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, folder);
    QCOMPARE(Sharing::RawValue(ini, Sharing::FolderKey), folder);
    writeFile(configHome() + QStringLiteral("/QORV/QORV.conf"), ini);
    qunsetenv("QORV_RESULTS_DIR");
    const Sharing::Settings s = Sharing::ReadSettings();
    if (Sharing::NativeStyle == Sharing::PathStyle::Posix && folder.startsWith(u'/'))
        QCOMPARE(s.sharedRoot, folder);
}

// A station name of megabytes: refused at once, the message quoting a few words of it.
void TstStations::hugeSettingsRefusedAtOnce()
{
    qunsetenv("QORV_RESULTS_DIR");
    const QString config = configHome();
    writeSettings(config, QStringLiteral("/mnt/qorv"), QString(400000, u'Я'));
    Sharing::Settings s = Sharing::ReadSettings();
    QVERIFY(s.sharedRoot.isEmpty());
    QVERIFY2(s.problem.contains(QStringLiteral("длиннее")), qPrintable(s.problem.left(300)));
    QVERIFY2(s.problem.size() < 400, qPrintable(QString::number(s.problem.size())));
    writeSettings(config, QStringLiteral("/mnt/") + QString(400000, u'п'), QStringLiteral("ПК-1"));
    s = Sharing::ReadSettings();
    QVERIFY(s.sharedRoot.isEmpty());
    QVERIFY2(s.problem.contains(QStringLiteral("длиннее")) && s.problem.size() < 400, qPrintable(s.problem.left(300)));
    // A settings file of megabytes is no settings file.
    writeFile(config + QStringLiteral("/QORV/QORV.conf"), "[General]\nStation=" + QByteArray(3 << 20, 'x') + '\n');
    s = Sharing::ReadSettings();
    QVERIFY(!s.problem.isEmpty() && s.problem.size() < 400);
}

void TstStations::rowCarriesIdAndStation()
{
    const QStringList header = Results::HeaderFields();
    QCOMPARE(header.size(), 202);
    QCOMPARE(header.mid(199), (QStringList{"T97", "TestId", "Station"}));

    Results::TestData t = sampleTest(1, QStringLiteral("=ПК;1"));
    const QStringList row = Results::RowFields(t);
    QCOMPARE(row.size(), 202);
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QVERIFY2(uuid.match(row.at(Results::TestIdColumn)).hasMatch(), qPrintable(row.at(Results::TestIdColumn)));
    QCOMPARE(row.at(Results::StationColumn), QStringLiteral("'=ПК;1")); // escaped like Code and Name
    QVERIFY(Results::NewTestId() != Results::NewTestId());

    // Through a real CSV reader: quoted where it must be.
    const QString file = tmp_->path() + QStringLiteral("/r/results.csv");
    QVERIFY(!Results::AppendResult(QFileInfo(file).absolutePath(), row));
    const QVector<QStringList> back = Kit::ReadCsvWithPython(file);
    QCOMPARE(back.size(), 2);
    QCOMPARE(back.at(1), row);

    // A journal keeps both, so a recovered row is the same test; one of an earlier version
    // (no id) still gets one.
    const QString folder = tmp_->path() + QStringLiteral("/j");
    {
        Results::Journal journal(folder);
        journal.begin(t);
        QVERIFY(!journal.flush());
        const auto read = Results::ReadJournal(readFile(journal.path()));
        QVERIFY(read);
        QCOMPARE(read->testId, t.testId);
        QCOMPARE(read->station, t.station);
    }
    const auto old = Results::ReadJournal(
            R"({"event":"start","journal":1,"code":"A","name":"B","start":"2026-12-23T10:00:00.000+03:00"})"
            "\n");
    QVERIFY(old);
    QVERIFY(uuid.match(old->testId).hasMatch());
}

// ---------------------------------------------------------------- delivery, one station

void TstStations::deliveredOnceInOrder()
{
    const QString local = tmp_->path() + QStringLiteral("/local");
    const QString share = tmp_->path() + QStringLiteral("/share");
    QDir().mkpath(share);
    const Sharing::Target target{local, share, QStringLiteral("ПК-1")};
    for (int i = 0; i < 3; ++i)
        QVERIFY(!Results::AppendResult(local, Results::RowFields(sampleTest(i, target.station))));

    Sharing::Outcome o = Sharing::Deliver(target);
    QVERIFY(!o.error);
    QCOMPARE(o.delivered, 3);
    QCOMPARE(o.stationFile, share + QStringLiteral("/ПК-1/results.csv"));
    o = Sharing::Deliver(target);
    QCOMPARE(o.delivered, 0); // nothing twice
    QCOMPARE(o.waiting, 0);

    QVERIFY(!Results::AppendResult(local, Results::RowFields(sampleTest(3, target.station))));
    QCOMPARE(Sharing::Deliver(target).delivered, 1);

    // The station file is the local file's very bytes, header and all.
    QCOMPARE(readFile(o.stationFile), readFile(Results::ResultsFile(local)));
    const Tally t = tally(local, share + QStringLiteral("/ПК-1"));
    QCOMPARE(t.expected, 4);
    QCOMPARE(t.found, 4);
    QCOMPARE(t.duplicates, 0);
    QVERIFY(t.inOrder);
}

void TstStations::rowsWaitWhileShareIsGone()
{
    const QString local = tmp_->path() + QStringLiteral("/local");
    const QString share = tmp_->path() + QStringLiteral("/share");
    QDir().mkpath(share);
    const Sharing::Target target{local, share, QStringLiteral("ПК-2")};

    // Reachable but empty-handed: the start still finds out whether the share takes files.
    QVERIFY(!Sharing::Deliver(target).error);
    QVERIFY(QFileInfo(share + QStringLiteral("/ПК-2")).isDir());
    QCOMPARE(QDir(share + QStringLiteral("/ПК-2")).entryList(QDir::Files | QDir::Hidden).size(), 0); // no probe left

    QVERIFY(!Results::AppendResult(local, Results::RowFields(sampleTest(0, target.station))));
    QCOMPARE(Sharing::Deliver(target).delivered, 1);

    // Unplugged: a share that is not there is never made on the local disk in its place.
    QVERIFY(QDir().rename(share, share + QStringLiteral(".away")));
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(!Results::AppendResult(local, Results::RowFields(sampleTest(i, target.station))));
        const Sharing::Outcome o = Sharing::Deliver(target);
        QVERIFY(o.error);
        QCOMPARE(o.error->code, ENOENT);
        QCOMPARE(o.waiting, i);
        QCOMPARE(o.delivered, 0);
    }
    QVERIFY(!QFileInfo::exists(share));

    QVERIFY(QDir().rename(share + QStringLiteral(".away"), share));
    const Sharing::Outcome o = Sharing::Deliver(target);
    QVERIFY(!o.error);
    QCOMPARE(o.delivered, 3);
    const Tally t = tally(local, share + QStringLiteral("/ПК-2"));
    QCOMPARE(t.found, 4);
    QCOMPARE(t.duplicates, 0);
    QVERIFY(t.inOrder);
}

void TstStations::tornStationFileIsSetAside()
{
    const QString local = tmp_->path() + QStringLiteral("/local");
    const QString share = tmp_->path() + QStringLiteral("/share");
    QDir().mkpath(share);
    const Sharing::Target target{local, share, QStringLiteral("ПК-3")};
    for (int i = 0; i < 2; ++i)
        QVERIFY(!Results::AppendResult(local, Results::RowFields(sampleTest(i, target.station))));
    QCOMPARE(Sharing::Deliver(target).delivered, 2);

    // A copy cut short (a network write half done): the third row's start, no line end.
    const QString stationFile = share + QStringLiteral("/ПК-3/results.csv");
    const Results::TestData third = sampleTest(2, target.station);
    QVERIFY(!Results::AppendResult(local, Results::RowFields(third)));
    {
        QFile f(stationFile);
        QVERIFY(f.open(QIODevice::Append));
        f.write(Csv::Row(Results::RowFields(third)).left(300));
    }
    const QByteArray torn = readFile(stationFile);

    const Sharing::Outcome o = Sharing::Deliver(target);
    QVERIFY(!o.error);
    QCOMPARE(o.setAside, stationFile);
    QVERIFY(o.stationFile != stationFile);
    QCOMPARE(o.delivered, 1); // the torn one again, in the new file; the two before not twice
    QCOMPARE(readFile(stationFile), torn); // left as it was
    const Tally t = tally(local, share + QStringLiteral("/ПК-3"));
    QCOMPARE(t.found, 3);
    QCOMPARE(t.duplicates, 0);
    QCOMPARE(Sharing::Deliver(target).delivered, 0);
}

void TstStations::oldFormatStationFileIsSetAside()
{
    const QString local = tmp_->path() + QStringLiteral("/local");
    const QString share = tmp_->path() + QStringLiteral("/share");
    const QString stationFile = share + QStringLiteral("/ПК-4/results.csv");
    QStringList oldHeader = Results::HeaderFields().mid(0, 200);
    const QByteArray old = Csv::Bom + Csv::Row(oldHeader) + Csv::Row(Results::RowFields(sampleTest(9, {})).mid(0, 200));
    writeFile(stationFile, old);
    // The local file of the earlier version too: left as it is, the new row starts a file beside it.
    writeFile(Results::ResultsFile(local), old);
    const Sharing::Target target{local, share, QStringLiteral("ПК-4")};
    QVERIFY(!Results::AppendResult(local, Results::RowFields(sampleTest(0, target.station))));
    QCOMPARE(readFile(Results::ResultsFile(local)), old);
    QCOMPARE(Results::ResultsFiles(local).size(), 2);

    const Sharing::Outcome o = Sharing::Deliver(target);
    QVERIFY(!o.error);
    QCOMPARE(o.delivered, 1); // the new row alone: old rows have no id and stay where they are
    QCOMPARE(o.setAside, stationFile);
    QCOMPARE(readFile(stationFile), old);
    QVERIFY(readFile(o.stationFile).startsWith(Csv::Bom + Csv::Row(Results::HeaderFields())));
}

// ---------------------------------------------------------------- the operator

void TstStations::operatorToldOncePerEpisode()
{
    const QString share = tmp_->path() + QStringLiteral("/share");
    QDir().mkpath(share);
    const QString data = tmp_->path() + QStringLiteral("/data");
    const QString config = configHome();
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    writeSettings(config, share, QStringLiteral("ПК-5"));
    const QString local = data + QStringLiteral("/QORV");
    const QString station = share + QStringLiteral("/ПК-5");

    int shown = 0;
    auto watch = [&shown](SharedFolder &shared) {
        // Every time the box comes up (or is brought up again): one message to the operator.
        QObject::connect(&shared, &SharedFolder::deliveryDone, &shared, [&shown] {
            if (QMessageBox *box = sharedBox(); box && !box->property("counted").toBool()) {
                ++shown;
                box->setProperty("counted", true);
            }
        });
    };

    {   // a plain test: copied, nothing said
        QorvFixture fx(false);
        watch(fx.windows->Keeper.shared());
        CompleteStationTest(fx, QStringLiteral("A1"), 1);
        QVERIFY(waitForDeliveries(fx.windows->Keeper.shared()));
        QCOMPARE(shown, 0);
        QCOMPARE(tally(local, station).found, 1);
    }

    QVERIFY(QDir().rename(share, share + QStringLiteral(".away")));
    {   // unplugged at start: told once at start, not again when the test's row waits too
        QorvFixture fx(false);
        watch(fx.windows->Keeper.shared());
        QVERIFY(waitForDeliveries(fx.windows->Keeper.shared()));
        QCOMPARE(shown, 1);
        QMessageBox *box = sharedBox();
        QVERIFY(box);
        const QString text = box->text() + u'\n' + box->informativeText();
        QVERIFY2(text.contains(QStringLiteral("Не удалось скопировать")) && text.contains(share)
                         && text.contains(QStringLiteral("Ничего не потеряно")),
                 qPrintable(text));
        SaveShot(box, QStringLiteral("stations-rows-waiting"));
        box->close(); // the operator has read it
        CompleteStationTest(fx, QStringLiteral("A2"), 2);
        QVERIFY(waitForDeliveries(fx.windows->Keeper.shared()));
        QCOMPARE(shown, 1);
        QVERIFY(!sharedBox());
        QCOMPARE(fx.form().record().Tag, Survey::TagFinished); // the subject's test went on to its end
    }
    QCOMPARE(idsOf(rowsIn(local)).size(), 2);

    QVERIFY(QDir().rename(share + QStringLiteral(".away"), share));
    {   // plugged back: the next start delivers and says so
        QorvFixture fx(false);
        watch(fx.windows->Keeper.shared());
        QVERIFY(waitForDeliveries(fx.windows->Keeper.shared()));
        QCOMPARE(shown, 2);
        QMessageBox *box = sharedBox();
        QVERIFY(box);
        QVERIFY2(box->informativeText().contains(QStringLiteral("Скопировано тестов: 1")), qPrintable(box->informativeText()));
        SaveShot(box, QStringLiteral("stations-rows-delivered"));
    }
    const Tally t = tally(local, station);
    QCOMPARE(t.found, 2);
    QCOMPARE(t.duplicates, 0);

    {   // a setting that cannot be used: one message at start, the test kept locally
        writeSettings(config, QStringLiteral("lab/results"), QStringLiteral("ПК-5"));
        QorvFixture fx(false);
        QMessageBox *box = sharedBox();
        QTRY_VERIFY(box = sharedBox());
        QVERIFY2(box->informativeText().contains(QStringLiteral("относительн")), qPrintable(box->informativeText()));
        SaveShot(box, QStringLiteral("stations-bad-setting"));
        CompleteStationTest(fx, QStringLiteral("A3"), 3);
        QCOMPARE(idsOf(rowsIn(local)).size(), 3);
    }
}

// A station folder planted as a link: the box says what it is and what to do, the test goes on.
void TstStations::refusedStationFolderIsExplained()
{
    const QString share = tmp_->path() + QStringLiteral("/share");
    const QString elsewhere = tmp_->path() + QStringLiteral("/elsewhere");
    QDir().mkpath(share);
    QDir().mkpath(elsewhere);
    QVERIFY(QFile::link(elsewhere, share + QStringLiteral("/ПК-8")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp_->path() + QStringLiteral("/data")));
    writeSettings(configHome(), share, QStringLiteral("ПК-8"));
    QorvFixture fx(false);
    CompleteStationTest(fx, QStringLiteral("B1"), 1);
    QVERIFY(waitForDeliveries(fx.windows->Keeper.shared()));
    QMessageBox *box = sharedBox();
    QVERIFY(box);
    const QString text = box->text() + u'\n' + box->informativeText();
    QVERIFY2(text.contains(QStringLiteral("ссылка")) && text.contains(QStringLiteral("Station="))
                     && text.contains(QStringLiteral("Ничего не потеряно")),
             qPrintable(text));
    SaveShot(box, QStringLiteral("stations-station-folder-refused"));
    QCOMPARE(fx.form().record().Tag, Survey::TagFinished);
    QVERIFY(QDir(elsewhere).isEmpty());
}

// A station file read by qorv-report: its scores.csv names each test's id and station.
void TstStations::scoresCarryIdAndStation()
{
    const QString local = tmp_->path() + QStringLiteral("/local");
    const QString share = tmp_->path() + QStringLiteral("/share");
    QDir().mkpath(share);
    const Sharing::Target target{local, share, QStringLiteral("=ПК-6")};
    QStringList ids;
    for (int i = 0; i < 2; ++i) {
        const Results::TestData t = sampleTest(i, target.station);
        ids << t.testId;
        QVERIFY(!Results::AppendResult(local, Results::RowFields(t)));
    }
    QCOMPARE(Sharing::Deliver(target).delivered, 2);

    const QString out = tmp_->path() + QStringLiteral("/reports");
    QProcess report;
    report.start(qEnvironmentVariable("QORV_BINARY_DIR") + QStringLiteral("/report/qorv-report"),
                 {QStringLiteral("--out"), out, share});
    QVERIFY(report.waitForFinished(60000));
    QCOMPARE(report.exitCode(), 0);
    QVector<QStringList> rows;
    QVERIFY(Csv::Parse(readFile(out + QStringLiteral("/scores.csv")), rows, nullptr, nullptr));
    QCOMPARE(rows.size(), 3);
    const qsizetype idColumn = rows.at(0).indexOf(QStringLiteral("TestId"));
    const qsizetype stationColumn = rows.at(0).indexOf(QStringLiteral("Station"));
    QVERIFY(idColumn >= 0 && stationColumn >= 0);
    QCOMPARE((QStringList{rows.at(1).at(idColumn), rows.at(2).at(idColumn)}), ids);
    QCOMPARE(rows.at(1).at(stationColumn), QStringLiteral("'=ПК-6")); // escaped again for the spreadsheet
}

// ---------------------------------------------------------------- a lab of real programs

void TstStations::threeStationsShareUnwritableMidRun()
{
    const QString share = shareFor(*tmp_);
    Lab lab(tmp_->path(), share, 3);
    int seed = 100;
    for (int round = 0; round < 9; ++round) {
        if (round == 3)
            setShareWritable(share, false);
        if (round == 6)
            setShareWritable(share, true);
        QVERIFY2(lab.round(seed), qPrintable(QStringLiteral("round %1").arg(round)));
        seed += 10;
        if (round == 5) {
            // While the share is away, the rows of rounds 3..5 wait in the local files.
            for (const Station &s : lab.stations())
                QCOMPARE(tally(s.localFolder(), lab.stationFolder(s)).found, 3);
        }
    }
    int expected = 0, found = 0, duplicates = 0;
    for (const Station &s : lab.stations()) {
        const Tally t = tally(s.localFolder(), lab.stationFolder(s));
        qInfo("%s", qPrintable(describe(s.name, t)));
        QCOMPARE(t.expected, 9);
        QCOMPARE(t.found, t.expected);
        QCOMPARE(t.duplicates, 0);
        QCOMPARE(t.foreign, 0);
        QVERIFY(t.inOrder);
        expected += t.expected;
        found += t.found;
        duplicates += t.duplicates;
    }
    qInfo("share %s, 3 stations, unwritable for rounds 4-6 of 9: rows expected %d, found %d, duplicates %d",
          qPrintable(share), expected, found, duplicates);
}

void TstStations::stationKilledBetweenAppendAndCopy()
{
    const QString share = shareFor(*tmp_);
    Lab lab(tmp_->path(), share, 2);
    const Station &s = lab.stations().at(0);
    QVERIFY(lab.round(1)); // both stations have their files on the share

    // Held here, the station file's lock keeps the copy waiting after the local append: the
    // moment to kill the program.
    int killedBetween = 0;
    for (int i = 0; i < 3; ++i) {
        QFile held(Sharing::CurrentFile(lab.stationFolder(s)));
        QVERIFY(held.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(held.handle(), LOCK_EX), 0);
        const int before = int(rowsIn(s.localFolder()).size());
        const int copied = tally(s.localFolder(), lab.stationFolder(s)).found;
        auto p = lab.launch(s, {QStringLiteral("--one-test"), QString::number(10 + i)});
        QVERIFY(p->waitForReadyRead(60000));
        QCOMPARE(p->readLine().trimmed(), QByteArray("local"));
        QCOMPARE(int(rowsIn(s.localFolder()).size()), before + 1);
        ::kill(pid_t(p->processId()), SIGKILL);
        QVERIFY(p->waitForFinished(10000));
        QCOMPARE(p->exitStatus(), QProcess::CrashExit);
        ++killedBetween;
        ::flock(held.handle(), LOCK_UN);
        QCOMPARE(tally(s.localFolder(), lab.stationFolder(s)).found, copied); // not copied
    }

    // And killed at random moments of whole runs (start-up, the test, the copy itself).
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    int killedAtRandom = 0;
    for (int i = 0; i < 12; ++i) {
        auto p = lab.launch(s, {QStringLiteral("--one-test"), QString::number(100 + i)});
        QVERIFY(p->waitForStarted(10000));
        QTest::qWait(int(random.bounded(30, 700)));
        if (p->state() == QProcess::Running) {
            ::kill(pid_t(p->processId()), SIGKILL);
            ++killedAtRandom;
        }
        QVERIFY(p->state() == QProcess::NotRunning || p->waitForFinished(60000));
    }

    // The next start delivers what waits, once.
    auto p = lab.launch(s, {QStringLiteral("--start")});
    QVERIFY(p->waitForFinished(60000));
    QCOMPARE(p->exitCode(), 0);
    const Tally t = tally(s.localFolder(), lab.stationFolder(s));
    qInfo("%s", qPrintable(describe(s.name, t)));
    qInfo("share %s: killed between local append and copy %d times, at random moments %d times of 12 (seed %u): "
          "rows expected %d, found %d, duplicates %d",
          qPrintable(share), killedBetween, killedAtRandom, seed, t.expected, t.found, t.duplicates);
    QCOMPARE(t.found, t.expected);
    QCOMPARE(t.duplicates, 0);
    QCOMPARE(t.foreign, 0);
    QVERIFY(t.inOrder);
    // The other station's file is its own alone.
    const Station &other = lab.stations().at(1);
    QCOMPARE(tally(other.localFolder(), lab.stationFolder(other)).found, 1);
}

int main(int argc, char **argv)
{
    dropFileOverrides();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--one-test"))
        return oneTest(args.value(2).toInt());
    if (args.value(1) == QLatin1String("--start"))
        return startOnly();
    TstStations t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_stations.moc"
