#pragma once
// The services on a Linux desktop (X11 or any Qt platform): Qt Multimedia for sound,
// an in-program keyboard layout for the edit fields, a pointer warp, a system menu of our own.
#include <QObject>
#include "LinuxSystemMenu.h"
#include "Platform.h"

namespace Platform {

class LinuxServices : public QObject, public Services {
    Q_OBJECT
public:
    LinuxServices();
    ~LinuxServices() override;

    void playSoundResource(const QString &name) override;
    void loadKeyboardLayout(const QString &klid) override;
    void mouseMoveAbsolute(int dx, int dy) override;
    void attachSystemMenu(QWidget *window, std::function<void(unsigned)> handler) override;
    void appendSystemMenuSeparator(QWidget *window) override;
    void appendSystemMenuCommand(QWidget *window, unsigned id, const QString &text) override;
    void showSystemMenu(QWidget *window, const QPoint &globalPos) override;
    void defaultSystemCommand(QWidget *window, unsigned id) override;

    LinuxSystemMenu &systemMenu() { return systemMenu_; }

private:
    LinuxSystemMenu systemMenu_;
};

} // namespace Platform
