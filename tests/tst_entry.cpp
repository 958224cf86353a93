// The road into a test: the system menu, the About box as the gate, the Enter step and the
// exit, and the whole road from start-up to the closing screen.
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QToolButton>
#ifndef Q_OS_WIN
#include "platform/LinuxServices.h"
#endif
#include "tests/QorvFixture.h"
#include "tests/support/SuiteLog.h"

using namespace Survey;

namespace {

// QorvFixture's form carries this title over the code field only once subject entry is open;
// before that enterBeforeTheFieldsAreRevealedWaits expects the title to be empty.
const QString CodeCaption = QStringLiteral("Введите код обследуемого");
const QString NameCaption = QStringLiteral("Введите Фамилию И.О. обследуемого");

// Sends the key events straight to w, whatever has the focus. The key code is the upper-case
// character's Unicode value, which for Latin letters and digits is the Qt key itself ('a' gives
// 0x41, Qt::Key_A). The typed letter, with its case, travels in the event's text, so Cyrillic
// arrives intact and capitals need no Shift.
void typeText(QWidget *w, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

// Goes to the native window and not to a widget, so Qt passes the key on by the current focus, or
// to an open popup, as with a real keyboard. A test that depends on where the key lands must set
// the focus first.
void key(TForm1 &form, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(form.windowHandle(), Qt::Key(k), mods);
}

// Counts at any depth inside gbAnswer. Tests compare it with ScalePoints to show that the scale
// was not built a second time.
int scaleButtonCount(TForm1 &form) { return int(form.gbAnswer->findChildren<QToolButton *>().size()); }

} // namespace

// Drives the form against recorded fake services: choose() stands for picking a system menu
// command, and calls, menus, activeLayout and defaultCommands are read back afterwards. The tests
// share nothing but the fixture pointer, which is renewed around each of them, so they can run in
// any order or alone.
class TstEntry : public QObject {
    Q_OBJECT
    std::unique_ptr<QorvFixture> fx;
    // Valid only between init() and cleanup(), while the fixture exists.
    TForm1 &form() { return fx->form(); }

    // Not a slot, so QtTest doesn't run it as a test of its own. It takes a fresh form from
    // TagStart to TagEntry by the operator's road. A failed check in here returns only from this
    // helper: the calling test is marked as failed but carries on.
    void openEntry()
    {
        fx->services.choose(&form(), TForm1::AboutCommand);
        QVERIFY(fx->about().isVisible());
        QTest::mouseClick(fx->about().OKButton, Qt::LeftButton);
        // The keyboard comes back to the window with the fields; on a busy display that takes a moment.
        QTRY_COMPARE(QApplication::activeWindow(), &form());
    }

private slots:
    // QtTest calls this before every test function and again for every row of a data-driven one,
    // so each row starts with an untouched form.
    void init() { fx = std::make_unique<QorvFixture>(); }
    // Takes the old windows down before the next are built. Left to the assignment in init(), the
    // new fixture would be constructed first and two sets of windows would exist side by side for
    // a moment.
    void cleanup() { fx.reset(); }

    void okOnFirstShowingOpensSubjectEntry()
    {
        openEntry();
        QVERIFY(fx->about().isHidden());
        // A reference to the form's own record, so the checks below read its present state and not
        // a copy.
        const TestRecord &r = form().record();
        QCOMPARE(r.Tag, int(TagEntry));
        QVERIFY(r.SubjectStage);
        QVERIFY(form().EditUser->isVisible() && form().EditPassword->isVisible());
        QVERIFY(form().BtnEnter->isVisible() && form().BtnExit->isVisible());
        QCOMPARE(form().GroupBoxUser->title(), CodeCaption);
        QCOMPARE(form().GroupBoxPasswrd->title(), NameCaption);
        QVERIFY(form().EditUser->text().isEmpty() && form().EditPassword->text().isEmpty());
        // Retried because focus follows the activation of the window, which the display system
        // reports in its own time.
        QTRY_COMPARE(QApplication::focusWidget(), form().EditUser);
        QTRY_COMPARE(QApplication::activeWindow(), &form()); // the keyboard is back with the fields
        QCOMPARE(fx->services.activeLayout, QStringLiteral("00000419"));
    }

    // The two focus columns hold object names: focusBefore is looked up with findChild and
    // focusAfter is compared with the focused widget's objectName(), so renaming a field in the
    // form means changing these rows too.
    void enterStep_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("focusBefore");
        QTest::addColumn<QString>("focusAfter"); // empty: the test has started
        QTest::newRow("code typed, name empty") << QStringLiteral("17") << QString() << QStringLiteral("EditUser")
                                                << QStringLiteral("EditPassword");
        // An empty code doesn't hold the focus: Enter in the code field moves on to the name even
        // when the name is already filled, and the test doesn't start.
        QTest::newRow("code empty, name typed") << QString() << QStringLiteral("Иванов И.И.")
                                                << QStringLiteral("EditUser") << QStringLiteral("EditPassword");
        QTest::newRow("both empty, in name") << QString() << QString() << QStringLiteral("EditPassword")
                                             << QStringLiteral("EditPassword");
        QTest::newRow("both typed, in code") << QStringLiteral("17") << QStringLiteral("Иванов И.И.")
                                             << QStringLiteral("EditUser") << QString();
        QTest::newRow("both typed, in name") << QStringLiteral("17") << QStringLiteral("Иванов И.И.")
                                             << QStringLiteral("EditPassword") << QString();
        // Emptiness is judged on the text as typed, without trimming: one blank as code and two as
        // name are enough to start a test.
        QTest::newRow("blanks count as text") << QStringLiteral(" ") << QStringLiteral("  ")
                                              << QStringLiteral("EditPassword") << QString();
    }

    void enterStep()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(QString, focusBefore);
        QFETCH(QString, focusAfter);
        openEntry();
        form().EditUser->setText(code);
        form().EditPassword->setText(name);
        // The step depends on which field has the focus as well as on what is filled, so the focus
        // is placed after the texts and just before the key.
        form().findChild<QWidget *>(focusBefore)->setFocus();
        key(form(), Qt::Key_Return);
        if (focusAfter.isEmpty()) {
            QCOMPARE(form().record().Tag, int(TagTesting));
            QCOMPARE(form().record().ItemPos, 1);
            QVERIFY(!form().entryPageInFront());
        } else {
            // An incomplete entry must leave the stage as it was and only move the focus; the
            // title check shows that the page was not switched to something else.
            QCOMPARE(form().record().Tag, int(TagEntry));
            QCOMPARE(QApplication::focusWidget()->objectName(), focusAfter);
            QCOMPARE(form().GroupBoxUser->title(), CodeCaption);
        }
        QCOMPARE(form().EditUser->text(), code); // the step never alters what was typed
    }

    void tabStaysOnThePageInFront()
    {
        openEntry();
        for (const auto mods : {Qt::NoModifier, Qt::ShiftModifier}) {
            for (int i = 0; i < 8; ++i) {
                // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier
                // still set; plain Key_Tab with Shift would not be what a keyboard produces.
                key(form(), mods == Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, mods);
                QVERIFY2(form().PaPassword->isAncestorOf(QApplication::focusWidget()),
                         qPrintable(QApplication::focusWidget()->objectName()));
            }
        }
        form().EditUser->setText(QStringLiteral("17"));
        form().EditPassword->setText(QStringLiteral("Петров П.П."));
        // After the rounds of Tab the focus may rest on any control of the page. On the Exit
        // button Return would close the window instead of starting the test, so it is put back in
        // a field.
        form().EditUser->setFocus();
        key(form(), Qt::Key_Return);
        for (int i = 0; i < 8; ++i) {
            key(form(), Qt::Key_Tab);
            QVERIFY2(form().paTest->isAncestorOf(QApplication::focusWidget()),
                     qPrintable(QApplication::focusWidget()->objectName()));
        }
    }

    // Until OK in the About box has opened subject entry, Enter must do nothing at all: no change
    // of stage, no keyboard layout switched, no title set.
    void enterBeforeTheFieldsAreRevealedWaits()
    {
        key(form(), Qt::Key_Return);
        // The numeric keypad's Enter is a different key code from Return in Qt, so both are tried.
        key(form(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(form().record().Tag, int(TagStart));
        QVERIFY(!form().record().SubjectStage);
        QVERIFY(!fx->services.calls.contains(QStringLiteral("layout 00000419")));
        QVERIFY(form().GroupBoxUser->title().isEmpty());
        openEntry(); // and the usual road still opens
        QCOMPARE(form().record().Tag, int(TagEntry));
        QTRY_COMPARE(QApplication::focusWidget(), form().EditUser);
    }

    void exitCloses_data()
    {
        QTest::addColumn<bool>("entryOpen");
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc on the blank page") << false << QStringLiteral("esc");
        QTest::newRow("Esc in subject entry") << true << QStringLiteral("esc");
        QTest::newRow("Exit button") << true << QStringLiteral("click");
        QTest::newRow("Enter on focused Exit") << true << QStringLiteral("enter");
    }

    void exitCloses()
    {
        QFETCH(bool, entryOpen);
        QFETCH(QString, how);
        if (entryOpen)
            openEntry();
        // Filled on the blank page too. With both fields holding text, an Enter step run by
        // mistake on the way out would start a test and change Tag, which the last check would
        // catch.
        form().EditUser->setText(QStringLiteral("17"));
        form().EditPassword->setText(QStringLiteral("Петров П.П."));
        const int tag = form().record().Tag;
        if (how == QLatin1String("esc")) {
            key(form(), Qt::Key_Escape);
        } else if (how == QLatin1String("click")) {
            QTest::mouseClick(form().BtnExit, Qt::LeftButton);
        } else {
            // With the focus here Return must press Exit and not run the Enter step, although both
            // fields are ready for a test.
            form().BtnExit->setFocus();
            key(form(), Qt::Key_Return);
        }
        QVERIFY(!form().isVisible());
        QVERIFY(!QApplication::activeModalWidget()); // nothing asked
        QCOMPARE(form().record().Tag, tag);           // and no test began on the way out
    }

    // Return on this button could be taken both by the button and by the window's own Enter
    // handling. A second start would show as extra scale buttons.
    void enterOnFocusedEnterButtonRunsTheStepOnce()
    {
        openEntry();
        form().EditUser->setText(QStringLiteral("17"));
        form().EditPassword->setText(QStringLiteral("Петров П.П."));
        form().BtnEnter->setFocus();
        key(form(), Qt::Key_Return);
        QCOMPARE(form().record().Tag, int(TagTesting));
        QCOMPARE(scaleButtonCount(form()), ScalePoints); // one scale: the test started once
    }

    void anyTextInTheFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("long paste") << QString(20000, QLatin1Char('x'));
        // The escape \x7f ends at the semicolon because that is no hex digit; a letter from a to f
        // or a digit put in its place would be swallowed into the escape.
        QTest::newRow("control characters") << QStringLiteral("a\tb\x01\x7f;\"'=cmd|");
        QTest::newRow("path-like") << QStringLiteral("../../etc/passwd");
        QTest::newRow("cyrillic") << QStringLiteral("Ёлкина-Щукина Ъ.Ы.");
    }

    void anyTextInTheFields()
    {
        QFETCH(QString, text);
        openEntry();
        form().EditUser->setText(text);
        form().EditPassword->setText(text);
        key(form(), Qt::Key_Return);
        QCOMPARE(form().record().Tag, int(TagTesting));
        // QLineEdit cuts what is set to its maxLength, so the expected text is cut the same way. A
        // text no longer than the limit must come back unchanged, control characters included.
        QCOMPARE(form().EditUser->text(), text.left(form().EditUser->maxLength()));
    }

    // Once subject entry is open, OK in the About box acts as Enter does: with only the code
    // filled it moves to the name, and with both filled it starts the test.
    void okDuringSubjectEntryRunsTheEnterStep()
    {
        openEntry();
        form().EditUser->setText(QStringLiteral("17"));
        fx->services.choose(&form(), TForm1::AboutCommand);
        QTest::mouseClick(fx->about().OKButton, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), form().EditPassword);
        form().EditPassword->setText(QStringLiteral("Петров П.П."));
        fx->services.choose(&form(), TForm1::AboutCommand);
        QTest::mouseClick(fx->about().OKButton, Qt::LeftButton);
        QCOMPARE(form().record().Tag, int(TagTesting));
    }

    void okDuringOrAfterATestLosesNothing()
    {
        openEntry();
        form().EditUser->setText(QStringLiteral("17"));
        form().EditPassword->setText(QStringLiteral("Петров П.П."));
        key(form(), Qt::Key_Return);
        for (int pos = 1; pos <= 3; ++pos) {
            // Buttons 3, 4 and 5 for items 1, 2 and 3: differing answers, so a lost or shifted one
            // would be noticed in the comparison below.
            QTest::mouseClick(form().ScaleButtons[pos + 2], Qt::LeftButton);
            key(form(), Qt::Key_Return);
        }
        // Held by value, since a reference into the record would compare the answers with
        // themselves.
        const AnswerSlots answers = form().record().Answers;
        // Twice, because the first OK could leave behind a state that only the next one trips
        // over.
        for (int round = 0; round < 2; ++round) {
            fx->services.choose(&form(), TForm1::AboutCommand);
            QTest::mouseClick(fx->about().OKButton, Qt::LeftButton);
            QVERIFY(fx->about().isHidden());
            QCOMPARE(form().record().Answers, answers);
            QCOMPARE(form().record().ItemPos, 4);
            QCOMPARE(scaleButtonCount(form()), ScalePoints);
            QVERIFY(!form().entryPageInFront());
        }
        // Button 1 exists on the nine-point and on the six-point scale alike, so the same click
        // serves to the end. The loop relies on each Return moving to the next item, and on Tag
        // leaving TagTesting after the last.
        while (form().record().Tag == TagTesting) {
            QTest::mouseClick(form().ScaleButtons[1], Qt::LeftButton);
            key(form(), Qt::Key_Return);
        }
        fx->services.choose(&form(), TForm1::AboutCommand);
        QTest::mouseClick(fx->about().OKButton, Qt::LeftButton);
        QCOMPARE(form().record().Tag, int(TagFinished));
        QCOMPARE(form().instructionLines().at(2), QStringLiteral("Программа выполнена."));
    }

    void aboutBox()
    {
        TAboutBox &box = fx->about();
        fx->services.choose(&form(), TForm1::AboutCommand);
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(box.windowTitle(), QStringLiteral("About"));
        QCOMPARE(box.size(), QSize(298, 225));
        // Equal minimum and maximum sizes are what keep the box from being resized.
        QCOMPARE(box.minimumSize(), box.maximumSize());
        QVERIFY(!box.isModal());
        // Its frame centred (on Windows the caption and borders are part of what is seen).
        QVERIFY2((box.frameGeometry().center() - box.screen()->geometry().center()).manhattanLength() <= 1,
                 qPrintable(QStringLiteral("frame centred at %1,%2").arg(box.frameGeometry().center().x()).arg(box.frameGeometry().center().y())));
        QVERIFY(box.OKButton->isDefault());
        QCOMPARE(box.OKButton->geometry(), QRect(111, 196, 75, 25));
        QCOMPARE(box.Panel2->geometry(), QRect(8, 8, 281, 185));
        QCOMPARE(box.AppIcon->geometry(), QRect(12, 8, 32, 32));
        QCOMPARE(box.WebLabel->text(), QStringLiteral("QORV-Методика Шварца"));
        QCOMPARE(box.WebLabel->geometry(), QRect(72, 10, 169, 15));
        QVERIFY(box.WebLabel->font().bold());
        QCOMPARE(box.Label1->text(), QStringLiteral(" Version 2.01"));
        QVERIFY(box.Label3->text().startsWith(QStringLiteral("Оценка десяти мотивационных\nтипов ценностей.")));
        QCOMPARE(box.Bevel1->geometry(), QRect(5, 120, 271, 2));
        QCOMPARE(box.Label4->y(), 128);
        QCOMPARE(box.Label5->y(), 147);
        QCOMPARE(box.Label6->geometry(), QRect(8, 164, 250, 13));
        SaveShot(&box, QStringLiteral("08-about-box"));

        // Shown again while open: still the one box. The main window stays usable.
        fx->services.choose(&form(), TForm1::AboutCommand);
        // Qt lists hidden top-level widgets here as well, hence the visibility test in the count.
        const QWidgetList tops = QApplication::topLevelWidgets();
        QCOMPARE(std::count_if(tops.cbegin(), tops.cend(),
                               [](QWidget *w) { return qobject_cast<TAboutBox *>(w) && w->isVisible(); }),
                 1);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(form().isEnabled());

        // Its close box hides it and reveals nothing; the command can be chosen again.
        box.close();
        QVERIFY(box.isHidden());
        // Only OK opens subject entry; closing the box must leave the form at its first stage.
        QVERIFY(form().GroupBoxUser->isHidden());
        QCOMPARE(form().record().Tag, int(TagStart));
        fx->services.choose(&form(), TForm1::AboutCommand);
        QVERIFY(box.isVisible());
    }

    // Every command chosen, the program's own About included, must also be passed on to the
    // platform's default handling, once each and in the order chosen.
    void systemCommandsReachTheStandardHandling()
    {
        const QList<unsigned> ids{Platform::ScRestore, Platform::ScMinimize, Platform::ScMaximize, Platform::ScMove,
                                  TForm1::AboutCommand};
        for (unsigned id : ids)
            fx->services.choose(&form(), id);
        QCOMPARE(fx->services.defaultCommands, QVector<unsigned>(ids.cbegin(), ids.cend()));
        const QVector<Platform::FakeServices::MenuItem> &items = fx->services.menus.value(&form());
        QCOMPARE(items.size(), 4);
        QVERIFY(items[0].separator);
        QCOMPARE(items[1].id, 1026u);
        // Ids are compared as plain numbers, so renumbering a command shows up here.
        QCOMPARE(items[1].text, QStringLiteral("Папка результатов"));
        QVERIFY(items[2].separator);
        QCOMPARE(items[3].id, 1025u);
        QCOMPARE(items[3].text, QStringLiteral("О программе"));
    }

    void wholeRoad()
    {
        openEntry();
        // Typed key by key, unlike the setText of the other tests, so that the fields' handling of
        // input is part of the road.
        typeText(form().EditUser, QStringLiteral("A-17"));
        key(form(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), form().EditPassword);
        typeText(form().EditPassword, QStringLiteral("Иванов И.И."));
        QCOMPARE(form().EditPassword->text(), QStringLiteral("Иванов И.И."));
        SaveShot(&form(), QStringLiteral("09-entry-filled"));
        key(form(), Qt::Key_Return);
        QCOMPARE(form().record().Tag, int(TagTesting));
        for (int pos = 1; pos <= 57; ++pos) {
            // The answers run through all nine buttons: item 1 takes button 2, item 9 takes button
            // 1, item 57 takes button 4.
            QTest::mouseClick(form().ScaleButtons[1 + pos % 9], Qt::LeftButton);
            key(form(), Qt::Key_Return);
        }
        for (int pos = 58; pos <= 97; ++pos) {
            // From item 58 the scale has six points and the digit keys choose. For item 58, 58 % 6
            // is 4, so the key is 5 and the stored answer 5; item 97 gives key 2.
            key(form(), Qt::Key_1 + pos % 6);
            key(form(), Qt::Key_Return);
        }
        QCOMPARE(form().record().Tag, int(TagFinished));
        for (int pos = 1; pos <= 97; ++pos)
            QCOMPARE(form().record().Answers[pos], pos <= 57 ? 1 + pos % 9 : 1 + pos % 6);
    }
};

#ifndef Q_OS_WIN
// The same windows on the real system menu of this desktop (on Windows the window's own
// system menu: tst_windowsservices).
class TstSystemMenu : public QObject {
    Q_OBJECT
    std::unique_ptr<Platform::LinuxServices> services;
    // Declared after services, and so destroyed before it, because the windows are built on a
    // reference to those services. Keep this order of the two members.
    std::unique_ptr<QorvWindows> windows;
    QMenu *menu() { return services->systemMenu().menuOf(&windows->Form1); }

private slots:
    void init()
    {
        PrepareApplication();
        services = std::make_unique<Platform::LinuxServices>();
        windows = std::make_unique<QorvWindows>(*services);
        windows->show();
        // Shortcuts and key events sent to an inactive window may go nowhere, so no test begins
        // before the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&windows->Form1));
    }
    void cleanup()
    {
        // Windows first, while the services they were given still exist.
        windows.reset();
        services.reset();
    }

    void endsWithSeparatorAndAbout()
    {
        const QList<QAction *> actions = menu()->actions();
        // The desktop's standard commands come first and their number isn't fixed here, so the
        // program's items are counted from the end: four of them, with at least one standard
        // command before.
        QVERIFY(actions.size() >= 5);
        QCOMPARE(actions.last()->text(), QStringLiteral("О программе"));
        QVERIFY(actions.at(actions.size() - 2)->isSeparator());
        QCOMPARE(actions.at(actions.size() - 3)->text(), QStringLiteral("Папка результатов")); // the operator's own
        QVERIFY(actions.at(actions.size() - 4)->isSeparator());
    }

    // What cannot be done during a test is greyed out, and back once the test is over.
    void resultsFolderGreyedOutDuringATest()
    {
        // The action is kept across the start and the end of the test, so the menu must change the
        // enabled state of this same action and not build itself anew.
        QAction *folder = menu()->actions().at(menu()->actions().size() - 3);
        QVERIFY(folder->isEnabled());
        TForm1 &form = windows->Form1;
        form.finishBuilding();
        form.EditUser->setText(QStringLiteral("A17"));
        form.EditPassword->setText(QStringLiteral("Иванов И.И."));
        // Started directly, past the About box and the Enter step: only the effect of a running
        // test on the menu matters here.
        form.StartTest();
        QVERIFY(!folder->isEnabled());
        QVERIFY(menu()->actions().last()->isEnabled()); // «О программе» stays
        while (form.record().Tag == TagTesting) {
            form.sbAnswerSelectClick(3);
            form.bbContinueClick();
        }
        QVERIFY(folder->isEnabled());
    }

    void openedByAltSpaceAndRightClick()
    {
        QTest::keyClick(windows->Form1.windowHandle(), Qt::Key_Space, Qt::AltModifier);
        QTRY_VERIFY(menu()->isVisible());
        QScreen *screen = windows->Form1.screen();
        // The menu is a popup window of its own, so a picture of the form would lack it. The whole
        // screen is grabbed and its top left corner, 400 by 300, is kept.
        screen->grabWindow(0).copy(QRect(0, 0, 400, 300)).save(
            qEnvironmentVariable("QORV_SHOTS_DIR", QDir::tempPath()) + QStringLiteral("/07-system-menu.png"));
        menu()->hide();
        // It must be seen closed first, or the check after the right click could pass on the menu
        // opened by Alt+Space.
        QTRY_VERIFY(!menu()->isVisible());
        QTest::mouseClick(windows->Form1.windowHandle(), Qt::RightButton, {}, QPoint(500, 300));
        QTRY_VERIFY(menu()->isVisible());
        menu()->hide();
    }

    // With the menu open its keys are the menu's: Esc closes the menu, not the program.
    void escWithTheMenuOpenClosesOnlyTheMenu()
    {
        QTest::keyClick(windows->Form1.windowHandle(), Qt::Key_Space, Qt::AltModifier);
        QTRY_VERIFY(menu()->isVisible());
        // Sent to the main window itself, as a platform without keyboard grabs would: Qt hands it to the menu.
        QTest::keyClick(windows->Form1.windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!menu()->isVisible());
        QVERIFY(windows->Form1.isVisible());
        QVERIFY(!windows->Form1.questionnaire().closed());
        QTest::keyClick(windows->Form1.windowHandle(), Qt::Key_Escape); // now it is the window's
        QVERIFY(!windows->Form1.isVisible());
    }

    void aboutChosenFromTheMenu()
    {
        // Triggering the action runs its handler without opening the menu on screen.
        menu()->actions().last()->trigger(); // «О программе», the menu's last item
        QVERIFY(windows->AboutBox.isVisible());
        QTest::mouseClick(windows->AboutBox.OKButton, Qt::LeftButton);
        QCOMPARE(windows->Form1.record().Tag, int(TagEntry));
    }

    void standardCommandsStillWork()
    {
        TForm1 &form = windows->Form1;
        // Finds an action by the command number stored on it as a dynamic property, which doesn't
        // depend on the item's text or place. Actions without the property read as 0 and match
        // none of the ids used here.
        auto choose = [this](unsigned id) {
            for (QAction *a : menu()->actions())
                if (a->property("qorvSysCommand").toUInt() == id)
                    a->trigger();
        };
        choose(Platform::ScRestore);
        QTRY_VERIFY(!(form.windowState() & Qt::WindowMaximized));
        choose(Platform::ScMaximize);
        QTRY_VERIFY(form.windowState() & Qt::WindowMaximized);
        choose(Platform::ScMinimize);
        QTRY_VERIFY(form.windowState() & Qt::WindowMinimized);
        choose(Platform::ScRestore);
        // Only the minimised flag is checked: the window was maximised before it was minimised and
        // may come back that way. These states arrive from the window manager later, hence the
        // retries.
        QTRY_VERIFY(!(form.windowState() & Qt::WindowMinimized));
        // Last, because it hides the form that the other commands work on.
        choose(Platform::ScClose);
        QTRY_VERIFY(!form.isVisible());
    }
};

#endif

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The tests close the main window again and again. By default Qt would ask the application to
    // quit when its last window closes, which could disturb the event loops of the tests that
    // follow.
    app.setQuitOnLastWindowClosed(false);
    int status = 0;
    {
        TstEntry entry;
        // qExec returns 0 only when nothing failed, so or-ing the results gives a nonzero exit
        // status if either class failed. The value is not a count: 1 and 2 failures give 3, but 1
        // and 1 give 1.
        status |= QTest::qExec(&entry, SuiteLog::ArgumentsForClass(0));
    }
#ifndef Q_OS_WIN
    {
        // Built only after TstEntry has gone out of scope, so the windows of the two classes never
        // exist together.
        TstSystemMenu menu;
        status |= QTest::qExec(&menu, SuiteLog::ArgumentsForClass(1));
    }
#endif
    return status;
}

#include "tst_entry.moc"
