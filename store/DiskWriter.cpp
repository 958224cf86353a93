/*
 * Runs posted jobs one after another on a single worker thread. The mutex guards the queue and
 * both flags but is released while a job runs, so post() need not wait for a slow disk. busy_
 * covers the job already off the queue, which drain() would otherwise miss.
 */
#include "store/DiskWriter.h"

#include <utility>

namespace Results {

DiskWriter::~DiskWriter()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void DiskWriter::post(std::function<void()> job)
{
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

void DiskWriter::drain()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void DiskWriter::run()
{
    // Held except around job(); a job that called drain() would wait for itself, since busy_ is
    // still true.
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            return; // stopping, and everything posted has run
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        job = nullptr; // what the job holds goes before the next one starts
        lock.lock();
        busy_ = false;
        if (jobs_.empty())
            idle_.notify_all();
    }
}

} // namespace Results
