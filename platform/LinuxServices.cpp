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

void LinuxServices::attachSystemMenu(QWidget *, std::function<void(unsigned)>) {}
void LinuxServices::appendSystemMenuSeparator(QWidget *) {}
void LinuxServices::appendSystemMenuCommand(QWidget *, unsigned, const QString &) {}
void LinuxServices::showSystemMenu(QWidget *, const QPoint &) {}
void LinuxServices::defaultSystemCommand(QWidget *, unsigned) {}

} // namespace Platform
