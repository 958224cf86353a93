/*
 * Gives a window a popup menu in place of the desktop's own: the standard window commands, plus
 * those the program appends. attach builds the menu and files it with its handler in menus_ under
 * the window's pointer; the later menu calls look it up there and do nothing for a window without
 * an entry. Choosing an entry only passes its id to the handler. The standard action happens when
 * runDefault is called with that id, and this needs no menu at all.
 */
#include "platform/LinuxSystemMenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>
#include <QWindow>

#include "platform/Platform.h"

namespace Platform {

namespace {
// Dynamic property that ties an action to its command id: addCommand writes it, and enabling and
// greying out find their entries by it.
const char *const CommandProperty = "qorvSysCommand";
}

LinuxSystemMenu::LinuxSystemMenu() = default;
LinuxSystemMenu::~LinuxSystemMenu() = default;

void LinuxSystemMenu::attach(QWidget *window, std::function<void(unsigned)> handler)
{
    auto *menu = new QMenu(window);
    menu->setObjectName(QStringLiteral("SystemMenu"));
    addCommand(window, menu, ScRestore, QStringLiteral("Восстановить"));
    addCommand(window, menu, ScMove, QStringLiteral("Переместить"));
    addCommand(window, menu, ScSize, QStringLiteral("Размер"));
    addCommand(window, menu, ScMinimize, QStringLiteral("Свернуть"));
    addCommand(window, menu, ScMaximize, QStringLiteral("Развернуть"));
    menu->addSeparator();
    QAction *close = addCommand(window, menu, ScClose, QStringLiteral("Закрыть"));
    connect(menu, &QMenu::aboutToShow, this, [this, window, menu] { updateStandardCommands(window, menu); });
    menus_.insert(window, {menu, std::move(handler)});
    // The pointer serves only as a key here, as the widget part of the window is already gone.
    // Without the removal, a later window at the same address would find this entry.
    connect(window, &QObject::destroyed, this, [this, window] { menus_.remove(window); });
    addWindowKeys(window, close);
}

// The system's keys of the window: Alt+Space opens its menu, Alt+F4 closes it. As shortcuts of
// the window they come before the focused control, which never gets them (no blank typed).
void LinuxSystemMenu::addWindowKeys(QWidget *window, QAction *close)
{
    close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    close->setShortcutContext(Qt::WindowShortcut);
    close->setAutoRepeat(false);
    // The menu is only popped up, so its own hold on the action does not make the shortcut work;
    // the window must have the action too. Alt+F4 thus takes the same path as the menu entry,
    // through the handler.
    window->addAction(close);

    auto *open = new QAction(window);
    open->setObjectName(QStringLiteral("SystemMenuKey"));
    open->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Space));
    open->setShortcutContext(Qt::WindowShortcut);
    open->setAutoRepeat(false);
    connect(open, &QAction::triggered, this, [this, window] { show(window, window->mapToGlobal(QPoint(0, 0))); });
    window->addAction(open);
}

QAction *LinuxSystemMenu::addCommand(QWidget *window, QMenu *menu, unsigned id, const QString &text)
{
    QAction *action = menu->addAction(text);
    action->setProperty(CommandProperty, id);
    // The handler is looked up when the action fires, not captured, because attach creates the
    // standard entries before it stores the handler.
    connect(action, &QAction::triggered, this, [this, window, id] {
        const auto it = menus_.constFind(window);
        if (it != menus_.constEnd() && it->handler)
            it->handler(id);
    });
    return action;
}

void LinuxSystemMenu::appendSeparator(QWidget *window)
{
    if (QMenu *menu = menuOf(window))
        menu->addSeparator();
}

void LinuxSystemMenu::appendCommand(QWidget *window, unsigned id, const QString &text)
{
    if (QMenu *menu = menuOf(window))
        addCommand(window, menu, id, text);
}

void LinuxSystemMenu::enableCommand(QWidget *window, unsigned id, bool enabled)
{
    QMenu *menu = menuOf(window);
    if (!menu)
        return;
    for (QAction *action : menu->actions()) {
        // A separator has no id and would read as 0, hence the explicit test.
        if (!action->isSeparator() && action->property(CommandProperty).toUInt() == id)
            action->setEnabled(enabled);
    }
}

QMenu *LinuxSystemMenu::menuOf(QWidget *window) const
{
    const auto it = menus_.constFind(window);
    return it == menus_.constEnd() ? nullptr : it->menu.data();
}

void LinuxSystemMenu::show(QWidget *window, const QPoint &globalPos)
{
    if (QMenu *menu = menuOf(window))
        menu->popup(globalPos);
}

// As the system does: what cannot be done in the window's state is greyed out.
void LinuxSystemMenu::updateStandardCommands(QWidget *window, QMenu *menu)
{
    const Qt::WindowStates state = window->windowState();
    const bool maximized = state & Qt::WindowMaximized;
    const bool minimized = state & Qt::WindowMinimized;
    // Equal limits, say 400x300 for both, leave no size to choose.
    const bool fixedSize = window->minimumSize() == window->maximumSize();
    for (QAction *action : menu->actions()) {
        switch (action->property(CommandProperty).toUInt()) {
        case ScRestore: action->setEnabled(maximized || minimized); break;
        case ScMove: action->setEnabled(!maximized); break;
        case ScSize: action->setEnabled(!maximized && !fixedSize); break;
        case ScMinimize: action->setEnabled(!minimized); break;
        case ScMaximize: action->setEnabled(!maximized); break;
        // Close and appended commands keep the state enableCommand gave them; the standard entries
        // above are recomputed at each opening.
        default: break;
        }
    }
}

void LinuxSystemMenu::runDefault(QWidget *window, unsigned id)
{
    switch (id) {
    case ScRestore: window->showNormal(); break;
    case ScMinimize: window->showMinimized(); break;
    case ScMaximize: window->showMaximized(); break;
    case ScClose: window->close(); break;
    case ScMove:
        // The handle is null until the window has a native counterpart; the move is then skipped.
        if (QWindow *handle = window->windowHandle())
            handle->startSystemMove();
        break;
    case ScSize:
        if (QWindow *handle = window->windowHandle())
            handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        break;
    default: break; // the program's own commands have no standard handling
    }
}

} // namespace Platform
