// The Windows backend of the services, on the real windows platform (run under Wine by ./test):
// the window's real system menu and WM_SYSCOMMAND, the sounds as WAVE resources, the pointer by
// SendInput, the keyboard layout, and key presses read by their virtual keys.
#include <QCursor>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include "app/About.h"
#include "app/Startup.h"
#include "platform/Keys.h"
#include "platform/WindowsServices.h"
#include "tests/QorvFixture.h"

#include <windows.h>

using namespace Survey;

namespace {

// Wine's ntdll exports wine_get_version and the real Windows one does not, so a null address means
// a real PC. The tests ask this only to skip a final check that Wine can't answer.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// winId() creates the native window if there is none yet, so the handle can be passed straight to
// the Win32 calls.
HWND handleOf(QWidget &w) { return reinterpret_cast<HWND>(w.winId()); }

// Reads one menu item's text by its position, not its command id. The buffer starts zeroed, so a
// failed call gives an empty string, and a text longer than the buffer is cut short.
QString menuText(HMENU menu, UINT position)
{
    wchar_t text[128] = {};
    GetMenuStringW(menu, position, text, 127, MF_BYPOSITION);
    return QString::fromWCharArray(text);
}

// A key as the windows platform delivers it: the PC scan code and the virtual key of the
// physical key, the text of the active layout.
struct NativeKey {
    quint32 scanCode;
    quint32 virtualKey;
    QString text;
    // Has a default, so the key tables may leave it out for unshifted keys.
    bool shift = false;
};

// Sends a press and its release to the QWindow rather than to a widget, so Qt itself routes the
// key to whichever field has the focus. sendEvent returns after delivery, so a caller may compare
// the field's text straight away.
void press(QWindow *window, const NativeKey &k)
{
    const Qt::KeyboardModifiers mods = k.shift ? Qt::ShiftModifier : Qt::NoModifier;
    // The Qt key comes from the layout's text: "о" gives U+041E, which says nothing of the
    // physical J. Only the virtual key carries that.
    const int qtKey = k.text.isEmpty() ? (k.virtualKey == VK_RETURN ? Qt::Key_Return : 0)
                                       : int(k.text.at(0).toUpper().unicode());
    QKeyEvent down(QEvent::KeyPress, qtKey, mods, k.scanCode, k.virtualKey, 0, k.text);
    QCoreApplication::sendEvent(window, &down);
    QKeyEvent up(QEvent::KeyRelease, qtKey, mods, k.scanCode, k.virtualKey, 0, k.text);
    QCoreApplication::sendEvent(window, &up);
}

const NativeKey Enter{0x1C, VK_RETURN, QStringLiteral("\r")};

// "Bdfyjd" on the Russian layout: J's scan code is 36, Enter's X keycode; 8's is 9, Esc's.
const QVector<NativeKey> Ivanov{{0x30, 'B', QStringLiteral("И"), true}, {0x20, 'D', QStringLiteral("в")},
                                {0x21, 'F', QStringLiteral("а")},       {0x15, 'Y', QStringLiteral("н")},
                                {0x24, 'J', QStringLiteral("о")},       {0x20, 'D', QStringLiteral("в")}};
const QVector<NativeKey> Code817{{0x09, '8', QStringLiteral("8")}, {0x02, '1', QStringLiteral("1")},
                                 {0x08, '7', QStringLiteral("7")}};

} // namespace

// Qt Test runs the private slots; one named with _data fills the rows for the slot of the same
// name without it. The services object is shared by all tests, and is declared before the windows
// built on it so that it outlives them.
class TstWindowsServices : public QObject {
    Q_OBJECT
    Platform::WindowsServices services;
    std::unique_ptr<QorvWindows> windows;
    // Valid only between init() and cleanup(). Don't keep the reference across tests, as each gets
    // a new form.
    TForm1 &form() { return windows->Form1; }

private slots:
    // Runs before each test and each data row, so no row sees the menu state or typed text left by
    // another. The wait matters because the tests then talk to the real native window.
    void init()
    {
        PrepareApplication();
        windows = std::make_unique<QorvWindows>(services);
        windows->show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
    }
    // Also runs when a failed check has left the test early, so the old windows are gone before
    // the next init().
    void cleanup() { windows.reset(); }

    void systemMenuEndsWithTheProgramsCommands()
    {
        // FALSE asks for the window's current menu. TRUE would reset it to the system default and
        // drop the added commands.
        const HMENU menu = GetSystemMenu(handleOf(form()), FALSE);
        QVERIFY(menu);
        const int count = GetMenuItemCount(menu);
        int about = -1;
        for (int i = 0; i < count; ++i)
            if (GetMenuItemID(menu, UINT(i)) == TForm1::AboutCommand)
                about = i;
        // Above zero, not just found: the separator is read at about - 1, which must be a valid
        // position.
        QVERIFY2(about > 0, "no command 1025 in the window's system menu");
        QCOMPARE(menuText(menu, UINT(about)), QStringLiteral("О программе"));
        MENUITEMINFOW separator{};
        // GetMenuItemInfoW fails unless cbSize is set before the call.
        separator.cbSize = sizeof separator;
        separator.fMask = MIIM_FTYPE;
        QVERIFY(GetMenuItemInfoW(menu, UINT(about - 1), TRUE, &separator));
        QVERIFY(separator.fType & MFT_SEPARATOR);
        QCOMPARE(about, count - 1); // the menu ends with it
        // Counted from the end, the order is results folder, separator, about. In a menu of 10
        // items they stand at positions 7, 8 and 9.
        QCOMPARE(GetMenuItemID(menu, UINT(about - 2)), UINT(TForm1::ResultsFolderCommand));
        // The standard commands are still the system's.
        QVERIFY(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) != UINT(-1));
    }

    void resultsFolderGreyedOutDuringATest()
    {
        const HMENU menu = GetSystemMenu(handleOf(form()), FALSE);
        // Reads the state anew at each call. For a missing command GetMenuState returns all bits
        // set, which counts as greyed, so the first check below also proves that the item exists.
        const auto greyed = [menu] { return (GetMenuState(menu, TForm1::ResultsFolderCommand, MF_BYCOMMAND) & MF_GRAYED) != 0; };
        QVERIFY(!greyed());
        form().finishBuilding();
        form().EditUser->setText(QStringLiteral("A17"));
        form().EditPassword->setText(QStringLiteral("Иванов И.И."));
        form().StartTest();
        QVERIFY(greyed());
        QVERIFY(!(GetMenuState(menu, TForm1::AboutCommand, MF_BYCOMMAND) & MF_GRAYED));
    }

    // Windows uses the low four bits of a standard command for itself, so they must be masked off
    // there: 0xF012 becomes SC_MOVE, 0xF010. The program's own ids must stay whole, since 1025 and
    // 1031 would both become 1024.
    void commandsMaskedOnlyWhenStandard_data()
    {
        QTest::addColumn<quint64>("wParam");
        QTest::addColumn<unsigned>("command");
        QTest::newRow("about, as appended") << quint64(1025) << 1025u;
        QTest::newRow("minimise from the menu") << quint64(SC_MINIMIZE) << unsigned(SC_MINIMIZE);
        QTest::newRow("move by the keyboard (flag bits)") << quint64(SC_MOVE | 2) << unsigned(SC_MOVE);
        QTest::newRow("close by a double click") << quint64(SC_CLOSE | 0xF) << unsigned(SC_CLOSE);
        QTest::newRow("an id with low bits set") << quint64(1031) << 1031u;
    }
    void commandsMaskedOnlyWhenStandard()
    {
        QFETCH(quint64, wParam);
        QFETCH(unsigned, command);
        QCOMPARE(Platform::WindowsServices::commandOf(wParam), command);
    }

    // Sends the command through the window procedure, as the system menu does. SendMessageW
    // returns only once the message is handled, so the command must not wait for the box to close,
    // or the click on OK would never be reached.
    void aboutCommandReachesTheWindow()
    {
        QVERIFY(!windows->AboutBox.isVisible());
        SendMessageW(handleOf(form()), WM_SYSCOMMAND, TForm1::AboutCommand, 0);
        QTRY_VERIFY(windows->AboutBox.isVisible());
        SaveShot(&windows->AboutBox, QStringLiteral("21-wine-about-box"));
        QTest::mouseClick(windows->AboutBox.OKButton, Qt::LeftButton);
        QTRY_VERIFY(form().EditUser->isVisible());
    }

    // Each step starts from the state the last one left, beginning with a maximized form, so the
    // order matters. Close comes last because it hides the window.
    void standardCommandsKeepTheirMeaning()
    {
        const HWND hwnd = handleOf(form());
        QTRY_VERIFY(form().windowState() & Qt::WindowMaximized);
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
        QTRY_VERIFY(!(form().windowState() & Qt::WindowMaximized));
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        QTRY_VERIFY(form().windowState() & Qt::WindowMaximized);
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        // Asks the system rather than Qt, so it is the native window that must be minimized.
        QTRY_VERIFY(IsIconic(hwnd));
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
        QTRY_VERIFY(!IsIconic(hwnd));
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        QTRY_VERIFY(!form().isVisible());
    }

    void soundsAreWaveResourcesOfTheProgram_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("start") << QStringLiteral("ID_start");
        QTest::newRow("finish") << QStringLiteral("ID_Finish");
    }
    void soundsAreWaveResourcesOfTheProgram()
    {
        QFETCH(QString, name);
        // A null module means the running executable, so the sounds must be linked into it. The
        // cast holds because wchar_t is 16 bits wide on Windows.
        const HRSRC found = FindResourceW(nullptr, reinterpret_cast<LPCWSTR>(name.utf16()), L"WAVE");
        QVERIFY2(found, qPrintable(name));
        const HGLOBAL loaded = LoadResource(nullptr, found);
        const auto *bytes = static_cast<const char *>(LockResource(loaded));
        // A plain PCM header takes 44 bytes, so anything larger has room for samples.
        QVERIFY(bytes && SizeofResource(nullptr, found) > 44);
        QCOMPARE(QByteArray(bytes, 4), QByteArray("RIFF"));
        // The form type follows the four bytes of "RIFF" and a four-byte size, hence offset 8.
        QCOMPARE(QByteArray(bytes + 8, 4), QByteArray("WAVE"));
        services.playSoundResource(name); // asynchronous: returns while it plays
        // Skips only after the resource checks and the call itself, so those still run under Wine.
        if (underWine())
            QSKIP("Wine has no audio device here: that the sound is heard needs a real Windows PC");
    }

    void pointerMovesByAbsoluteCoordinates_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<QPointF>("share"); // of the primary screen's width and height
        QTest::newRow("top-left corner") << 0 << 0 << QPointF(0, 0);
        QTest::newRow("centre") << 32768 << 32768 << QPointF(0.5, 0.5);
        // Absolute coordinates run from 0 to 65535 across the screen, so 16384 is a quarter and
        // 49152 three quarters: 480,810 on a 1920 by 1080 screen. Unequal shares show up swapped
        // axes, which the other rows can't.
        QTest::newRow("off the diagonal") << 16384 << 49152 << QPointF(0.25, 0.75);
    }
    void pointerMovesByAbsoluteCoordinates()
    {
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(QPointF, share);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QPoint expected(int(share.x() * screen.width()), int(share.y() * screen.height()));
        // A third of the way is none of the expected points, so a move that does nothing fails.
        QCursor::setPos(screen.width() / 3, screen.height() / 3);
        services.mouseMoveAbsolute(dx, dy);
        // Injected input arrives later, so the position is polled. Two pixels in all are allowed
        // for rounding.
        QTRY_VERIFY2((QCursor::pos() - expected).manhattanLength() <= 2,
                     qPrintable(QStringLiteral("pointer at %1,%2").arg(QCursor::pos().x()).arg(QCursor::pos().y())));
    }

    void testStartParksThePointer()
    {
        // Starts away from the corner, so that only the start of the test can have put the pointer
        // there.
        QCursor::setPos(500, 400);
        form().StartTest();
        QTRY_COMPARE(QCursor::pos(), QPoint(0, 0));
    }

    void keyboardLayoutIsTheSystems_data()
    {
        QTest::addColumn<QString>("klid");
        QTest::addColumn<int>("language");
        QTest::newRow("Russian") << QStringLiteral("00000419") << 0x419;
        QTest::newRow("US English") << QStringLiteral("00000409") << 0x409;
    }
    void keyboardLayoutIsTheSystems()
    {
        QFETCH(QString, klid);
        QFETCH(int, language);
        services.loadKeyboardLayout(klid);
        if (underWine())
            QSKIP("Wine follows the X keyboard: LoadKeyboardLayout activates nothing (needs a real Windows PC)");
        // The low word of the thread's layout handle is the language id, such as 0x419 for
        // Russian.
        QCOMPARE(int(LOWORD(reinterpret_cast<quintptr>(GetKeyboardLayout(0)))), language);
    }

    // Key presses count by their virtual key: a PC scan code read as an X keycode made J Enter
    // and 8 Esc.
    void keysReadByTheirVirtualKey_data()
    {
        QTest::addColumn<quint32>("scanCode");
        QTest::addColumn<quint32>("virtualKey");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("J (scan 36)") << 0x24u << quint32('J') << QStringLiteral("о") << int(Platform::VkA + 9);
        QTest::newRow("8 (scan 9)") << 0x09u << quint32('8') << QStringLiteral("8") << int(Platform::Vk0 + 8);
        QTest::newRow("Q (scan 16)") << 0x10u << quint32('Q') << QStringLiteral("й") << int(Platform::VkA + 16);
        // Tab has a virtual key too, but is expected to read as no key.
        QTest::newRow("Tab (scan 15)") << 0x0Fu << quint32(VK_TAB) << QStringLiteral("\t") << int(Platform::VkNone);
        QTest::newRow("Enter") << 0x1Cu << quint32(VK_RETURN) << QStringLiteral("\r") << int(Platform::VkReturn);
        QTest::newRow("Esc") << 0x01u << quint32(VK_ESCAPE) << QStringLiteral("\x1b") << int(Platform::VkEscape);
        // The text is the same "5" the top row would give; only the virtual key tells the keypad
        // from the digits.
        QTest::newRow("keypad 5") << 0x4Cu << quint32(VK_NUMPAD5) << QStringLiteral("5") << int(Platform::VkNumpad0 + 5);
        QTest::newRow("digit 6") << 0x07u << quint32('6') << QStringLiteral("6") << int(Platform::Vk0 + 6);
    }
    void keysReadByTheirVirtualKey()
    {
        QFETCH(quint32, scanCode);
        QFETCH(quint32, virtualKey);
        QFETCH(QString, text);
        QFETCH(int, expected);
        // The Qt key is left unknown, so the result can't lean on it.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, scanCode, virtualKey, 0, text);
        QCOMPARE(Platform::VirtualKeyOf(key), expected);
    }

    // The whole name typed key by key as Windows delivers it: the test starts with it, not at J.
    void wholeNameTypedStartsTheTest()
    {
        // Set up before the first key, so that a start at any point of the typing is recorded.
        QSignalSpy started(&form().questionnaire(), &Questionnaire::testStarted);
        form().OKButtonClick();
        QTRY_COMPARE(QApplication::focusWidget(), form().EditUser);
        QWindow *window = form().windowHandle();
        for (const NativeKey &k : Code817)
            press(window, k);
        QCOMPARE(form().EditUser->text(), QStringLiteral("817"));
        QCOMPARE(form().record().Tag, int(TagEntry));
        // The first Enter only moves on to the name field; the second one, after the name, starts
        // the test.
        press(window, Enter);
        QTRY_COMPARE(QApplication::focusWidget(), form().EditPassword);
        for (const NativeKey &k : Ivanov)
            press(window, k);
        QCOMPARE(form().EditPassword->text(), QStringLiteral("Иванов"));
        // Were J taken for Enter, the signal would already have come at "Иван", before the fifth
        // letter.
        QVERIFY2(started.isEmpty(), "the test started before the name was whole");
        press(window, Enter);
        QTRY_COMPARE(started.size(), 1);
        QCOMPARE(started.at(0).at(0).toString(), QStringLiteral("817"));
        QCOMPARE(started.at(0).at(1).toString(), QStringLiteral("Иванов"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TstWindowsServices)
#include "tst_windowsservices.moc"
