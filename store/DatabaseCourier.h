#pragma once
// Local first, then the district's server: every row is appended to the local results file as
// on a single PC, then inserted into qorv.tests, one row after another in the local file's
// order. The table's primary key (the test's id) makes a row sent twice count once, so a row
// whose answer was lost on the way is simply sent again; what the server has confirmed is kept
// in a small local state (database-delivery.txt beside the results file), so that the next run
// or the next start goes on from there. The local file stays the record.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <QObject>
#include <QString>
#include <QStringList>
#include "store/Database.h"

namespace Database {

struct Target {
    QString localFolder; // the per-user data folder: the results files, the delivery state
    QString uri;
    QString where;       // the URI without secrets: whose state the local one is
};

struct Outcome {
    int delivered = 0;             // rows this run that the table now holds (some may have been there)
    int waiting = 0;               // rows of the local files not yet confirmed
    std::optional<Failure> error;  // why they wait
    QStringList refused;           // ids of rows the server refused this run (they stay in the local file)
    QString refusedWhy;            // the server's words for the first of them
};

inline constexpr int ConnectTimeoutMs = 10000;
inline constexpr int InsertTimeoutMs = 15000;
inline const QString StateName = QStringLiteral("database-delivery.txt");

// One run: insert every local row after the last one confirmed, in order. A row the server
// refuses for its contents is named in the outcome and passed over, so that it holds no other
// back. `atStart` (the courier's first run): the rows refused before are tried again first,
// and the server is reached even when nothing waits, so that the operator hears at once when
// it cannot be. Blocks for as long as the server takes (within the timeouts above): run it
// away from the window (see Courier).
Outcome Deliver(const Target &target, const Session::Stopped &stopped = {}, bool atStart = false);

// Runs deliveries one at a time on a thread of its own. A run that fails is tried again by
// itself after a pause that doubles each time (1 s up to a minute, with some randomness, so
// that a district's stations do not all come back in the same second); a new row asks for a
// run at once.
class Courier : public QObject {
    Q_OBJECT
public:
    explicit Courier(Target target, QObject *parent = nullptr);
    // Lets a run asked for just before the window closed finish within a few seconds; one
    // still going then is given up (its rows wait in the local file for the next start).
    ~Courier() override;
    Courier(const Courier &) = delete;
    Courier &operator=(const Courier &) = delete;

    void deliverSoon();
    bool idle() const; // nothing running, nothing asked for (a retry may be due later)

signals:
    void finished(const Database::Outcome &outcome); // in the thread that made the courier

private:
    using Clock = std::chrono::steady_clock;
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable done;
        int asked = 0;
        bool running = false;
        bool stop = false;
        Clock::time_point stopAt; // once stopping: when a run still going gives up
        Courier *owner = nullptr;
    };
    static void run(const std::shared_ptr<State> &state, const Target &target);
    static void report(State &state, const Outcome &outcome);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace Database
