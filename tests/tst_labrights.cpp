// A lab's shared folder with real accounts, made by the test (it must run as root) and removed
// after it: stations that deliver, the psychologist who collects (in the lab's group), another
// user outside it, and an account that may write the share's folder and plants what it likes
// there before a station first delivers. Each station's delivery runs as its own account, in a
// process of its own. The collector reads every station's rows; nobody else reads any; no row
// lands outside the station's own folder or in a file the station does not own.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "store/Delivery.h"
#include "tests/DeliveryKit.h"

using DeliveryKit::IdsIn;
using DeliveryKit::ReadFile;

namespace {

// `--deliver LOCAL SHARE STATION ROWS [NAME]`: as the account it runs under, add ROWS rows to
// its local file and deliver; prints the outcome as JSON.
int deliverAsThisAccount(const QStringList &args)
{
    const Sharing::Target target{args.value(2), args.value(3), args.value(4)};
    const int rows = args.value(5).toInt();
    for (int i = 0; i < rows; ++i) {
        const Results::TestData t = DeliveryKit::SampleTest(int(QRandomGenerator::global()->bounded(100000)), target.station,
                                                            args.value(6));
        if (Results::AppendResult(target.localFolder, Results::RowFields(t)))
            return 2;
    }
    const Sharing::Outcome o = Sharing::Deliver(target);
    QJsonObject out{{"delivered", o.delivered},
                    {"waiting", o.waiting},
                    {"error", o.error ? o.error->code : 0},
                    {"reason", o.error ? o.error->reason : QString()},
                    {"advice", o.advice},
                    {"setAside", o.setAside},
                    {"stationFile", o.stationFile}};
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

int run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct Account {
    QString name;
    QString home; // its local data folder lives here, made for it
};

} // namespace

class TstLabRights : public QObject {
    Q_OBJECT
    QString tag_;
    QString lab_; // the lab's group: the collectors
    QStringList made_;
    std::unique_ptr<QTemporaryDir> base_; // the accounts' homes and the share, made afresh for each test
    QString share_;

    Account account(const QString &role) const
    {
        const QString name = tag_ + role;
        return {name, base_->path() + u'/' + name};
    }

    // Runs a command as the account, with its own groups; the command's exit status.
    int as(const Account &a, const QStringList &command, QByteArray *out = nullptr) const
    {
        return run(QStringLiteral("setpriv"),
                   QStringList{QStringLiteral("--reuid=") + a.name, QStringLiteral("--regid=") + a.name,
                               QStringLiteral("--init-groups"), QStringLiteral("--")}
                           + command,
                   out);
    }
    bool canRead(const Account &a, const QString &file) const
    {
        return as(a, {QStringLiteral("cat"), file}) == 0;
    }

    QJsonObject deliver(const Account &station, const QString &stationName, int rows, const QString &name = {}) const
    {
        QByteArray out;
        const int code = as(station,
                            {QCoreApplication::applicationFilePath(), QStringLiteral("--deliver"),
                             station.home + QStringLiteral("/data"), share_, stationName, QString::number(rows), name},
                            &out);
        if (code != 0)
            qWarning("delivery as %s ended with %d", qPrintable(station.name), code);
        return QJsonDocument::fromJson(out).object();
    }

    void makeAccount(const QString &role, bool inLab)
    {
        const Account a = account(role);
        QStringList args{QStringLiteral("-M"), QStringLiteral("-U"), QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"),
                         QStringLiteral("-d"), a.home};
        if (inLab)
            args << QStringLiteral("-G") << lab_;
        QCOMPARE(run(QStringLiteral("useradd"), args << a.name), 0);
        made_ << a.name;
    }

    // The share as a lab's administrator makes it: root's, the lab's group, setgid (what is made
    // in it takes the group), sticky (nobody removes or renames another's folder), and `mode`.
    void makeShare(const QString &mode)
    {
        share_ = base_->path() + QStringLiteral("/share");
        QVERIFY(QDir().mkpath(share_));
        QCOMPARE(run(QStringLiteral("chown"), {QStringLiteral("root:") + lab_, share_}), 0);
        QCOMPARE(run(QStringLiteral("chmod"), {mode, share_}), 0);
    }

    static unsigned modeOf(const QString &path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
    }
    static QString groupOf(const QString &path)
    {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return {};
        const group *g = ::getgrgid(st.st_gid);
        return g ? QString::fromLocal8Bit(g->gr_name) : QString();
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the lab's accounts are made by root: run as root");
        if (QStandardPaths::findExecutable(QStringLiteral("useradd")).isEmpty()
            && !QFileInfo::exists(QStringLiteral("/usr/sbin/useradd")))
            QSKIP("no useradd here");
        tag_ = QStringLiteral("qv%1").arg(QRandomGenerator::global()->bounded(100000, 999999));
        lab_ = tag_ + QStringLiteral("lab");
        QCOMPARE(run(QStringLiteral("groupadd"), {lab_}), 0);
        base_ = std::make_unique<QTemporaryDir>();
        makeAccount(QStringLiteral("s1"), false);  // stations: not in the lab's group
        makeAccount(QStringLiteral("s2"), false);
        makeAccount(QStringLiteral("col"), true);  // the psychologist who collects
        makeAccount(QStringLiteral("out"), false); // another user of the machine
        makeAccount(QStringLiteral("atk"), false); // may write the share's folder, as the stations do
    }

    void cleanupTestCase()
    {
        for (const QString &name : std::as_const(made_))
            run(QStringLiteral("userdel"), {name});
        if (!lab_.isEmpty())
            run(QStringLiteral("groupdel"), {lab_});
    }

    void init()
    {
        base_ = std::make_unique<QTemporaryDir>();
        QVERIFY(base_->isValid());
        QVERIFY(QFile::setPermissions(base_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                             | QFileDevice::ReadOther | QFileDevice::ExeOther
                                                             | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
        for (const QString &role : {QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("col"),
                                    QStringLiteral("out"), QStringLiteral("atk")}) {
            const Account a = account(role);
            QVERIFY(QDir().mkpath(a.home));
            QCOMPARE(run(QStringLiteral("chown"), {a.name + u':' + a.name, a.home}), 0);
            QVERIFY(QFile::setPermissions(a.home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
    }

    // Stations write, the collector reads, nobody else.
    void collectorReadsNobodyElse_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("stations outside the lab's group (3773)") << "3773";
        QTest::newRow("a share every account may list (3777)") << "3777";
    }
    void collectorReadsNobodyElse()
    {
        QFETCH(QString, mode);
        makeShare(mode);
        const Account s1 = account(QStringLiteral("s1"));
        const Account s2 = account(QStringLiteral("s2"));
        QJsonObject o = deliver(s1, QStringLiteral("ПК-1"), 2);
        QCOMPARE(o.value("delivered").toInt(), 2);
        QCOMPARE(o.value("error").toInt(), 0);
        o = deliver(s2, QStringLiteral("ПК-2"), 1);
        QCOMPARE(o.value("delivered").toInt(), 1);

        const QString folder1 = share_ + QStringLiteral("/ПК-1");
        const QString file1 = folder1 + QStringLiteral("/results.csv");
        const QString file2 = share_ + QStringLiteral("/ПК-2/results.csv");
        QCOMPARE(QString::number(modeOf(folder1), 8), QStringLiteral("2750"));
        QCOMPARE(QString::number(modeOf(file1), 8), QStringLiteral("640"));
        QCOMPARE(groupOf(file1), lab_);
        QVERIFY(canRead(account(QStringLiteral("col")), file1));
        QVERIFY(canRead(account(QStringLiteral("col")), file2));
        QVERIFY(!canRead(account(QStringLiteral("out")), file1));
        QVERIFY(!canRead(account(QStringLiteral("atk")), file1));
        QVERIFY(!canRead(s2, file1)); // one station never reads another's rows
        QVERIFY(!canRead(s1, file2));
        QCOMPARE(IdsIn(folder1).size(), 2);
    }

    // Not a lab folder (no setgid group): the station's files stay the owner's alone.
    void plainShareStaysOwnerOnly()
    {
        makeShare(QStringLiteral("1777"));
        const Account s1 = account(QStringLiteral("s1"));
        QCOMPARE(deliver(s1, QStringLiteral("ПК-1"), 1).value("delivered").toInt(), 1);
        QCOMPARE(QString::number(modeOf(share_ + QStringLiteral("/ПК-1")), 8), QStringLiteral("700"));
        QCOMPARE(QString::number(modeOf(share_ + QStringLiteral("/ПК-1/results.csv")), 8), QStringLiteral("600"));
        QVERIFY(!canRead(account(QStringLiteral("col")), share_ + QStringLiteral("/ПК-1/results.csv")));
    }

    // What an account that may write the share's folder plants before a station first delivers:
    // the station's folder, with an empty file anyone may write (it would read every row); a
    // dangling link (rows would land where it points); a link to the operator's shell start-up
    // file (a subject named as a command would run in the operator's next shell); the station's
    // folder as a link to the station account's own files.
    void plantedByAnotherAccount_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::newRow("(a) the folder and an empty file open to all") << "open file";
        QTest::newRow("(b) a dangling link as the station file") << "dangling";
        QTest::newRow("(c) a link to the operator's start-up file") << "aliases";
        QTest::newRow("the station's folder a link to the station's own home") << "folder link";
    }
    void plantedByAnotherAccount()
    {
        QFETCH(QString, plant);
        makeShare(QStringLiteral("3773"));
        const Account s1 = account(QStringLiteral("s1"));
        const Account atk = account(QStringLiteral("atk"));
        const QString folder = share_ + QStringLiteral("/S3");
        const QString file = folder + QStringLiteral("/results.csv");
        const QString aliases = s1.home + QStringLiteral("/.bash_aliases");
        const QString planted = atk.home + QStringLiteral("/stolen.csv");
        QCOMPARE(as(s1, {QStringLiteral("touch"), aliases}), 0);
        QCOMPARE(as(atk, {QStringLiteral("chmod"), QStringLiteral("0777"), atk.home}), 0);
        if (plant == QLatin1String("folder link")) {
            QCOMPARE(as(atk, {QStringLiteral("ln"), QStringLiteral("-s"), s1.home, folder}), 0);
        } else {
            QCOMPARE(as(atk, {QStringLiteral("mkdir"), QStringLiteral("-m"), QStringLiteral("0777"), folder}), 0);
            if (plant == QLatin1String("open file"))
                QCOMPARE(as(atk, {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral(": > '%1' && chmod 0666 '%1'").arg(file)}), 0);
            else
                QCOMPARE(as(atk, {QStringLiteral("ln"), QStringLiteral("-s"), plant == QLatin1String("dangling") ? planted : aliases, file}), 0);
        }
        QStringList homeBefore = QDir(s1.home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        homeBefore << QStringLiteral("data"); // its local data folder, made by the delivery
        homeBefore.sort();

        QJsonObject o = deliver(s1, QStringLiteral("S3"), 2, QStringLiteral("$(id>/tmp/x)"));
        qInfo("%s: %s", qPrintable(plant), qPrintable(o.value("reason").toString()));
        QVERIFY(o.value("error").toInt() != 0);
        QCOMPARE(o.value("delivered").toInt(), 0);
        QCOMPARE(o.value("waiting").toInt(), 2);
        QVERIFY(!o.value("advice").toString().isEmpty());
        QCOMPARE(ReadFile(aliases), QByteArray());
        QVERIFY(!QFileInfo::exists(planted));
        QCOMPARE(QDir(s1.home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), homeBefore);
        if (plant == QLatin1String("open file"))
            QCOMPARE(ReadFile(file), QByteArray());

        // The lab's administrator takes the planted things away: the rows go, to the station's own.
        QCOMPARE(run(QStringLiteral("rm"), {QStringLiteral("-rf"), folder}), 0);
        o = deliver(s1, QStringLiteral("S3"), 0);
        QCOMPARE(o.value("error").toInt(), 0);
        QCOMPARE(o.value("delivered").toInt(), 2);
        QCOMPARE(IdsIn(folder), IdsIn(s1.home + QStringLiteral("/data")));
        QVERIFY(!canRead(atk, file));
    }

    // Without the sticky bit another account can move a station's folder away and put a link
    // in its place: the next delivery refuses it, and nothing goes where the link points.
    void stationFolderSwappedForALink()
    {
        makeShare(QStringLiteral("2773"));
        const Account s1 = account(QStringLiteral("s1"));
        const Account atk = account(QStringLiteral("atk"));
        QCOMPARE(deliver(s1, QStringLiteral("ПК-1"), 1).value("delivered").toInt(), 1);
        const QString folder = share_ + QStringLiteral("/ПК-1");
        QCOMPARE(as(atk, {QStringLiteral("mv"), folder, share_ + QStringLiteral("/moved")}), 0);
        QCOMPARE(as(atk, {QStringLiteral("chmod"), QStringLiteral("0777"), atk.home}), 0);
        QCOMPARE(as(atk, {QStringLiteral("ln"), QStringLiteral("-s"), atk.home, folder}), 0);
        const QJsonObject o = deliver(s1, QStringLiteral("ПК-1"), 1);
        QVERIFY(o.value("error").toInt() != 0);
        QCOMPARE(o.value("waiting").toInt(), 1);
        QCOMPARE(QDir(atk.home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("--deliver"))
        return deliverAsThisAccount(app.arguments());
    TstLabRights t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_labrights.moc"
