#pragma once
// A station of a district as a program run of its own: the real window and the real writer,
// one whole test, and the courier delivering to the server named in the station's settings.
// The Linux suite runs itself in this mode; the Windows build runs it as wine_station.exe.
#include <cstdio>

#include <QElapsedTimer>
#include <QtTest>

#include "app/DatabaseDelivery.h"
#include "tests/QorvFixture.h"

namespace DatabaseStation {

constexpr int WaitMs = 150000;

// `--station SEED MODE`: one program run of a station. SEED < 0: start-up alone (it sends what
// waits), else one whole test first; prints "local" once its row is in the local file. MODE
// "first": ends after the first delivery run that covers the row, sent or not; "delivered":
// goes on (the courier retries by itself) until nothing waits.
inline int Run(int seed, const QString &mode)
{
    QorvFixture fx(false);
    DatabaseDelivery &db = fx.windows->Keeper.database();
    if (!db.enabled()) {
        std::fprintf(stderr, "station: no database set: %s\n", qPrintable(db.setting().problem));
        return 4;
    }
    int runs = 0;
    int waiting = -1;
    bool failed = true;
    QObject::connect(&db, &DatabaseDelivery::deliveryDone, &db, [&](int, int w, bool f) {
        ++runs;
        waiting = w;
        failed = f;
    });
    if (seed >= 0) {
        CompleteStationTest(fx, QStringLiteral("S%1").arg(seed), seed);
        std::fputs("local\n", stdout);
        std::fflush(stdout);
    }
    QElapsedTimer timer;
    timer.start();
    int seen = 0;
    while (timer.elapsed() < WaitMs) {
        QTest::qWait(20);
        if (!db.idle() || runs == seen)
            continue;
        QTest::qWait(20); // the outcome of the run just ended, queued to this thread
        seen = runs;
        if (qEnvironmentVariableIsSet("QORV_TRACE"))
            std::fprintf(stderr, "%lld ms: run %d, waiting %d, failed %d\n", timer.elapsed(), runs, waiting, failed);
        if (mode == QLatin1String("first") || (!failed && waiting == 0)) {
            std::printf("%s %d\n", failed ? "waiting" : "delivered", waiting);
            std::fflush(stdout);
            return 0;
        }
    }
    return 3;
}

} // namespace DatabaseStation
