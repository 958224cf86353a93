#pragma once
// A recording stand-in for tests: every call is logged, nothing reaches the system.
#include <functional>
#include <QMap>
#include <QPoint>
#include <QStringList>
#include <QVector>
#include "platform/Platform.h"

namespace Platform {

class FakeServices : public Services {
public:
    struct MenuItem {
        unsigned id = 0;
        QString text; // empty for a separator
        bool separator = false;
        bool enabled = true;
    };

    void playSoundResource(const QString &name) override;
    void loadKeyboardLayout(const QString &klid) override;
    void mouseMoveAbsolute(int dx, int dy) override;
    void attachSystemMenu(QWidget *window, std::function<void(unsigned)> handler) override;
    void appendSystemMenuSeparator(QWidget *window) override;
    void appendSystemMenuCommand(QWidget *window, unsigned id, const QString &text) override;
    void enableSystemMenuCommand(QWidget *window, unsigned id, bool enabled) override;
    void showSystemMenu(QWidget *window, const QPoint &globalPos) override;
    void defaultSystemCommand(QWidget *window, unsigned id) override;

    // Choose a command of the window's system menu, as a person would.
    void choose(QWidget *window, unsigned id);

    QStringList calls;                       // "sound ID_start", "layout 00000409", "mouse 0 0", ...
    QString activeLayout;
    QMap<QWidget *, QVector<MenuItem>> menus;
    QVector<unsigned> defaultCommands;

private:
    QMap<QWidget *, std::function<void(unsigned)>> handlers_;
};

} // namespace Platform
