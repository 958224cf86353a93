#pragma once
// The services on Windows: the system's own calls. Sounds are WAVE resources of the executable,
// the keyboard layout is the system's for the whole program, the pointer moves by SendInput and
// the system menu is the window's real one.
#include <QHash>
#include <QVector>
#include "platform/Platform.h"

namespace Platform {

class WindowsServices : public Services {
public:
    void playSoundResource(const QString &name) override;
    void loadKeyboardLayout(const QString &klid) override;
    void mouseMoveAbsolute(int dx, int dy) override;
    void attachSystemMenu(QWidget *window, std::function<void(unsigned)> handler) override;
    void appendSystemMenuSeparator(QWidget *window) override;
    void appendSystemMenuCommand(QWidget *window, unsigned id, const QString &text) override;
    void enableSystemMenuCommand(QWidget *window, unsigned id, bool enabled) override;
    void showSystemMenu(QWidget *window, const QPoint &globalPos) override;
    void defaultSystemCommand(QWidget *window, unsigned id) override;
    bool nativeWindowEvent(QWidget *window, const QByteArray &eventType, void *message,
                           qintptr *result) override;

    // The command of a WM_SYSCOMMAND's wParam: the standard ones carry flags in their low four
    // bits, the program's own arrive as they were appended.
    static unsigned commandOf(quintptr wParam);

private:
    struct Message {
        QWidget *window;
        quintptr wParam;
        qintptr lParam;
    };
    QHash<QWidget *, std::function<void(unsigned)>> handlers_;
    QVector<Message> inHandler_; // the system commands being handled, innermost last
};

} // namespace Platform
