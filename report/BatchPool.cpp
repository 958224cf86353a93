#include "report/BatchPool.h"

#include <algorithm>

BatchPool::BatchPool(int workers)
{
    const int n = std::max(1, workers);
    m_threads.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        m_threads.emplace_back([state = m_state] { serve(state); });
}

BatchPool::~BatchPool()
{
    wait();
#ifdef _WIN32
    for (std::thread &t : m_threads)
        t.detach(); // left waiting for work until the process ends (see the header)
#else
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
#endif
}

void BatchPool::start(size_t count, std::function<void(size_t)> work)
{
    State &s = *m_state;
    {
        const std::lock_guard lock(s.mutex);
        s.work = std::move(work);
        s.count = count;
        s.next = 0;
        s.unfinished = count;
    }
    s.wake.notify_all();
}

void BatchPool::wait()
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    s.done.wait(lock, [&s] { return s.unfinished == 0; });
}

// Items are handed out one at a time under the lock: an item (a test scored, a PDF drawn) costs
// far more than taking the lock.
void BatchPool::serve(const std::shared_ptr<State> &state)
{
    State &s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&s] { return s.stopping || s.next < s.count; });
        if (s.next >= s.count)
            return; // stopping, nothing left
        const size_t item = s.next++;
        lock.unlock();
        s.work(item);
        lock.lock();
        if (--s.unfinished == 0)
            s.done.notify_all();
    }
}
