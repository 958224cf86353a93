// A district on a real PostgreSQL server (tests/DatabaseKit.h starts one of its own): the
// setting and its refusal of a password in the clear, the row in the typed table and back, the
// station role that can add rows and read none, a row the server refuses that holds no other
// back, the operator told once, and twenty real station programs delivering at once while the
// server is stopped and started, the way to it is cut (a paused relay) and given back, and
// stations are killed between their local append and the insert: every row in the table
// exactly once, in each station's order; qorv-report over the table equal to qorv-report over
// the stations' files.
#include <csignal>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QInputDialog>
#include <QPlainTextEdit>
#include <QTableView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "app/DatabaseDelivery.h"
#include "desk/DeskWindow.h"
#include "desk/TestList.h"
#include "store/Csv.h"
#include "store/Database.h"
#include "store/DatabaseCourier.h"
#include "store/ResultsFile.h"
#include "tests/DatabaseKit.h"
#include "tests/DatabaseStation.h"
#include "tests/DeliveryKit.h"
#include "tests/QorvFixture.h"

using namespace SurveyTexts;

namespace {

constexpr int StationCount = 20;
constexpr int StationWaitMs = DatabaseStation::WaitMs;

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

// The settings file of a station: its name and the database, the value quoted as the INI
// format wants for a text with '&', '=' or ','.
void writeSettings(const QString &configHome, const QString &uri, const QString &station)
{
    QByteArray ini = "[General]\n";
    if (!station.isNull())
        ini += "Station=" + station.toUtf8() + '\n';
    if (!uri.isNull())
        ini += "Database=\"" + uri.toUtf8() + "\"\n";
    writeFile(configHome + QStringLiteral("/QORV/QORV.conf"), ini);
}

Results::TestData sampleTest(int seed, const QString &station)
{
    Results::TestData t;
    t.code = QStringLiteral("K%1").arg(seed);
    t.name = QStringLiteral("Испытуемый %1").arg(seed);
    t.start = QDateTime(QDate(2026, 12, 23), QTime(10, 0, 0, 123), Qt::OffsetFromUTC, 3 * 3600).addSecs(seed);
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

// Rows (not the header) of a folder's results files, oldest file first.
QVector<QStringList> rowsIn(const QString &folder)
{
    QVector<QStringList> rows;
    for (const QString &file : Results::ResultsFiles(folder)) {
        QVector<QStringList> parsed;
        if (!Csv::Parse(readFile(file), parsed, nullptr, nullptr))
            continue;
        for (const QStringList &r : parsed) {
            if (r.size() == Results::ColumnCount && r != Results::HeaderFields() && !r.at(0).startsWith(QChar(0xFEFF)))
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

// The table's test ids of each station, in the order the server received them.
QMap<QString, QStringList> tableByStation(const Kit::PgServer &pg, const QString &db)
{
    QMap<QString, QStringList> out;
    const QString text = pg.admin(db, QStringLiteral("SELECT station || '|' || test_id FROM qorv.tests ORDER BY received_seq"));
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
        out[line.section(u'|', 0, 0)] << line.section(u'|', 1);
    return out;
}

using DeliveryKit::Station;

class Lab {
public:
    Lab(const QString &base, const QString &uri, int stations)
    {
        for (int i = 1; i <= stations; ++i) {
            Station s{QStringLiteral("ПК-%1").arg(i, 2, 10, QLatin1Char('0')), base + QStringLiteral("/station%1").arg(i)};
            writeSettings(s.home + QStringLiteral("/config"), uri, s.name);
            stations_ << s;
        }
    }
    const QVector<Station> &stations() const { return stations_; }

    static std::unique_ptr<QProcess> launch(const Station &s, int seed, const QString &mode)
    {
        return DeliveryKit::LaunchStation(s, {QStringLiteral("--station"), QString::number(seed), mode});
    }

    // One program run on every station at once; `during` runs while they do. True when every
    // run ended well.
    bool round(int seed, const QString &mode, const std::function<void()> &during = {})
    {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const Station &s : stations_)
            runs.push_back(launch(s, seed < 0 ? -1 : seed++, mode));
        if (during)
            during();
        return DeliveryKit::AllEndedWell(runs, StationWaitMs + 30000);
    }

private:
    QVector<Station> stations_;
};

// The relay between the stations and the server (tests/tools/tcp_proxy.py); SIGSTOP pauses it.
class Relay {
public:
    bool start(int target)
    {
        p_.start(QStringLiteral("/usr/bin/python3"),
                 {qEnvironmentVariable("QORV_SOURCE_DIR") + QStringLiteral("/tests/tools/tcp_proxy.py"), QString::number(target),
                  QStringLiteral("900")});
        if (!p_.waitForReadyRead(20000))
            return false;
        port_ = p_.readLine().trimmed().toInt();
        return port_ > 0;
    }
    ~Relay()
    {
        resume();
        p_.kill();
        p_.waitForFinished(5000);
    }
    void pause() { ::kill(pid_t(p_.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(p_.processId()), SIGCONT); }
    int port() const { return port_; }

private:
    QProcess p_;
    int port_ = 0;
};

// The Windows build's station (wine_station.exe) under Wine, in a Wine prefix of its own (a
// copy of the ready one, tests/wine/wine-clone.sh) for a Windows user whose profile holds what
// a district's administrator puts there: %APPDATA%\QORV\QORV.ini and, in
// %APPDATA%\postgresql\, the station's certificate, its key and the district's CA.
class WineStation {
public:
    WineStation(QString exe, QString name)
        : exe_(std::move(exe))
        , name_(std::move(name))
        , prefix_(qEnvironmentVariable("QORV_WINE_PREFIXES") + QStringLiteral("/wine_database"))
        , profile_(prefix_ + QStringLiteral("/drive_c/users/") + qEnvironmentVariable("QORV_WINE_USER", QStringLiteral("root")))
    {
    }
    ~WineStation() { QProcess::execute(QStringLiteral("env"), {QStringLiteral("WINEPREFIX=") + prefix_, QStringLiteral("wineserver"), QStringLiteral("-k")}); }
    QString roaming() const { return profile_ + QStringLiteral("/AppData/Roaming"); }
    QString localFolder() const { return profile_ + QStringLiteral("/AppData/Local/QORV"); }
    const QString &name() const { return name_; }

    // A fresh prefix, and the station's first start in it (which makes the user's profile).
    bool prepare(QString *error) const
    {
        const QString scripts = qEnvironmentVariable("QORV_SOURCE_DIR") + QStringLiteral("/tests/wine/");
        if (Kit::Run(QStringLiteral("bash"), {scripts + QStringLiteral("wine-clone.sh"), qEnvironmentVariable("QORV_WINE_TEMPLATE"), prefix_},
                     error)
                    .isNull())
            return false;
        auto p = launch(-1, QStringLiteral("first"));
        if (!p->waitForFinished(120000) || p->exitCode() != 4) { // no database set: it says so and ends
            *error = QStringLiteral("the first start under Wine: exit %1").arg(p->exitCode());
            return false;
        }
        return QFileInfo(profile_).isDir() || (*error = QStringLiteral("no profile ") + profile_, false);
    }
    void configure(const Kit::PgServer &pg, const QString &db) const
    {
        const QString certs = roaming() + QStringLiteral("/postgresql/");
        QDir().mkpath(certs);
        QFile::remove(certs + QStringLiteral("root.crt"));
        QFile::copy(pg.ca(), certs + QStringLiteral("root.crt"));
        QFile::copy(pg.stationCert(), certs + QStringLiteral("postgresql.crt"));
        QFile::copy(pg.stationKey(), certs + QStringLiteral("postgresql.key"));
        // Nothing of the way to the server but the address: TLS checks by libpq's defaults.
        writeFile(roaming() + QStringLiteral("/QORV/QORV.ini"),
                  QStringLiteral("[General]\r\nStation=%1\r\nDatabase=postgresql://station@localhost:%2/%3\r\n")
                          .arg(name_).arg(pg.port()).arg(db).toUtf8());
    }
    std::unique_ptr<QProcess> launch(int seed, const QString &mode) const
    {
        return run(exe_, {QStringLiteral("--station"), QString::number(seed), mode});
    }
    // A Windows program of the same PC (the prefix as the station left it).
    std::unique_ptr<QProcess> run(const QString &exe, const QStringList &args) const
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QORV_WINE_NAME"), QStringLiteral("wine_database"));
        env.insert(QStringLiteral("QORV_WINE_KEEP"), QStringLiteral("1")); // the prefix made by prepare()
        for (const QString &key : env.keys()) {
            if (key.startsWith(QLatin1String("PG")))
                env.remove(key);
        }
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral("bash"), QStringList{qEnvironmentVariable("QORV_SOURCE_DIR") + QStringLiteral("/tests/wine/wine-run.sh"), exe} + args);
        return p;
    }

private:
    QString exe_;
    QString name_;
    QString prefix_;
    QString profile_;
};

QMessageBox *databaseBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("DatabaseBox") && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    }
    return nullptr;
}

} // namespace

class TstDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void setting_data();
    void setting();
    void settingFileAndEnvironment();

    void rowThroughTheTableUnchanged();
    void stationRoleAddsAndReadsNothing();
    void shippedSqlRunTwiceChangesNothing();
    void refusedRowHoldsNoOtherBack();
    void passwordFileOpenToAllIsNamed();
    void operatorToldOncePerEpisode();

    void resultsWindowReadsAndDeletesByRight();
    void twentyStationsThroughFaults();
    void windowsStationUnderWine();

private:
    static constexpr int Backlog = 40;
    // Rows already in each station's local file (its own writer's), so that a run lasts.
    int addBacklog(const Lab &lab, int seed);
    // Polls the table until it holds more than `rows`; its count then.
    int waitForRowsBeyond(const QString &db, int rows);
    QString configHome() const { return tmp_->path() + QStringLiteral("/config"); }
    QString newDatabase();
    Kit::PgServer pg_;
    std::unique_ptr<QTemporaryDir> tmp_;
    int databases_ = 0;
};

void TstDatabase::initTestCase()
{
    QString error;
    QVERIFY2(QFileInfo::exists(Kit::PgBin + QStringLiteral("/initdb")), "PostgreSQL 15 is not installed (scripts/deps.sh)");
    QVERIFY2(pg_.start(&error), qPrintable(error + QStringLiteral("\n") + QString::fromUtf8(readFile(pg_.log()))));
    qputenv("PGPASSFILE", QFile::encodeName(pg_.passwordFile()));
}

void TstDatabase::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configHome());
    qunsetenv("QORV_DATABASE");
}

void TstDatabase::cleanupTestCase() { pg_.stop(); }

QString TstDatabase::newDatabase()
{
    QString name = QStringLiteral("qorv_t%1").arg(++databases_);
    QString error;
    if (!pg_.prepareDatabase(name, &error))
        qWarning("%s", qPrintable(error));
    return name;
}

// ---------------------------------------------------------------- the setting

void TstDatabase::setting_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("problem"); // a word of the expected message
    QTest::addColumn<QString>("where");

    QTest::newRow("none: nothing sent") << "" << false << "" << "";
    QTest::newRow("station by certificate")
            << "postgresql://station@db.school.local/qorv?sslmode=verify-full" << true << "" << "station@db.school.local/qorv";
    QTest::newRow("short scheme, port") << "postgres://pc7@10.0.0.5:5433/qorv" << true << "" << "pc7@10.0.0.5:5433/qorv";
    QTest::newRow("password in the user part") << "postgresql://station:secret@db/qorv" << false << "файл паролей" << "";
    QTest::newRow("password as a parameter") << "postgresql://station@db/qorv?sslmode=require&password=secret" << false
                                             << "открытым текстом" << "";
    QTest::newRow("key's pass phrase as a parameter") << "postgresql://station@db/qorv?sslpassword=x" << false << "сертификату" << "";
    QTest::newRow("keywords, not a URI") << "host=db user=station password=x" << false << "postgresql://" << "";
    QTest::newRow("a file's name") << "/srv/qorv/results.csv" << false << "не похож" << "";
}

void TstDatabase::setting()
{
    QFETCH(QString, uri);
    QFETCH(bool, usable);
    QFETCH(QString, problem);
    QFETCH(QString, where);
    const Database::Setting s = Database::CheckSetting(uri, QStringLiteral("проверка"));
    QCOMPARE(!s.uri.isEmpty(), usable);
    if (problem.isEmpty())
        QVERIFY2(s.problem.isEmpty(), qPrintable(s.problem));
    else
        QVERIFY2(s.problem.contains(problem), qPrintable(s.problem));
    QVERIFY(!s.problem.contains(QLatin1String("secret"))); // the message never repeats the secret
    QCOMPARE(s.where, where);
}

void TstDatabase::settingFileAndEnvironment()
{
    const QString uri = QStringLiteral("postgresql://a@h1:5432,h2:5432/qorv?target_session_attrs=read-write");
    writeSettings(configHome(), uri, QStringLiteral("ПК-1"));
    Database::Setting s = Database::ReadSetting();
    QCOMPARE(s.uri, uri);
    QVERIFY(s.from.contains(QStringLiteral("QORV.conf")));
    // Unquoted, the comma of two hosts still reads as one URI.
    writeFile(configHome() + QStringLiteral("/QORV/QORV.conf"), "[General]\nDatabase=" + uri.toUtf8() + "\n");
    QCOMPARE(Database::ReadSetting().uri, uri);
    qputenv("QORV_DATABASE", "postgresql://b@other/qorv");
    s = Database::ReadSetting();
    QCOMPARE(s.uri, QStringLiteral("postgresql://b@other/qorv")); // the environment wins
    qputenv("QORV_DATABASE", "postgresql://b:pw@other/qorv");
    s = Database::ReadSetting();
    QVERIFY(s.uri.isEmpty());
    QVERIFY(s.problem.contains(QStringLiteral("QORV_DATABASE")));
    qunsetenv("QORV_DATABASE");
}

// ---------------------------------------------------------------- the table

void TstDatabase::rowThroughTheTableUnchanged()
{
    const QString db = newDatabase();
    const QString local = tmp_->path() + QStringLiteral("/local");
    // Texts a spreadsheet would run, quotes and line breaks, an offset west of UTC, a broken-off
    // test with no end and unanswered items.
    Results::TestData odd = sampleTest(7, QStringLiteral("=ПК;7"));
    odd.code = QStringLiteral("-12");
    odd.name = QStringLiteral("Иванова \"Аня\"; 2-й класс\nвторая строка");
    odd.start = QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59, 999), Qt::OffsetFromUTC, -(9 * 3600 + 30 * 60));
    odd.end = QDateTime();
    odd.completed = false;
    for (int pos = 30; pos <= ItemCount; ++pos) {
        odd.stored[pos] = 0;
        odd.shownMs[pos] = -1;
    }
    const QVector<Results::TestData> tests{sampleTest(1, QStringLiteral("ПК-1")), odd};
    for (const Results::TestData &t : tests)
        QVERIFY(!Results::AppendResult(local, Results::RowFields(t)));

    const Database::Target target{local, pg_.stationUri(db), QStringLiteral("t")};
    const Database::Outcome o = Database::Deliver(target);
    QVERIFY2(!o.error, qPrintable(o.error ? o.error->reason : QString()));
    QCOMPARE(o.delivered, 2);
    QCOMPARE(Database::Deliver(target).delivered, 0); // nothing twice

    // Typed as an analyst's SQL sees them.
    QCOMPARE(pg_.admin(db, QStringLiteral("SELECT code, station, start_offset, ended_at IS NULL, completed, v1 IS NULL, t30 IS NULL, "
                                          "to_char(started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS') "
                                          "FROM qorv.tests WHERE test_id = '%1'")
                                   .arg(odd.testId))
                     .trimmed(),
             QStringLiteral("-12|=ПК;7|-570|t|f|f|t|2026-03-29 11:29:59.999"));

    // Read back as a results file: the very bytes the station's own file holds.
    QString error;
    std::unique_ptr<QIODevice> table = Database::OpenTable(pg_.readerUri(db), &error);
    QVERIFY2(table, qPrintable(error));
    QByteArray expected = Csv::Bom + Csv::Row(Results::HeaderFields());
    // By station: "=ПК;7" sorts before "ПК-1".
    expected += Csv::Row(Results::RowFields(odd)) + Csv::Row(Results::RowFields(tests.at(0)));
    QCOMPARE(table->readAll(), expected);
}

void TstDatabase::stationRoleAddsAndReadsNothing()
{
    const QString db = newDatabase();
    const QString id = Results::NewTestId();
    const QString insert = QStringLiteral("INSERT INTO qorv.tests (test_id, station, code, name, test_date, started_at, start_offset, completed) "
                                          "VALUES ('%1', 'x', 'c', 'n', '2026-12-23', now(), 180, true)")
                                   .arg(id);
    QString error;
    QVERIFY2(!pg_.asStation(db, insert + QStringLiteral(" ON CONFLICT DO NOTHING"), &error).isNull(), qPrintable(error));
    QVERIFY2(!pg_.asStation(db, insert + QStringLiteral(" ON CONFLICT DO NOTHING"), &error).isNull(), qPrintable(error)); // once
    QCOMPARE(pg_.admin(db, QStringLiteral("SELECT count(*) FROM qorv.tests")).trimmed(), QStringLiteral("1"));

    struct Denied {
        const char *what;
        QString sql;
    };
    const QVector<Denied> denied{
            {"read", QStringLiteral("SELECT * FROM qorv.tests")},
            {"count", QStringLiteral("SELECT count(*) FROM qorv.tests")},
            {"read the deletions", QStringLiteral("SELECT * FROM qorv.deletions")},
            {"change", QStringLiteral("UPDATE qorv.tests SET name = 'x'")},
            {"delete", QStringLiteral("DELETE FROM qorv.tests")},
            {"copy out", QStringLiteral("COPY qorv.tests TO STDOUT")},
            {"name the key (needs SELECT)", insert + QStringLiteral(" ON CONFLICT (test_id) DO NOTHING")},
            {"read back through RETURNING", insert + QStringLiteral(" RETURNING name")},
            {"set the server's own columns", QStringLiteral("INSERT INTO qorv.tests (test_id, station, code, name, test_date, started_at, "
                                                            "start_offset, completed, received_at) VALUES (gen_random_uuid(), 'x', 'c', "
                                                            "'n', '2026-12-23', now(), 0, true, now())")},
    };
    for (const Denied &d : denied) {
        error.clear();
        QVERIFY2(pg_.asStation(db, d.sql, &error).isNull(), d.what);
        QVERIFY2(error.contains(QLatin1String("permission denied")), qPrintable(QString::fromLatin1(d.what) + u' ' + error));
    }

    // The reader reads and may not delete; a test the administrator deletes never comes back.
    QCOMPARE(Kit::Run(Kit::PgBin + QStringLiteral("/psql"),
                      {QStringLiteral("-X"), QStringLiteral("-At"), QStringLiteral("-d"), pg_.readerUri(db), QStringLiteral("-c"),
                       QStringLiteral("SELECT count(*) FROM qorv.tests")},
                      &error)
                     .trimmed(),
             QStringLiteral("1"));
    QVERIFY(pg_.admin(db, QStringLiteral("SET ROLE qorv_reader; DELETE FROM qorv.tests")).isNull());
    QVERIFY(!pg_.admin(db, QStringLiteral("SET ROLE qorv_admin; DELETE FROM qorv.tests WHERE test_id = '%1'").arg(id)).isNull());
    QVERIFY2(!pg_.asStation(db, insert + QStringLiteral(" ON CONFLICT DO NOTHING"), &error).isNull(), qPrintable(error));
    QCOMPARE(pg_.admin(db, QStringLiteral("SELECT (SELECT count(*) FROM qorv.tests) || '|' || (SELECT count(*) FROM qorv.deletions)")).trimmed(),
             QStringLiteral("0|1"));
}

void TstDatabase::shippedSqlRunTwiceChangesNothing()
{
    const QString db = newDatabase();
    const QString local = tmp_->path() + QStringLiteral("/local");
    QVERIFY(!Results::AppendResult(local, Results::RowFields(sampleTest(1, QStringLiteral("ПК-1")))));
    QVERIFY(!Database::Deliver({local, pg_.stationUri(db), QStringLiteral("t")}).error);
    const QString schema = QStringLiteral(
            "SELECT string_agg(c.relname || ':' || coalesce(array_to_string(c.relacl, ','), ''), ';' ORDER BY c.relname) "
            "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'qorv'");
    const QString columns = QStringLiteral(
            "SELECT count(*) || ':' || string_agg(attname || coalesce(array_to_string(attacl, ','), ''), ',' ORDER BY attnum) "
            "FROM pg_attribute WHERE attrelid = 'qorv.tests'::regclass AND attnum > 0");
    const QString before = pg_.admin(db, schema) + pg_.admin(db, columns) + pg_.admin(db, QStringLiteral("SELECT count(*) FROM qorv.tests"));
    QString error;
    QVERIFY2(!pg_.applySql(db, &error).isNull(), qPrintable(error));
    QCOMPARE(pg_.admin(db, schema) + pg_.admin(db, columns) + pg_.admin(db, QStringLiteral("SELECT count(*) FROM qorv.tests")), before);
    QCOMPARE(pg_.admin(db, QStringLiteral("SELECT string_agg(step::text, ',') FROM qorv.format")).trimmed(), QStringLiteral("1"));
}

// A row the server will not take (an item time past the column's range, in a file this program
// did not write) is named to the operator, stays in the local file, and the rows after it go.
void TstDatabase::refusedRowHoldsNoOtherBack()
{
    const QString db = newDatabase();
    const QString local = tmp_->path() + QStringLiteral("/local");
    QStringList bad = Results::RowFields(sampleTest(2, QStringLiteral("ПК-2")));
    bad[6 + 2 * 97 - 1] = QStringLiteral("3000000000");
    const Results::TestData before = sampleTest(1, QStringLiteral("ПК-2"));
    const Results::TestData after = sampleTest(3, QStringLiteral("ПК-2"));
    QVERIFY(!Results::AppendResult(local, Results::RowFields(before)));
    QVERIFY(!Results::AppendResult(local, bad));
    QVERIFY(!Results::AppendResult(local, Results::RowFields(after)));
    const Database::Target target{local, pg_.stationUri(db), QStringLiteral("t")};
    Database::Outcome o = Database::Deliver(target);
    QVERIFY(!o.error);
    QCOMPARE(o.delivered, 2);
    QCOMPARE(o.refused, QStringList{bad.at(Results::TestIdColumn)});
    QVERIFY2(o.refusedWhy.contains(QLatin1String("out of range")), qPrintable(o.refusedWhy));
    QCOMPARE(tableByStation(pg_, db).value(QStringLiteral("ПК-2")), (QStringList{before.testId, after.testId}));
    o = Database::Deliver(target);
    QCOMPARE(o.delivered, 0);
    QVERIFY(o.refused.isEmpty()); // told once
    QCOMPARE(rowsIn(local).size(), 3);
    // The next start tries it again; once the administrator has widened the column, it goes.
    o = Database::Deliver(target, {}, true);
    QCOMPARE(o.refused, QStringList{bad.at(Results::TestIdColumn)});
    QVERIFY(!pg_.admin(db, QStringLiteral("ALTER TABLE qorv.tests ALTER t97 TYPE bigint")).isNull());
    o = Database::Deliver(target, {}, true);
    QCOMPARE(o.delivered, 1);
    QVERIFY(o.refused.isEmpty());
    QCOMPARE(tableByStation(pg_, db).value(QStringLiteral("ПК-2")),
             (QStringList{before.testId, after.testId, bad.at(Results::TestIdColumn)}));
    QCOMPARE(Database::Deliver(target, {}, true).delivered, 0);
}

void TstDatabase::passwordFileOpenToAllIsNamed()
{
    const QString db = newDatabase();
    const QString loose = tmp_->path() + QStringLiteral("/pgpass");
    QVERIFY(QFile::copy(pg_.passwordFile(), loose));
    QVERIFY(QFile::setPermissions(loose, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    qputenv("PGPASSFILE", QFile::encodeName(loose));
    Database::Session session(pg_.readerUri(db));
    const std::optional<Database::Failure> f = session.connect(10000, {});
    qputenv("PGPASSFILE", QFile::encodeName(pg_.passwordFile()));
    QVERIFY(f);
    QVERIFY2(f->reason.contains(QStringLiteral("chmod 600 ") + loose), qPrintable(f->reason));
    // And at 0600 the same file serves.
    Database::Session good(pg_.readerUri(db));
    QVERIFY(!good.connect(10000, {}));
}

// ---------------------------------------------------------------- the operator

void TstDatabase::operatorToldOncePerEpisode()
{
    const QString db = newDatabase();
    const QString data = tmp_->path() + QStringLiteral("/data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    writeSettings(configHome(), pg_.stationUri(db), QStringLiteral("ПК-5"));
    int shown = 0;
    auto watch = [&shown](DatabaseDelivery &d) {
        QObject::connect(&d, &DatabaseDelivery::deliveryDone, &d, [&shown] {
            if (QMessageBox *box = databaseBox(); box && !box->property("counted").toBool()) {
                ++shown;
                box->setProperty("counted", true);
            }
        });
    };
    auto settle = [](DatabaseDelivery &d, int runs) {
        int done = 0;
        const QMetaObject::Connection c = QObject::connect(&d, &DatabaseDelivery::deliveryDone, &d, [&done] { ++done; });
        const bool settled = QTest::qWaitFor([&] { return done >= runs && d.idle(); }, 30000);
        QObject::disconnect(c);
        return settled;
    };

    QVERIFY(pg_.stop());
    {   // the server down at start: told once; the test's row waits too, with no second word
        QorvFixture fx(false);
        DatabaseDelivery &d = fx.windows->Keeper.database();
        watch(d);
        QVERIFY(settle(d, 1));
        QCOMPARE(shown, 1);
        QMessageBox *box = databaseBox();
        QVERIFY(box);
        const QString text = box->text() + u'\n' + box->informativeText();
        QVERIFY2(text.contains(QStringLiteral("Не удалось отправить")) && text.contains(QStringLiteral("Ничего не потеряно"))
                         && text.contains(QStringLiteral("station@localhost")) && !text.contains(QLatin1String("sslkey")),
                 qPrintable(text));
        SaveShot(box, QStringLiteral("database-rows-waiting"));
        box->close();
        CompleteStationTest(fx, QStringLiteral("D1"), 1);
        QVERIFY(settle(d, 1));
        QCOMPARE(shown, 1);
        QCOMPARE(fx.form().record().Tag, Survey::TagFinished); // the subject's test went on to its end
    }
    QVERIFY(pg_.startServer());
    {   // back: the next start sends it and says so
        QorvFixture fx(false);
        DatabaseDelivery &d = fx.windows->Keeper.database();
        watch(d);
        QVERIFY(settle(d, 1));
        QCOMPARE(shown, 2);
        QMessageBox *box = databaseBox();
        QVERIFY(box);
        QVERIFY2(box->informativeText().contains(QStringLiteral("Отправлено тестов: 1")), qPrintable(box->informativeText()));
        SaveShot(box, QStringLiteral("database-rows-delivered"));
        // A plain test then: sent, nothing said.
        box->close();
        CompleteStationTest(fx, QStringLiteral("D2"), 2);
        QVERIFY(settle(d, 1));
        QCOMPARE(shown, 2);
    }
    QCOMPARE(tableByStation(pg_, db).value(QStringLiteral("ПК-5")), idsOf(rowsIn(data + QStringLiteral("/QORV"))));

    {   // a password in the clear: one message at start, nothing sent, the test kept locally
        writeSettings(configHome(), QStringLiteral("postgresql://station:secret@localhost/qorv"), QStringLiteral("ПК-5"));
        QorvFixture fx(false);
        QMessageBox *box = nullptr;
        QTRY_VERIFY(box = databaseBox());
        QVERIFY2(box->informativeText().contains(QStringLiteral("пароль открытым текстом")), qPrintable(box->informativeText()));
        QVERIFY(!box->informativeText().contains(QLatin1String("secret")));
        SaveShot(box, QStringLiteral("database-password-refused"));
        QVERIFY(!fx.windows->Keeper.database().enabled());
    }
    qunsetenv("XDG_DATA_HOME");
}

// ---------------------------------------------------------------- the results window

namespace {

// The results window's «Добавить базу данных» command with `uri` typed into its dialog; the
// refusal's text when the address is refused, else an empty string.
QString addDatabaseThroughDialog(Desk::DeskWindow &w, const QString &uri)
{
    QString refused;
    QTimer::singleShot(0, &w, [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog && dialog->objectName() == QLatin1String("databaseDialog"));
        dialog->setTextValue(uri);
        QTimer::singleShot(0, &w, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                box && box->objectName() == QLatin1String("databaseRefused")) {
                refused = box->informativeText();
                box->accept();
            }
        });
        dialog->accept();
    });
    w.findChild<QAction *>(QStringLiteral("addDatabaseAction"))->trigger();
    return refused;
}

// The deletion dialog over the selected test: what it lists, then what it says once done.
QPair<QString, QString> deleteSelected(Desk::DeskWindow &w, int row, const QString &shot)
{
    auto *list = w.findChild<QTableView *>(QStringLiteral("testList"));
    list->clearSelection();
    list->selectionModel()->select(w.filter()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QPair<QString, QString> said;
    QTimer::singleShot(0, &w, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("deletionFind"))->click();
        said.first = dialog->findChild<QPlainTextEdit *>(QStringLiteral("deletionPlaces"))->toPlainText();
        SaveShot(dialog, shot);
        dialog->findChild<QPushButton *>(QStringLiteral("deletionConfirm"))->click();
        said.second = dialog->findChild<QPlainTextEdit *>(QStringLiteral("deletionPlaces"))->toPlainText();
        dialog->findChild<QPushButton *>(QStringLiteral("deletionClose"))->click();
    });
    w.findChild<QAction *>(QStringLiteral("deleteAction"))->trigger();
    return said;
}

} // namespace

// The results window takes a database where it takes a folder: read away from the window (a
// server cut off mid-way leaves the window working), and a subject deleted from the table only
// by a user the administrator has given qorv_admin; a reader is told so and the rows stay.
void TstDatabase::resultsWindowReadsAndDeletesByRight()
{
    const QString db = newDatabase();
    const QString local = tmp_->path() + QStringLiteral("/local");
    QStringList ids;
    for (int i = 1; i <= 3; ++i) {
        const Results::TestData t = sampleTest(70 + i, QStringLiteral("ПК-7"));
        ids << t.testId;
        QVERIFY(!Results::AppendResult(local, Results::RowFields(t)));
    }
    QVERIFY(!Database::Deliver({local, pg_.stationUri(db), QStringLiteral("t")}).error);
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp_->path() + QStringLiteral("/desk-data")));
    auto tableCount = [&] { return pg_.admin(db, QStringLiteral("SELECT count(*) FROM qorv.tests")).trimmed().toInt(); };

    Desk::DeskWindow w;
    w.show();
    // A password in the address is refused, and nothing is added.
    const QString refused = addDatabaseThroughDialog(w, QStringLiteral("postgresql://reader:secret@localhost/%1").arg(db));
    QVERIFY2(refused.contains(QStringLiteral("файл паролей")) && !refused.contains(QLatin1String("secret")), qPrintable(refused));
    QVERIFY(!w.sources().join(u' ').contains(QLatin1String("postgresql")));

    // The way to the server held shut: the window goes on (the read is the loader's thread's)
    // and the read can be stopped.
    Relay relay;
    QVERIFY(relay.start(pg_.port()));
    relay.pause();
    const QString cutUri = QStringLiteral("postgresql://reader@localhost:%1/%2?sslrootcert=%3").arg(relay.port()).arg(db, pg_.ca());
    QVERIFY(addDatabaseThroughDialog(w, cutUri).isEmpty());
    QVERIFY(w.loading());
    QTest::qWait(300);
    QVERIFY(w.loading());
    w.findChild<QPushButton *>(QStringLiteral("cancelLoad"))->click();
    QVERIFY(!w.loading());
    relay.resume();

    QSignalSpy loaded(&w, &Desk::DeskWindow::loadFinished);
    QVERIFY(addDatabaseThroughDialog(w, pg_.readerUri(db)).isEmpty());
    QVERIFY(loaded.count() > 0 || loaded.wait(30000));
    QCOMPARE(w.model()->rowCount(), 3);

    // A reader: the dialog says whose right it is; the table keeps the rows.
    auto [listed, ended] = deleteSelected(w, 0, QStringLiteral("database-desk-delete-reader"));
    QVERIFY2(listed.contains(QStringLiteral("база данных: reader@localhost")) && listed.contains(QStringLiteral("qorv_admin")),
             qPrintable(listed));
    const QString placeLine = listed.section(QStringLiteral("• база данных"), 1).section(u'\n', 0, 0);
    QVERIFY2(!placeLine.contains(QLatin1String("sslrootcert")), qPrintable(placeLine)); // named without its parameters
    QVERIFY2(ended.contains(QStringLiteral("Не удалось")) && ended.contains(QStringLiteral("qorv_admin")), qPrintable(ended));
    QCOMPARE(tableCount(), 3);
    QCOMPARE(w.model()->rowCount(), 2); // the record hides it here

    // Granted by the administrator: the subject leaves the table, and the server records it.
    QVERIFY(!pg_.admin(db, QStringLiteral("GRANT qorv_admin TO reader")).isNull());
    std::tie(listed, ended) = deleteSelected(w, 0, QStringLiteral("database-desk-delete-admin"));
    QVERIFY2(!listed.contains(QStringLiteral("не будет удалено")), qPrintable(listed));
    QVERIFY2(ended.contains(QStringLiteral("строк удалено 1")), qPrintable(ended));
    QCOMPARE(tableCount(), 2);
    QCOMPARE(pg_.admin(db, QStringLiteral("SELECT deleted_by FROM qorv.deletions")).trimmed(), QStringLiteral("reader"));
    QVERIFY(!pg_.admin(db, QStringLiteral("REVOKE qorv_admin FROM reader")).isNull());
    w.close();
    qunsetenv("XDG_DATA_HOME");
}

// ---------------------------------------------------------------- twenty real station programs

int TstDatabase::addBacklog(const Lab &lab, int seed)
{
    int before = 0;
    int n = seed * 1000;
    for (const Station &s : lab.stations()) {
        before += int(rowsIn(s.localFolder()).size());
        for (int i = 0; i < Backlog; ++i) {
            if (Results::AppendResult(s.localFolder(), Results::RowFields(sampleTest(++n, s.name))))
                qWarning("backlog not written");
        }
    }
    return before + Backlog * StationCount;
}

int TstDatabase::waitForRowsBeyond(const QString &db, int rows)
{
    QElapsedTimer t;
    t.start();
    int n = 0;
    while (t.elapsed() < 60000) {
        n = pg_.admin(db, QStringLiteral("SELECT count(*) FROM qorv.tests")).trimmed().toInt();
        if (n > rows)
            break;
        QTest::qWait(5);
    }
    return n;
}

void TstDatabase::twentyStationsThroughFaults()
{
    const QString db = newDatabase();
    Relay relay;
    QVERIFY(relay.start(pg_.port()));
    Lab lab(tmp_->path(), pg_.stationUri(db, relay.port()), StationCount);
    int seed = 1000;
    QElapsedTimer clock;
    clock.start();
    auto step = [&](const char *what) { qInfo("%6.1f s  %s", double(clock.elapsed()) / 1000, what); };

    QVERIFY(lab.round(seed, QStringLiteral("delivered")));
    seed += StationCount;
    step("round 1: 20 stations, every row sent");

    // The server stopped between tests: rows wait; started again: they go with the next ones.
    QVERIFY(pg_.stop());
    QVERIFY(lab.round(seed, QStringLiteral("first")));
    seed += StationCount;
    QVERIFY(pg_.startServer());
    for (const Station &s : lab.stations())
        QCOMPARE(tableByStation(pg_, db).value(s.name).size(), 1);
    QVERIFY(lab.round(seed, QStringLiteral("delivered")));
    seed += StationCount;
    step("rounds 2-3: server stopped for one round, rows sent in the next");

    // Stopped as by a power cut while twenty stations insert a backlog each, and started again.
    int stoppedAt = 0;
    int total = addBacklog(lab, seed);
    QVERIFY(lab.round(seed, QStringLiteral("delivered"), [&] {
        stoppedAt = waitForRowsBeyond(db, total - Backlog * StationCount + 10);
        QVERIFY(pg_.stop(true));
        QTest::qWait(3000);
        QVERIFY(pg_.startServer());
    }));
    seed += StationCount;
    total += StationCount;
    QVERIFY2(stoppedAt < total, "the server was stopped after the run, not during it");
    step("round 4: server killed mid-run and started again");

    // The way to the server cut while they insert (the relay paused: nothing gets through,
    // nothing is refused), given back after longer than a statement may take.
    int cutAt = 0;
    total = addBacklog(lab, seed);
    QVERIFY(lab.round(seed, QStringLiteral("delivered"), [&] {
        cutAt = waitForRowsBeyond(db, total - Backlog * StationCount + 10);
        relay.pause();
        QTest::qWait(Database::InsertTimeoutMs + 3000);
        relay.resume();
    }));
    seed += StationCount;
    total += StationCount;
    QVERIFY2(cutAt < total, "the way was cut after the run, not during it");
    qInfo("server killed at %d rows, the way cut at %d, of %d", stoppedAt, cutAt, total);
    step("round 5: partition longer than the statement timeout, healed");

    // Killed between the local append and the insert: the way held shut, so the row cannot go.
    int killedBetween = 0;
    for (int i = 0; i < 4; ++i) {
        const Station &s = lab.stations().at(i);
        relay.pause();
        auto p = Lab::launch(s, seed++, QStringLiteral("delivered"));
        QVERIFY(p->waitForReadyRead(60000));
        QCOMPARE(p->readLine().trimmed(), QByteArray("local"));
        ::kill(pid_t(p->processId()), SIGKILL);
        QVERIFY(p->waitForFinished(10000));
        relay.resume();
        ++killedBetween;
        QCOMPARE(tableByStation(pg_, db).value(s.name).size() + 1, rowsIn(s.localFolder()).size()); // not sent
    }
    // And at random moments of whole runs (start-up, the test, the insert itself).
    const quint32 randomSeed = QRandomGenerator::global()->generate();
    QRandomGenerator random(randomSeed);
    int killedAtRandom = 0;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 4; i < 16; ++i)
        runs.push_back(Lab::launch(lab.stations().at(i), seed++, QStringLiteral("delivered")));
    for (auto &p : runs) {
        QTest::qWait(int(random.bounded(30, 500)));
        if (p->state() == QProcess::Running) {
            ::kill(pid_t(p->processId()), SIGKILL);
            ++killedAtRandom;
        }
        QVERIFY(p->state() == QProcess::NotRunning || p->waitForFinished(60000));
    }
    step("kills between local append and insert, and at random moments");

    // The next start of every station sends what waits, once.
    QVERIFY(lab.round(-1, QStringLiteral("delivered")));
    step("every station started once more");

    const QMap<QString, QStringList> table = tableByStation(pg_, db);
    int expected = 0;
    int found = 0;
    for (const Station &s : lab.stations()) {
        const QStringList local = idsOf(rowsIn(s.localFolder()));
        QCOMPARE(table.value(s.name), local); // each row once, in the station's order, nothing else
        expected += int(local.size());
        found += int(table.value(s.name).size());
    }
    QCOMPARE(table.size(), StationCount);
    qInfo("%d stations through a server stop, a server kill, a partition of %d s, %d kills between append and insert and %d "
          "at random moments (seed %u): rows expected %d, in the table %d, each once and in order",
          StationCount, (Database::InsertTimeoutMs + 3000) / 1000, killedBetween, killedAtRandom, randomSeed, expected, found);

    // qorv-report over the table says what it says over the stations' own files.
    const QString report = qEnvironmentVariable("QORV_BINARY_DIR") + QStringLiteral("/report/qorv-report");
    QStringList folders;
    for (const Station &s : lab.stations())
        folders << s.localFolder();
    const QString fromFiles = tmp_->path() + QStringLiteral("/report-files");
    const QString fromTable = tmp_->path() + QStringLiteral("/report-table");
    QString error;
    const QString filesOut = Kit::Run(report, QStringList{QStringLiteral("--out"), fromFiles} + folders, &error);
    QVERIFY2(!filesOut.isNull(), qPrintable(error));
    QProcess table2;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSFILE"), pg_.passwordFile());
    table2.setProcessEnvironment(env);
    table2.start(report, {QStringLiteral("--out"), fromTable, pg_.readerUri(db)});
    QVERIFY(table2.waitForFinished(120000));
    QVERIFY2(table2.exitCode() == 0, table2.readAllStandardError().constData());
    // A report's name carries the row's line in its source ("_L17"): a line of the table is not
    // a line of a station's file. All else is the same, line for line.
    static const QRegularExpression line(QStringLiteral("_L[0-9]+(?=\\.pdf)"));
    auto names = [](const QString &folder) {
        QStringList out;
        for (QString f : QDir(folder).entryList(QDir::Files))
            out << f.remove(line);
        std::sort(out.begin(), out.end());
        return out;
    };
    const QStringList tableNames = names(fromTable);
    const QStringList fileNames = names(fromFiles);
    for (const QString &n : tableNames + fileNames)
        QVERIFY2(tableNames.count(n) == fileNames.count(n), qPrintable(n));
    // And so is its Line column.
    auto sortedLines = [](const QString &file) {
        QStringList lines = QString::fromUtf8(readFile(file)).remove(line).split(u'\n');
        const qsizetype lineColumn = lines.value(0).split(u';').indexOf(QStringLiteral("Line"));
        for (QString &l : lines) {
            QStringList fields = l.split(u';');
            if (lineColumn > 0 && lineColumn < fields.size())
                fields[lineColumn].clear();
            l = fields.join(u';');
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    for (const QString &name : QDir(fromFiles).entryList({QStringLiteral("*.csv"), QStringLiteral("*.txt")}, QDir::Files))
        QCOMPARE(sortedLines(fromTable + u'/' + name), sortedLines(fromFiles + u'/' + name));
    QVERIFY(QDir(fromFiles).entryList(QDir::Files).contains(QStringLiteral("scores.csv")));
    step("qorv-report over the table equals qorv-report over the files");
}

// ---------------------------------------------------------------- a Windows station

// The Windows courier (the Windows build's libpq and sockets, its settings and certificates in
// the user's profile) under Wine, beside Linux stations, delivering to the same server, which
// is killed and started again while the Windows station sends its backlog.
void TstDatabase::windowsStationUnderWine()
{
    const QString exe = qEnvironmentVariable("QORV_WINDOWS_STATION");
    if (exe.isEmpty())
        QSKIP("the Windows phase of ./test runs this with the Windows build's station (tests/wine/database.sh)");
    const QString db = newDatabase();
    WineStation win(exe, QStringLiteral("ПК-Windows"));
    QString error;
    QVERIFY2(win.prepare(&error), qPrintable(error));
    win.configure(pg_, db);
    constexpr int WinBacklog = 600;
    for (int i = 0; i < WinBacklog; ++i)
        QVERIFY(!Results::AppendResult(win.localFolder(), Results::RowFields(sampleTest(50000 + i, win.name()))));
    constexpr int LinuxStations = 4;
    Lab lab(tmp_->path(), pg_.stationUri(db), LinuxStations);
    for (const Station &s : lab.stations()) {
        for (int i = 0; i < Backlog; ++i)
            QVERIFY(!Results::AppendResult(s.localFolder(), Results::RowFields(sampleTest(60000 + i, s.name))));
    }

    auto winRows = [&] {
        return pg_.admin(db, QStringLiteral("SELECT count(*) FROM qorv.tests WHERE station = '%1'").arg(win.name())).trimmed().toInt();
    };
    auto p = win.launch(1, QStringLiteral("delivered"));
    int stoppedAt = -1;
    QVERIFY(lab.round(100, QStringLiteral("delivered"), [&] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 120000 && (stoppedAt = winRows()) < 20)
            QTest::qWait(5);
        QVERIFY(pg_.stop(true));
        QTest::qWait(3000);
        QVERIFY(pg_.startServer());
    }));
    QVERIFY2(p->waitForFinished(DatabaseStation::WaitMs + 60000), "the Windows station did not end");
    const QByteArray said = p->readAllStandardOutput();
    QCOMPARE(p->exitCode(), 0);
    QVERIFY2(said.contains("local") && said.contains("delivered 0"), said.constData());
    QVERIFY2(stoppedAt >= 20 && stoppedAt <= WinBacklog, qPrintable(QString::number(stoppedAt)));

    const QMap<QString, QStringList> table = tableByStation(pg_, db);
    const QStringList local = idsOf(rowsIn(win.localFolder()));
    QCOMPARE(local.size(), WinBacklog + 1);
    QCOMPARE(table.value(win.name()), local); // each row once, in the station's order
    for (const Station &s : lab.stations())
        QCOMPARE(table.value(s.name), idsOf(rowsIn(s.localFolder())));
    qInfo("Windows station under Wine: server killed at %d of its %d rows and started again; the table holds each once, "
          "in order, beside %d Linux stations",
          stoppedAt, int(local.size()), LinuxStations);

    // The analyst on Windows: qorv-report.exe reads the table as the reader, with the password
    // from %APPDATA%\postgresql\pgpass.conf, and finds what qorv-report finds on Linux; a
    // password written in the address is refused there as well.
    const QString windowsReport = qEnvironmentVariable("QORV_WINDOWS_REPORT");
    writeFile(win.roaming() + QStringLiteral("/postgresql/pgpass.conf"),
              QStringLiteral("localhost:%1:*:reader:%2\r\n").arg(pg_.port()).arg(Kit::PgServer::readerPassword()).toUtf8());
    const QString readerUri = QStringLiteral("postgresql://reader@localhost:%1/%2").arg(pg_.port()).arg(db);
    const QString outWindows = tmp_->path() + QStringLiteral("/scores-windows");
    auto r = win.run(windowsReport, {QStringLiteral("--scores-only"), QStringLiteral("--out"), QStringLiteral("Z:") + outWindows, readerUri});
    QVERIFY(r->waitForFinished(120000));
    QVERIFY2(r->exitCode() == 0, r->readAllStandardOutput().constData());
    const QString outLinux = tmp_->path() + QStringLiteral("/scores-linux");
    QVERIFY2(!Kit::Run(qEnvironmentVariable("QORV_BINARY_DIR") + QStringLiteral("/report/qorv-report"),
                       {QStringLiteral("--scores-only"), QStringLiteral("--out"), outLinux, pg_.readerUri(db)}, &error)
                      .isNull(),
             qPrintable(error));
    auto lines = [](const QString &file) {
        QStringList l = QString::fromUtf8(readFile(file)).remove(u'\r').split(u'\n', Qt::SkipEmptyParts);
        std::sort(l.begin(), l.end());
        return l;
    };
    const QStringList windowsScores = lines(outWindows + QStringLiteral("/scores.csv"));
    QCOMPARE(windowsScores.size(), 1 + WinBacklog + 1 + LinuxStations * (Backlog + 1));
    QCOMPARE(windowsScores, lines(outLinux + QStringLiteral("/scores.csv")));
    r = win.run(windowsReport, {QStringLiteral("--scores-only"), QStringLiteral("--out"), QStringLiteral("Z:") + outWindows + u'2',
                                QStringLiteral("postgresql://reader:%1@localhost:%2/%3").arg(Kit::PgServer::readerPassword()).arg(pg_.port()).arg(db)});
    QVERIFY(r->waitForFinished(120000));
    QVERIFY(r->exitCode() != 0);
    QVERIFY(!QFileInfo::exists(outWindows + QStringLiteral("2/scores.csv")));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--station"))
        return DatabaseStation::Run(args.value(2).toInt(), args.value(3));
    TstDatabase t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_database.moc"
