#include "LinuxServices.h"
#include <cmath>
#include <QCursor>
#include <QGuiApplication>
#include <QPoint>
#include <QScreen>
#include <QSoundEffect>
#include <QUrl>
#include <QWidget>

namespace Platform {

std::unique_ptr<Services> createNativeServices() { return std::make_unique<LinuxServices>(); }

LinuxServices::LinuxServices() = default;
LinuxServices::~LinuxServices() = default;

void LinuxServices::playSoundResource(const QString &name)
{
    auto *effect = new QSoundEffect(this);
    effect->setSource(QUrl(QStringLiteral("qrc:/sounds/%1.wav").arg(name)));
    effect->play();
}

void LinuxServices::loadKeyboardLayout(const QString &) {}

void LinuxServices::mouseMoveAbsolute(int dx, int dy)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect g = screen->geometry();
    const int x = g.x() + int(std::lround(dx * (g.width() / 65535.0)));
    const int y = g.y() + int(std::lround(dy * (g.height() / 65535.0)));
    QCursor::setPos(screen, x, y);
}

void LinuxServices::attachSystemMenu(QWidget *window, std::function<void(unsigned)> handler)
{
    systemMenu_.attach(window, std::move(handler));
}
void LinuxServices::appendSystemMenuSeparator(QWidget *window) { systemMenu_.appendSeparator(window); }
void LinuxServices::appendSystemMenuCommand(QWidget *window, unsigned id, const QString &text)
{
    systemMenu_.appendCommand(window, id, text);
}
void LinuxServices::showSystemMenu(QWidget *window, const QPoint &globalPos) { systemMenu_.show(window, globalPos); }
void LinuxServices::defaultSystemCommand(QWidget *window, unsigned id) { LinuxSystemMenu::runDefault(window, id); }

} // namespace Platform
