// Delivery to a district's PostgreSQL server on loopback (a server of its own, as the tests
// make it: TLS verify-full, client certificates): rows per second from twenty stations sending
// a backlog at once, and the time from a finished test (its row in the local file) to its row
// confirmed in the table. Prints rows of a Markdown table.
// Usage: qorv-database-bench [ROWS_PER_STATION [TESTS]]
#include <algorithm>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "store/DatabaseCourier.h"
#include "store/ResultsFile.h"
#include "tests/DatabaseKit.h"

namespace {

constexpr int Stations = 20;

Results::TestData sampleTest(int seed, const QString &station)
{
    Results::TestData t;
    t.code = QStringLiteral("B%1").arg(seed);
    t.name = QStringLiteral("Испытуемый %1").arg(seed);
    t.start = QDateTime::currentDateTime();
    t.end = t.start.addSecs(900);
    t.completed = true;
    for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
        t.stored[pos] = pos <= SurveyTexts::ValueCount ? 1 + (pos + seed) % 9 : 1 + (pos + seed) % 6;
        t.shownMs[pos] = 500 + pos;
    }
    t.testId = Results::NewTestId();
    t.station = station;
    return t;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[size_t(std::min<double>(double(v.size() - 1), p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rowsPerStation = argc > 1 ? std::atoi(argv[1]) : 250;
    const int tests = argc > 2 ? std::atoi(argv[2]) : 50;
    Kit::PgServer pg;
    QString error;
    if (!pg.start(&error)) {
        std::fprintf(stderr, "qorv-database-bench: no server: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir tmp;

    // Twenty stations, each with a backlog written by the program's own writer, sent at once.
    std::vector<Database::Target> targets;
    targets.reserve(Stations);
    for (int s = 0; s < Stations; ++s) {
        const QString station = QStringLiteral("ПК-%1").arg(s + 1);
        const QString folder = tmp.path() + QStringLiteral("/s%1").arg(s);
        for (int i = 0; i < rowsPerStation; ++i)
            (void)Results::AppendResult(folder, Results::RowFields(sampleTest(s * rowsPerStation + i, station)));
        targets.push_back({folder, pg.stationUri(QStringLiteral("qorv")), QStringLiteral("bench")});
    }
    std::vector<int> delivered(Stations, 0);
    QElapsedTimer wall;
    wall.start();
    {
        std::vector<std::thread> threads;
        threads.reserve(Stations);
        for (int s = 0; s < Stations; ++s)
            threads.emplace_back([&, s] { delivered[size_t(s)] = Database::Deliver(targets[size_t(s)]).delivered; });
        for (std::thread &t : threads)
            t.join();
    }
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    int total = 0;
    for (const int d : delivered)
        total += d;
    if (total != Stations * rowsPerStation) {
        std::fprintf(stderr, "qorv-database-bench: %d of %d rows delivered\n", total, Stations * rowsPerStation);
        return 1;
    }

    // One station: a test's row appended, the courier asked, its row confirmed in the table.
    const QString folder = tmp.path() + QStringLiteral("/one");
    Database::Courier courier({folder, pg.stationUri(QStringLiteral("qorv")), QStringLiteral("bench")});
    std::vector<double> latencies;
    QElapsedTimer timer;
    bool gone = false;
    QObject::connect(&courier, &Database::Courier::finished, &courier, [&](const Database::Outcome &o) {
        if (!o.error && o.waiting == 0 && o.delivered > 0)
            gone = true;
    });
    for (int i = 0; i < tests; ++i) {
        gone = false;
        timer.start();
        if (Results::AppendResult(folder, Results::RowFields(sampleTest(1000000 + i, QStringLiteral("ПК-0")))))
            return 1;
        courier.deliverSoon();
        QElapsedTimer limit;
        limit.start();
        while (!gone && limit.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!gone)
            return 1;
        latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    std::printf("| rows delivered per second, %d stations sending %d rows each at once | %.0f rows/s | %d rows in %.2f s |\n",
                Stations, rowsPerStation, double(total) / seconds, total, seconds);
    std::printf("| finished test (row appended and synced locally) to its row confirmed in the table, median | %.1f ms | p99 %.1f ms of %d tests |\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99), tests);
    return 0;
}
