#include "app/Startup.h"

#include <functional>
#include <utility>
#include <QApplication>
#include <QEvent>
#include <QPixmapCache>
#include <QThreadPool>
#include <QTimer>

#include "app/Fonts.h"
#include "app/FrameStyle.h"
#include "app/Translations.h"
#include "platform/SessionEnd.h"

void PrepareApplication()
{
    QApplication::setApplicationName(QStringLiteral("QORV-Schwartz"));
    QGuiApplication::setDesktopFileName(QStringLiteral("qorv"));
    Translations::InstallQtRussian(*QCoreApplication::instance());
    Fonts::InstallSubstitutes();
    Fonts::UseDesignFaceForToolkitTexts();
    if (!qobject_cast<FrameStyle *>(QApplication::style()))
        QApplication::setStyle(new FrameStyle); // on the platform's own style; the application owns it
    // The toolkit spreads a large fill over its global thread pool, a thread per core by default,
    // each with a stack and a malloc arena of its own: two paint a whole page no slower here.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
}

QorvWindows::QorvWindows(Platform::Services &services)
    : Form1(services)
    , AboutBox(&Form1)
    , Keeper(Form1.questionnaire(), Form1)
{
    Form1.setAboutBox(&AboutBox);
    QObject::connect(&AboutBox, &TAboutBox::okClicked, &Form1, &TForm1::OKButtonClick);
    Keeper.recoverJournals();
}

// What the windows' painting left in the process-wide pixmap cache is keyed by their own icons
// and palettes: no window made later draws it again.
QorvWindows::~QorvWindows() { QPixmapCache::clear(); }

void QorvWindows::endSession()
{
    Keeper.endUnattended();
    AboutBox.hide();
    Form1.close(); // ends the test as a close does; a close under way has already
    QCoreApplication::exit(0); // at once, and out of any box's own loop too
}

void QorvWindows::endWith(const Platform::SessionEnd &sessionEnd)
{
    QObject::connect(&sessionEnd, &Platform::SessionEnd::ending, &Form1, [this] { endSession(); });
}

namespace {

// Runs `then` once, one event-loop turn after `widget` was first painted (or after `fallbackMs`,
// should it not be painted by then).
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget *widget, int fallbackMs, std::function<void()> then)
        : QObject(widget)
        , then_(std::move(then))
    {
        widget->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !queued_) {
            queued_ = true; // after what the frame posted, in the next turn of the loop
            QMetaObject::invokeMethod(
                this, [this] { QTimer::singleShot(0, this, [this] { fire(); }); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void fire()
    {
        if (!then_)
            return;
        std::exchange(then_, nullptr)();
        deleteLater();
    }

    std::function<void()> then_;
    bool queued_ = false;
};

} // namespace

void QorvWindows::show()
{
    // The first frame is the blank entry page; the rest is built right after it.
    // The entry controls first, the test page one turn later: the operator's page is ready
    // sooner, and input that comes in between builds the rest first.
    new AfterFirstPaint(Form1.PaPassword, 1000, [this] {
        Form1.buildEntryControls();
        QTimer::singleShot(0, &Form1, [this] { Form1.finishBuilding(); });
    });
    Form1.showMaximized();
    Form1.activateWindow();
}
