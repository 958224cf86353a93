// qorv-report's workers: batches queue behind each other, every item runs once, no worker waits
// for the batch before to end, and a batch can be waited for while the next one is still being
// worked on.
#include <atomic>
#include <mutex>
#include <thread>
#include <QDeadlineTimer>
#include <QTest>
#include "report/BatchPool.h"

class TstBatchPool : public QObject {
    Q_OBJECT
private slots:
    void everyItemOnce_data();
    void everyItemOnce();
    void nextBatchWhileOneItemRuns();
    void waitsForOneBatchWhileTheNextRuns();
};

void TstBatchPool::everyItemOnce_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("one worker") << 1 << QList<int>{5, 0, 3};
    QTest::newRow("more workers than items") << 8 << QList<int>{1, 2, 0, 1};
    QTest::newRow("many batches") << 4 << QList<int>{100, 37, 0, 512, 1, 64};
}

void TstBatchPool::everyItemOnce()
{
    QFETCH(int, workers);
    QFETCH(QList<int>, sizes);
    std::mutex mutex;
    QList<QList<int>> runs(sizes.size());
    for (int b = 0; b < sizes.size(); ++b)
        runs[b] = QList<int>(sizes[b], 0);
    BatchPool pool(workers);
    for (int b = 0; b < sizes.size(); ++b) {
        pool.start(size_t(sizes[b]), [&, b](size_t i) {
            const std::lock_guard lock(mutex);
            ++runs[b][qsizetype(i)];
        });
    }
    pool.wait();
    for (int b = 0; b < sizes.size(); ++b)
        for (int i = 0; i < sizes[b]; ++i)
            QVERIFY2(runs[b][i] == 1, qPrintable(QStringLiteral("batch %1 item %2 ran %3 times").arg(b).arg(i).arg(runs[b][i])));
}

// A slow last PDF of a batch keeps one worker; the others go on with the next batch.
void TstBatchPool::nextBatchWhileOneItemRuns()
{
    BatchPool pool(2);
    std::atomic<int> next{0};
    std::atomic<bool> sawNext{false};
    pool.start(1, [&](size_t) {
        QDeadlineTimer deadline(10000);
        while (next < 3 && !deadline.hasExpired())
            std::this_thread::yield();
        sawNext = next == 3;
    });
    pool.start(3, [&](size_t) { ++next; });
    pool.wait();
    QVERIFY(sawNext);
}

void TstBatchPool::waitsForOneBatchWhileTheNextRuns()
{
    BatchPool pool(2);
    std::atomic<int> first{0};
    std::atomic<bool> release{false};
    std::atomic<int> second{0};
    const BatchPool::Ticket a = pool.start(4, [&](size_t) { ++first; });
    const BatchPool::Ticket b = pool.start(2, [&](size_t) {
        while (!release)
            std::this_thread::yield();
        ++second;
    });
    QVERIFY(b > a);
    pool.wait(a); // returns although the second batch cannot end yet
    QCOMPARE(int(first), 4);
    QCOMPARE(int(second), 0);
    release = true;
    pool.wait(b);
    QCOMPARE(int(second), 2);
    pool.wait(); // nothing left: at once
}

QTEST_GUILESS_MAIN(TstBatchPool)
#include "tst_batchpool.moc"
