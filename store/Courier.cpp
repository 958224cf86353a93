#include "store/Delivery.h"

#include <chrono>

// The courier runs deliveries on a thread of its own, so a slow or dead share never holds up the
// window; the file work itself is in Delivery.cpp.
namespace Sharing {

namespace {
// The row is already in the local file: closing waits no more than a moment for the share.
constexpr int CourierExitWaitMs = 500;
constexpr int CourierQuitWaitMs = 100;
} // namespace

Courier::Courier(Target target, QObject *parent, std::chrono::milliseconds retryAfter)
    : QObject(parent)
    , state_(std::make_shared<State>())
{
    state_->owner = this;
    state_->retryAfter = retryAfter;
    thread_ = std::thread(&Courier::run, state_, std::move(target));
}

Courier::~Courier()
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stop = true;
    state_->owner = nullptr;
    state_->wake.notify_all();
    // A row asked for just before the window closed still goes, if the share answers in time;
    // then a run still waiting for a lock gives up, and none starts a write as the process ends.
    auto ended = [this] { return !state_->running && state_->asked == 0; };
    bool done = state_->done.wait_for(lock, std::chrono::milliseconds(CourierExitWaitMs), ended);
    if (!done) {
        state_->quit = true;
        done = state_->done.wait_for(lock, std::chrono::milliseconds(CourierQuitWaitMs), ended);
    }
    lock.unlock();
    if (done)
        thread_.join();
    else
        thread_.detach(); // stuck in a file call on a dead share; it holds its own state
}

void Courier::deliverSoon()
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->asked;
    state_->wake.notify_all();
}

bool Courier::idle() const
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->running && state_->asked == 0;
}

void Courier::run(const std::shared_ptr<State> &state, const Target &target)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    bool rowsWait = false;
    auto asked = [&] { return state->stop || state->asked > 0; };
    for (;;) {
        // Rows that wait for the share are tried again now and then: they go once it is back,
        // without waiting for the next test.
        if (!rowsWait)
            state->wake.wait(lock, asked);
        else if (!state->wake.wait_for(lock, state->retryAfter, asked))
            state->asked = 1;
        if (state->stop && state->asked == 0)
            break;
        state->asked = 0;
        state->running = true;
        lock.unlock();
        const Outcome outcome = Deliver(target, &state->quit);
        rowsWait = outcome.error.has_value() && outcome.waiting > 0;
        lock.lock();
        state->running = false;
        if (state->owner) {
            Courier *owner = state->owner;
            QMetaObject::invokeMethod(owner, [owner, outcome] { emit owner->finished(outcome); }, Qt::QueuedConnection);
        }
        state->done.notify_all();
        if (state->stop)
            break;
    }
    state->running = false;
    state->done.notify_all();
}

} // namespace Sharing
