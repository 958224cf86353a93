#pragma once
// The threads that score and draw the reports: started when first needed and kept until the
// program ends. A thread that ends on Windows runs the C++ runtime's per-thread destructors after
// MinGW's emulated thread-local storage has freed what they destroy; Qt keeps per-thread font and
// pattern caches there, so every worker that ended could crash the program at its end. Threads
// that never end never get there, on any system.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace Workers {

// Counts down to zero; wait() returns then. (std::latch waits through the C++ library's atomic
// wait, which on MinGW can miss its wake-up and wait for ever.)
class Countdown {
public:
    explicit Countdown(int count) : m_count(count) {}
    void countDown();
    void wait();

private:
    std::mutex m_lock;
    std::condition_variable m_zero;
    int m_count;
};

// One task on a worker thread, waited for with wait() (also on destruction).
class Job {
public:
    Job() = default;
    explicit Job(std::function<void()> task);
    ~Job() { wait(); }
    Job(Job &&) = default;
    Job &operator=(Job &&other) noexcept;
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    bool pending() const { return m_done != nullptr; }
    void wait();

private:
    std::shared_ptr<Countdown> m_done;
};

// Runs `task` on `threads` threads at once, the calling one among them, and returns when every
// one has returned.
void RunOnAll(int threads, const std::function<void()> &task);

} // namespace Workers
