/*
 * Settles the command line first, then sets up the application, services and windows, and runs the
 * event loop.
 */
#include <QApplication>

#include "app/CommandLine.h"
#include "app/FirstPaint.h"
#include "platform/Platform.h"
#include "platform/SessionEnd.h"
#include "app/Startup.h"

int main(int argc, char *argv[])
{
    // An answered command line ends here, before QApplication would need a display.
    if (const auto status = CommandLine::Answer(argc, argv))
        return *status;
    QApplication app(argc, argv);
    PrepareApplication();
    const auto services = Platform::createNativeServices();
    // Declared after services and app, so destroyed before both.
    QorvWindows windows(*services);
    Platform::SessionEnd sessionEnd; // logout, shutdown, kill: the row is kept first
    windows.endWith(sessionEnd);
    if (auto *probe = FirstPaintProbe::installIfAsked(windows.Form1, FirstPaintProbe::Ready::Later))
        QObject::connect(&windows.Form1, &TForm1::entryControlsBuilt, probe, [probe] { probe->entryReady(); });
    windows.show();
    return app.exec();
}
