// The program on a real desktop: a window manager (openbox) on a screen of the size the test is
// run at (tests/scripts/on-desktop.sh), with a taskbar's strip kept free. The window is maximized
// into the work area, the status bar lies along its bottom edge, every named control is inside
// the client area and is what a real click at its centre reaches, and one whole test is taken
// with real X input alone. Screenshots of the whole screen go to the shots folder.
#include <QAbstractTextDocumentLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include "platform/LinuxServices.h"
#include "survey/SurveyTexts.h"
#include "tests/QorvFixture.h"

#include <QtGui/qguiapplication_platform.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace Survey;

namespace {

// How long openbox may take to carry out a maximize or restore on a busy machine (sanitizer
// builds on two cores took over 5 s).
constexpr int WindowManagerMs = 20000;

// Real pointer and keys through XTEST, on the display the program is connected to.
class XInput {
public:
    XInput()
    {
        if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            int event, error, major, minor;
            if (XTestQueryExtension(x11->display(), &event, &error, &major, &minor))
                display_ = x11->display();
        }
    }
    bool available() const { return display_ != nullptr; }

    void moveTo(QPoint global)
    {
        XTestFakeMotionEvent(display_, -1, global.x(), global.y(), CurrentTime);
        XSync(display_, False);
    }
    void button(unsigned number, bool down)
    {
        XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    void click(QPoint global, unsigned number = 1)
    {
        moveTo(global);
        QTest::qWait(20);
        button(number, true);
        button(number, false);
    }
    void key(KeySym sym, bool shift = false)
    {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
        if (shift)
            XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display *display_ = nullptr;
};

// Which widget each real button press reached.
class PressWatcher : public QObject {
public:
    QPointer<QWidget> pressed;
    int presses = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A second press at the same place soon after the first is a double click.
        const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        if (press && watched->isWindowType())
            fresh_ = true; // the window hands it to the widget under the pointer, then to its parents
        if (press && watched->isWidgetType() && fresh_) {
            pressed = static_cast<QWidget *>(watched);
            ++presses;
            fresh_ = false;
        }
        return false;
    }

private:
    bool fresh_ = false;
};

QRect globalRect(const QWidget *w) { return {w->mapToGlobal(QPoint(0, 0)), w->size()}; }
QPoint centreOf(const QWidget *w) { return w->mapToGlobal(w->rect().center()); }

QString screenName()
{
    const QSize size = QGuiApplication::primaryScreen()->size();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

void saveScreen(const QString &what)
{
    QCoreApplication::processEvents();
    QTest::qWait(100);
    const QString dir = qEnvironmentVariable("QORV_SHOTS_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QStringLiteral("%1/desktop-%2-%3.png").arg(dir, screenName(), what));
}

// Rows of the memo's text beyond its blocks (a line broken by the layout) and whether it scrolls.
int wrappedRows(QTextEdit *memo)
{
    memo->document()->documentLayout()->documentSize();
    int extra = 0;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
        extra += b.layout()->lineCount() - 1;
    return extra;
}

} // namespace

class TstDesktop : public QObject {
    Q_OBJECT
    XInput x;
    PressWatcher watcher;
    std::unique_ptr<Platform::LinuxServices> services;
    std::unique_ptr<QorvWindows> windows;
    TForm1 &form() { return windows->Form1; }

    QRect clientOnScreen() { return globalRect(&form()); }

    // Maximized into the work area: the client inside it and the frame covering it. After a
    // restore openbox may keep its border pixel just beyond the screen's edge.
    bool fillsTheWorkArea()
    {
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        return work.contains(clientOnScreen()) && form().frameGeometry().contains(work);
    }

    // A real click at the control's centre reaches the control (or a part of it).
    void verifyHit(QWidget *control, bool release = true) { verifyHitAt(control, centreOf(control), release); }
    void verifyHitAt(QWidget *control, QPoint at, bool release)
    {
        QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
        const QRect where = globalRect(control);
        QVERIFY2(clientOnScreen().contains(where),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 is outside the client area")
                                .arg(control->objectName()).arg(where.x()).arg(where.y())
                                .arg(where.width()).arg(where.height())));
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(where));
        const int before = watcher.presses;
        x.moveTo(at);
        QTest::qWait(20);
        x.button(1, true);
        QTRY_VERIFY(watcher.presses > before);
        if (!release) // a press dragged away is no click: the control does nothing
            x.moveTo(clientOnScreen().topLeft() + QPoint(2, 2));
        x.button(1, false);
        QWidget *hit = watcher.pressed;
        QVERIFY2(hit == control || control->isAncestorOf(hit),
                 qPrintable(QStringLiteral("a click on %1 reached %2")
                                .arg(control->objectName(), hit ? hit->objectName() + QLatin1Char('/')
                                                                     + QString::fromLatin1(hit->metaObject()->className())
                                                               : QStringLiteral("nothing"))));
    }

    void openAboutBoxByRightClick()
    {
        x.click(globalRect(form().PaPassword).topLeft() + QPoint(40, 40), 3);
        QMenu *menu = services->systemMenu().menuOf(&form());
        QTRY_VERIFY(menu->isVisible());
        QAction *about = nullptr;
        for (QAction *a : menu->actions()) {
            if (a->text() == QStringLiteral("О программе"))
                about = a;
        }
        QVERIFY(about);
        x.click(menu->mapToGlobal(menu->actionGeometry(about).center()));
        QTRY_VERIFY(windows->AboutBox.isVisible());
        QTRY_VERIFY(windows->AboutBox.isActiveWindow());
    }

    void verifyStatusBarAlongTheBottom()
    {
        const QRect bar = globalRect(form().sbShotInstr);
        const QRect client = clientOnScreen();
        QVERIFY(form().sbShotInstr->isVisible());
        QCOMPARE(bar.left(), client.left());
        QCOMPARE(bar.width(), client.width());
        QCOMPARE(bar.bottom(), client.bottom());
    }

    void typeKeys(const QList<KeySym> &keys)
    {
        for (KeySym k : keys)
            x.key(k);
    }

private slots:
    void initTestCase()
    {
        if (!x.available())
            QSKIP("needs an X server with XTEST");
        qApp->installEventFilter(&watcher);
    }
    void init()
    {
        PrepareApplication();
        services = std::make_unique<Platform::LinuxServices>();
        windows = std::make_unique<QorvWindows>(*services);
        windows->show();
        QVERIFY(QTest::qWaitForWindowActive(&form()));
        QTRY_VERIFY(form().isBuilt());
        // Maximized by the window manager into the work area (the screen less the taskbar).
        QTRY_VERIFY_WITH_TIMEOUT(fillsTheWorkArea(), WindowManagerMs);
    }
    void cleanup()
    {
        windows.reset();
        services.reset();
    }

    void maximizedWindowFillsTheWorkArea()
    {
        QVERIFY(form().windowState() & Qt::WindowMaximized);
        QCOMPARE(form().PaPassword->geometry(), form().rect());
        QCOMPARE(form().paTest->geometry(), form().rect());
        const double expected = std::min({1.0, form().width() / 1028.0, form().height() / 753.0});
        QVERIFY2(qAbs(form().layoutFactor() - std::max(expected, DesignLayout::SmallestFactor)) < 1e-9,
                 qPrintable(QString::number(form().layoutFactor())));
        form().SendEntryPageToBack();
        verifyStatusBarAlongTheBottom();
        saveScreen(QStringLiteral("maximized"));
    }

    void statusBarFollowsRestoreAndMaximize()
    {
        form().SendEntryPageToBack();
        form().showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(!(form().windowState() & Qt::WindowMaximized), WindowManagerMs);
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::primaryScreen()->availableGeometry().contains(form().frameGeometry()),
                                 WindowManagerMs);
        verifyStatusBarAlongTheBottom();
        saveScreen(QStringLiteral("restored"));
        form().WMSysCommand(Platform::ScMaximize); // as the system menu's «Развернуть»
        QTRY_VERIFY2_WITH_TIMEOUT(fillsTheWorkArea(), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                        .arg(form().frameGeometry().x()).arg(form().frameGeometry().y())
                                                        .arg(form().frameGeometry().width()).arg(form().frameGeometry().height())),
                                  WindowManagerMs);
        verifyStatusBarAlongTheBottom();
    }

    void everyEntryControlIsHitAtItsCentre()
    {
        openAboutBoxByRightClick();
        x.click(centreOf(windows->AboutBox.OKButton));
        QTRY_VERIFY(windows->AboutBox.isHidden());
        for (const char *name : {"GroupBoxUser", "EditUser", "GroupBoxPasswrd", "EditPassword", "BtnEnter"})
            verifyHit(Find(&form(), name));
        verifyHit(form().BtnExit, false);
        QVERIFY(form().isVisible());
        saveScreen(QStringLiteral("entry"));
    }

    void everyTestControlIsHitAtItsCentre_data()
    {
        QTest::addColumn<bool>("portraits");
        QTest::newRow("values") << false;
        QTest::newRow("portraits") << true;
    }
    void everyTestControlIsHitAtItsCentre()
    {
        QFETCH(bool, portraits);
        form().EditUser->setText(QStringLiteral("17"));
        form().EditPassword->setText(QStringLiteral("Иванов"));
        form().StartTest();
        while (portraits && form().record().ItemPos < SurveyTexts::FirstPortraitPos) {
            form().sbAnswerSelectClick(3);
            form().bbContinueClick();
        }
        QStringList names{"gbInstr", "mInstruction", "gbQuestions", "mQuestion", "gbAnswer", "Shape2",
                          "Memo1", "Memo2", "Memo3", "Memo4", "Memo5", "sbShotInstr"};
        const int points = portraits ? PortraitScalePoints : ScalePoints;
        if (portraits)
            names << QStringLiteral("Memo6");
        for (int i = 1; i <= points; ++i)
            names << QStringLiteral("ScaleButton%1").arg(i) << QStringLiteral("ScaleTick%1").arg(i);
        names << QStringLiteral("bbContinue");
        for (const QString &name : names) {
            if (name == QLatin1String("bbContinue"))
                QTRY_VERIFY(form().bbContinue->isEnabled()); // after the scale buttons' clicks
            QWidget *control = form().findChild<QWidget *>(name);
            if (control == form().Shape2) { // the ticks stand on it: halfway between two of them
                const int x1 = form().ScaleTicks[1]->geometry().center().x(), x2 = form().ScaleTicks[2]->geometry().center().x();
                verifyHitAt(control, form().gbAnswer->mapToGlobal(QPoint((x1 + x2) / 2, control->geometry().center().y())), true);
            } else {
                verifyHit(control, name != QLatin1String("bbContinue"));
            }
            if (QTest::currentTestFailed())
                return;
        }
        saveScreen(portraits ? QStringLiteral("portraits") : QStringLiteral("values"));
    }

    void aboutBoxIsCentredOnTheScreenWithItsFrame()
    {
        openAboutBoxByRightClick();
        QTest::qWait(200); // the window manager has framed and placed it
        const QRect frame = windows->AboutBox.frameGeometry();
        const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
        QVERIFY(frame.height() > windows->AboutBox.height()); // the title bar is counted
        QVERIFY2((frame.center() - screenCentre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("frame centre %1,%2, screen centre %3,%4")
                                .arg(frame.center().x()).arg(frame.center().y())
                                .arg(screenCentre.x()).arg(screenCentre.y())));
        saveScreen(QStringLiteral("about"));
    }

    // Operator and subject with the real pointer and keys only: the right click's menu, the
    // About box, the code and the name, 57 clicks on the scale with Enter, 40 digit keys with
    // clicks on Continue; every item shown whole, nothing lost.
    void wholeTestByRealInput()
    {
        openAboutBoxByRightClick();
        x.click(centreOf(windows->AboutBox.OKButton));
        QTRY_VERIFY(form().EditUser->hasFocus());
        typeKeys({XK_1, XK_7, XK_Return});
        QTRY_VERIFY(form().EditPassword->hasFocus());
        x.key(XK_b, true); // Bdfyjd at the Russian layout's places: Иванов
        typeKeys({XK_d, XK_f, XK_y, XK_j, XK_d, XK_Return});
        QTRY_COMPARE(form().record().Tag, int(TagTesting));
        QCOMPARE(form().EditUser->text(), QStringLiteral("17"));
        QCOMPARE(form().EditPassword->text(), QStringLiteral("Иванов"));
        QList<int> expected;
        for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
            QTRY_COMPARE(form().record().ItemPos, pos);
            QCOMPARE(form().mQuestion->verticalScrollBar()->maximum(), 0); // the item shown whole
            const bool portrait = pos >= SurveyTexts::FirstPortraitPos;
            const int point = portrait ? (pos * 5) % PortraitScalePoints + 1 : (pos * 7) % ScalePoints + 1;
            expected << point;
            if (pos == 1 || pos == SurveyTexts::FirstPortraitPos) {
                QCOMPARE(wrappedRows(form().mInstruction), 0); // the hand-broken lines stay whole
                saveScreen(portrait ? QStringLiteral("road-portrait-1") : QStringLiteral("road-value-1"));
            }
            if (portrait) {
                QCOMPARE(form().mInstruction->verticalScrollBar()->maximum(), 0);
                x.key(XK_0 + point);
                QTRY_VERIFY(form().bbContinue->isEnabled());
                x.click(centreOf(form().bbContinue));
            } else {
                x.click(centreOf(form().ScaleButtons[point]));
                QTRY_VERIFY(form().bbContinue->isEnabled());
                x.key(XK_Return);
            }
        }
        QTRY_COMPARE(form().record().Tag, int(TagFinished));
        for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos)
            QCOMPARE(form().record().Answers[pos], expected[pos - 1]);
        QCOMPARE(form().mInstruction->verticalScrollBar()->maximum(), 0);
        saveScreen(QStringLiteral("road-closing"));
    }
};

QTEST_MAIN(TstDesktop)
#include "tst_desktop.moc"
