#pragma once
// For the start-up benchmark: with QORV_EXIT_AFTER_FIRST_PAINT=1 in the environment, the program
// prints the monotonic clock ("first-paint-ns N", CLOCK_MONOTONIC in nanoseconds) once the first
// frame of its window has been painted and handed to the window system, and quits. Without the
// variable nothing is installed.
#include <cstdio>
#include <ctime>
#include <QApplication>
#include <QEvent>
#include <QWidget>

class FirstPaintProbe : public QObject {
public:
    static void installIfAsked(QWidget &window)
    {
        if (qEnvironmentVariableIntValue("QORV_EXIT_AFTER_FIRST_PAINT") == 1)
            qApp->installEventFilter(new FirstPaintProbe(&window));
    }

protected:
    // Opaque children may cover the window itself: the first paint of any widget in it counts.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen_ && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == parent()) {
            seen_ = true;
            // Queued, this runs once the whole frame has been painted and flushed.
            QMetaObject::invokeMethod(this, &FirstPaintProbe::report, Qt::QueuedConnection);
        }
        return false;
    }

private:
    explicit FirstPaintProbe(QObject *parent) : QObject(parent) {}

    static void report()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("first-paint-ns %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    bool seen_ = false;
};
