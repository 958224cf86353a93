#include "platform/WindowsServices.h"

#include <QPoint>
#include <QWidget>
#include <QWindow>
#include <windows.h>
#include <mmsystem.h>

namespace Platform {

namespace {

HWND handleOf(QWidget *window) { return reinterpret_cast<HWND>(window->winId()); }

std::wstring wide(const QString &text) { return text.toStdWString(); }

// A menu tracked by hand shows the standard commands as the window's state allows them,
// as the system does for the menu it opens itself.
void updateStandardCommands(HMENU menu, HWND hwnd)
{
    const bool maximized = IsZoomed(hwnd), minimized = IsIconic(hwnd);
    const auto enable = [menu](UINT id, bool on) {
        EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    };
    enable(SC_RESTORE, maximized || minimized);
    enable(SC_MOVE, !maximized && !minimized);
    enable(SC_SIZE, !maximized && !minimized);
    enable(SC_MINIMIZE, !minimized);
    enable(SC_MAXIMIZE, !maximized);
    enable(SC_CLOSE, true);
    SetMenuDefaultItem(menu, SC_CLOSE, FALSE);
}

} // namespace

std::unique_ptr<Services> createNativeServices() { return std::make_unique<WindowsServices>(); }

// ---------------------------------------------------------------- sound

void WindowsServices::playSoundResource(const QString &name)
{
    // A new sound cuts the one still playing short; SND_NODEFAULT: no beep for a missing one.
    PlaySoundW(wide(name).c_str(), GetModuleHandleW(nullptr), SND_RESOURCE | SND_ASYNC | SND_NODEFAULT);
}

// ---------------------------------------------------------------- keyboard layout

void WindowsServices::loadKeyboardLayout(const QString &klid)
{
    LoadKeyboardLayoutW(wide(klid).c_str(), KLF_ACTIVATE);
}

// ---------------------------------------------------------------- pointer

void WindowsServices::mouseMoveAbsolute(int dx, int dy)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof input);
}

// ---------------------------------------------------------------- system menu

unsigned WindowsServices::commandOf(quintptr wParam)
{
    const auto id = unsigned(wParam);
    return id >= 0xF000 ? (id & 0xFFF0) : id;
}

void WindowsServices::attachSystemMenu(QWidget *window, std::function<void(unsigned)> handler)
{
    handlers_.insert(window, std::move(handler));
}

void WindowsServices::appendSystemMenuSeparator(QWidget *window)
{
    AppendMenuW(GetSystemMenu(handleOf(window), FALSE), MF_SEPARATOR, 0, nullptr);
}

void WindowsServices::appendSystemMenuCommand(QWidget *window, unsigned id, const QString &text)
{
    AppendMenuW(GetSystemMenu(handleOf(window), FALSE), MF_STRING, id, wide(text).c_str());
}

void WindowsServices::enableSystemMenuCommand(QWidget *window, unsigned id, bool enabled)
{
    EnableMenuItem(GetSystemMenu(handleOf(window), FALSE), id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void WindowsServices::showSystemMenu(QWidget *window, const QPoint &globalPos)
{
    const HWND hwnd = handleOf(window);
    const HMENU menu = GetSystemMenu(hwnd, FALSE);
    updateStandardCommands(menu, hwnd);
    const qreal ratio = window->devicePixelRatioF();
    const int x = int(globalPos.x() * ratio), y = int(globalPos.y() * ratio);
    const UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN;
    SetForegroundWindow(hwnd); // else the menu stays open when the pointer clicks elsewhere
    const BOOL chosen = TrackPopupMenu(menu, flags, x, y, 0, hwnd, nullptr);
    if (chosen)
        SendMessageW(hwnd, WM_SYSCOMMAND, WPARAM(chosen), MAKELPARAM(x, y));
}

void WindowsServices::defaultSystemCommand(QWidget *window, unsigned id)
{
    const HWND hwnd = handleOf(window);
    // The very message being handled, flags and pointer position included, where there is one.
    for (auto it = inHandler_.crbegin(); it != inHandler_.crend(); ++it) {
        if (it->window == window && commandOf(it->wParam) == id) {
            DefWindowProcW(hwnd, WM_SYSCOMMAND, WPARAM(it->wParam), LPARAM(it->lParam));
            return;
        }
    }
    DefWindowProcW(hwnd, WM_SYSCOMMAND, WPARAM(id), 0);
}

bool WindowsServices::nativeWindowEvent(QWidget *window, const QByteArray &eventType, void *message,
                                        qintptr *result)
{
    if (eventType != "windows_generic_MSG")
        return false;
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message != WM_SYSCOMMAND)
        return false;
    const auto handler = handlers_.constFind(window);
    if (handler == handlers_.constEnd() || !*handler)
        return false;
    // The handler may open a menu or a modal box and so come back here: a stack of messages.
    inHandler_.append({window, quintptr(msg->wParam), qintptr(msg->lParam)});
    const std::function<void(unsigned)> call = *handler; // the window may go while it runs
    call(commandOf(msg->wParam));
    inHandler_.removeLast();
    if (result)
        *result = 0;
    return true;
}

} // namespace Platform
