#pragma once
// Worker threads made once for a whole run: each batch of tests is shared out among them while
// the caller goes on reading the next one. Threads made per batch cost thousands of thread
// starts on a large archive, and each new thread builds its fonts again for the PDFs.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BatchPool {
public:
    explicit BatchPool(int workers);
    ~BatchPool();
    BatchPool(const BatchPool &) = delete;
    BatchPool &operator=(const BatchPool &) = delete;

    // Runs work(0) .. work(count - 1) on the workers and returns at once. The batch before must
    // have been waited for.
    void start(size_t count, std::function<void(size_t)> work);
    // Until every item of the batch started last is done; at once when none was started.
    void wait();

private:
    void serve();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::function<void(size_t)> m_work;
    size_t m_count = 0;
    size_t m_next = 0;
    size_t m_unfinished = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
