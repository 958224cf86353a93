#include "tests/support/FakeServices.h"

namespace Platform {

void FakeServices::playSoundResource(const QString &name) { calls << QStringLiteral("sound ") + name; }

void FakeServices::loadKeyboardLayout(const QString &klid)
{
    activeLayout = klid;
    calls << QStringLiteral("layout ") + klid;
}

void FakeServices::mouseMoveAbsolute(int dx, int dy)
{
    calls << QStringLiteral("mouse %1 %2").arg(dx).arg(dy);
}

void FakeServices::attachSystemMenu(QWidget *window, std::function<void(unsigned)> handler)
{
    handlers_[window] = std::move(handler);
    menus[window]; // the standard commands are the window manager's; only appended items are logged
}

void FakeServices::appendSystemMenuSeparator(QWidget *window)
{
    menus[window].append({0, {}, true});
    calls << QStringLiteral("menu separator");
}

void FakeServices::appendSystemMenuCommand(QWidget *window, unsigned id, const QString &text)
{
    menus[window].append({id, text, false});
    calls << QStringLiteral("menu %1 %2").arg(id).arg(text);
}

// Kept in the menu, not logged: a greyed command is a state of the menu, not a step of the program.
void FakeServices::enableSystemMenuCommand(QWidget *window, unsigned id, bool enabled)
{
    for (MenuItem &item : menus[window]) {
        if (!item.separator && item.id == id)
            item.enabled = enabled;
    }
}

void FakeServices::showSystemMenu(QWidget *, const QPoint &) { calls << QStringLiteral("menu shown"); }

void FakeServices::defaultSystemCommand(QWidget *, unsigned id)
{
    defaultCommands << id;
    calls << QStringLiteral("default %1").arg(id);
}

void FakeServices::choose(QWidget *window, unsigned id)
{
    const auto it = handlers_.constFind(window);
    if (it != handlers_.constEnd() && *it)
        (*it)(id);
}

} // namespace Platform
