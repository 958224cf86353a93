// What a person waits for at each step: the time the handlers behind a click or a key take,
// on the real window with the machine's own services (run under Xvfb by ./bench), and the time
// until the frame that follows has been painted. Whole tests are driven from the About box to
// the closing screen; every step of every run is one sample. The first test of the freshly
// started process (cold: first fonts, first sound, first journal) is reported apart from the
// others (warm). The resident memory is read 3 s after the closing screen of the first and of
// the last test, when the closing sound has played out.
//
//   qorv-bench-steps [RUNS]     (default 100; QORV_BENCH_RUNS too)
//   QORV_BARE_RSS_MB: the bare window's peak memory at its first frame, for the memory row's ratio
//
// Prints rows of the benchmark table: warm median and 99th percentile, and the slowest of the
// cold first test, per step, in microseconds; then how long a journal line waits for its fsync
// on the writer thread (what a power cut can take). QORV_BENCH_AIMS=FILE: each aim's row there too.
//
// The memory read is the program's: the samples wait in a temporary file until the end, and
// input comes the way the window system hands it over (no test library is loaded).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <QWindow>
#include <malloc.h>
#include "platform/LinuxServices.h"
#include "app/Startup.h"
#include "store/DiskWriter.h"
#include "store/ResultsFile.h"

using namespace Survey;

// The toolkit's own entry points for input as the window system delivers it (what its test
// library calls), exported by QtGui.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow *window, QEvent::Type type, int key, Qt::KeyboardModifiers mods,
                                    const QString &text = QString(), bool autorep = false, ushort count = 1);
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow *window, const QPointF &local, const QPointF &global, Qt::MouseButtons state,
                                      Qt::MouseButton button, QEvent::Type type, Qt::KeyboardModifiers mods, int timestamp);
QT_END_NAMESPACE

namespace {

constexpr int SyncLagLines = 200;

struct Samples {
    std::vector<double> handlerUs; // the input delivered and handled (warm tests)
    std::vector<double> frameUs;   // and the frame it caused painted and flushed
    std::vector<double> coldHandlerUs, coldFrameUs; // the same in the first test
};

// One sample as it waits in the file.
struct Sample {
    std::uint32_t step; // its index in the steps met so far
    std::uint32_t cold;
    double handlerUs, frameUs;
};

// Runs the event loop until `done` or the deadline; false on the deadline.
template <class Done>
bool waitFor(Done done, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

void idle(int ms)
{
    waitFor([] { return false; }, ms);
}

bool exposed(QWidget &w)
{
    return waitFor([&w] { return w.windowHandle() && w.windowHandle()->isExposed(); });
}

bool active(QWidget &w)
{
    return waitFor([&w] { return w.isActiveWindow() && w.windowHandle() && w.windowHandle()->isExposed(); });
}

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const auto rank = std::size_t(std::ceil(p / 100.0 * double(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// A key as the window system delivers it, press and release, with nothing else run between.
void keystroke(QWindow *window, Qt::Key key, const QString &text, Qt::KeyboardModifiers mods = {})
{
    qt_handleKeyEvent(window, QEvent::KeyPress, key, mods, text);
    qt_handleKeyEvent(window, QEvent::KeyRelease, key, mods, text);
}

void typeChar(QWindow *window, QChar c)
{
    keystroke(window, Qt::Key(c.toUpper().unicode()), QString(c));
}

class StepBench {
public:
    explicit StepBench(Platform::LinuxServices &services) : services_(services) {}

    ~StepBench()
    {
        if (spill_)
            std::fclose(spill_);
    }
    StepBench(const StepBench &) = delete;
    StepBench &operator=(const StepBench &) = delete;

    void run(int runs)
    {
        spill_ = std::tmpfile();
        if (!spill_)
            qFatal("no temporary file for the samples");
        whole_.reserve(std::size_t(runs));
        lagUs_.reserve(SyncLagLines);
        for (int r = 0; r < runs; ++r)
            oneTest(r, r == runs - 1);
        loadSamples();
    }

    void print() const
    {
        for (const auto &[name, s] : steps_) {
            row(QStringLiteral("%1 (%2 samples): handler").arg(name).arg(s.handlerUs.size() + s.coldHandlerUs.size()),
                s.handlerUs, s.coldHandlerUs, 2000, 3000, "p99 ≤ 2 ms, cold ≤ 3 ms");
            const bool nextItem = name.startsWith(QLatin1String("Enter: Continue step"));
            row(QStringLiteral("%1: to the painted frame").arg(name), s.frameUs, s.coldFrameUs, nextItem ? 4000 : 16700,
                16700, nextItem ? "p99 ≤ 4 ms, cold ≤ 16.7 ms" : "p99 and cold ≤ 16.7 ms");
        }
        std::vector<double> wholeMs;
        for (double us : whole_)
            wholeMs.push_back(us / 1000);
        std::printf("| whole test, 97 items end to end, every frame painted (%zu runs) | %.0f ms | %.0f ms | %.0f ms | | | | |\n",
                    whole_.size(), percentile(wholeMs, 50), percentile(wholeMs, 99), wholeMs.front());
        printMemory();
    }

    // How long a journal line waits for the disk after its handler has written it: what a power
    // cut can take, at most. Lines one by one, a few milliseconds apart, as a person gives them.
    void measureSyncLag(int lines)
    {
        const QString folder = Results::DataFolder();
        Results::DiskWriter writer;
        Results::Journal journal(folder, &writer);
        Results::TestData test;
        test.code = QStringLiteral("LAG");
        test.start = QDateTime::currentDateTime();
        journal.begin(test);
        if (journal.flush(Results::Journal::Sync::Background))
            qFatal("the journal cannot be written in %s", qPrintable(folder));
        for (int i = 0; i < lines; ++i) {
            journal.answer(1 + i % SurveyTexts::ValueCount, 1 + i % ScalePoints);
            QElapsedTimer t;
            t.start();
            if (journal.flush(Results::Journal::Sync::Background))
                qFatal("a journal line could not be written");
            while (journal.syncedSize() < journal.writtenSize()) {
                if (t.elapsed() > 10000)
                    qFatal("a journal line was not synced within 10 s");
                QThread::usleep(50);
            }
            lagUs_.push_back(double(t.nsecsElapsed()) / 1000);
            QThread::msleep(2);
        }
        (void)journal.remove();
    }

    void printSyncLag() const
    {
        const double p50 = percentile(lagUs_, 50), p99 = percentile(lagUs_, 99);
        std::printf("| a journal line, written by its handler, until the writer thread's fsync has it on the disk "
                    "(what a power cut can take; %zu lines) | %.1f ms | %.1f ms | %.1f ms (slowest) | | | for the README's "
                    "promise | |\n",
                    lagUs_.size(), p50 / 1000, p99 / 1000, percentile(lagUs_, 100) / 1000);
    }

private:
    static void row(const QString &name, const std::vector<double> &warm, const std::vector<double> &cold, double aimUs,
                    double coldAimUs, const char *aim)
    {
        const std::vector<double> &w = warm.empty() ? cold : warm; // one test only: it is all there is
        const double p99 = percentile(w, 99), coldWorst = percentile(cold, 100);
        const bool met = p99 <= aimUs && coldWorst <= coldAimUs;
        std::printf("| %s | %.0f µs | %.0f µs | %.0f µs | | | %s | %s |\n", qPrintable(name), percentile(w, 50), p99, coldWorst,
                    aim, met ? "yes" : "**no**");
        noteAim(name, QStringLiteral("p99 %1 µs, cold %2 µs").arg(p99, 0, 'f', 0).arg(coldWorst, 0, 'f', 0), aim, met);
    }

    static void noteAim(const QString &measure, const QString &figure, const char *aim, bool met)
    {
        QFile file(qEnvironmentVariable("QORV_BENCH_AIMS"));
        if (file.fileName().isEmpty() || !file.open(QIODevice::Append))
            return;
        file.write((measure + u'\t' + figure + u'\t' + QString::fromUtf8(aim) + u'\t'
                    + (met ? QStringLiteral("yes") : QStringLiteral("**no**")) + u'\n').toUtf8());
    }

    void printMemory() const
    {
        const double bare = qEnvironmentVariable("QORV_BARE_RSS_MB").toDouble();
        const double ratio = bare > 0 ? steadyLastMb_ / bare : 0;
        const bool met = bare > 0 && ratio <= 1.3;
        std::printf("| steady resident memory after a whole test (3 s after the closing screen): after the last test "
                    "| %.1f MB | | %.1f MB (first test) | %s | %s | ≤ 1.3 | %s |\n",
                    steadyLastMb_, steadyFirstMb_, bare > 0 ? qPrintable(QStringLiteral("%1 MB").arg(bare, 0, 'f', 1)) : "",
                    bare > 0 ? qPrintable(QString::number(ratio, 'f', 2)) : "", bare <= 0 ? "" : met ? "yes" : "**no**");
        if (bare > 0)
            noteAim(QStringLiteral("steady resident memory after the last of %1 tests").arg(whole_.size()),
                    QStringLiteral("%1 MB = %2 × %3 MB").arg(steadyLastMb_, 0, 'f', 1).arg(ratio, 0, 'f', 2).arg(bare, 0, 'f', 1),
                    "≤ 1.3 ×", met);
        if (whole_.size() < 2)
            return;
        const double perTestKb = (steadyLastMb_ - steadyFirstMb_) * 1024 / double(whole_.size() - 1);
        std::printf("| growth of the steady memory per test in one process (first to last of %zu tests) | %.1f KB | | | | | "
                    "≤ 10 KB | %s |\n",
                    whole_.size(), perTestKb, perTestKb <= 10 ? "yes" : "**no**");
        noteAim(QStringLiteral("growth of the steady memory per test, over %1 tests").arg(whole_.size()),
                QStringLiteral("%1 KB per test").arg(perTestKb, 0, 'f', 1), "≤ 10 KB", perTestKb <= 10);
    }

    TForm1 &form() { return windows_->Form1; }

    std::uint32_t stepIndex(const char *name)
    {
        const QString key = QString::fromUtf8(name);
        for (std::size_t i = 0; i < steps_.size(); ++i)
            if (steps_[i].first == key)
                return std::uint32_t(i);
        steps_.emplace_back(key, Samples());
        return std::uint32_t(steps_.size() - 1);
    }

    void keepSample(const Sample &sample)
    {
        if (std::fwrite(&sample, sizeof sample, 1, spill_) != 1)
            qFatal("a sample could not be written to the temporary file");
    }

    void loadSamples()
    {
        std::rewind(spill_);
        Sample sample{};
        while (std::fread(&sample, sizeof sample, 1, spill_) == 1) {
            Samples &s = steps_.at(sample.step).second;
            (sample.cold ? s.coldHandlerUs : s.handlerUs).push_back(sample.handlerUs);
            (sample.cold ? s.coldFrameUs : s.frameUs).push_back(sample.frameUs);
        }
    }

    // A click as the window system delivers it: the left button pressed and let go over the
    // middle of `widget`, far enough from the one before never to make a double click.
    void click(QWidget *widget)
    {
        QWindow *window = widget->window()->windowHandle();
        const QPoint global = widget->mapToGlobal(widget->rect().center());
        const QPointF local = window->mapFromGlobal(global);
        mouseTime_ += 10000;
        qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {}, mouseTime_);
        qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                            mouseTime_ + 1);
    }
    QWindow *window() { return form().windowHandle(); }

    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // One step: its input is handled (the handler span), then the event loop runs once, which
    // lays out, paints and flushes what changed (the frame span).
    template <class Input>
    void step(const char *name, Input input)
    {
        settle();
        QElapsedTimer t;
        t.start();
        input();
        const qint64 handled = t.nsecsElapsed();
        QCoreApplication::processEvents();
        const qint64 painted = t.nsecsElapsed();
        keepSample({stepIndex(name), cold_ ? 1u : 0u, double(handled) / 1000, double(painted) / 1000});
    }

    void freshWindows()
    {
        windows_.reset();
        settle();
        windows_ = std::make_unique<QorvWindows>(services_);
        windows_->show();
        if (!exposed(form()))
            qFatal("main window not exposed");
        form().activateWindow();
        if (!active(form()))
            qFatal("main window not active");
        if (!waitFor([this] { return form().isBuilt(); }))
            qFatal("main window not built after its first frame");
        settle();
    }

    // By its command id: the menu holds more of the program's own commands than «О программе».
    QAction *systemMenuCommand(unsigned id)
    {
        for (QAction *action : services_.systemMenu().menuOf(&form())->actions())
            if (action->property("qorvSysCommand").toUInt() == id)
                return action;
        qFatal("system menu command %u missing", id);
    }

    void oneTest(int r, bool last)
    {
        cold_ = r == 0;
        freshWindows();
        QAction *about = systemMenuCommand(TForm1::AboutCommand);
        step("system menu «О программе»: About box shown", [&] { about->trigger(); });
        if (!exposed(windows_->AboutBox))
            qFatal("About box not shown");
        step("About box OK: subject entry", [&] { click(windows_->AboutBox.OKButton); });
        form().activateWindow();
        if (!active(form()))
            qFatal("main window not active after the About box");

        for (const QChar c : QStringLiteral("A-%1").arg(r, 4, 10, QLatin1Char('0')))
            step("key typed in an entry field", [&] { typeChar(window(), c); });
        step("Enter in the code field: to the name field", [&] { keystroke(window(), Qt::Key_Return, QStringLiteral("\r")); });
        for (const QChar c : QStringLiteral("Ivanov I.I."))
            step("key typed in an entry field", [&] { typeChar(window(), c); });
        if (form().EditUser->text().isEmpty() || form().EditPassword->text().isEmpty())
            qFatal("the entry fields were not filled");

        QElapsedTimer whole;
        whole.start();
        step("Enter in the name field: StartTest with BuildScale",
             [&] { keystroke(window(), Qt::Key_Return, QStringLiteral("\r")); });
        if (form().record().Tag != TagTesting)
            qFatal("the test did not start");
        for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
            if (IsValuePos(pos)) {
                QAbstractButton *button = form().ScaleButtons[1 + (pos * 7 + r) % ScalePoints];
                step("scale button clicked (value part)", [&] { click(button); });
            } else {
                const int d = 1 + (pos + r) % PortraitScalePoints;
                step("digit key rating (portrait part)",
                     [&] { keystroke(window(), Qt::Key(Qt::Key_0 + d), QString::number(d)); });
            }
            const char *name = pos < SurveyTexts::ValueCount ? "Enter: Continue step (value part)"
                : pos == SurveyTexts::ValueCount             ? "Enter at item 57: step to 58, six-point switch"
                : pos < SurveyTexts::ItemCount               ? "Enter: Continue step (portrait part)"
                                                             : "Enter at item 97: closing screen";
            step(name, [&] { keystroke(window(), Qt::Key_Return, QStringLiteral("\r")); });
        }
        whole_.push_back(double(whole.nsecsElapsed()) / 1000);
        if (form().record().Tag != TagFinished)
            qFatal("the test did not finish");
        if (cold_ || last) {
            idle(3000); // the closing sound plays out, the loop idles
            (cold_ ? steadyFirstMb_ : steadyLastMb_) = residentMb();
            keepMemoryMap(cold_ ? "first" : "last");
            if (last && cold_)
                steadyLastMb_ = steadyFirstMb_;
        }
        form().close();
        settle();
    }

    // QORV_BENCH_SMAPS=FOLDER: the process's memory map there at each steady point, and what
    // malloc says of its heap (malloc_info), to see what grows from the first test to the last.
    static void keepMemoryMap(const char *when)
    {
        const QString folder = qEnvironmentVariable("QORV_BENCH_SMAPS");
        if (folder.isEmpty())
            return;
        QFile map(QStringLiteral("/proc/self/smaps"));
        QFile copy(folder + QStringLiteral("/smaps-") + QLatin1String(when));
        if (map.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly))
            copy.write(map.readAll());
        const QByteArray heap = QFile::encodeName(folder + QStringLiteral("/malloc-") + QLatin1String(when) + QStringLiteral(".xml"));
        if (FILE *file = std::fopen(heap.constData(), "w")) {
            malloc_info(0, file);
            std::fclose(file);
        }
    }

    Platform::LinuxServices &services_;
    std::unique_ptr<QorvWindows> windows_;
    std::vector<std::pair<QString, Samples>> steps_; // in the order a person meets them
    std::vector<double> whole_;
    bool cold_ = true; // the first test of the process is running
    std::FILE *spill_ = nullptr; // the samples until the end, kept out of the memory measured
    int mouseTime_ = 0;
    double steadyFirstMb_ = 0, steadyLastMb_ = 0;
    std::vector<double> lagUs_;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    PrepareApplication();
    int runs = argc > 1 ? std::atoi(argv[1]) : 0;
    if (runs <= 0)
        runs = qEnvironmentVariableIntValue("QORV_BENCH_RUNS");
    if (runs <= 0)
        runs = 100;
    Platform::LinuxServices services; // the machine's own, as the program has them
    StepBench bench(services);
    bench.run(runs);
    bench.measureSyncLag(SyncLagLines);
    bench.print();
    bench.printSyncLag();
    return 0;
}
