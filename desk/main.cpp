// qorv-desk: the psychologist's results window. Reads the program's own results, the lab's
// shared folder and whatever the user adds; shows, prints, exports and deletes.
#include <sys/stat.h>
#include <QApplication>
#include <QIcon>
#include <QTimer>
#include "app/Translations.h"
#include "desk/DeskWindow.h"
#include "desk/Loader.h"
#include "report/PdfFonts.h"

int main(int argc, char *argv[])
{
    // Reports and exports hold people's names: owner-only from the first byte.
    ::umask(077);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qorv-desk"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QORV_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("QORV — результаты"));
    QGuiApplication::setDesktopFileName(QStringLiteral("qorv-desk"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/qorv.png")));
    Translations::InstallQtRussian(app);
    PdfFonts::AddOwn(); // the PDFs and the printouts in the same font as qorv-report's
    Desk::DeskWindow window;
    window.show();
    QTimer::singleShot(0, &window, &Desk::DeskWindow::reload);
    const int status = app.exec();
    // A reading thread stuck in a share that stopped answering is not waited for.
    if (Desk::Loader::threadsRunning() > 0)
        std::_Exit(status);
    return status;
}
