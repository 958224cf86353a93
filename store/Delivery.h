#pragma once
// Local first, then shared: every row is appended to the local results file as on a single PC,
// then copied into the station's own file on the share, <shared>/<Station>/results.csv. One
// writer per file, so nothing needs a lock across machines. Rows that cannot be copied (the
// share unreachable, full, read-only) wait in the local file and go later, in order and
// exactly once: before appending, the station file's tail is read for the rows' test ids.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <QObject>
#include <QString>
#include "store/ResultsFile.h"

namespace Sharing {

struct Target {
    QString localFolder; // the per-user data folder: the local results file, the delivery lock
    QString sharedRoot;  // must exist: a share that is not mounted is never made on the local disk
    QString station;
};

struct Outcome {
    int delivered = 0;         // rows this run appended to the station file
    int waiting = 0;           // rows of the local file that are not there yet
    Results::MaybeError error; // why they wait
    QString stationFile;       // where the rows go (or went)
    QString setAside;          // a station file that could take no more rows, left as it was
    QString setAsideWhy;       // why, in Russian
    QString advice;            // what the operator (or the lab's administrator) is to do, in Russian; empty: check the share
};

// One run: copy every local row the station file lacks, in order. Blocks on the share's file
// calls, however long they take: run it away from the window (see Courier). Once `stop` is set
// it waits for no lock and starts no write: the rows wait in the local file for the next start.
// The station's folder and files are the account's own or are not used: a link, another
// account's folder or file, a file with other names is refused or set aside (see Outcome).
Outcome Deliver(const Target &target, const std::atomic<bool> *stop = nullptr);

// The newest results file of a folder, the one rows are appended to.
QString CurrentFile(const QString &folder);

// Runs deliveries one at a time on a thread of its own, so that a share that hangs never
// stalls the subject's screen. Requests made while one runs are folded into one more run.
class Courier : public QObject {
    Q_OBJECT
public:
    // Rows left waiting by a run are tried again after `retryAfter`, until they have gone.
    explicit Courier(Target target, QObject *parent = nullptr, std::chrono::milliseconds retryAfter = std::chrono::minutes(1));
    // Waits a moment for a run in progress; one stuck in a dead share is left to the end of the
    // process (its rows are still in the local file, for the next start).
    ~Courier() override;
    Courier(const Courier &) = delete;
    Courier &operator=(const Courier &) = delete;

    void deliverSoon();
    bool idle() const; // nothing running, nothing asked for

signals:
    void finished(const Sharing::Outcome &outcome); // in the thread that made the courier

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable done;
        int asked = 0;
        bool running = false;
        bool stop = false;
        std::atomic<bool> quit{false}; // read by the running delivery without the mutex
        std::chrono::milliseconds retryAfter{0};
        Courier *owner = nullptr;
    };
    static void run(const std::shared_ptr<State> &state, const Target &target);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace Sharing
