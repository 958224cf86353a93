#pragma once
// Reads results files and folders away from the window: a share that hangs holds up only the
// reading thread, never the window. The tests come back in batches; progress as bytes read of
// the files found. Cancel lets the window go on at once: a thread stuck in a dead share is left
// to finish (or to the end of the process), and whatever it finds later is dropped.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <QObject>
#include <QStringList>
#include "desk/TestList.h"
#include "report/Deletions.h"

namespace Desk {

struct LoadSummary {
    int files = 0;
    int tests = 0;
    int rowsLeftOut = 0;
    int deleted = 0;        // left out by the deletion record
    QStringList problems;   // in Russian, each naming its file
    bool cancelled = false;
};

class Loader : public QObject {
    Q_OBJECT
public:
    explicit Loader(QObject *parent = nullptr);
    ~Loader() override;
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;

    // Reads `sources` (files and folders) leaving out the tests in the deletion records
    // `recordFiles` (read on the thread too: one may lie on the share). A run in progress is
    // cancelled first.
    void start(const QStringList &sources, const QStringList &recordFiles);
    void cancel();
    bool running() const { return m_job != nullptr; }

    // Threads still reading (a cancelled one stuck in a share among them).
    static int threadsRunning();

signals:
    void progress(qint64 done, qint64 total, const QString &file);
    void tests(std::vector<Desk::Entry> *batch); // the receiver takes the entries out
    void finished(const Desk::LoadSummary &summary);
    void deletedFound(const QSet<QString> &keys); // tests a record read later says are deleted

private:
    struct Job;
    std::shared_ptr<Job> m_job;
};

} // namespace Desk
