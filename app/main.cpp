#include <QApplication>

#include "FirstPaint.h"
#include "Platform.h"
#include "Startup.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PrepareApplication();
    const auto services = Platform::createNativeServices();
    QorvWindows windows(*services);
    FirstPaintProbe::installIfAsked(windows.Form1);
    windows.show();
    return app.exec();
}
