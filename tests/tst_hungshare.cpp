// A share whose server stops answering mid-run (a FUSE folder whose every call hangs, served by
// tests/tools/hanging_share.py): the courier's delivery hangs in it, yet closing the program is not
// held, the next delivery is not held by the lock the hung one keeps, and once the share answers
// again every row is there exactly once.
#include <atomic>
#include <thread>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "store/Delivery.h"
#include "tests/DeliveryKit.h"

using DeliveryKit::IdsIn;

namespace {

bool mounted(const QString &path)
{
    const QByteArray mounts = DeliveryKit::ReadFile(QStringLiteral("/proc/self/mounts"));
    return mounts.contains(' ' + QFile::encodeName(path) + ' ');
}

} // namespace

class TstHungShare : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp_;
    QProcess server_;
    QString backing_, mount_, switch_;

    void hang() { QVERIFY(DeliveryKit::WriteFile(switch_, "hang\n")); }
    void answer() { QFile::remove(switch_); }

private slots:
    void initTestCase()
    {
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no FUSE here");
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import fusepy")});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            QSKIP("Debian's python3-fusepy is not installed (scripts/deps.sh installs it)");
        tmp_ = std::make_unique<QTemporaryDir>();
        backing_ = tmp_->filePath(QStringLiteral("backing"));
        mount_ = tmp_->filePath(QStringLiteral("share"));
        switch_ = tmp_->filePath(QStringLiteral("hang"));
        QVERIFY(QDir().mkpath(backing_));
        QVERIFY(QDir().mkpath(mount_));
        server_.setProcessChannelMode(QProcess::ForwardedChannels);
        server_.start(QStringLiteral("/usr/bin/python3"),
                      {qEnvironmentVariable("QORV_SOURCE_DIR") + QStringLiteral("/tests/tools/hanging_share.py"), backing_,
                       mount_, switch_});
        QVERIFY(server_.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(mounted(mount_) || server_.state() != QProcess::Running, 20000);
        if (!mounted(mount_))
            QSKIP("the FUSE folder could not be mounted here");
    }

    void cleanupTestCase()
    {
        if (!tmp_)
            return;
        answer();
        QProcess::execute(QStringLiteral("umount"), {mount_});
        if (!server_.waitForFinished(10000))
            server_.kill();
        server_.waitForFinished(5000);
    }

    void closingIsNotHeldByAHungShare()
    {
        const QString local = tmp_->filePath(QStringLiteral("local"));
        const Sharing::Target target{local, mount_, QStringLiteral("ПК-1")};
        QVERIFY(!Results::AppendResult(local, Results::RowFields(DeliveryKit::SampleTest(1, target.station))));
        QCOMPARE(Sharing::Deliver(target).delivered, 1); // the share answers: the station's folder is made

        // The server stops answering; a test's row reaches the local file and the courier is asked
        // to copy it. Should anything below wait for the share (a close of several seconds, a
        // start that waits out the lock), the share is given back in the meantime, after some
        // seconds, and what waited is seen by the order of events.
        hang();
        std::atomic<bool> shareBack{false};
        std::thread giveBack([&] {
            for (int i = 0; i < 80 && QFileInfo::exists(switch_); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            shareBack = true;
            answer();
        });
        QVERIFY(!Results::AppendResult(local, Results::RowFields(DeliveryKit::SampleTest(2, target.station))));
        {
            auto courier = std::make_unique<Sharing::Courier>(target);
            courier->deliverSoon();
            QTest::qWait(500);
            QVERIFY(!courier->idle()); // hanging in the share
            courier.reset();            // the window closes
        }
        const bool closedWhileHung = !shareBack;

        // The next start: the hung delivery still holds the local lock; this one gives up on it.
        const Sharing::Outcome next = Sharing::Deliver(target);
        const bool nextWhileHung = !shareBack;
        QVERIFY(next.error);
        QCOMPARE(next.error->code, EWOULDBLOCK);
        QCOMPARE(next.waiting, 1);

        answer(); // the server answers again
        giveBack.join();
        QVERIFY2(closedWhileHung, "closing waited for the hung share");
        QVERIFY2(nextWhileHung, "the next delivery waited for the hung one");

        // The hung run ends without writing (the program it belonged to has closed); the next
        // delivers the row once.
        Sharing::Outcome o;
        QTRY_VERIFY_WITH_TIMEOUT((o = Sharing::Deliver(target)).error == std::nullopt, 20000);
        QCOMPARE(IdsIn(mount_ + QStringLiteral("/ПК-1")), IdsIn(local));
        QCOMPARE(IdsIn(local).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TstHungShare)
#include "tst_hungshare.moc"
