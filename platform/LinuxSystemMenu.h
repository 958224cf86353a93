#pragma once
// The window's system menu, made by the program itself: on this desktop the title bar's menu
// belongs to the window manager, and under a bare X server there is none at all.
#include <functional>
#include <QHash>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace Platform {

class LinuxSystemMenu : public QObject {
    Q_OBJECT
public:
    LinuxSystemMenu();
    ~LinuxSystemMenu() override;

    void attach(QWidget *window, std::function<void(unsigned)> handler);
    void appendSeparator(QWidget *window);
    void appendCommand(QWidget *window, unsigned id, const QString &text);
    void enableCommand(QWidget *window, unsigned id, bool enabled);
    void show(QWidget *window, const QPoint &globalPos);
    static void runDefault(QWidget *window, unsigned id);

    QMenu *menuOf(QWidget *window) const;

private:
    struct Entry {
        QPointer<QMenu> menu;
        std::function<void(unsigned)> handler;
    };
    QAction *addCommand(QWidget *window, QMenu *menu, unsigned id, const QString &text);
    void addWindowKeys(QWidget *window, QAction *close);
    void updateStandardCommands(QWidget *window, QMenu *menu);

    QHash<QWidget *, Entry> menus_;
};

} // namespace Platform
