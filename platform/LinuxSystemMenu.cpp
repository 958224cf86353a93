#include "platform/LinuxSystemMenu.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>
#include <QWindow>

#include "platform/Platform.h"

namespace Platform {

namespace {
const char *const CommandProperty = "qorvSysCommand";
}

LinuxSystemMenu::LinuxSystemMenu() { qApp->installEventFilter(this); }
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
    addCommand(window, menu, ScClose, QStringLiteral("Закрыть\tAlt+F4"));
    connect(menu, &QMenu::aboutToShow, this, [this, window, menu] { updateStandardCommands(window, menu); });
    menus_.insert(window, {menu, std::move(handler)});
    connect(window, &QObject::destroyed, this, [this, window] { menus_.remove(window); });
}

void LinuxSystemMenu::addCommand(QWidget *window, QMenu *menu, unsigned id, const QString &text)
{
    QAction *action = menu->addAction(text);
    action->setProperty(CommandProperty, id);
    connect(action, &QAction::triggered, this, [this, window, id] {
        const auto it = menus_.constFind(window);
        if (it != menus_.constEnd() && it->handler)
            it->handler(id);
    });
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
    const bool fixedSize = window->minimumSize() == window->maximumSize();
    for (QAction *action : menu->actions()) {
        switch (action->property(CommandProperty).toUInt()) {
        case ScRestore: action->setEnabled(maximized || minimized); break;
        case ScMove: action->setEnabled(!maximized); break;
        case ScSize: action->setEnabled(!maximized && !fixedSize); break;
        case ScMinimize: action->setEnabled(!minimized); break;
        case ScMaximize: action->setEnabled(!maximized); break;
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

bool LinuxSystemMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    QWidget *window = static_cast<QWidget *>(watched)->window();
    if (!menus_.contains(window) || watched != (QApplication::focusWidget() ? QApplication::focusWidget() : window))
        return false;
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::AltModifier) {
        show(window, window->mapToGlobal(QPoint(0, 0)));
        return true; // Alt+Space is the menu's, not a blank for the focused field
    }
    if (key->key() == Qt::Key_F4 && key->modifiers() == Qt::AltModifier) {
        const auto it = menus_.constFind(window);
        if (it->handler)
            it->handler(ScClose);
        return true;
    }
    return false;
}

} // namespace Platform
