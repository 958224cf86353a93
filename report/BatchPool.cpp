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

BatchPool::Ticket BatchPool::start(size_t count, std::function<void(size_t)> work)
{
    State &s = *m_state;
    Ticket ticket = 0;
    {
        const std::lock_guard lock(s.mutex);
        ticket = ++s.started;
        s.batches.push_back({std::move(work), count, 0, count, ticket});
        s.retireDone(); // an empty batch is done at once
    }
    s.wake.notify_all();
    s.done.notify_all();
    return ticket;
}

void BatchPool::wait(Ticket ticket)
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    s.done.wait(lock, [&s, ticket] { return s.finished >= ticket; });
}

void BatchPool::wait()
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    s.done.wait(lock, [&s] { return s.finished == s.started; });
}

BatchPool::Batch *BatchPool::State::nextWork()
{
    for (Batch &b : batches)
        if (b.next < b.count)
            return &b;
    return nullptr;
}

// Batches leave the queue in order, once every item of theirs is done.
void BatchPool::State::retireDone()
{
    while (!batches.empty() && batches.front().unfinished == 0) {
        finished = batches.front().ticket;
        batches.pop_front();
    }
}

// Items are handed out one at a time under the lock: an item (a test scored, a PDF drawn) costs
// far more than taking the lock. A batch stays queued while an item of it runs.
void BatchPool::serve(const std::shared_ptr<State> &state)
{
    State &s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        Batch *batch = nullptr;
        s.wake.wait(lock, [&] { return (batch = s.nextWork()) != nullptr || s.stopping; });
        if (!batch)
            return; // stopping, nothing left
        const size_t item = batch->next++;
        const std::function<void(size_t)> &work = batch->work;
        lock.unlock();
        work(item);
        lock.lock();
        if (--batch->unfinished == 0) {
            s.retireDone();
            s.done.notify_all();
        }
    }
}
