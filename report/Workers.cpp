#include "report/Workers.h"

#include <deque>
#include <thread>

namespace Workers {

namespace {

// Grows by one thread whenever a task finds none idle, so that a task that waits for tasks it
// queued always has them run. Never destroyed: its threads wait in it until the process ends.
class Pool {
public:
    static Pool &instance()
    {
        static Pool *pool = new Pool; // NOLINT(cppcoreguidelines-owning-memory): lives as long as its threads
        return *pool;
    }

    void submit(std::function<void()> task)
    {
        const std::lock_guard lock(m_lock);
        m_tasks.push_back(std::move(task));
        if (m_idle > 0) {
            --m_idle;
            m_wake.notify_one();
        } else {
            std::thread([this] { serve(); }).detach();
        }
    }

private:
    void serve()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_tasks.empty(); });
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
            ++m_idle;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    int m_idle = 0;
};

} // namespace

void Countdown::countDown()
{
    const std::lock_guard lock(m_lock);
    if (--m_count <= 0)
        m_zero.notify_all();
}

void Countdown::wait()
{
    std::unique_lock lock(m_lock);
    m_zero.wait(lock, [this] { return m_count <= 0; });
}

Job::Job(std::function<void()> task) : m_done(std::make_shared<Countdown>(1))
{
    Pool::instance().submit([done = m_done, task = std::move(task)] {
        task();
        done->countDown();
    });
}

Job &Job::operator=(Job &&other) noexcept
{
    wait();
    m_done = std::move(other.m_done);
    return *this;
}

void Job::wait()
{
    if (m_done) {
        m_done->wait();
        m_done.reset();
    }
}

void RunOnAll(int threads, const std::function<void()> &task)
{
    auto done = std::make_shared<Countdown>(threads - 1);
    for (int t = 1; t < threads; ++t) {
        Pool::instance().submit([done, &task] {
            task();
            done->countDown();
        });
    }
    task();
    done->wait();
}

} // namespace Workers
