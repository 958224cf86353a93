#include "platform/SessionEnd.h"

#include <atomic>
#include <memory>
#include <utility>
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>

namespace Platform {

namespace {

// How long a console event waits for the answers to be kept: the system ends the process
// some 5 s after a console is closed, whatever the handler does.
constexpr DWORD ConsoleWaitMs = 4000;

// The console's handler runs on a thread of the system's with no object to reach: the one
// watcher is the process's. Null while none lives.
std::atomic<SessionEnd *> watcher{nullptr}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
HANDLE kept = nullptr; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): set once `ending` is done

BOOL WINAPI onConsoleEvent(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    SessionEnd *w = watcher.load();
    if (!w)
        return FALSE;
    QMetaObject::invokeMethod(w, "tell", Qt::QueuedConnection);
    // Returning lets the system end the process: only once the window's thread has kept the answers.
    WaitForSingleObject(kept, ConsoleWaitMs);
    return TRUE;
}

} // namespace

// The session's end comes as a message to every top-level window; Qt's own handling after this
// filter only says goodbye, the process is ended as soon as the message is answered.
struct SessionEnd::Native : QAbstractNativeEventFilter {
    explicit Native(SessionEnd &owner)
        : owner_(owner)
    {
    }
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam)
            owner_.tell();
        return false;
    }
    SessionEnd &owner_;
};

SessionEnd::SessionEnd(QObject *parent)
    : QObject(parent)
{
    SessionEnd *expected = nullptr;
    if (!watcher.compare_exchange_strong(expected, this))
        return;
    if (!kept)
        kept = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(kept);
    native_ = new Native(*this);
    QCoreApplication::instance()->installNativeEventFilter(native_);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    watching_ = true;
}

SessionEnd::~SessionEnd()
{
    if (!native_)
        return;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    watcher.store(nullptr);
    SetEvent(kept); // a console event still waiting goes on
    QCoreApplication::instance()->removeNativeEventFilter(native_);
    delete native_;
}

void SessionEnd::tell()
{
    if (!std::exchange(told_, true))
        emit ending();
    SetEvent(kept);
}

} // namespace Platform
