// The Windows program at a display scaling (the system's DPI, 96 to 168 = 100 to 175 %), on a
// real windows platform (run under Wine's virtual desktop by tests/wine/wine-desktop.sh): the
// window is maximized into the work area and drawn at the screen's own resolution (no bitmap
// stretched by the system), the page fits the logical client area, every named control is inside
// it and is what a real click (SendInput) at its centre reaches, and a whole test is taken with
// real input.
#include <QAbstractButton>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextEdit>
#include "platform/WindowsServices.h"
#include "survey/SurveyTexts.h"
#include "tests/QorvFixture.h"

#include <windows.h>

using namespace Survey;

namespace {

// winId() creates the native window if the widget has none yet, so init() calls this only after
// show().
HWND handleOf(QWidget &w) { return reinterpret_cast<HWND>(w.winId()); }

// Which widget each real button press reached first.
class PressWatcher : public QObject {
public:
    // Becomes null if the widget is destroyed after the press, in which case verifyHit() reports
    // "nothing".
    QPointer<QWidget> pressed;
    // Only grows. verifyHit() compares it with an earlier reading to tell a new press from an old
    // one.
    int presses = 0;

protected:
    // Installed on the application, so it sees the events of each object in the GUI thread. A
    // press at a window arms fresh_, and the first widget to get it is recorded and disarms it, so
    // parents receiving the same ignored press are not counted. Returning false lets the event go
    // on to its receiver.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt gives a widget the second press of a quick pair as a double click, which must count
        // too or verifyHit() would wait in vain.
        const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        if (press && watched->isWindowType())
            fresh_ = true;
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

// The system's own input: the pointer in device pixels over the whole screen, keys by virtual key.
void sendMouse(DWORD flags, QPoint device = {})
{
    // Zeroed, so the time stamp is left to the system and a call without the absolute flag acts
    // where the pointer already is.
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_ABSOLUTE) {
        // Absolute input runs from 0 to 65535 across the primary screen. Adding 32768 aims at the
        // middle of the pixel, so truncation cannot slip to its neighbour: pixel 100 on a 1000
        // wide screen gives 6586, which maps back to 100.49, whereas 6553 without it maps to
        // 99.99.
        input.mi.dx = LONG((device.x() * 65536 + 32768) / GetSystemMetrics(SM_CXSCREEN));
        input.mi.dy = LONG((device.y() * 65536 + 32768) / GetSystemMetrics(SM_CYSCREEN));
    }
    SendInput(1, &input, sizeof input);
}

// Press and release go in one SendInput call, so no other input can come between them.
void sendKey(WORD vk)
{
    INPUT inputs[2]{};
    for (INPUT &input : inputs) {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
    }
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
}

int systemDpi()
{
    HDC screen = GetDC(nullptr);
    // The horizontal DPI of the screen, where 96 stands for 100 % scaling.
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// In Qt's logical pixels. Anything passed to sendMouse() must first go through devicePoint().
QRect globalRect(const QWidget *w) { return {w->mapToGlobal(QPoint(0, 0)), w->size()}; }

} // namespace

class TstDisplayScaling : public QObject {
    Q_OBJECT
    PressWatcher watcher;
    // Shared by all the tests, and declared before windows so that it is destroyed after them.
    Platform::WindowsServices services;
    std::unique_ptr<QorvWindows> windows;
    // Valid only between init() and cleanup(), as windows is null outside them.
    TForm1 &form() { return windows->Form1; }
    double ratio() { return form().devicePixelRatioF(); }

    // Scales from the desktop's origin and rounds to the nearest pixel: at a ratio of 1.25,
    // logical 101 is 126.25 and becomes 126.
    QPoint devicePoint(QPoint logicalGlobal)
    {
        return {int(std::lround(logicalGlobal.x() * ratio())), int(std::lround(logicalGlobal.y() * ratio()))};
    }

    // The press carries its own position: a press sent after a separate move may still meet the
    // pointer where it was.
    void clickAt(QPoint logicalGlobal)
    {
        const QPoint at = devicePoint(logicalGlobal);
        sendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at);
        // Runs the event loop so that the move is handled before the press. Nothing is awaited
        // after the release, so callers poll for the effect of the click.
        QTest::qWait(30);
        sendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, at);
        sendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP, at);
    }

    // A failed check returns from this helper alone; a caller that must stop has to ask
    // QTest::currentTestFailed().
    void verifyHit(QWidget *control, QPoint local, bool release)
    {
        const QRect where = globalRect(control);
        QVERIFY2(globalRect(&form()).contains(where), qPrintable(control->objectName()));
        const int before = watcher.presses;
        const QPoint at = devicePoint(control->mapToGlobal(local));
        sendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at);
        QTest::qWait(30);
        sendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, at);
        // The press has to arrive before the pointer is dragged away or the button released, and
        // pressed is stale until the count rises.
        QTRY_VERIFY(watcher.presses > before);
        if (!release) // dragged away first: no click
            sendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, devicePoint(form().mapToGlobal(QPoint(2, 2))));
        // Carries no position: the button comes up over the control, or near the form's corner
        // after a drag.
        sendMouse(MOUSEEVENTF_LEFTUP);
        QWidget *hit = watcher.pressed;
        // A child counts as the control itself, such as the viewport of a text edit, which takes
        // the mouse in its place.
        QVERIFY2(hit == control || control->isAncestorOf(hit),
                 qPrintable(QStringLiteral("a click on %1 reached %2")
                                .arg(control->objectName(), hit ? hit->objectName() : QStringLiteral("nothing"))));
    }

    void saveShot(const QString &what)
    {
        // The DPI in the name keeps runs at different scalings from overwriting each other's
        // pictures.
        SaveShot(&form(), QStringLiteral("wine-dpi%1-%2").arg(systemDpi()).arg(what));
    }

private slots:
    void initTestCase() { qApp->installEventFilter(&watcher); }
    void init()
    {
        PrepareApplication();
        windows = std::make_unique<QorvWindows>(services);
        windows->show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        QTRY_VERIFY(form().isBuilt());
        // Asks Windows itself whether the window is maximized; the next check then waits until
        // Qt's logical width agrees.
        QTRY_VERIFY(IsZoomed(handleOf(form())));
        QTRY_COMPARE(form().width(), form().screen()->availableGeometry().width());
    }
    void cleanup() { windows.reset(); }

    void drawnAtTheScreensResolution()
    {
        const QString wanted = qEnvironmentVariable("QORV_DPI");
        if (!wanted.isEmpty())
            QCOMPARE(systemDpi(), wanted.toInt()); // the prefix is set as the test asks
        // The ratio must stay fractional: 120 DPI gives 1.25 and 168 gives 1.75, so rounding to a
        // whole factor would fail here.
        QCOMPARE(ratio(), systemDpi() / 96.0);
        // The window's pixels are the screen's: an image of it has the device size.
        const QImage image = form().grab().toImage();
        QCOMPARE(image.size(), (QSizeF(form().size()) * ratio()).toSize());
        // Glyphs are made at the device size, not stretched from 18 px.
        const QSize glyph = form().BtnEnter->iconSize();
        QCOMPARE(form().BtnEnter->icon().pixmap(glyph, ratio()).size(), (QSizeF(glyph) * ratio()).toSize());
        // The window's icons, as big as the system asks for them at this scaling, none stretched.
        for (const int metric : {SM_CXSMICON, SM_CXICON}) {
            const int side = GetSystemMetrics(metric);
            // Sizes above 64 need only a 64 pixel image.
            QVERIFY2(form().windowIcon().pixmap(QSize(side, side)).width() >= std::min(side, 64), qPrintable(QString::number(side)));
        }
    }

    void pageFitsTheMaximizedWindow()
    {
        const QRect work = form().screen()->availableGeometry();
        const QRect client = globalRect(&form());
        // The top edge is not compared, since the title bar lies between it and the client area.
        QCOMPARE(client.left(), work.left());
        QCOMPARE(client.right(), work.right());
        QCOMPARE(client.bottom(), work.bottom());
        // The tighter direction decides, and the page is never enlarged: a 1024x700 client gives
        // 0.996 and 0.930, so 0.930, unless SmallestFactor is larger.
        const double expected = std::min({1.0, client.width() / 1028.0, client.height() / 753.0});
        QCOMPARE(form().layoutFactor(), std::max(expected, DesignLayout::SmallestFactor));
        qInfo("%d dpi: client %dx%d logical pixels, page at %.3f", systemDpi(), client.width(), client.height(),
              form().layoutFactor());
        form().SendEntryPageToBack();
        const QRect bar = globalRect(form().sbShotInstr);
        QCOMPARE(bar.left(), client.left());
        QCOMPARE(bar.width(), client.width());
        QCOMPARE(bar.bottom(), client.bottom());
        saveShot(QStringLiteral("maximized"));
    }

    void everyControlIsHitAtItsCentre()
    {
        form().WMSysCommand(TForm1::AboutCommand);
        QTRY_VERIFY(windows->AboutBox.isVisible());
        clickAt(windows->AboutBox.OKButton->mapToGlobal(windows->AboutBox.OKButton->rect().center()));
        QTRY_VERIFY(windows->AboutBox.isHidden());
        for (const char *name : {"GroupBoxUser", "EditUser", "GroupBoxPasswrd", "EditPassword", "BtnEnter"}) {
            QWidget *control = Find(&form(), name);
            verifyHit(control, control->rect().center(), true);
        }
        // Released elsewhere so that the button does not act, as the form is still needed below.
        verifyHit(form().BtnExit, form().BtnExit->rect().center(), false);
        saveShot(QStringLiteral("entry"));
        form().EditUser->setText(QStringLiteral("17"));
        form().EditPassword->setText(QStringLiteral("Ivanov"));
        form().StartTest();
        QStringList names{"gbInstr", "mInstruction", "gbQuestions", "mQuestion", "Memo1", "Memo2", "Memo3",
                          "Memo4", "Memo5", "sbShotInstr"};
        // The scale buttons come last; their clicks select the answer that enables bbContinue,
        // awaited after the loop.
        for (int i = 1; i <= ScalePoints; ++i)
            names << QStringLiteral("ScaleButton%1").arg(i);
        for (const QString &name : names) {
            QWidget *control = form().findChild<QWidget *>(name);
            verifyHit(control, control->rect().center(), true);
            if (QTest::currentTestFailed())
                return;
        }
        QTRY_VERIFY(form().bbContinue->isEnabled());
        verifyHit(form().bbContinue, form().bbContinue->rect().center(), false);
    }

    void wholeTestByRealInput()
    {
        form().WMSysCommand(TForm1::AboutCommand);
        QTRY_VERIFY(windows->AboutBox.isVisible());
        clickAt(windows->AboutBox.OKButton->mapToGlobal(windows->AboutBox.OKButton->rect().center()));
        // Keys go to whatever has the focus, so each field is awaited before typing into it.
        QTRY_VERIFY(form().EditUser->hasFocus());
        // The virtual key codes of digits and Latin capitals equal their character codes.
        for (WORD vk : {WORD('1'), WORD('7'), WORD(VK_RETURN)})
            sendKey(vk);
        QTRY_VERIFY(form().EditPassword->hasFocus());
        for (WORD vk : {WORD('I'), WORD('V'), WORD('A'), WORD('N'), WORD('O'), WORD('V'), WORD(VK_RETURN)})
            sendKey(vk);
        QTRY_COMPARE(form().record().Tag, int(TagTesting));
        QList<int> expected;
        for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
            // Waits until the previous answer has been accepted, so that input for this item
            // cannot land on the one before.
            QTRY_COMPARE(form().record().ItemPos, pos);
            QCOMPARE(form().mQuestion->verticalScrollBar()->maximum(), 0);
            const bool portrait = pos >= SurveyTexts::FirstPortraitPos;
            // The remainder plus one stays between 1 and the number of points on the scale in use.
            const int point = portrait ? (pos * 5) % PortraitScalePoints + 1 : (pos * 7) % ScalePoints + 1;
            expected << point;
            if (pos == 1 || pos == SurveyTexts::FirstPortraitPos)
                saveShot(portrait ? QStringLiteral("portrait-1") : QStringLiteral("value-1"));
            if (portrait) {
                // Works for single digits only: point 3 gives the key '3'.
                sendKey(WORD('0' + point));
                QTRY_VERIFY(form().bbContinue->isEnabled());
                clickAt(form().bbContinue->mapToGlobal(form().bbContinue->rect().center()));
            } else {
                QAbstractButton *button = form().ScaleButtons[point];
                clickAt(button->mapToGlobal(button->rect().center()));
                QTRY_VERIFY(form().bbContinue->isEnabled());
                sendKey(VK_RETURN);
            }
        }
        QTRY_COMPARE(form().record().Tag, int(TagFinished));
        // Answers is indexed by item position from 1, expected from 0, so item 1 is checked
        // against expected[0].
        for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos)
            QVERIFY2(form().record().Answers[pos] == expected[pos - 1],
                     qPrintable(QStringLiteral("item %1: %2, not %3").arg(pos).arg(form().record().Answers[pos]).arg(expected[pos - 1])));
        saveShot(QStringLiteral("closing"));
    }
};

// Creates the QApplication before the test object, so the services member is constructed with the
// application already there.
QTEST_MAIN(TstDisplayScaling)
#include "tst_displayscaling.moc"
