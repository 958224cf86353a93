#pragma once
// Worker threads made once for a whole run: each batch of tests is shared out among them while
// the caller goes on reading the next one. Threads made per batch cost thousands of thread
// starts on a large archive, and each new thread builds its fonts again for the PDFs.
// Batches queue: the workers go on with the next batch while the caller writes out the one
// before, so that no core waits between batches.
// On Windows the workers never end: MinGW runs a thread's C++ thread-local destructors after it
// has freed their storage, and Qt keeps per-thread font and pattern caches there, so a worker that
// ended could crash the program at its very end (seen as faults in FT_Done_Face and
// pcre2_jit_stack_free). They wait until the process ends, which stops them without those.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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

    using Ticket = std::uint64_t;
    // Queues work(0) .. work(count - 1) behind the batches started before and returns at once;
    // the items are handed out in order, batch after batch. The ticket names the batch for wait().
    Ticket start(size_t count, std::function<void(size_t)> work);
    // Until every item of batch `ticket` and of the batches before it is done.
    void wait(Ticket ticket);
    // Until every batch started is done; at once when none was started.
    void wait();

private:
    struct Batch {
        std::function<void(size_t)> work;
        size_t count = 0;
        size_t next = 0;
        size_t unfinished = 0;
        Ticket ticket = 0;
    };
    // What the workers share; they hold it, so that on Windows it outlives the pool.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable done;
        std::deque<Batch> batches; // started and not yet done, in order
        Ticket started = 0;
        Ticket finished = 0; // every batch up to this one is done
        bool stopping = false;

        Batch *nextWork();
        void retireDone();
    };
    static void serve(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::vector<std::thread> m_threads;
};
