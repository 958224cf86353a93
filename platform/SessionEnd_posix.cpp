#include "platform/SessionEnd.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace Platform {

namespace {

constexpr std::array<int, 3> Watched{SIGTERM, SIGHUP, SIGINT};

// The handler's only way out: a byte into a socket the event loop watches. A signal handler has
// no object to reach, so this one descriptor is the process's; -1 while no watcher lives.
std::atomic<int> wakeFd{-1}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void onSignal(int signo)
{
    const int saved = errno;
    const int fd = wakeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = char(signo);
        (void)!::write(fd, &byte, 1); // a full socket already holds a wake-up
    }
    errno = saved;
}

} // namespace

struct SessionEnd::Native {
    std::array<int, 2> fds{-1, -1}; // [0] read by the event loop, [1] written by the handler
    std::array<struct sigaction, Watched.size()> previous{};
    QSocketNotifier *notifier = nullptr;
};

SessionEnd::SessionEnd(QObject *parent)
    : QObject(parent)
{
    auto native = std::make_unique<Native>();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, native->fds.data()) != 0)
        return;
    int expected = -1;
    if (!wakeFd.compare_exchange_strong(expected, native->fds[1])) { // another watcher lives
        ::close(native->fds[0]);
        ::close(native->fds[1]);
        return;
    }
    native->notifier = new QSocketNotifier(native->fds[0], QSocketNotifier::Read, this);
    connect(native->notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(native_->fds[0], bytes, sizeof bytes) > 0) {
        }
        tell();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Once each: should the program not get to quit, the same signal again ends it.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t i = 0; i < Watched.size(); ++i)
        ::sigaction(Watched.at(i), &action, &native->previous.at(i));
    native_ = native.release();
    watching_ = true;
}

SessionEnd::~SessionEnd()
{
    if (!native_)
        return;
    for (std::size_t i = 0; i < Watched.size(); ++i)
        ::sigaction(Watched.at(i), &native_->previous.at(i), nullptr);
    wakeFd.store(-1);
    delete native_->notifier;
    ::close(native_->fds[0]);
    ::close(native_->fds[1]);
    delete native_;
}

void SessionEnd::tell()
{
    if (std::exchange(told_, true))
        return;
    emit ending();
}

} // namespace Platform
