// A test from the first item to the closing screen: the scale, the record of answers,
// the portrait switch, the keys a subject presses, and what the closing screen shows.
#include <QCursor>
#include <QGroupBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextEdit>
#ifdef Q_OS_WIN
#include "platform/WindowsServices.h"
#else
#include "platform/LinuxServices.h"
#endif
#include "tests/QorvFixture.h"
#include "tests/support/SuiteLog.h"
#include "survey/SurveyTexts.h"

using namespace Survey;

namespace {

// Titles the two group boxes must carry in each part. walk() compares them letter by letter with
// the titles on the form.
const QString ValueFrame = QStringLiteral("Ценность");
const QString ActionFrame = QStringLiteral("Ценность, выраженная в способах действия");
const QString PortraitFrame = QStringLiteral("Характеристика человека");
const QString ValueScale = QStringLiteral("Оценочная шкала. Как руководящий принцип моей жизни эта ценность является:");
const QString PortraitScale = QStringLiteral("Оценочная шкала. Человек с данным описанием:");

// Acts as the subject: it goes through button clicks and window key events and does not write the
// record itself. It holds only a reference, so it must not outlive the form it was built from.
struct Driver {
    TForm1 &form;

    // Buttons are numbered from 1 to ScalePoints, the same numbers that are stored in the record
    // of answers.
    QAbstractButton *button(int i) const { return form.ScaleButtons[i]; }
    void click(int i) const { QTest::mouseClick(button(i), Qt::LeftButton); }
    // The key goes to the window rather than to a chosen widget, so it takes the route of a real
    // key press, through whatever has the focus.
    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) const
    {
        QTest::keyClick(form.windowHandle(), Qt::Key(key), mods);
    }
    void enter() const { key(Qt::Key_Return); }
    // Rate every item before `pos` with button `choice` (clipped to the scale) and move on.
    void advanceTo(int pos, int choice = 3) const
    {
        // Each pass depends on the click enabling the step and on Enter moving ItemPos by one; the
        // loop ends only when the position reaches `pos`. With the default choice of 3,
        // advanceTo(58) rates items 1 to 57 and stops with item 58 on screen, unrated. Passing
        // EndPos rates the last item too and so finishes the test.
        while (form.record().ItemPos < pos) {
            click(IsPortraitPos(form.record().ItemPos) ? std::min(choice, PortraitScalePoints) : choice);
            enter();
        }
    }
    int pressedCount() const
    {
        int n = 0;
        for (int i = 1; i <= ScalePoints; ++i)
            n += button(i)->isChecked();
        return n;
    }
    int visibleButtons() const
    {
        // Counts buttons that have not been hidden explicitly. isHidden() looks at the button's
        // own state, so the count does not depend on whether the window around it is showing.
        int n = 0;
        for (int i = 1; i <= ScalePoints; ++i)
            n += !button(i)->isHidden();
        return n;
    }
};

// Reads the Active colour group by name, so the answer is the same whether or not the test window
// is the active one.
QColor captionColour(QAbstractButton *b) { return b->palette().color(QPalette::Active, QPalette::ButtonText); }

// x() is relative to the parent widget, so two centres can be compared only when both widgets
// share the same origin. Integer division rounds down: a tick of width 1 at x 60 has its centre at
// 60.
int centreX(QWidget *w) { return w->x() + w->width() / 2; }

} // namespace

// Every test function, and every row of a data table, gets its own fixture with the test already
// started at item 1. No answers, focus or recorded service calls carry over from one to the next.
class TstSurvey : public QObject {
    Q_OBJECT
    std::unique_ptr<QorvFixture> fx;
    TForm1 &form() { return fx->form(); }
    Driver drive() { return Driver{fx->form()}; }

private slots:
    void init()
    {
        fx = std::make_unique<QorvFixture>();
        form().StartTest();
    }
    // Releases the form before the next init() runs. Without it the new fixture would be built
    // while the old one still existed, since the assignment in init() destroys the old object
    // last.
    void cleanup() { fx.reset(); }

    void startOfTest()
    {
        const TestRecord &r = form().record();
        QCOMPARE(r.Tag, int(TagTesting));
        QCOMPARE(r.ItemPos, 1);
        // Zero means "not answered". Button numbers start at 1, so a real answer cannot be
        // confused with it.
        QVERIFY(std::all_of(r.Answers.begin(), r.Answers.end(), [](qint32 a) { return a == 0; }));
        QVERIFY(!form().entryPageInFront());
        QCOMPARE(QApplication::focusWidget(), form().gbAnswer);
        QCOMPARE(form().statusText(), QStringLiteral("Для оценки используйте соответствующие кнопки на панели [Шкала]"));
        QCOMPARE(form().mQuestion->toPlainText(), QStringLiteral("1. РАВЕНСТВО (равные возможности для всех)"));
        // The start parks the pointer in the corner. The fixture's services write calls down as
        // text, which is what makes this visible here without moving a real pointer.
        QVERIFY(fx->services.calls.contains(QStringLiteral("mouse 0 0")));
        // Rebuilds a QTime from the separate fields of the record. msecsTo() is signed, hence the
        // absolute value; a minute of slack leaves room for a slow start.
        const QTime started(r.StartTime.hour, r.StartTime.minute, r.StartTime.second, r.StartTime.millisecond);
        QVERIFY(std::abs(started.msecsTo(QTime::currentTime())) < 60 * 1000);
        SaveShot(&form(), QStringLiteral("03-value-item-1"));
    }

    void nineStepScaleGeometry()
    {
        for (int i = 1; i <= ScalePoints; ++i) {
            QAbstractButton *b = drive().button(i);
            QCOMPARE(b->parentWidget(), form().gbAnswer);
            // Points are 111 pixels apart: button 1 starts at x 40 and button 9 at 40 + 111 * 8 =
            // 928. The tick for each stands at 60 + 111 * (i - 1), the middle of a button 40 wide.
            QCOMPARE(b->geometry(), QRect(40 + 111 * (i - 1), 30, 40, 36));
            // Captions run two behind the button numbers in the value part: button 1 reads -1,
            // button 2 reads 0 and button 9 reads 7.
            QCOMPARE(b->text(), QString::number(i - 2));
            QCOMPARE(b->font().pointSize(), 24);
            QVERIFY(b->font().bold());
            QCOMPARE(captionColour(b), QColor(Qt::black));
            QCOMPARE(form().ScaleTicks[i]->geometry(), QRect(60 + 111 * (i - 1), 65, 1, 22));
        }
        // Each anchor label stands under its point: -1, 0, 3 (middle of 1..5), 6, 7.
        const auto tick = [this](int i) { return centreX(form().ScaleTicks[i]); };
        // Pairs each label with a button number, not a caption. Caption 3 belongs to button 5,
        // whose tick is at 60 + 111 * 4 = 504.
        const QList<QPair<QWidget *, int>> anchors{{form().Memo1, 1}, {form().Memo2, 2}, {form().Memo3, 5},
                                                   {form().Memo4, 8}, {form().Memo5, 9}};
        for (const auto &[memo, point] : anchors)
            QVERIFY2(std::abs(centreX(memo) - tick(point)) <= 2, qPrintable(memo->objectName()));
    }

    void walk_data()
    {
        QTest::addColumn<int>("pos");
        QTest::addColumn<QString>("itemFrame");
        QTest::addColumn<QString>("scaleFrame");
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("instructionStart");
        const QString valueStart = QString::fromUtf8(SurveyTexts::ValueInstruction[0]);
        const QString portraitStart = QStringLiteral("Ниже приведены описания некоторых людей.");
        // The rows sit on both sides of each change: the item frame gets another title between 30
        // and 31, and the scale, the number of points and the instruction change between 57 and
        // 58. Rows 1 and 97 are the two ends.
        QTest::newRow("1") << 1 << ValueFrame << ValueScale << 9 << valueStart;
        QTest::newRow("30") << 30 << ValueFrame << ValueScale << 9 << valueStart;
        QTest::newRow("31") << 31 << ActionFrame << ValueScale << 9 << valueStart;
        QTest::newRow("57") << 57 << ActionFrame << ValueScale << 9 << valueStart;
        QTest::newRow("58") << 58 << PortraitFrame << PortraitScale << 6 << portraitStart;
        QTest::newRow("97") << 97 << PortraitFrame << PortraitScale << 6 << portraitStart;
    }

    void walk()
    {
        QFETCH(int, pos);
        QFETCH(QString, itemFrame);
        QFETCH(QString, scaleFrame);
        QFETCH(int, points);
        QFETCH(QString, instructionStart);
        // Each row starts again from item 1 and rates its way forward, so the state checked below
        // is reached through the same steps a subject takes.
        drive().advanceTo(pos);
        QCOMPARE(form().record().ItemPos, pos);
        QCOMPARE(form().mQuestion->toPlainText(), SurveyTexts::ItemText(pos));
        QCOMPARE(form().gbQuestions->title(), itemFrame);
        QCOMPARE(form().gbAnswer->title(), scaleFrame);
        QCOMPARE(drive().visibleButtons(), points);
        QCOMPARE(form().Memo6->isVisible(), points == 6);
        QCOMPARE(form().instructionLines().first(), instructionStart);
        // The item before was rated with button 3, except in row 1. A new item must still come up
        // with nothing pressed and no way to continue.
        QVERIFY(!form().bbContinue->isEnabled());
        QCOMPARE(drive().pressedCount(), 0);
        if (pos == 31)
            SaveShot(&form(), QStringLiteral("04-value-item-31"));
        // The click comes after all checks of the unrated state, so that the picture can show a
        // pressed button without disturbing them.
        if (pos == 58) {
            QCOMPARE(form().instructionLines(), SurveyTexts::PortraitInstructionLines());
            drive().click(2);
            SaveShot(&form(), QStringLiteral("05-portrait-item-58-rated"));
        }
    }

    void everyItemFitsItsFrame()
    {
        // The subject sees the whole item without scrolling.
        drive().advanceTo(58);
        // Texts are put straight into the question box, so the record stays at item 58. All items,
        // the value ones included, are therefore measured in the layout of the portrait part.
        for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
            form().mQuestion->setPlainText(SurveyTexts::ItemText(pos));
            // Lets pending layout work finish first, otherwise the scroll bar could still hold the
            // range of the previous text. A maximum of 0 means there is nothing to scroll.
            QCoreApplication::processEvents();
            QVERIFY2(form().mQuestion->verticalScrollBar()->maximum() == 0, qPrintable(SurveyTexts::ItemText(pos)));
        }
    }

    void portraitScaleAfterTheSwitch()
    {
        drive().advanceTo(58);
        // 556 is 5 * 111 + 1, the span of six one-pixel ticks that are 111 pixels apart.
        QCOMPARE(form().Shape2->width(), 556);
        QCOMPARE(form().gbAnswer->geometry(), QRect(169, 511, 676, 163));
        const QList<QTextEdit *> memos{form().Memo1, form().Memo2, form().Memo3,
                                       form().Memo4, form().Memo5, form().Memo6};
        const QStringList texts{QStringLiteral("Очень похож\nна меня"), QStringLiteral("Похож\nна меня"),
                                QStringLiteral("В некоторой\nстепени похож\nна меня"),
                                QStringLiteral("Немного\nпохож\nна меня"), QStringLiteral("Не похож\nна меня"),
                                QStringLiteral("Совсем\nне похож\nна меня")};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(memos[i]->x(), 8 + 111 * i + (i >= 2 ? 1 : 0)); // 8, 119, 231, 342, 453, 564
            QCOMPARE(memos[i]->y(), 94);
            QCOMPARE(memos[i]->toPlainText(), texts[i]);
            // The tolerance of 2 pixels takes in the extra pixel that labels from the third on are
            // shifted by.
            QVERIFY(std::abs(centreX(memos[i]) - centreX(form().ScaleTicks[i + 1])) <= 2);
            // In the portrait part the caption equals the button number, while in the value part
            // it is two lower.
            QCOMPARE(drive().button(i + 1)->text(), QString::number(i + 1));
        }
        for (int i = 7; i <= 9; ++i) {
            QVERIFY(drive().button(i)->isHidden());
            QVERIFY(form().ScaleTicks[i]->isHidden());
            // Even a click aimed at a hidden button must not rate: slot 58 stays 0 and the
            // Continue button stays disabled.
            QTest::mouseClick(drive().button(i), Qt::LeftButton);
            QCOMPARE(form().record().Answers[58], 0);
            QVERIFY(!form().bbContinue->isEnabled());
        }
    }

    void scaleColoursAndGroup()
    {
        drive().click(3);
        QVERIFY(drive().button(3)->isChecked());
        QCOMPARE(captionColour(drive().button(3)), QColor(Qt::red));
        QVERIFY(form().bbContinue->isEnabled());
        QCOMPARE(form().statusText(),
                 QStringLiteral("Для перехода к следующей ценности нажмите кнопку [Enter-Продолжение] или клавишу [Enter] "));
        drive().click(5);
        // The buttons work as one exclusive group: pressing 5 releases 3, and the red caption
        // moves along with it.
        QCOMPARE(drive().pressedCount(), 1);
        QCOMPARE(captionColour(drive().button(3)), QColor(Qt::black));
        QCOMPARE(captionColour(drive().button(5)), QColor(Qt::red));
        QCOMPARE(form().record().Answers[1], 5);
        drive().click(5); // a pressed button clicked again stays pressed and still counts
        QVERIFY(drive().button(5)->isChecked());
        QCOMPARE(form().record().Answers[1], 5);
        QVERIFY(form().bbContinue->isEnabled());

        // Clears only what the scale shows. The stored answer must survive, as the last check here
        // confirms, because moving to the next item also clears the scale.
        form().ResetScale();
        QCOMPARE(drive().pressedCount(), 0);
        for (int i = 1; i <= ScalePoints; ++i)
            QCOMPARE(captionColour(drive().button(i)), QColor(Qt::black));
        QCOMPARE(form().record().Answers[1], 5);
    }

    void answersRecord()
    {
        // Rate every item twice; only the slot on screen ever changes, and slots ahead hold 0.
        AnswerSlots before{};
        for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
            const int points = IsPortraitPos(pos) ? PortraitScalePoints : ScalePoints;
            // Spreads the choices over the scale, always within 1..points. Item 1 gets 1 + 5 % 9 =
            // 6 and then 1 + 10 % 9 = 2; item 58 gets 1 + 290 % 6 = 3 and then 1 + 409 % 6 = 2. On
            // some value items both come out equal, such as 7 and 7 at item 3, which is a repeated
            // click.
            const int first = 1 + (pos * 5) % points, second = 1 + (pos * 7 + 3) % points;
            drive().click(first);
            drive().click(second);
            // The expected record is built here and not read back from the form. Comparing all
            // slots at once also catches a write to a wrong slot.
            AnswerSlots expected = before;
            expected[pos] = second;
            QCOMPARE(form().record().Answers, expected);
            before = expected;
            drive().enter();
        }
        QCOMPARE(form().record().Tag, int(TagFinished));
        // Stored button numbers stand for the ratings: values -1..7, portraits 1..6.
        QCOMPARE(RatingOf(1, before[1]), std::optional<int>(before[1] - 2));
        // Both items ended on button 2, which reads differently in the two parts: it is rating 0
        // for item 1 and rating 2 for item 58.
        QCOMPARE(RatingOf(58, before[58]), std::optional<int>(before[58]));
    }

    void keyRules_data()
    {
        QTest::addColumn<bool>("portrait");
        QTest::addColumn<bool>("rated");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<int>("expectedAnswer"); // slot of the item on screen afterwards
        QTest::addColumn<int>("expectedPos");    // relative to the position before the key
        const int none = Qt::NoModifier, shift = Qt::ShiftModifier, pad = Qt::KeypadModifier;
        QTest::newRow("portrait 1") << true << false << int(Qt::Key_1) << none << 1 << 0;
        QTest::newRow("portrait 6") << true << false << int(Qt::Key_6) << none << 6 << 0;
        // With Shift held, the 4 key arrives as a dollar sign on a US layout. It must still count
        // as button 4.
        QTest::newRow("portrait Shift+4") << true << false << int(Qt::Key_Dollar) << shift << 4 << 0;
        QTest::newRow("portrait 7") << true << false << int(Qt::Key_7) << none << 0 << 0;
        QTest::newRow("portrait 0") << true << false << int(Qt::Key_0) << none << 0 << 0;
        // Same key code as the 2 in the top row; only the keypad modifier tells them apart, and
        // with it the key does not rate.
        QTest::newRow("portrait keypad 2") << true << false << int(Qt::Key_2) << pad << 0 << 0;
        QTest::newRow("portrait digit moves rating") << true << true << int(Qt::Key_5) << none << 5 << 0;
        QTest::newRow("value 3") << false << false << int(Qt::Key_3) << none << 0 << 0;
        QTest::newRow("Enter unrated") << false << false << int(Qt::Key_Return) << none << 0 << 0;
        // After a step forward the item on screen is the next one, so the expected answer is 0
        // although the item just left holds 2.
        QTest::newRow("Enter rated") << false << true << int(Qt::Key_Return) << none << 0 << 1;
        QTest::newRow("keypad Enter rated") << true << true << int(Qt::Key_Enter) << pad << 0 << 1;
        // Rated rows begin with a click on button 2. A key that does nothing must leave that 2 in
        // place.
        QTest::newRow("Esc rated") << false << true << int(Qt::Key_Escape) << none << 2 << 0;
        QTest::newRow("letter rated") << true << true << int(Qt::Key_A) << none << 2 << 0;
    }

    void keyRules()
    {
        QFETCH(bool, portrait);
        QFETCH(bool, rated);
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(int, expectedAnswer);
        QFETCH(int, expectedPos);
        if (portrait)
            drive().advanceTo(60);
        if (rated)
            drive().click(2);
        const int pos = form().record().ItemPos;
        // A copy, taken after the optional click and before the key, so that the comparison below
        // shows the effect of the key alone.
        const AnswerSlots before = form().record().Answers;
        drive().key(key, Qt::KeyboardModifiers(mods));
        QCOMPARE(form().record().ItemPos, pos + expectedPos);
        AnswerSlots expected = before;
        // A key that moves on must leave every stored answer as it was, so in those rows the copy
        // is compared unchanged.
        if (expectedPos == 0)
            expected[pos] = expectedAnswer;
        QCOMPARE(form().record().Answers, expected);
        QCOMPARE(form().record().Tag, int(TagTesting));
        if (expectedPos == 0 && expectedAnswer > 0) {
            QVERIFY(drive().button(expectedAnswer)->isChecked());
            QCOMPARE(captionColour(drive().button(expectedAnswer)), QColor(Qt::red));
            QVERIFY(form().bbContinue->isEnabled());
        }
    }

    // The window shows what the questionnaire says, whoever drove it.
    void windowFollowsTheSession()
    {
        // Goes round the buttons and keys and talks to the questionnaire directly. The window has
        // to learn of the change from there.
        form().questionnaire().rate(4);
        QVERIFY(drive().button(4)->isChecked());
        QCOMPARE(captionColour(drive().button(4)), QColor(Qt::red));
        QCOMPARE(drive().pressedCount(), 1);
        QVERIFY(form().bbContinue->isEnabled());
        form().questionnaire().continueStep();
        QCOMPARE(form().mQuestion->toPlainText(), SurveyTexts::ItemText(2));
        QCOMPARE(drive().pressedCount(), 0);
        QCOMPARE(captionColour(drive().button(4)), QColor(Qt::black));
        QVERIFY(!form().bbContinue->isEnabled());
        QCOMPARE(form().statusText(), QStringLiteral("Для оценки используйте соответствующие кнопки на панели [Шкала]"));
    }

    // Screen points to the 0..65535 of an absolute move, on the 1280 x 1024 screen of the tests.
    void moveMouseToNormalises_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QString>("call");
        QTest::newRow("corner") << QPoint(0, 0) << "mouse 0 0";
        // 640 of 1280 is one half, and half of 65535 is 32767.5, expected as 32768. In the next
        // row 256 of 1024 is a quarter, 16383.75, expected as 16384, so results are rounded and
        // not cut off.
        QTest::newRow("centre") << QPoint(640, 512) << "mouse 32768 32768";
        QTest::newRow("x != y") << QPoint(640, 256) << "mouse 32768 16384";
        QTest::newRow("top right") << QPoint(1280, 0) << "mouse 65535 0";
        QTest::newRow("bottom left") << QPoint(0, 1024) << "mouse 0 65535";
    }

    void moveMouseToNormalises()
    {
        QFETCH(QPoint, point);
        QFETCH(QString, call);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 1024));
        // Drops the calls recorded when the test was started, so the list must hold exactly the
        // one move made here.
        fx->services.calls.clear();
        form().MoveMouseTo(quint16(point.x()), quint16(point.y()));
        QCOMPARE(fx->services.calls, QStringList{call});
    }

    void enterOnFocusedContinueAdvancesOnce()
    {
        drive().click(4);
        // With the focus on the Continue button, Enter could count both as a key of the window and
        // as a press of the button. The position must go up by one only. The second half repeats
        // this with the focus in the question text.
        form().bbContinue->setFocus();
        QCOMPARE(QApplication::focusWidget(), form().bbContinue);
        drive().enter();
        QCOMPARE(form().record().ItemPos, 2);
        drive().click(4);
        form().mQuestion->setFocus();
        drive().enter();
        QCOMPARE(form().record().ItemPos, 3);
    }

    void heldEnterStopsAtAnUnratedItem()
    {
        drive().click(4);
        // Ten presses without a release stand for a key held down. The first one leaves the rated
        // item 1, and the other nine meet item 2 unrated and change nothing.
        for (int i = 0; i < 10; ++i)
            QTest::sendKeyEvent(QTest::Press, form().windowHandle(), Qt::Key_Return, QString(), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, form().windowHandle(), Qt::Key_Return, QString(), Qt::NoModifier);
        QCOMPARE(form().record().ItemPos, 2);
        QCOMPARE(form().record().Answers[2], 0);
    }

    void closingScreen()
    {
        drive().advanceTo(97);
        fx->services.calls.clear();
        drive().click(6);
        drive().enter();
        // A reference to the live record, so the checks after the later key presses see its
        // current state. The answers are copied before those presses to give something to compare
        // with.
        const TestRecord &r = form().record();
        QCOMPARE(r.Tag, int(TagFinished));
        QCOMPARE(r.ItemPos, EndPos);
        // The whole list is compared, so the order counts too: first the sound, then the pointer
        // move, and nothing else.
        QCOMPARE(fx->services.calls, (QStringList{QStringLiteral("sound ID_Finish"), QStringLiteral("mouse 0 0")}));
        const QList<QWidget *> hidden{form().gbQuestions, form().gbAnswer, form().bbContinue, form().sbShotInstr};
        for (QWidget *w : hidden)
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
        QVERIFY(form().gbInstr->isVisible());
        QCOMPARE(form().instructionLines(), (QStringList{QString(), QString(), QStringLiteral("Программа выполнена."),
                                                         QStringLiteral("Спасибо за работу.")}));
        const QFont font = form().mInstruction->font();
        QCOMPARE(font.pointSize(), 24);
        QVERIFY(font.bold());
        QCOMPARE(form().mInstruction->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::blue));
        // The alignment value can also carry vertical flags; the mask leaves only the horizontal
        // part to compare.
        QCOMPARE(form().mInstruction->document()->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask,
                 Qt::AlignHCenter);
        SaveShot(&form(), QStringLiteral("06-closing-screen"));

        // Nothing a person presses changes anything any more.
        const AnswerSlots answers = r.Answers;
        for (int key : {int(Qt::Key_Return), int(Qt::Key_1), int(Qt::Key_Escape)})
            drive().key(key);
        QCOMPARE(r.Answers, answers);
        QCOMPARE(r.Tag, int(TagFinished));
        QVERIFY(form().isVisible());
    }
};

// The pointer really moves: the start and the closing screen park it in the top-left corner.
class TstPointer : public QObject {
    Q_OBJECT
private slots:
    // Uses the real platform services in place of the recording ones. Before each check the
    // pointer is moved to (500, 400) and seen to arrive, so finding it at (0, 0) proves a move.
    // QTRY_COMPARE keeps polling because the pointer position may change with a delay.
    void parkedAtStartAndEnd()
    {
#ifdef Q_OS_WIN
        Platform::WindowsServices services; // SendInput
#else
        // Other platform plugins, such as offscreen, have no X pointer to move, so the test is
        // skipped there and does not fail.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server");
        Platform::LinuxServices services;
#endif
        PrepareApplication();
        QorvWindows windows(services);
        windows.show();
        QVERIFY(QTest::qWaitForWindowExposed(&windows.Form1));
        QCursor::setPos(500, 400);
        QTRY_COMPARE(QCursor::pos(), QPoint(500, 400));
        windows.Form1.StartTest();
        QTRY_COMPARE(QCursor::pos(), QPoint(0, 0));
        QCursor::setPos(500, 400);
        QTRY_COMPARE(QCursor::pos(), QPoint(500, 400));
        // EndPos lies behind the last item, so this rates everything, and the final Enter brings
        // up the closing screen.
        Driver{windows.Form1}.advanceTo(EndPos);
        QCOMPARE(windows.Form1.record().Tag, int(TagFinished));
        QTRY_COMPARE(QCursor::pos(), QPoint(0, 0));
        // Off the diagonal, so that x and y cannot be swapped unseen.
        windows.Form1.MoveMouseTo(300, 200);
        QTRY_COMPARE(QCursor::pos(), QPoint(300, 200));
    }
};

// Runs both test classes in one process under a single QApplication. Each object lives in its own
// block, so the first is gone before the second starts. The results are joined with OR, which
// keeps the exit code non-zero if either class reports failures.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int status = 0;
    {
        TstSurvey survey;
        status |= QTest::qExec(&survey, SuiteLog::ArgumentsForClass(0));
    }
    {
        TstPointer pointer;
        status |= QTest::qExec(&pointer, SuiteLog::ArgumentsForClass(1));
    }
    return status;
}

#include "tst_survey.moc"
