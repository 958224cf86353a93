// The operator's commands of the system menu: «Папка результатов» opens the results folder; after
// every command, chosen with real keys under a bare X server, the keyboard is with the window.
#include <sys/stat.h>
#include <QMenu>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include "platform/LinuxServices.h"
#include "tests/QorvFixture.h"

using namespace Survey;

namespace {

// Stands in for the desktop's file manager: remembers what it was asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// The X server's keyboard and input focus (at the end of this file).
class XServer {
public:
    // Reads the X connection from qGuiApp, so a QApplication must exist before an XServer is
    // built; main() makes it first. Where the platform is not X11 or has no XTEST, available()
    // stays false, and the other methods must not be called.
    XServer();
    bool available() const { return display_ != nullptr; }
    void pressChord(const char *modifierKeysym, const char *keysym);
    void press(const char *keysym);
    unsigned long focusWindow() const;

private:
    // Xlib.h defines macros such as None and Bool that clash with Qt's names, so it is included
    // only below the tests and the Display is held as a plain pointer that displayOf() casts back.
    // It is Qt's own connection, so it is not closed here.
    void *display_ = nullptr;
};

} // namespace

// Runs the commands by calling services.choose() directly, with no menu on screen, and looks at
// what reached the catcher, the disk or a message box.
class TstSystemMenuCommands : public QObject {
    Q_OBJECT
    UrlCatcher catcher;
    QTemporaryDir home;
    QString dataHome;

private slots:
    void initTestCase()
    {
        // The file scheme has one handler for the whole process, so cleanupTestCase() releases it
        // before the other test class registers its own catcher.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        QVERIFY(home.isValid());
    }
    void init()
    {
        catcher.opened.clear();
        // Each test gets its own path, such as data-resultsFolderOpensInTheFileManager, which is
        // not created here. The folder found later was therefore made by the command, and no test
        // sees what another left. It runs before the test body, so the variable is set when the
        // fixture is built.
        dataHome = home.path() + QStringLiteral("/data-") + QString::fromLatin1(QTest::currentTestFunction());
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void resultsFolderOpensInTheFileManager()
    {
        QorvFixture fx;
        fx.services.choose(&fx.form(), TForm1::ResultsFolderCommand);
        const QString folder = dataHome + QStringLiteral("/QORV");
        // Comparing the whole list also fails when the folder is opened twice.
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0); // made on the way, owner-only
        // The mask drops the file-type bits: a directory's 040700 becomes 0700, while one made
        // with 0755 fails.
        QCOMPARE(st.st_mode & 0777, 0700u);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void resultsFolderIsNotOpenedDuringATest()
    {
        QorvFixture fx;
        fx.services.choose(&fx.form(), TForm1::AboutCommand);
        QTest::mouseClick(fx.about().OKButton, Qt::LeftButton);
        fx.form().EditUser->setText(QStringLiteral("A17"));
        fx.form().EditPassword->setText(QStringLiteral("Иванов И.И."));
        fx.form().BtnEnterClick();
        // Proves that the test is really running. Without this, a start that failed would make the
        // empty list below mean nothing.
        QCOMPARE(fx.form().record().Tag, int(TagTesting));
        fx.services.choose(&fx.form(), TForm1::ResultsFolderCommand);
        QVERIFY(catcher.opened.isEmpty());
    }

    void folderThatCannotBeMadeIsNamedToTheOperator()
    {
        // A regular file in the parent's place makes creating QORV below it fail for root as well,
        // which permission bits would not.
        QFile blocker(dataHome);
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder's parent should be
        blocker.close();
        QorvFixture fx;
        QString shown;
        // Queued before choose(), because a modal box holds that call until it is closed; the
        // timer fires in the box's own event loop. If no box comes up, shown stays empty and the
        // text checks fail.
        QTimer::singleShot(0, [&shown] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown = box->text();
                SaveShot(box, QStringLiteral("results-folder-failure"));
                box->accept();
            }
        });
        fx.services.choose(&fx.form(), TForm1::ResultsFolderCommand);
        QVERIFY(catcher.opened.isEmpty());
        QVERIFY2(shown.contains(QStringLiteral("Не удалось открыть папку результатов")), qPrintable(shown));
        QVERIFY2(shown.contains(dataHome + QStringLiteral("/QORV")), qPrintable(shown));
    }
};

// The real system menu, opened and chosen from with real key presses.
class TstKeyboardAfterCommands : public QObject {
    Q_OBJECT
    UrlCatcher catcher;
    QTemporaryDir home;
    XServer x;
    // Declared before windows, which is built on a reference to it, and so destroyed after it;
    // cleanup() keeps the same order.
    std::unique_ptr<Platform::LinuxServices> services;
    std::unique_ptr<QorvWindows> windows;
    TForm1 &form() { return windows->Form1; }
    QMenu *menu() { return services->systemMenu().menuOf(&form()); }

    // Looks for the command number in the actions' property first, and only when no action carries
    // it goes by position. With 9 actions, About is at index 8 and the results folder at index 6.
    // Null for an unknown command.
    QAction *actionFor(unsigned id)
    {
        for (QAction *a : menu()->actions()) {
            if (a->property("qorvSysCommand").toUInt() == id)
                return a;
        }
        for (QAction *a : menu()->actions()) { // the program's own commands, by their place
            const qsizetype n = menu()->actions().size();
            if ((id == TForm1::AboutCommand && a == menu()->actions().at(n - 1))
                || (id == TForm1::ResultsFolderCommand && a == menu()->actions().at(n - 3)))
                return a;
        }
        return nullptr;
    }

    // Alt+Space on the X keyboard opens the menu: the keyboard reaches the window.
    bool keyboardReachesTheWindow()
    {
        x.pressChord("Alt_L", "space");
        if (!QTest::qWaitFor([this] { return menu()->isVisible(); }, 3000))
            return false;
        x.press("Escape");
        // The menu must be closed again before returning, or the next Alt+Space would meet an open
        // menu.
        return QTest::qWaitFor([this] { return !menu()->isVisible(); }, 3000);
    }

    // The QTRY and QVERIFY macros return from this helper only, so the caller has to ask
    // QTest::currentTestFailed() before it goes on.
    void choose(unsigned id)
    {
        x.pressChord("Alt_L", "space");
        QTRY_VERIFY(menu()->isVisible());
        QAction *action = actionFor(id);
        QVERIFY(action);
        if (!action->isEnabled()) { // greyed in this state: the menu cannot run it
            x.press("Escape");
            QTRY_VERIFY(!menu()->isVisible());
            return;
        }
        // Highlights the action so that the Return key, sent through the X server, triggers it
        // wherever it stands in the menu.
        menu()->setActiveAction(action);
        x.press("Return");
        QTRY_VERIFY(!menu()->isVisible());
    }

private slots:
    void initTestCase()
    {
        // A skip here skips every test of this class.
        if (!x.available())
            QSKIP("needs an X server with XTEST");
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    void init()
    {
        PrepareApplication();
        services = std::make_unique<Platform::LinuxServices>();
        windows = std::make_unique<QorvWindows>(*services);
        windows->show();
        // XTEST keys go to whatever window has the focus, so none may be sent before the form is
        // active.
        QVERIFY(QTest::qWaitForWindowActive(&form()));
    }
    void cleanup()
    {
        windows.reset();
        services.reset();
    }

    void keyboardStaysAfterEachCommand_data()
    {
        // The commands of a row run in order in one window, with the keyboard checked after each;
        // init() gives the next row new windows.
        QTest::addColumn<QList<unsigned>>("commands");
        using namespace Platform;
        QTest::newRow("restore") << QList<unsigned>{ScRestore};
        QTest::newRow("restore, maximize") << QList<unsigned>{ScRestore, ScMaximize};
        QTest::newRow("restore, move") << QList<unsigned>{ScRestore, ScMove};
        QTest::newRow("restore, size") << QList<unsigned>{ScRestore, ScSize};
        QTest::newRow("minimize") << QList<unsigned>{ScMinimize};
        QTest::newRow("minimize, restore") << QList<unsigned>{ScMinimize, ScRestore};
        QTest::newRow("results folder") << QList<unsigned>{TForm1::ResultsFolderCommand};
        QTest::newRow("restore, about") << QList<unsigned>{ScRestore, TForm1::AboutCommand};
    }
    void keyboardStaysAfterEachCommand()
    {
        QFETCH(QList<unsigned>, commands);
        for (const unsigned id : commands) {
            choose(id);
            if (QTest::currentTestFailed())
                return;
            if (id == TForm1::AboutCommand) { // the box has the keyboard; its OK hands it back
                QTRY_VERIFY(windows->AboutBox.isActiveWindow());
                x.press("Return");
                QTRY_VERIFY(windows->AboutBox.isHidden());
            }
            // Retried, since the focus moves asynchronously. The cast gives both sides of the
            // comparison one type.
            QTRY_COMPARE(x.focusWindow(), (unsigned long)(form().winId()));
            // Owning the focus does not prove that keys are handled, so the menu is opened and
            // closed once more.
            QVERIFY2(keyboardReachesTheWindow(), qPrintable(QStringLiteral("after command %1").arg(id)));
        }
        // The tag becomes a file name: "restore, maximize" gives keyboard-after-restore-maximize.
        SaveShot(&form(), QStringLiteral("keyboard-after-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Windows are closed between tests, which must not end the application.
    app.setQuitOnLastWindowClosed(false);
    int status = 0;
    {
        TstSystemMenuCommands commands;
        // Or-ing keeps a failure of either class in the exit status: 1 from the first and 0 from
        // the second give 1. The block destroys the first object before the second is built.
        status |= QTest::qExec(&commands, argc, argv);
    }
    {
        TstKeyboardAfterCommands keyboard;
        status |= QTest::qExec(&keyboard, argc, argv);
    }
    return status;
}

#include "tst_systemmenu.moc"

// ---------------------------------------------------------------- X server

#include <QtGui/qguiapplication_platform.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

Display *displayOf(void *d) { return static_cast<Display *>(d); }

XServer::XServer()
{
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        int event, error, major, minor;
        // XTEST needs all four output addresses, though only the yes or no is used here.
        if (XTestQueryExtension(x11->display(), &event, &error, &major, &minor))
            display_ = x11->display();
    }
}

// The modifier goes down first and up last, so the key arrives while it is held. Keysym names are
// turned into keycodes by the server's current layout.
void XServer::pressChord(const char *modifierKeysym, const char *keysym)
{
    Display *d = displayOf(display_);
    const KeyCode modifier = XKeysymToKeycode(d, XStringToKeysym(modifierKeysym));
    const KeyCode key = XKeysymToKeycode(d, XStringToKeysym(keysym));
    // The last argument is a delay in milliseconds; CurrentTime is 0, so the event is sent at
    // once.
    XTestFakeKeyEvent(d, modifier, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    XTestFakeKeyEvent(d, modifier, False, CurrentTime);
    // Waits until the server has processed the keys. False keeps the events already queued on the
    // connection, which Qt shares.
    XSync(d, False);
}

void XServer::press(const char *keysym)
{
    Display *d = displayOf(display_);
    const KeyCode key = XKeysymToKeycode(d, XStringToKeysym(keysym));
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    XSync(d, False);
}

// Asks the server rather than Qt. With no focus window it gives None (0) or PointerRoot (1),
// neither of which equals the form's id.
unsigned long XServer::focusWindow() const
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(displayOf(display_), &focus, &revert);
    return focus;
}

} // namespace
