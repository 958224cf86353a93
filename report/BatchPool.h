#pragma once
// Worker threads made once for a whole run: each batch of tests is shared out among them while
// the caller goes on reading the next one. Threads made per batch cost thousands of thread
// starts on a large archive, and each new thread builds its fonts again for the PDFs.
// On Windows the workers never end: MinGW runs a thread's C++ thread-local destructors after it
// has freed their storage, and Qt keeps per-thread font and pattern caches there, so a worker that
// ended could crash the program at its very end (seen as faults in FT_Done_Face and
// pcre2_jit_stack_free). They wait until the process ends, which stops them without those.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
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
    // What the workers share; they hold it, so that on Windows it outlives the pool.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable done;
        std::function<void(size_t)> work;
        size_t count = 0;
        size_t next = 0;
        size_t unfinished = 0;
        bool stopping = false;
    };
    static void serve(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::vector<std::thread> m_threads;
};
