#pragma once
// For the start-up benchmark: with QORV_EXIT_AFTER_FIRST_PAINT=1 in the environment, the program
// prints, on stdout, the monotonic clock (CLOCK_MONOTONIC in nanoseconds) once the first frame of
// its window has been painted and handed to the window system ("first-paint-ns N"), the peak
// resident memory at that moment ("first-paint-hwm-kb N"), and, where the program says so, the
// moment its entry controls are ready ("entry-ready-ns N"); then "probe-done", and it quits.
// Without the variable nothing is installed.
#include <cstdio>
#include <ctime>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>

class FirstPaintProbe : public QObject {
public:
    enum class Ready { AtFirstFrame, Later }; // Later: the program calls entryReady()

    static FirstPaintProbe *installIfAsked(QWidget &window, Ready ready = Ready::AtFirstFrame)
    {
        if (qEnvironmentVariableIntValue("QORV_EXIT_AFTER_FIRST_PAINT") != 1)
            return nullptr;
        auto *probe = new FirstPaintProbe(&window, ready);
        qApp->installEventFilter(probe);
        return probe;
    }

    void entryReady()
    {
        readyNs_ = nowNs();
        if (painted_)
            finish();
    }

protected:
    // Opaque children may cover the window itself: the first paint of any widget in it counts.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen_ && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == parent()) {
            seen_ = true;
            // Queued, this runs once the whole frame has been painted and flushed.
            QMetaObject::invokeMethod(this, [this] { reportFirstFrame(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    FirstPaintProbe(QObject *parent, Ready ready) : QObject(parent), ready_(ready) {}

    static long long nowNs()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }

    static long long peakResidentKb()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return 0;
    }

    void reportFirstFrame()
    {
        std::printf("first-paint-ns %lld\nfirst-paint-hwm-kb %lld\n", nowNs(), peakResidentKb());
        painted_ = true;
        if (ready_ == Ready::AtFirstFrame || readyNs_ != 0)
            finish();
    }

    void finish()
    {
        if (readyNs_ != 0)
            std::printf("entry-ready-ns %lld\n", readyNs_);
        std::printf("probe-done\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    Ready ready_;
    bool seen_ = false;
    bool painted_ = false;
    long long readyNs_ = 0;
};
