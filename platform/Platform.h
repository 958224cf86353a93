#pragma once
// The operating-system services the program uses, behind one seam: sound, keyboard layout,
// pointer move and the window's system menu. Callers never examine a result.
#include <functional>
#include <memory>
#include <QByteArray>
#include <QString>

class QWidget;
class QKeyEvent;
class QPoint;

namespace Platform {

// Identifiers of the standard system-menu commands (as WM_SYSCOMMAND's wParam).
enum SysCommand : unsigned {
    ScSize = 0xF000, ScMove = 0xF010, ScMinimize = 0xF020, ScMaximize = 0xF030,
    ScClose = 0xF060, ScRestore = 0xF120,
};

class Services {
public:
    virtual ~Services() = default;

    // Start playing an embedded sound ("ID_start", "ID_Finish") and return at once.
    virtual void playSoundResource(const QString &name) = 0;

    // Activate a keyboard layout for this program: "00000409" US English, "00000419" Russian.
    virtual void loadKeyboardLayout(const QString &klid) = 0;
    // A field the activated layout types in. Where the system's own layout serves every field
    // (Windows), there is nothing to do; elsewhere the program applies its layout to these alone.
    virtual void useKeyboardLayoutIn(QWidget *field) { (void)field; }

    // Absolute pointer move; dx, dy run 0..65535 across the screen.
    virtual void mouseMoveAbsolute(int dx, int dy) = 0;

    // System menu of a top-level window: append a separator, append a command.
    // A chosen command reaches `handler` with its identifier.
    virtual void attachSystemMenu(QWidget *window, std::function<void(unsigned)> handler) = 0;
    virtual void appendSystemMenuSeparator(QWidget *window) = 0;
    virtual void appendSystemMenuCommand(QWidget *window, unsigned id, const QString &text) = 0;
    // A command that can do nothing at the moment is shown greyed out, and cannot be chosen.
    virtual void enableSystemMenuCommand(QWidget *window, unsigned id, bool enabled) = 0;
    // Open the system menu at a screen point (Alt+Space and a right click open it too).
    virtual void showSystemMenu(QWidget *window, const QPoint &globalPos) = 0;
    // The standard handling of a system command (move, size, minimise, maximise, restore, close).
    virtual void defaultSystemCommand(QWidget *window, unsigned id) = 0;
    // A message of the window system to a top-level window (its QWidget::nativeEvent): true when
    // it was a system command, which then went to the window's handler.
    virtual bool nativeWindowEvent(QWidget * /*window*/, const QByteArray & /*eventType*/,
                                   void * /*message*/, qintptr * /*result*/)
    {
        return false;
    }
};

// The services of the machine the program runs on.
std::unique_ptr<Services> createNativeServices();

} // namespace Platform
