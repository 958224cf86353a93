// The main window as start-up leaves it: every named control where the layout puts it,
// the start-up steps, tab orders, the fixed border.
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextEdit>
#include "tests/QorvFixture.h"
#include "survey/SurveyTexts.h"

namespace {

// Reads the text by the widget's type, as each keeps it in a different property. Types not listed,
// such as the bare pages and the line, give an empty string, which is what their rows expect.
QString textOf(QWidget *w)
{
    if (auto *box = qobject_cast<QGroupBox *>(w))
        return box->title();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *memo = qobject_cast<QTextEdit *>(w))
        return memo->toPlainText();
    // The status bar's text is that of the first label inside it; without one this would
    // dereference null.
    if (auto *bar = qobject_cast<QStatusBar *>(w))
        return bar->findChild<QLabel *>()->text();
    return {};
}

// The face actually found on the system, not the one asked for, so a missing font fails the layout
// rows instead of passing by name.
QString familyOf(QWidget *w) { return QFontInfo(w->font()).family(); }

// Each kind of widget paints its text from a different palette role. The active group is named, so
// a disabled button such as bbContinue still gives its enabled colour.
QColor textColourOf(QWidget *w)
{
    const QPalette::ColorRole role = qobject_cast<QGroupBox *>(w) ? QPalette::WindowText
        : qobject_cast<QAbstractButton *>(w)                      ? QPalette::ButtonText
                                                                  : QPalette::Text;
    return w->palette().color(QPalette::Active, role);
}

// The next control on the same page that Tab stops at, past the parts of compound widgets.
QWidget *nextTabStop(QWidget *w, QWidget *page)
{
    // Walks the focus chain, which runs through the whole window and closes on itself. Other
    // pages, widgets Tab does not stop at, unnamed parts and Qt's own "qt_" ones are passed over.
    // Hidden or disabled controls are not, so the order can be read on a page whose controls are
    // not revealed yet. If there is no other stop, the walk comes back to w itself.
    QWidget *n = w->nextInFocusChain();
    while (n != w && (!page->isAncestorOf(n) || !(n->focusPolicy() & Qt::TabFocus) || n->objectName().isEmpty()
                      || n->objectName().startsWith(QLatin1String("qt_"))))
        n = n->nextInFocusChain();
    return n;
}

} // namespace

// The fixture is made anew for each data row and dropped after it, so a test may restore, resize
// or destroy the windows without a trace in the next. earliestInput drops it at once and makes
// windows of its own.
class TstMainWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<QorvFixture> fx;
    // Kept for toolkitTextsInTheWindowsFace, since by then the windows may have changed the
    // application's font.
    QFont desktopFont_;

private slots:
    void initTestCase() { desktopFont_ = QApplication::font(); } // before any window is made
    void init() { fx = std::make_unique<QorvFixture>(); }
    void cleanup() { fx.reset(); }

    // The row's name is also the object name the control is looked up by, so it has to match
    // exactly.
    void layout_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pixelHeight");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("text");
        const QColor maroon(0x80, 0, 0), black(Qt::black);
        const QString sans = QStringLiteral("Liberation Sans"), mono = QStringLiteral("Liberation Mono");
        // Positions are relative to the parent named in the row. The shown flag is the control's
        // own: EditUser has true although its group box is hidden.
        auto row = [](const char *name, const char *parent, QRect g, bool shown, const QString &family, int px,
                      QColor colour, const QString &text) {
            QTest::newRow(name) << QString::fromLatin1(parent) << g << shown << family << px << colour << text;
        };
        row("PaPassword", "Form1", {0, 0, 1028, 753}, true, sans, 11, black, {});
        row("GroupBoxUser", "PaPassword", {303, 208, 338, 73}, false, sans, 16, maroon, {});
        row("EditUser", "GroupBoxUser", {16, 28, 305, 28}, true, sans, 16, black, {});
        row("GroupBoxPasswrd", "PaPassword", {303, 296, 338, 73}, false, sans, 16, maroon, {});
        row("EditPassword", "GroupBoxPasswrd", {16, 28, 305, 28}, true, sans, 16, black, {});
        row("BtnEnter", "PaPassword", {272, 408, 145, 33}, false, sans, 16, black, QStringLiteral("Enter - Ввод"));
        row("BtnExit", "PaPassword", {528, 408, 145, 33}, false, sans, 16, black, QStringLiteral("Esc - Выход"));
        row("paTest", "Form1", {0, 0, 1028, 753}, true, sans, 11, black, {});
        row("gbInstr", "paTest", {8, 8, 1008, 355}, true, sans, 19, maroon, QStringLiteral(" Инструкция "));
        // The text comes from the program's own list of lines, so an edit to the instructions
        // needs no change here.
        row("mInstruction", "gbInstr", {8, 24, 990, 321}, true, mono, 19, black,
            SurveyTexts::ValueInstructionLines().join(QLatin1Char('\n')));
        row("gbQuestions", "paTest", {122, 384, 769, 116}, true, sans, 19, maroon, QStringLiteral("Ценность"));
        row("mQuestion", "gbQuestions", {16, 24, 744, 81}, true, mono, 21, black, {});
        row("gbAnswer", "paTest", {8, 511, 1009, 163}, true, sans, 19, maroon,
            QStringLiteral("Оценочная шкала. Как руководящий принцип моей жизни эта ценность является:"));
        row("Shape2", "gbAnswer", {60, 86, 889, 1}, true, {}, 0, black, {}); // a line: no text, no font
        row("Memo1", "gbAnswer", {8, 94, 105, 57}, true, sans, 13, black, QStringLiteral("Противопо-\nложной моим \nпринципам"));
        row("Memo2", "gbAnswer", {119, 94, 105, 57}, true, sans, 13, black, QStringLiteral("\nНеважной"));
        row("Memo3", "gbAnswer", {231, 94, 547, 57}, true, sans, 15, black, QStringLiteral("\nВажной"));
        row("Memo4", "gbAnswer", {784, 94, 105, 57}, true, sans, 13, black, QStringLiteral("Очень\nважной"));
        row("Memo5", "gbAnswer", {895, 94, 105, 57}, true, sans, 13, black, QStringLiteral("Высшей\nзначимостью"));
        row("Memo6", "gbAnswer", {760, 8, 105, 57}, false, sans, 13, black,
            QStringLiteral("В некоторой\nстепени похож\nна меня"));
        row("bbContinue", "paTest", {408, 688, 222, 30}, true, sans, 16, black, QStringLiteral("Enter - Продолжение"));
        // The bar sits on the bottom edge of the page: 731 + 22 = 753.
        row("sbShotInstr", "paTest", {0, 731, 1028, 22}, true, QStringLiteral("Liberation Serif"), 17, black,
            QStringLiteral("Для перехода к следующей ценности нажмите кнопку [Enter-Продолжение] или клавишу [Enter] "));
    }

    void layout()
    {
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(bool, shown);
        QFETCH(QString, family);
        QFETCH(int, pixelHeight);
        QFETCH(QColor, colour);
        QFETCH(QString, text);
        TForm1 &form = fx->form();
        if (form.size() != QSize(1028, 753)) { // maximized by the system (Windows): restored, at its design size
            form.showNormal();
            // Restoring is up to the window system and takes a while, and the positions below hold
            // only at the design size.
            QTRY_COMPARE(form.size(), QSize(1028, 753));
        }
        QWidget *w = form.findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        // isHidden tells whether the control itself was hidden, whatever its parents are;
        // isVisible would be false for everything on a hidden page.
        QCOMPARE(!w->isHidden(), shown);
        // An empty family marks a control without text, whose font does not matter.
        if (!family.isEmpty()) {
            QCOMPARE(familyOf(w), family);
            QCOMPARE(w->font().pixelSize(), pixelHeight);
        }
        // Only these kinds have a known role for their text; for the pages, the line and the
        // status bar the row's colour is not compared.
        if (qobject_cast<QGroupBox *>(w) || qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
            || qobject_cast<QTextEdit *>(w))
            QCOMPARE(textColourOf(w), colour);
        QCOMPARE(textOf(w), text);
    }

    void continueButtonIsBoldAndDisabled()
    {
        QVERIFY(fx->form().bbContinue->font().bold());
        QVERIFY(!fx->form().bbContinue->isEnabled());
        QVERIFY(!fx->form().sbShotInstr->isSizeGripEnabled());
    }

    // Takes the program as it stands right after its windows are made: titles, size, the record,
    // which page is in front, and the calls made to the services. The step that changes something,
    // sending the entry page back, comes last.
    void startUp()
    {
        TForm1 &form = fx->form();
        QCOMPARE(QApplication::applicationName(), QStringLiteral("QORV-Schwartz"));
        QCOMPARE(form.windowTitle(), QStringLiteral("QORV - Методика Шварца"));
        // The window asks to be maximized even where nothing carries it out, so the state is
        // checked on both platforms and the size separately.
        QVERIFY(form.windowState() & Qt::WindowMaximized);
        QVERIFY(!form.windowIcon().isNull());
#ifdef Q_OS_WIN
        // Maximized by the system: the client fills the work area below the caption, the test
        // page the client, the status bar along its bottom edge.
        const QRect work = form.screen()->availableGeometry();
        QCOMPARE(form.geometry().left(), work.left());
        QCOMPARE(form.geometry().right(), work.right());
        QCOMPARE(form.geometry().bottom(), work.bottom());
        // The geometry leaves out the frame, so the caption pushes the top below that of the work
        // area.
        QVERIFY(form.geometry().top() > work.top());
        QCOMPARE(form.paTest->geometry(), form.rect());
        QCOMPARE(form.sbShotInstr->geometry(), QRect(0, form.height() - 22, form.width(), 22));
#else
        QCOMPARE(form.size(), QSize(1028, 753)); // nothing maximizes it under a bare X server
#endif
        QCOMPARE(form.record().Tag, 0);
        QVERIFY(!form.record().SubjectStage);
        QVERIFY(form.entryPageInFront());
        QVERIFY(fx->about().isHidden());
        // The entry page is blank, the test page behind it is filled.
        for (QWidget *w : form.PaPassword->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
        QCOMPARE(form.instructionLines().size(), 20);
        // FormCreate's order: sound (not waited for), US layout, then the system menu's items,
        // which end with a separator and «О программе».
        QCOMPARE(fx->services.calls.mid(0, 6),
                 (QStringList{QStringLiteral("sound ID_start"), QStringLiteral("layout 00000409"),
                              QStringLiteral("menu separator"), QStringLiteral("menu 1026 Папка результатов"),
                              QStringLiteral("menu separator"), QStringLiteral("menu 1025 О программе")}));
        SaveShot(&form, QStringLiteral("01-entry-page-at-start"));
        // Needed for the second picture, as the entry page covers the test page until now.
        form.SendEntryPageToBack();
        SaveShot(&form, QStringLiteral("02-test-page-behind"));
    }

    void pixmapsCachedWhileTheWindowsLiveGoWithThem()
    {
        // The process-wide pixmap cache keys what the windows drew by their own icons and
        // palettes, which no later window has: one process making window after window (the
        // step bench) would keep every one of them.
        QTest::qWait(50); // shown and painted
        QPixmap drawn(16, 16);
        drawn.fill(Qt::red);
        const QPixmapCache::Key key = QPixmapCache::insert(drawn);
        QPixmap found;
        // Finding it here shows that its absence later is due to the windows going, not to an
        // insert that failed.
        QVERIFY(QPixmapCache::find(key, &found));
        // Destroys the windows in the middle of the test; the reset in cleanup then finds nothing
        // to do.
        fx.reset();
        QVERIFY(!QPixmapCache::find(key, &found));
    }

    void toolkitTextsInTheWindowsFace()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows: message boxes and menus keep the system's own face");
#endif
        // A message box speaks in the face the windows show (the design's), at the desktop's
        // own size; the desktop's face is not loaded just to lay out the entry fields.
        QMessageBox box(QMessageBox::Information, QStringLiteral("QORV"), QStringLiteral("Ответы записаны."),
                        QMessageBox::Ok, &fx->form());
        QCOMPARE(QFontInfo(box.font()).family(), QFontInfo(fx->form().font()).family());
        // A font is sized either in points or in pixels and gives -1 for the other, so comparing
        // both covers a desktop that uses either.
        QCOMPARE(box.font().pointSizeF(), desktopFont_.pointSizeF());
        QCOMPARE(box.font().pixelSize(), desktopFont_.pixelSize());
        // The entry fields are asked for explicitly, so that EditUser is there to be read on the
        // next line.
        fx->form().buildEntryControls();
        QCOMPARE(QFontInfo(fx->form().EditUser->font()).family(), QFontInfo(fx->form().font()).family());
    }

    // Equal minimum and maximum sizes are what makes the border fixed, and the resize at the end
    // shows it: 1200 by 900 is brought back to 1028 by 753.
    void fixedBorderWhenRestored()
    {
        TForm1 &form = fx->form();
        form.showNormal();
        QCOMPARE(form.minimumSize(), QSize(1028, 753));
        QCOMPARE(form.maximumSize(), QSize(1028, 753));
        form.resize(1200, 900);
        QCOMPARE(form.size(), QSize(1028, 753));
    }

    // Each chain is checked pair by pair, so four names make three steps.
    void tabOrders_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("chain");
        QTest::newRow("entry page") << QStringLiteral("PaPassword") << QStringList{QStringLiteral("EditUser"), QStringLiteral("EditPassword"),
                                                   QStringLiteral("BtnEnter"), QStringLiteral("BtnExit")};
        // The first name comes again at the end, which checks that Tab goes round from the
        // instruction to the question.
        QTest::newRow("test page") << QStringLiteral("paTest")
                                   << QStringList{QStringLiteral("mQuestion"), QStringLiteral("gbAnswer"),
                                                  QStringLiteral("bbContinue"), QStringLiteral("mInstruction"),
                                                  QStringLiteral("mQuestion")};
    }

    // What a window shows of a key press: is it open, which stage, which page, what is revealed.
    static QStringList stateAfter(QorvWindows &windows, Platform::FakeServices &services)
    {
        TForm1 &form = windows.Form1;
        // Written as text lines, so that a failed comparison of two states shows which item
        // differs.
        QStringList state{QStringLiteral("visible %1").arg(form.isVisible()), QStringLiteral("tag %1").arg(form.record().Tag),
                          QStringLiteral("subject stage %1").arg(form.record().SubjectStage),
                          QStringLiteral("entry page in front %1").arg(form.entryPageInFront()),
                          QStringLiteral("about box shown %1").arg(windows.AboutBox.isVisible())};
        // Only the page's direct children are listed: the group boxes and buttons that the program
        // reveals or hides.
        for (QWidget *w : form.PaPassword->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            state << w->objectName() + (w->isHidden() ? QStringLiteral(" hidden") : QStringLiteral(" shown"));
        // The calls go in as well, so a sound, layout change or menu item that happened in one
        // case only would show.
        state << services.calls;
        return state;
    }

    // One key for each way the entry page might react: closing, confirming, and plain characters.
    void earliestInput_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("Esc: the program closes") << int(Qt::Key_Escape) << QStringLiteral("\x1b");
        QTest::newRow("Enter: nothing to enter yet") << int(Qt::Key_Return) << QStringLiteral("\r");
        QTest::newRow("a letter") << int(Qt::Key_A) << QStringLiteral("a");
        QTest::newRow("a digit") << int(Qt::Key_5) << QStringLiteral("5");
    }

    void earliestInput()
    {
        // A key press queued before the first frame (the window made, shown, nothing painted yet)
        // meets the whole window, in the state a press after start-up meets.
        QFETCH(int, key);
        // The text goes with the key because a handler may look at either one.
        QFETCH(QString, text);
        // The fixture's windows would otherwise stand beside the ones made below.
        fx.reset();
        QStringList states[2];
        for (const bool early : {true, false}) {
            // Declared before the windows, so it outlives them, and new in each pass, so its list
            // of calls starts empty.
            Platform::FakeServices services;
            QorvWindows windows(services);
            windows.show();
            // The late pass lets start-up finish first; the early one goes straight on to post the
            // key.
            if (!early) {
                QVERIFY(QTest::qWaitForWindowExposed(&windows.Form1));
                QTRY_VERIFY(windows.Form1.isBuilt());
            }
            // Checks the premise: in the early pass the window must not be built yet, or both
            // passes would test the same thing.
            QVERIFY(windows.Form1.isBuilt() != early);
            // Sent to the native window's object, where the platform's own key events arrive, not
            // to a widget. The event is allocated with new because the queue takes ownership of
            // it.
            QCoreApplication::postEvent(windows.Form1.windowHandle(),
                                        new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
            QCoreApplication::postEvent(windows.Form1.windowHandle(),
                                        new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
            // In the early pass this is where the window gets built, with the key already waiting
            // in the queue.
            QTRY_VERIFY(windows.Form1.isBuilt());
            QTest::qWait(50); // the loop runs on: whatever the press leads to has happened
            states[early ? 0 : 1] = stateAfter(windows, services);
        }
        QCOMPARE(states[0], states[1]);
    }

    // Goes by focus chain and object names alone, without pressing Tab, so the page need not be in
    // front.
    void tabOrders()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, chain);
        QWidget *pageWidget = fx->form().findChild<QWidget *>(page);
        for (int i = 0; i + 1 < chain.size(); ++i) {
            QWidget *w = fx->form().findChild<QWidget *>(chain[i]);
            QVERIFY(w);
            // The comparison is by name, so a wrong order is reported with the control found in
            // place of the expected one.
            QCOMPARE(nextTabStop(w, pageWidget)->objectName(), chain[i + 1]);
        }
    }
};

QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
