#include "report/BatchPool.h"

#include <algorithm>

BatchPool::BatchPool(int workers)
{
    const int n = std::max(1, workers);
    m_threads.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        m_threads.emplace_back([this] { serve(); });
}

BatchPool::~BatchPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void BatchPool::start(size_t count, std::function<void(size_t)> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work = std::move(work);
        m_count = count;
        m_next = 0;
        m_unfinished = count;
    }
    m_wake.notify_all();
}

void BatchPool::wait()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_unfinished == 0; });
}

// Items are handed out one at a time under the lock: an item (a test scored, a PDF drawn) costs
// far more than taking the lock.
void BatchPool::serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_next < m_count; });
        if (m_next >= m_count)
            return; // stopping, nothing left
        const size_t item = m_next++;
        lock.unlock();
        m_work(item);
        lock.lock();
        if (--m_unfinished == 0)
            m_done.notify_all();
    }
}
