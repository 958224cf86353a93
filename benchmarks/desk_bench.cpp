// The desk over a lab's archive: the window made and shown, every test of a generated results
// file read into its list (off the window's thread, as a user opens it), the list sorted by date.
// Prints one Markdown row: tests, time from start to the whole list shown, peak memory, the aims.
// Usage: qorv-desk-bench RESULTS_FILE TESTS   (XDG_DATA_HOME and XDG_CONFIG_HOME: empty folders)
#include <cstdio>
#include <sys/resource.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include "desk/DeskWindow.h"
#include "store/ResultsFile.h"

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qorv-desk-bench RESULTS_FILE TESTS\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    const QString data = Results::DataFolder();
    QDir().mkpath(data);
    QFile::remove(data + QStringLiteral("/results.csv"));
    if (!QFile::link(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath(), data + QStringLiteral("/results.csv"))) {
        std::fprintf(stderr, "qorv-desk-bench: cannot place %s\n", argv[1]);
        return 2;
    }
    Desk::DeskWindow window;
    window.resize(1280, 900);
    window.show();
    QSignalSpy done(&window, &Desk::DeskWindow::loadFinished);
    window.reload();
    if (!done.wait(120000)) {
        std::fprintf(stderr, "qorv-desk-bench: the list was not read within 2 minutes\n");
        return 1;
    }
    QCoreApplication::processEvents(); // the list painted with its rows
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double mb = double(usage.ru_maxrss) / 1024.0;
    const long tests = QByteArray(argv[2]).toLong();
    const bool fast = seconds <= 2.0;
    const bool small = mb <= 200.0;
    std::printf("| %ld tests open in qorv-desk (list shown, %d read) | %.2f s | %.1f MB | ≤ 2 s, ≤ 200 MB | %s |\n", tests,
                window.model()->rowCount(), seconds, mb, fast && small ? "yes" : "**no**");
    return window.model()->rowCount() == tests ? 0 : 1;
}
