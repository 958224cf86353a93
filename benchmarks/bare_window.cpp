// The toolkit's floor for the start-up figures: a bare window of the main window's size, shown
// the way the program shows its own, with the same first-paint probe. Built twice: as is, and
// with one line of text (QORV_BARE_WITH_TEXT), the floor of any window that shows text.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include "app/FirstPaint.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1028, 753);
#ifdef QORV_BARE_WITH_TEXT
    QLabel label(QStringLiteral("QORV - Методика Шварца"), &window);
    label.move(303, 208);
#endif
    FirstPaintProbe::installIfAsked(window);
    window.showMaximized();
    window.activateWindow();
    return app.exec();
}
