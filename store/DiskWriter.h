#pragma once
// A thread of the program's own for the waits on the disk that the subject's window must not
// make: the journal's fsyncs and the row's append at the closing screen. Jobs run one at a time
// in the order they were posted; the thread starts with the first job. The destructor runs what
// is still posted, then ends the thread, so nothing handed over is dropped at exit.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Results {

class DiskWriter {
public:
    DiskWriter() = default;
    ~DiskWriter();
    DiskWriter(const DiskWriter &) = delete;
    DiskWriter &operator=(const DiskWriter &) = delete;

    void post(std::function<void()> job);
    // Returns once every job posted before it has run.
    void drain();
    // The thread's id while it runs (for tests that check which thread syncs).
    std::thread::id threadId() const { return thread_.get_id(); }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace Results
