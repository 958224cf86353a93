// Delivery into a lab's shared folder as the share's other users and its faults meet it, on the
// system the suite is built for (POSIX, or Windows under Wine): links planted where the station's
// folder or file should be, shares that are no folder, unwritable or gone, the same station name
// on two PCs, a lock held by a program that is stuck. Rows never land outside the station's own
// folder, never in a file that is not the station's own, and wait locally until they can go.
#include <atomic>
#include <cerrno>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "store/Csv.h"
#include "store/Delivery.h"
#include "store/NativeFile.h"
#include "store/ResultsFile.h"
#include "store/Settings.h"
#include "tests/DeliveryKit.h"
#include "tests/LinkKit.h"

namespace {

using DeliveryKit::IdsIn;
using DeliveryKit::ReadFile;
using DeliveryKit::SampleTest;
using DeliveryKit::WriteFile;

int headersIn(const QString &file)
{
    return int(ReadFile(file).count(Csv::Row(Results::HeaderFields())));
}

// Every file under `folder`, with its bytes: what a planted link would have changed.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> all;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        all.insert(path, ReadFile(path));
    }
    return all;
}

} // namespace

class TstDelivery : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp_;
    QString local_;
    QString share_;
    QString outside_; // where an attacker's link points: the operator's own files

    Sharing::Target target(const QString &station) const { return {local_, share_, station}; }
    void addRows(const QString &station, int from, int count, const QString &name = {})
    {
        for (int i = from; i < from + count; ++i)
            QVERIFY(!Results::AppendResult(local_, Results::RowFields(SampleTest(i, station, name))));
    }

    QString defaultSettings_; // %APPDATA%\QORV\QORV.ini on Windows, before the tests point it elsewhere

private slots:
    void initTestCase() { defaultSettings_ = Sharing::SettingsFile(); }

    void init()
    {
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
        local_ = tmp_->filePath(QStringLiteral("local"));
        share_ = tmp_->filePath(QStringLiteral("share"));
        outside_ = tmp_->filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(share_));
        QVERIFY(QDir().mkpath(outside_));
    }

    // A station file that is a link to the operator's (empty) shell start-up file, and a subject
    // whose name is a shell command: the operator's file is never written.
    void stationFileLinkedToOperatorsFileIsSetAside()
    {
        const QString aliases = outside_ + QStringLiteral("/.bash_aliases");
        QVERIFY(WriteFile(aliases, ""));
        QVERIFY(QDir().mkpath(share_ + QStringLiteral("/S4")));
        if (!Links::MakeFileLink(aliases, share_ + QStringLiteral("/S4/results.csv")))
            QSKIP("this system makes no file links here");
        addRows(QStringLiteral("S4"), 0, 2, QStringLiteral("$(id>/tmp/x)"));

        const Sharing::Outcome o = Sharing::Deliver(target(QStringLiteral("S4")));
        QCOMPARE(ReadFile(aliases), QByteArray());
        QVERIFY2(!o.error, o.error ? qPrintable(o.error->reason) : "");
        QCOMPARE(o.setAside, share_ + QStringLiteral("/S4/results.csv"));
        QVERIFY2(o.setAsideWhy.contains(QStringLiteral("ссылк")), qPrintable(o.setAsideWhy));
        QCOMPARE(o.delivered, 2); // into a new file of the station's own, beside the link
        QVERIFY(o.stationFile != o.setAside);
        QCOMPARE(QFileInfo(o.stationFile).absolutePath(), share_ + QStringLiteral("/S4"));
        QCOMPARE(IdsIn(local_), IdsIn(share_ + QStringLiteral("/S4")));
    }

    // A link to a file that does not exist yet: the program would make it, wherever it points.
    void danglingStationFileLinkMakesNothingOutside()
    {
        const QString target = outside_ + QStringLiteral("/planted.csv");
        QVERIFY(QDir().mkpath(share_ + QStringLiteral("/D")));
        if (!Links::MakeFileLink(target, share_ + QStringLiteral("/D/results.csv")))
            QSKIP("this system makes no file links here");
        addRows(QStringLiteral("D"), 0, 2);
        const auto before = snapshot(outside_);

        const Sharing::Outcome o = Sharing::Deliver(this->target(QStringLiteral("D")));
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(snapshot(outside_), before);
        QCOMPARE(o.setAside, share_ + QStringLiteral("/D/results.csv"));
        QCOMPARE(o.delivered, 2);
        QCOMPARE(IdsIn(local_), IdsIn(share_ + QStringLiteral("/D")));
    }

    // A station folder that is a link (a junction on Windows) to another folder: refused, the rows
    // wait, and they go once the link is gone and the station's own folder can be made.
    void stationFolderThatIsALinkIsRefused()
    {
        const QString elsewhere = outside_ + QStringLiteral("/docs");
        QVERIFY(QDir().mkpath(elsewhere));
        if (!Links::MakeFolderLink(elsewhere, share_ + QStringLiteral("/S5")))
            QSKIP("this system makes no folder links here");
        addRows(QStringLiteral("S5"), 0, 3);

        Sharing::Outcome o = Sharing::Deliver(target(QStringLiteral("S5")));
        QVERIFY(o.error);
        QCOMPARE(o.delivered, 0);
        QCOMPARE(o.waiting, 3);
        QVERIFY2(o.error->reason.contains(QStringLiteral("ссылк")), qPrintable(o.error->reason));
        QVERIFY(!o.advice.isEmpty());
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(), 0);

        QVERIFY(Links::RemoveLink(share_ + QStringLiteral("/S5")));
        o = Sharing::Deliver(target(QStringLiteral("S5")));
        QVERIFY2(!o.error, o.error ? qPrintable(o.error->reason) : "");
        QCOMPARE(o.delivered, 3);
        QCOMPARE(IdsIn(share_ + QStringLiteral("/S5")), IdsIn(local_));
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(), 0);
    }

    // A station file that is no file at all (a folder where it should be): set aside, never read.
    void stationFileThatIsAFolderIsSetAside()
    {
        QVERIFY(QDir().mkpath(share_ + QStringLiteral("/S6/results.csv")));
        addRows(QStringLiteral("S6"), 0, 1);
        const Sharing::Outcome o = Sharing::Deliver(target(QStringLiteral("S6")));
        QVERIFY2(!o.error, o.error ? qPrintable(o.error->reason) : "");
        QCOMPARE(o.setAside, share_ + QStringLiteral("/S6/results.csv"));
        QCOMPARE(o.delivered, 1);
        QVERIFY(QFileInfo(share_ + QStringLiteral("/S6/results.csv")).isDir());
    }

    // A share that is no folder (a file where it should be), or not there: nothing is made in
    // its place, the rows wait.
    void shareThatIsNoFolderIsBadInput_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a file") << "file";
        QTest::newRow("missing") << "missing";
    }
    void shareThatIsNoFolderIsBadInput()
    {
        QFETCH(QString, kind);
        QVERIFY(QDir(share_).removeRecursively());
        if (kind == QLatin1String("file"))
            QVERIFY(WriteFile(share_, "not a folder\n"));
        const QByteArray before = ReadFile(share_);
        addRows(QStringLiteral("S7"), 0, 2);
        const Sharing::Outcome o = Sharing::Deliver(target(QStringLiteral("S7")));
        QVERIFY(o.error);
        QCOMPARE(o.waiting, 2);
        QCOMPARE(o.delivered, 0);
        QCOMPARE(QFileInfo::exists(share_), kind == QLatin1String("file"));
        QCOMPARE(ReadFile(share_), before);
    }

    // Two PCs given the same station name under the same account: one file, one header, every row.
    void twoPcsWithOneStationName()
    {
        const QString otherLocal = tmp_->filePath(QStringLiteral("local2"));
        const Sharing::Target first = target(QStringLiteral("ПК-1"));
        const Sharing::Target second{otherLocal, share_, QStringLiteral("ПК-1")};
        QStringList all;
        for (int i = 0; i < 10; ++i) {
            const Results::TestData a = SampleTest(i, first.station);
            const Results::TestData b = SampleTest(100 + i, first.station);
            QVERIFY(!Results::AppendResult(first.localFolder, Results::RowFields(a)));
            QVERIFY(!Results::AppendResult(second.localFolder, Results::RowFields(b)));
            QVERIFY(!Sharing::Deliver(i % 2 ? first : second).error);
            QVERIFY(!Sharing::Deliver(i % 2 ? second : first).error);
            all << a.testId << b.testId;
        }
        const QString file = share_ + QStringLiteral("/ПК-1/results.csv");
        QCOMPARE(headersIn(file), 1);
        QStringList there = IdsIn(share_ + QStringLiteral("/ПК-1"));
        QCOMPARE(there.size(), 20);
        there.sort();
        all.sort();
        QCOMPARE(there, all);
    }

    // A share that takes no files: the rows wait, and go once it does.
    void unwritableShareKeepsRowsWaiting()
    {
        addRows(QStringLiteral("S8"), 0, 1);
        QVERIFY(!Sharing::Deliver(target(QStringLiteral("S8"))).error);
        if (!Links::MakeReadOnly(share_ + QStringLiteral("/S8")))
            QSKIP("folders cannot be made read-only for this account here");
        addRows(QStringLiteral("S8"), 1, 2);
        Sharing::Outcome o = Sharing::Deliver(target(QStringLiteral("S8")));
        Links::MakeWritable(share_ + QStringLiteral("/S8"));
        if (!o.error)
            QSKIP("this account writes into read-only folders");
        QCOMPARE(o.waiting, 2);
        o = Sharing::Deliver(target(QStringLiteral("S8")));
        QVERIFY2(!o.error, o.error ? qPrintable(o.error->reason) : "");
        QCOMPARE(o.delivered, 2);
        QCOMPARE(IdsIn(share_ + QStringLiteral("/S8")), IdsIn(local_));
    }

    // A Windows station's settings as its user writes them (single backslashes, in
    // %APPDATA%\QORV\QORV.ini): a folder on a drive, a mapped drive's root, a network folder. Under
    // Wine tests/wine/lab-share.sh makes one folder both \\qorvlab\qorv and Q:.
    void windowsStation_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("a drive's folder") << QString();
        QTest::newRow("a mapped drive's root") << "Q:\\";
        QTest::newRow("a network folder") << "\\\\qorvlab\\qorv";
        QTest::newRow("a network folder's subfolder, slashes") << "//qorvlab/qorv/класс 7";
    }
    void windowsStation()
    {
        if (Sharing::NativeStyle != Sharing::PathStyle::Windows)
            QSKIP("Windows paths: the Windows build");
        QFETCH(QString, folder);
        if (folder.isEmpty())
            folder = QDir::toNativeSeparators(share_);
        else if (folder.endsWith(QStringLiteral("класс 7")))
            QDir().mkpath(folder);
        if (!QFileInfo(folder).isDir())
            QSKIP("no lab share here (tests/wine/lab-share.sh makes one under Wine)");
        QVERIFY2(QDir::fromNativeSeparators(defaultSettings_).endsWith(QStringLiteral("/AppData/Roaming/QORV/QORV.ini")),
                 qPrintable(defaultSettings_));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, tmp_->filePath(QStringLiteral("config")));
        const QString station = QStringLiteral("ПК-%1").arg(QRandomGenerator::global()->bounded(100000, 999999));
        QVERIFY(WriteFile(Sharing::SettingsFile(),
                          "[General]\r\nResultsFolder=" + folder.toUtf8() + "\r\nStation=" + station.toUtf8() + "\r\n"));
        const Sharing::Settings settings = Sharing::ReadSettings();
        QVERIFY2(settings.problem.isEmpty(), qPrintable(settings.problem));
        QCOMPARE(settings.station, station);
        addRows(station, 0, 2);
        Sharing::Outcome o = Sharing::Deliver({local_, settings.sharedRoot, station});
        QVERIFY2(!o.error, o.error ? qPrintable(o.error->file + u' ' + o.error->reason) : "");
        QCOMPARE(o.delivered, 2);
        const QString stationFolder = Sharing::StationFolder(settings);
        QCOMPARE(o.stationFile, stationFolder + QStringLiteral("/results.csv"));
        QCOMPARE(IdsIn(stationFolder), IdsIn(local_));
        QCOMPARE(Sharing::Deliver({local_, settings.sharedRoot, station}).delivered, 0);
        addRows(station, 2, 1);
        QCOMPARE(Sharing::Deliver({local_, settings.sharedRoot, station}).delivered, 1);
        QCOMPARE(IdsIn(stationFolder), IdsIn(local_));
        QCOMPARE(headersIn(stationFolder + QStringLiteral("/results.csv")), 1);
        QDir(stationFolder).removeRecursively();
    }

    // A Windows station whose network share takes no files (a read-only mount under Wine): the
    // rows wait, nothing is made there, the reason is the system's.
    void windowsStationReadOnlyShare()
    {
        if (Sharing::NativeStyle != Sharing::PathStyle::Windows)
            QSKIP("Windows paths: the Windows build");
        const QString share = QStringLiteral("\\\\qorvlab\\readonly");
        if (!QFileInfo(share + QStringLiteral("\\ПК-1")).isDir())
            QSKIP("no read-only lab share here (tests/wine/lab-share.sh makes one under Wine, as root)");
        const auto before = snapshot(share);
        addRows(QStringLiteral("ПК-1"), 0, 2);
        Sharing::Outcome o = Sharing::Deliver({local_, share, QStringLiteral("ПК-1")});
        QVERIFY(o.error);
        QCOMPARE(o.waiting, 2);
        QCOMPARE(o.delivered, 0);
        QCOMPARE(snapshot(share), before);
        addRows(QStringLiteral("ПК-1"), 2, 1);
        o = Sharing::Deliver({local_, share, QStringLiteral("ПК-1")});
        QVERIFY(o.error);
        QCOMPARE(o.waiting, 3);
        QVERIFY(QDir(share).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
    }

    // Rows that wait for a share that was away go once it is back, without another test.
    void waitingRowsGoWhenTheShareIsBack()
    {
        const QString away = share_ + QStringLiteral(".away");
        QVERIFY(QDir().rename(share_, away));
        addRows(QStringLiteral("ПК-10"), 0, 2);
        Sharing::Courier courier(target(QStringLiteral("ПК-10")), nullptr, std::chrono::milliseconds(200));
        int runs = 0;
        int waiting = -1;
        connect(&courier, &Sharing::Courier::finished, this, [&](const Sharing::Outcome &o) {
            ++runs;
            waiting = o.waiting;
        });
        courier.deliverSoon();
        QTRY_VERIFY(runs >= 1);
        QCOMPARE(waiting, 2);
        QVERIFY(QDir().rename(away, share_));
        QTRY_COMPARE_WITH_TIMEOUT(waiting, 0, 20000);
        QCOMPARE(IdsIn(share_ + QStringLiteral("/ПК-10")), IdsIn(local_));
        const int after = runs;
        QTest::qWait(600);
        QCOMPARE(runs, after); // nothing waits: no more tries
    }

    // A station program killed after its row reached the local file and before the copy (held up
    // here by the station file's lock), and at random moments: the next delivery copies every
    // row once, in order.
    void killedBetweenAppendAndCopy()
    {
        const Sharing::Target station = target(QStringLiteral("ПК-9"));
        addRows(station.station, 0, 1);
        QCOMPARE(Sharing::Deliver(station).delivered, 1);
        auto launch = [&](int seed) {
            auto p = std::make_unique<QProcess>();
            p->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--append-and-deliver"), local_, share_, station.station, QString::number(seed)});
            return p;
        };
        const QString stationFile = share_ + QStringLiteral("/ПК-9/results.csv");
        const int held = NativeFile::openExisting(stationFile, NativeFile::ReadWrite);
        QVERIFY(held >= 0);
        QCOMPARE(NativeFile::tryLockExclusive(held), 0);
        for (int i = 1; i <= 3; ++i) {
            auto p = launch(i);
            QVERIFY(p->waitForReadyRead(60000));
            QCOMPARE(p->readLine().trimmed(), QByteArray("local"));
            p->kill();
            QVERIFY(p->waitForFinished(30000));
            QCOMPARE(IdsIn(share_ + QStringLiteral("/ПК-9")).size(), 1); // not copied
        }
        NativeFile::close(held);
        QCOMPARE(IdsIn(local_).size(), 4);

        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        for (int i = 10; i < 16; ++i) {
            auto p = launch(i);
            QVERIFY(p->waitForStarted(30000));
            QTest::qWait(int(random.bounded(5, 400)));
            p->kill();
            QVERIFY(p->state() == QProcess::NotRunning || p->waitForFinished(30000));
        }
        const Sharing::Outcome o = Sharing::Deliver(station);
        QVERIFY2(!o.error, o.error ? qPrintable(o.error->reason) : "");
        qInfo("killed 3 times between the local row and its copy and 6 times at random (seed %u): %lld rows, "
              "%lld in the station's files",
              seed, qlonglong(IdsIn(local_).size()), qlonglong(IdsIn(share_ + QStringLiteral("/ПК-9")).size()));
        QCOMPARE(IdsIn(share_ + QStringLiteral("/ПК-9")), IdsIn(local_));
    }

    // A delivery of another copy of the program, stuck in a dead share, holds the lock: the next
    // one is neither delayed nor holds the program when asked to stop.
    void stuckHolderOfTheLockDelaysNothing()
    {
        addRows(QStringLiteral("S9"), 0, 1);
        QVERIFY(!Results::EnsureFolder(local_));
        const int held = NativeFile::createExclusive(local_ + QStringLiteral("/delivery.lock"), NativeFile::ReadWrite);
        QVERIFY(held >= 0);
        QCOMPARE(NativeFile::tryLockExclusive(held), 0);
        QElapsedTimer timer;
        timer.start();
        const Sharing::Outcome o = Sharing::Deliver(target(QStringLiteral("S9")));
        const qint64 ms = timer.elapsed();
        NativeFile::close(held);
        QVERIFY(o.error);
        QCOMPARE(o.error->code, EWOULDBLOCK);
        QCOMPARE(o.waiting, 1);
        qInfo("a delivery with the lock held elsewhere gave up after %lld ms", ms);
        QVERIFY2(ms < 3000, qPrintable(QString::number(ms))); // not the ten seconds the next start once waited
        QCOMPARE(Sharing::Deliver(target(QStringLiteral("S9"))).delivered, 1);
    }
};

// `--append-and-deliver LOCAL SHARE STATION SEED`: a station program's end of a test: its row into
// the local file ("local" printed then), then the copy.
int appendAndDeliver(const QStringList &args)
{
    const Sharing::Target target{args.value(2), args.value(3), args.value(4)};
    if (Results::AppendResult(target.localFolder, Results::RowFields(SampleTest(args.value(5).toInt(), target.station))))
        return 2;
    std::fputs("local\n", stdout);
    std::fflush(stdout);
    return Sharing::Deliver(target).error ? 3 : 0;
}

int main(int argc, char **argv)
{
    Links::DropFileOverrides();
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("--append-and-deliver"))
        return appendAndDeliver(app.arguments());
    TstDelivery t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}
#include "tst_delivery.moc"
