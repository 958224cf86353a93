#include <QApplication>

#include "Platform.h"
#include "Startup.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PrepareApplication();
    const auto services = Platform::createNativeServices();
    QorvWindows windows(*services);
    windows.show();
    return app.exec();
}
