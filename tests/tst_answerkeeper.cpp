// What a test leaves in results.csv when it is run in the real window: a completed test, a
// window closed mid-test, a program killed mid-test or ended by the system (a signal), a folder
// that takes no writes, a full disk, a file held by someone else, and several programs
// finishing at once; and where the operator's boxes stand as the pages change.
#include <csignal>
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#else
#include <sys/stat.h>
#endif

#include <QAbstractButton>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#ifdef Q_OS_WIN
#include "platform/WindowsServices.h"
#else
#include "platform/LinuxServices.h"
#endif
#include "platform/SessionEnd.h"
#include "tests/QorvFixture.h"
#include "store/Csv.h"
#include "store/ResultsFile.h"
#include "tests/ResultsTestKit.h"
#include "survey/SurveyTexts.h"

using namespace SurveyTexts;

namespace {

// The button a subject presses at a position; `seed` makes each program's answers its own.
int buttonFor(int pos, int seed)
{
    // The remainder keeps the button in range: 1..9 for values, 1..6 for portraits. Item 1 with
    // seed 0 gives 1 + 7 % 9 = 8; item 12 gives 1 + 84 % 9 = 4. Since it is a pure function,
    // checkRow() can work out the expected answers again from the seed alone.
    return pos <= ValueCount ? 1 + (pos * 7 + seed) % 9 : 1 + (pos * 5 + seed) % 6;
}

// What that button means in the file: values -1..7, portraits 1..6.
QString ratingFor(int pos, int seed)
{
    // A value button is two above its rating: button 1 is stored as -1, button 8 as 6, button 9 as
    // 7. Portrait buttons are stored as they are.
    return QString::number(pos <= ValueCount ? buttonFor(pos, seed) - 2 : buttonFor(pos, seed));
}

// Columns count from 0 and items from 1. Six columns come first (code, name, date, start, end,
// completed), so item 1 is in column 6.
int ratingColumn(int pos) { return 6 + pos - 1; }
// The times follow the whole block of ratings: with 97 items, item 1 has its rating in column 6
// and its time in column 103.
int timeColumn(int pos) { return 6 + ItemCount + pos - 1; }

// Asked afresh on each call, because init() moves the folder for each test by changing the
// environment.
QString dataFolder() { return Results::DataFolder(); }
QString resultsFile() { return Results::ResultsFile(dataFolder()); }

// The window from the operator's side: OK of the About box, code, Enter, name, Enter.
void startTest(TForm1 &form, const QString &code, const QString &name)
{
    // The handlers are called directly, so this works without keyboard focus. The order matters:
    // the first call opens subject entry, where the two fields are filled in. EditPassword holds
    // the subject's name, which ends up in column 1 of the row.
    form.OKButtonClick();
    form.EditUser->setText(code);
    form.EditPassword->setText(name);
    form.BtnEnterClick();
}

// ScaleButtons is indexed by the button number as buttonFor() gives it, counting from 1.
void rate(TForm1 &form, int button) { form.ScaleButtons[button]->click(); }
void next(TForm1 &form) { form.bbContinue->click(); }

// Answers 1..n with the seed's buttons, each followed by Continue except, if `leaveLastOpen`, the last.
void answer(TForm1 &form, int n, int seed, bool leaveLastOpen)
{
    // With n = 12 and leaveLastOpen the subject has made 12 choices but pressed Continue 11 times,
    // so item 12 is still on the screen, rated but without a time. With n = 0 nothing is pressed.
    for (int pos = 1; pos <= n; ++pos) {
        rate(form, buttonFor(pos, seed));
        if (pos < n || !leaveLastOpen)
            next(form);
    }
}

QMessageBox *visibleBox(const char *name)
{
    // The boxes are top-level windows, so they are looked for by object name among all of them.
    // Visibility is part of the test because a box that has been closed may still exist. Null
    // means that no such box is on the screen, which is what QTRY_VERIFY(errorBox()) polls on.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    }
    return nullptr;
}

QMessageBox *errorBox() { return visibleBox("ResultsErrorBox"); }
QMessageBox *noticeBox() { return visibleBox("ResultsNoticeBox"); }

// The whole screen, boxes included, for a human to look at.
void saveScreen(const QString &name)
{
    const QString dir = qEnvironmentVariable("QORV_SHOTS_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    // Runs the event loop for a moment, so that a box just shown or moved is painted before the
    // screen is grabbed.
    QTest::qWait(100);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + u'/' + name + QStringLiteral(".png"));
}

// Screen coordinates of the widget itself, so that children of the form can be compared with a box
// that is a window of its own.
QRect globalRect(const QWidget *w) { return QRect(w->mapToGlobal(QPoint()), w->size()); }

// The operator's box leaves the subject's item and scale in sight.
void checkCoversNeitherItemNorScale(const QWidget *box, const TForm1 &form)
{
    // frameGeometry() counts the title bar and borders too, which would hide the item just as well
    // as the box's contents. A failed check returns from this helper alone: the test is marked as
    // failed, but its function runs on.
    const QRect where = box->frameGeometry();
    QVERIFY2(!where.intersects(globalRect(form.gbQuestions)),
             qPrintable(QStringLiteral("box %1,%2 %3x%4 over the item").arg(where.x()).arg(where.y()).arg(where.width()).arg(where.height())));
    QVERIFY2(!where.intersects(globalRect(form.gbAnswer)), "box over the scale");
    QVERIFY2(globalRect(form.gbInstr).contains(where), "box outside the instruction frame");
}

int visibleErrorBoxes()
{
    // Counts where visibleBox() stops at the first, so that a second message for the same trouble
    // is noticed.
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += w->objectName() == QLatin1String("ResultsErrorBox") && w->isVisible();
    return n;
}

// The message is spread over two properties of the box; the tests search them as one text.
QString boxText(QMessageBox *box) { return box->text() + u'\n' + box->informativeText(); }

// Null when the box has no button of that name; the callers use the result at once.
QAbstractButton *boxButton(QMessageBox *box, const char *name) { return box->findChild<QAbstractButton *>(QLatin1String(name)); }

// The one row of the file, checked against the seed's answers to items 1..answered and the
// Continue steps of items 1..continued.
void checkRow(const QStringList &row, const QString &code, const QString &name, int seed, int answered,
              int continued, bool completed)
{
    // Answered and continued differ by design: a rating counts from the moment it is chosen, a
    // time from Continue. With answered 12 and continued 11, item 12 must have a rating and an
    // empty time, and item 13 neither. The size is compared first because the at() calls below
    // need the full row.
    QCOMPARE(row.size(), Results::ColumnCount);
    QCOMPARE(row.at(0), code);
    QCOMPARE(row.at(1), name);
    QCOMPARE(row.at(5), completed ? QStringLiteral("1") : QStringLiteral("0"));
    for (int pos = 1; pos <= ItemCount; ++pos) {
        QCOMPARE(row.at(ratingColumn(pos)), pos <= answered ? ratingFor(pos, seed) : QString());
        const QString &t = row.at(timeColumn(pos));
        // A continued of -1, as callers get it from 0 answers less one, is below the first
        // position and so expects no times at all.
        if (pos <= continued)
            QVERIFY2(!t.isEmpty() && t.toLongLong() >= 0, qPrintable(QStringLiteral("T%1 = '%2'").arg(pos).arg(t)));
        else
            QCOMPARE(t, QString());
    }
}

QVector<QStringList> rowsOfResults()
{
    // The file is read by Python rather than by the program's own CSV code, so a mistake shared by
    // writer and reader cannot hide. The header is included: one test makes two rows.
    QString error;
    QVector<QStringList> rows = Kit::ReadCsvWithPython(resultsFile(), &error);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return rows;
}

// Run `action` on the modal box as soon as it is up (the caller is about to block in it).
void onModalBox(const std::function<void(QMessageBox *)> &action)
{
    // The timer belongs to the application and fires inside the box's own event loop, while the
    // caller is stuck in the call that opened it. So it has to be set up before that call.
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // Stopped before the action runs: an action that enters an event loop again would
            // otherwise be started a second time by the next tick.
            timer->stop();
            timer->deleteLater();
            action(box);
        }
    });
    // Polls every 20 ms, as there may be no modal box yet when the first ticks come.
    timer->start(20);
}

#ifdef Q_OS_WIN
// Alt+F4 as the keyboard gives it: the system turns it into the window's close command.
void pressAltF4()
{
    INPUT keys[4]{};
    // The sequence is Alt down, F4 down, F4 up, Alt up. The first two entries are presses, the
    // last two (i >= 2) releases, so Alt is held for the whole of F4 and is not left down
    // afterwards.
    const WORD codes[4] = {VK_MENU, VK_F4, VK_F4, VK_MENU};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = codes[i];
        keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(4, keys, sizeof(INPUT));
}
#endif

// ---------------------------------------------------------------- helper programs

void ready()
{
    // The suite waits for this very line before it goes on. Standard output to a pipe is buffered
    // in full, so without the flush the line would stay in the program and the suite would wait
    // until its time ran out.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

// `--kill N`: give N answers (Continue after all but the last) and die as a killed program does.
int killedAfter(int n)
{
    // The last answer is left without Continue, so the recovered row must have N ratings and N - 1
    // times. N also serves as the seed and as part of the code and name, which lets the suite work
    // out the whole row from one number.
    QorvFixture fx;
    startTest(fx.form(), QStringLiteral("K-%1").arg(n), QStringLiteral("Убитый %1").arg(n));
    answer(fx.form(), n, n, true);
    Kit::DieAsKilled();
}

// `--hold`: a test under way in a program that keeps running.
int holdRunning()
{
    // Three answers with seed 0, the third not continued. The event loop then keeps the program
    // and its journal alive until the suite kills it.
    QorvFixture fx;
    startTest(fx.form(), QStringLiteral("LIVE"), QStringLiteral("Живой"));
    answer(fx.form(), 3, 0, true);
    ready();
    return QApplication::exec();
}

// `--finish BARRIER CODE SEED`: all answers, then the last Continue when the barrier opens.
int finishAtBarrier(const QStringList &args)
{
    // The arguments start with the program's path and the option, so the barrier is at 2, the code
    // at 3 and the seed at 4. Each failure has an exit code of its own (2, 3, 4), so the suite's
    // report tells which step went wrong.
    QFile gate(args.value(2));
    if (!gate.open(QIODevice::ReadOnly))
        return 2;
    QorvFixture fx;
    const int seed = args.value(4).toInt();
    startTest(fx.form(), args.value(3), QStringLiteral("Имя ") + args.value(3));
    // Everything slow is done before ready(): what remains after the barrier is the last Continue,
    // so the programs reach the results file close together.
    answer(fx.form(), ItemCount, seed, true);
    ready();
    // The suite holds a lock on this file until every program has reported ready, so this call is
    // where they all wait.
    if (!Kit::LockFile(gate, false))
        return 3;
    next(fx.form());
    if (fx.form().record().Tag != Survey::TagFinished)
        return 4;
    fx.form().close();
    return 0;
}

// `--until-ended N`: N answers (the last not continued), then the program runs as it does for
// real, with the system's ending watched, until it quits.
int runUntilEnded(int n)
{
    QorvFixture fx;
    // The watch is set up before ready(): the suite sends its signal as soon as it reads that
    // line, and a signal that came earlier than the watch would simply kill the program.
    Platform::SessionEnd sessionEnd;
    fx.windows->endWith(sessionEnd);
    // Zero answers still means a test that has begun, and therefore a row. A negative number
    // stands for no test at all.
    if (n >= 0) {
        startTest(fx.form(), QStringLiteral("E-%1").arg(n), QStringLiteral("Выключен %1").arg(n));
        answer(fx.form(), n, n, true);
    } else {
        fx.form().OKButtonClick(); // at subject entry, no test begun
    }
    ready();
    return QApplication::exec();
}

// `--ended-at-close-question`: the data folder takes no writes; the window is closed mid-test
// and the program waits on the operator's answer to «cannot save» when the system ends it.
int endedAtCloseQuestion()
{
    // The folder is closed to writing before the window exists, so neither a journal nor a row can
    // be written at any point of this run. Exit code 5 says that the restriction had no effect on
    // this machine.
    Kit::ReadOnlyFolder readOnly(Results::DataFolder());
    if (!readOnly.effective())
        return 5;
    QorvFixture fx;
    Platform::SessionEnd sessionEnd;
    fx.windows->endWith(sessionEnd);
    startTest(fx.form(), QStringLiteral("Q-1"), QStringLiteral("Вопрос"));
    answer(fx.form(), 6, 6, false);
    // Reported from inside the box's loop, so the signal finds the question open and close() still
    // blocked. A ready() before close() would leave that to chance.
    onModalBox([](QMessageBox *) { ready(); });
    fx.form().close(); // returns once the system's ending has left the box's loop
    // Proof for the suite that close() came back and the program left by its normal path.
    std::fputs("closed\n", stdout);
    return 0;
}

// `--full-disk FILLER`: five answers, then the disk fills up; the rest of the test, the closing
// screen, the close and its «cannot save» question, on which the program is killed.
int fullDiskUntilKilled(const QString &filler)
{
    QorvFixture fx;
    startTest(fx.form(), QStringLiteral("FULL"), QStringLiteral("Полный Д."));
    // These five are continued while there is still room, so the journal exists before the disk
    // fills. What is under test is the 92 items that come after.
    answer(fx.form(), 5, 8, false);
    if (Kit::SmallDisk::fill(filler) <= 0)
        return 6;
    // Seed 8 again, as for the first five, so that the row can be checked as one set of answers.
    for (int pos = 6; pos <= ItemCount; ++pos) {
        rate(fx.form(), buttonFor(pos, 8));
        next(fx.form());
    }
    if (fx.form().record().Tag != Survey::TagFinished)
        return 7;
    // The box's text goes out first, with its line breaks turned into spaces, and ready() after
    // it. The suite reads up to the ready line and so has the whole message before it kills the
    // program.
    onModalBox([](QMessageBox *box) {
        std::fputs(qPrintable(QStringLiteral("box: ") + boxText(box).replace(u'\n', u' ') + u'\n'), stdout);
        ready();
    });
    fx.form().close();
    return 8; // the box was meant to wait for the kill
}

} // namespace

// Each test works on a data folder of its own and drives the real window through QorvFixture, then
// reads the files back. Where the program has to die, be held up or race others, the test starts
// this same executable again with one of the options that main() knows. Those programs inherit the
// environment set in init() and so use the same folder.
class TstAnswerKeeper : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs init() before and cleanup() after each test, and for a test with data once per
    // data row, so rows share no files.
    void init();
    void cleanup();

    void completedTestGivesOneRow();
    void windowClosedMidTest_data();
    void windowClosedMidTest();
    void keyThatClosesTheWindowLeavesNoJournal();
    void altF4MidTest();
    void killedProgramsAnswersComeBack_data();
    void killedProgramsAnswersComeBack();
    void runningProgramsJournalIsNotTaken();
    void deadJournalThatCannotBeWrittenAtStartUp();
    void readOnlyFolderDuringTest();
    void readOnlyFolderUntilClose_data();
    void readOnlyFolderUntilClose();
    void fileLockedByAnotherProgram();
    void programsFinishingAtOnce_data();
    void programsFinishingAtOnce();
    void ownerOnlyRights_data();
    void ownerOnlyRights();
    void widerRightsAreTightenedAndToldOnce();
    void unfitResultsFileIsSetAside_data();
    void unfitResultsFileIsSetAside();
    void endedBySystemKeepsTheRow_data();
    void endedBySystemKeepsTheRow();
    void endedWhileTheCloseQuestionWaits();
    void fullDiskUntilKilledLosesNothing();
    void boxFromEntryMovesWithThePage();

private:
    // Held by pointer so that init() can replace it. The new folder is made before the old one is
    // removed with its contents.
    std::unique_ptr<QTemporaryDir> tmp_;
};

void TstAnswerKeeper::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    // Made on purpose: the emergency copy of a row is looked for here when the data folder takes
    // no writes.
    QVERIFY(QDir().mkpath(tmp_->filePath(QStringLiteral("home"))));
#ifdef Q_OS_WIN
    // The suite's prefix is a PC of its own: each test begins with its user's folder empty.
    QDir(dataFolder()).removeRecursively();
    QCOMPARE(QDir::toNativeSeparators(dataFolder()), qEnvironmentVariable("LOCALAPPDATA") + QStringLiteral("\\QORV"));
#else
    // Set in this process, so the programs that the tests start as children get the same folders.
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp_->filePath(QStringLiteral("data"))));
    qputenv("HOME", QFile::encodeName(tmp_->filePath(QStringLiteral("home"))));
    // Stops the test here if the program would use any other folder, before a test writes to
    // somebody's real results.
    QCOMPARE(dataFolder(), tmp_->filePath(QStringLiteral("data/QORV")));
#endif
}

void TstAnswerKeeper::cleanup()
{
    // A test that fails half-way returns at once and can leave its box open. The next test would
    // then find it by name and take it for its own.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("ResultsErrorBox") || w->objectName() == QLatin1String("ResultsNoticeBox"))
            w->close();
}

void TstAnswerKeeper::completedTestGivesOneRow()
{
    QorvFixture fx;
    TForm1 &form = fx.form();
    QElapsedTimer outer;
    // Two stopwatches enclose the test: outer starts before item 1 can be on the screen, inner
    // after it is there. The sum of the items' times has to lie between the two readings.
    outer.start();
    // The code starts with an equals sign, which a spreadsheet takes for a formula. The file must
    // give it back with an apostrophe in front.
    startTest(form, QStringLiteral("=К-1"), QStringLiteral("Иванова А.Б."));
    QElapsedTimer inner;
    inner.start();
    // The first and last items and both sides of the switch from values to portraits (57 and 58),
    // where a mistake in the timing would be most likely to show.
    const QSet<int> lingered{1, 31, 57, 58, 97};
    qint64 innerMs = 0;
    for (int pos = 1; pos <= ItemCount; ++pos) {
        // Button 9 would be stored as 7. The press that follows is buttonFor(12, 0) = 4, so the
        // row must have 2.
        if (pos == 12)
            rate(form, 9); // changed afterwards: the last choice counts
        rate(form, buttonFor(pos, 0));
        if (lingered.contains(pos))
            QTest::qWait(25);
        // Read before the last Continue, so it cannot be longer than the time the program
        // measures; outerMs is read after it and cannot be shorter.
        if (pos == ItemCount)
            innerMs = inner.elapsed();
        next(form);
    }
    const qint64 outerMs = outer.elapsed();
    QCOMPARE(form.record().Tag, Survey::TagFinished);
    // The row is written by another thread, so reading the file without this wait could come too
    // early.
    fx.windows->Keeper.waitForRow(); // appended on the writer thread after the closing screen

    const QVector<QStringList> rows = rowsOfResults();
    QCOMPARE(rows.size(), 2);
    const QStringList &row = rows.at(1);
    checkRow(row, QStringLiteral("'=К-1"), QStringLiteral("Иванова А.Б."), 0, ItemCount, ItemCount, true);

    qint64 sum = 0;
    for (int pos = 1; pos <= ItemCount; ++pos) {
        const qint64 t = row.at(timeColumn(pos)).toLongLong();
        // The wait was between the answer and Continue, so it belongs to this item's time and not
        // to the next one's.
        if (lingered.contains(pos))
            QVERIFY2(t >= 25, qPrintable(QStringLiteral("T%1 = %2").arg(pos).arg(t)));
        sum += t;
    }
    // Items' times cover the test from item 1 to the last Continue, on one clock.
    QVERIFY2(sum >= innerMs && sum <= outerMs, qPrintable(QStringLiteral("%1 in [%2, %3]").arg(sum).arg(innerMs).arg(outerMs)));
    const QDateTime start = QDateTime::fromString(row.at(3), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(row.at(4), Qt::ISODateWithMs);
    QVERIFY(start.isValid() && end.isValid());
    QCOMPARE(row.at(2), start.date().toString(Qt::ISODate));
    const qint64 length = start.msecsTo(end);
    // Start and end are stored in whole milliseconds, so rounding can move their distance by one
    // either way.
    QVERIFY2(length >= sum - 1 && length <= outerMs + 1, qPrintable(QStringLiteral("%1 vs %2").arg(length).arg(sum)));

    QVERIFY(Kit::Journals(dataFolder()).isEmpty());
    QCOMPARE(visibleErrorBoxes(), 0);
    form.close(); // closing after the closing screen adds nothing
    QCOMPARE(rowsOfResults().size(), 2);
}

void TstAnswerKeeper::windowClosedMidTest_data()
{
    QTest::addColumn<int>("answered");
    QTest::addColumn<bool>("lastContinued");
    // With no answer and the last not continued, the test below expects -1 continued items, which
    // checkRow() reads as no times.
    QTest::newRow("before any answer") << 0 << false;
    QTest::newRow("value part, answer not yet continued") << 12 << false;
    QTest::newRow("right after the portrait switch") << 57 << true;
    QTest::newRow("every item answered, last Continue not pressed") << 97 << false;
}

void TstAnswerKeeper::windowClosedMidTest()
{
    QFETCH(int, answered);
    QFETCH(bool, lastContinued);
    QorvFixture fx;
    startTest(fx.form(), QStringLiteral("C-1"), QStringLiteral("Петров П."));
    // The sense is turned round: the data says whether the last item was continued, answer() asks
    // whether to leave it open. With 57 continued the window stands on item 58, shown but not
    // rated.
    answer(fx.form(), answered, 3, !lastContinued);
    // One millisecond of slack, since both times are cut to whole milliseconds. The end in the row
    // must be the moment of closing, not that of the last answer.
    const QDateTime beforeClose = QDateTime::currentDateTime().addMSecs(-1);
    fx.form().close();

    const QVector<QStringList> rows = rowsOfResults();
    QCOMPARE(rows.size(), 2);
    checkRow(rows.at(1), QStringLiteral("C-1"), QStringLiteral("Петров П."), 3, answered,
             lastContinued ? answered : answered - 1, false);
    QVERIFY(QDateTime::fromString(rows.at(1).at(4), Qt::ISODateWithMs) >= beforeClose);
    // Once the row is in the results file the journal has to be gone, or the next start would add
    // the same test again.
    QVERIFY(Kit::Journals(dataFolder()).isEmpty());
}

void TstAnswerKeeper::keyThatClosesTheWindowLeavesNoJournal()
{
    // Enter on Exit with both fields filled: the window closes, whatever else the key does.
    QorvFixture fx;
    // Both fields are filled on purpose: the same Enter key could then also start a test, and that
    // is what must not happen.
    TForm1 &form = fx.form();
    form.OKButtonClick();
    form.EditUser->setText(QStringLiteral("X-1"));
    form.EditPassword->setText(QStringLiteral("Выход"));
    form.BtnExit->setFocus();
    // Sent to the window rather than to the button, so the key takes the path of a real one,
    // through the focus and the form's own key handling.
    QTest::keyClick(form.windowHandle(), Qt::Key_Return);
    QVERIFY(!form.isVisible());

    // The press that closed the window starts nothing: no test, no journal, no row.
    QCOMPARE(form.record().Tag, Survey::TagEntry);
    QVERIFY(form.questionnaire().closed());
    QVERIFY(Kit::Journals(dataFolder()).isEmpty());
    // Not even a file with the header alone: closing at subject entry must leave no trace.
    QVERIFY(!QFile::exists(resultsFile()));
}

void TstAnswerKeeper::altF4MidTest()
{
    // The system's close key, on this desktop's own system menu, in the middle of the values.
    PrepareApplication();
#ifdef Q_OS_WIN
    Platform::WindowsServices services;
#else
    Platform::LinuxServices services;
#endif
    QorvWindows windows(services);
    windows.show();
    // The keys go to whichever window is active, so the test must wait for this one; on Windows
    // SendInput would otherwise hand Alt+F4 to another program.
    QVERIFY(QTest::qWaitForWindowActive(&windows.Form1));
    TForm1 &form = windows.Form1;
    startTest(form, QStringLiteral("F-4"), QStringLiteral("Закрыв А.Ф."));
    answer(form, 12, 5, true);
    // A copy taken before the key, to show that closing neither adds nor alters an answer.
    const Survey::AnswerSlots answers = form.record().Answers;
#ifdef Q_OS_WIN
    pressAltF4();
    // Injected keys come back through the system's queue some time later, so the check has to be
    // repeated. The simulated click in the other branch has been handled by the time it returns.
    QTRY_VERIFY(!form.isVisible());
#else
    QTest::keyClick(form.windowHandle(), Qt::Key_F4, Qt::AltModifier);
    QVERIFY(!form.isVisible());
#endif
    QVERIFY(form.questionnaire().closed());
    QCOMPARE(form.record().Answers, answers);
    // Still item 12: F4 must not have acted as Continue on the way out.
    QCOMPARE(form.record().ItemPos, 12);

    const QVector<QStringList> rows = rowsOfResults();
    QCOMPARE(rows.size(), 2);
    checkRow(rows.at(1), QStringLiteral("F-4"), QStringLiteral("Закрыв А.Ф."), 5, 12, 11, false);
    QVERIFY(Kit::Journals(dataFolder()).isEmpty());
}

void TstAnswerKeeper::killedProgramsAnswersComeBack_data()
{
    // The rows take in a journal without any answer, one in each part of the test, and one that
    // has all answers but is not finished, as the last Continue is missing.
    QTest::addColumn<int>("answers");
    QTest::newRow("killed before the first answer") << 0;
    QTest::newRow("after 1 answer") << 1;
    QTest::newRow("after 40 answers") << 40;
    QTest::newRow("after 58 answers, in the portrait part") << 58;
    QTest::newRow("after all 97 answers") << 97;
}

void TstAnswerKeeper::killedProgramsAnswersComeBack()
{
    QFETCH(int, answers);
    QProcess program;
    // This executable plays the program that dies: a crash inside the test process would end the
    // whole suite.
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--kill"), QString::number(answers)});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    // The kill leaves the journal as the one trace of the test. No results file may exist yet, or
    // the row checked below could have come from the dead program.
    QCOMPARE(Kit::Journals(dataFolder()).size(), 1);
    QVERIFY(!QFile::exists(resultsFile()));

    // Building the fixture is the start of the program, and with it the recovery: the journal must
    // turn into a row before the next line runs.
    QorvFixture next; // the next start
    QVERIFY(Kit::Journals(dataFolder()).isEmpty());
    const QVector<QStringList> rows = rowsOfResults();
    QCOMPARE(rows.size(), 2);
    // For 0 answers this passes -1 continued items: the row has a code and a name but no ratings
    // or times.
    checkRow(rows.at(1), QStringLiteral("K-%1").arg(answers), QStringLiteral("Убитый %1").arg(answers), answers, answers,
             answers - 1, false);
    QCOMPARE(rows.at(1).at(4), QString()); // when it ended is not known
    QVERIFY(QDateTime::fromString(rows.at(1).at(3), Qt::ISODateWithMs).isValid());
    QCOMPARE(visibleErrorBoxes(), 0);
}

void TstAnswerKeeper::runningProgramsJournalIsNotTaken()
{
    QProcess running;
    running.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold")});
    // After this line the other program's journal exists and is in use, which the second program
    // below has to respect.
    QVERIFY(running.waitForReadyRead(60000) && running.readLine() == "ready\n");
    {
        // Kept in a block so that the second program is gone before the first one is killed; the
        // recovery below is then the work of the third start alone.
        QorvFixture second; // a second program on the same folder
        QCOMPARE(Kit::Journals(dataFolder()).size(), 1);
        QVERIFY(!QFile::exists(resultsFile()));
    }
    running.kill();
    QVERIFY(running.waitForFinished(30000));

    // The same journal now belongs to a dead program, so this start takes it in.
    QorvFixture after;
    const QVector<QStringList> rows = rowsOfResults();
    QCOMPARE(rows.size(), 2);
    checkRow(rows.at(1), QStringLiteral("LIVE"), QStringLiteral("Живой"), 0, 3, 2, false);
}

void TstAnswerKeeper::deadJournalThatCannotBeWrittenAtStartUp()
{
    QProcess program;
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--kill"), QStringLiteral("3")});
    QVERIFY(program.waitForFinished(60000));
    // Checked before the folder is closed to writing, because the rest of the test depends on
    // there being a journal to recover.
    QCOMPARE(Kit::Journals(dataFolder()).size(), 1);

    // Taken away between the two programs: the dead one could still write its journal, the next
    // start can read it but has nowhere to put the row.
    Kit::ReadOnlyFolder readOnly(dataFolder());
    if (!readOnly.effective())
        QSKIP("cannot make a folder read-only here");
    QorvFixture fx;
    QTRY_VERIFY(errorBox());
    QVERIFY(fx.form().isVisible()); // over the window, not before it
    const QString text = boxText(errorBox());
    QVERIFY2(text.contains(resultsFile()), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Ответы прежних тестов")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("Тест продолжается")), qPrintable(text)); // no test is running yet
    // On the entry page: below the fields and buttons the operator is about to use.
    for (const QWidget *w : std::initializer_list<const QWidget *>{fx.form().GroupBoxUser, fx.form().GroupBoxPasswrd,
                                                                   fx.form().BtnEnter, fx.form().BtnExit})
        QTRY_VERIFY2(!errorBox()->frameGeometry().intersects(globalRect(w)), qPrintable(w->objectName())); // placed once they are built
    saveScreen(QStringLiteral("results-error-box-entry"));
    // A recovery that failed must leave the journal in place, as it is still the sole copy of
    // these answers.
    QCOMPARE(Kit::Journals(dataFolder()).size(), 1);

    // The order is that of the operator: the folder is put right first, then Retry. The row must
    // arrive without a restart.
    readOnly.release();
    boxButton(errorBox(), "RetryButton")->click();
    QTRY_COMPARE(visibleErrorBoxes(), 0);
    QVERIFY(Kit::Journals(dataFolder()).isEmpty());
    const QVector<QStringList> rows = rowsOfResults();
    QCOMPARE(rows.size(), 2);
    checkRow(rows.at(1), QStringLiteral("K-3"), QStringLiteral("Убитый 3"), 3, 3, 2, false);
}

void TstAnswerKeeper::readOnlyFolderDuringTest()
{
    // EnsureFolder() gives back an error, so the negation means success. The folder has to exist
    // already, otherwise the test would meet a failure to create it rather than a failure to write
    // in it.
    QVERIFY(!Results::EnsureFolder(dataFolder()));
    Kit::ReadOnlyFolder readOnly(dataFolder());
    if (!readOnly.effective())
        QSKIP("cannot make a folder read-only here");
    QorvFixture fx;
    TForm1 &form = fx.form();
    startTest(form, QStringLiteral("RO"), QStringLiteral("Сидоров С."));

    QTRY_VERIFY(errorBox());
    QMessageBox *box = errorBox();
    const QString text = boxText(box);
    // The message has to name the file that could not be made, here the journal, and the next
    // check wants the system's own words for the reason.
    QVERIFY2(text.contains(dataFolder() + QStringLiteral("/journal-")), qPrintable(text));
    QVERIFY2(text.contains(QString::fromLocal8Bit(std::strerror(EACCES))), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Разрешите запись в папку")), qPrintable(text));
    QCOMPARE(boxButton(box, "RetryButton")->text(), QStringLiteral("Повторить"));
    QCOMPARE(boxButton(box, "CancelButton")->text(), QStringLiteral("Отмена"));
    // A modal box would take the subject's clicks and keys and stop the test until the operator
    // came.
    QVERIFY(!box->isModal());
    QVERIFY2(text.contains(QStringLiteral("Тест продолжается")), qPrintable(text));
    checkCoversNeitherItemNorScale(box, form);
    saveScreen(QStringLiteral("results-error-box"));

    // The subject goes on as if nothing happened: Enter through the window's own focus,
    // one message for the whole episode, not one per answer.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    for (int pos = 1; pos <= 20; ++pos) {
        rate(form, buttonFor(pos, 1));
        QTest::keyClick(form.windowHandle(), Qt::Key_Return);
        // Checked after each key: had the box taken the focus, Enter would press one of its
        // buttons and the item would stay where it is.
        QCOMPARE(form.record().ItemPos, pos + 1);
        QCOMPARE(form.mQuestion->toPlainText(), ItemText(pos + 1));
    }
    // Twenty answers failed to reach the disk, yet there is one box.
    QCOMPARE(visibleErrorBoxes(), 1);
    QCOMPARE(Kit::Journals(dataFolder()).size(), 0);

    readOnly.release();
    boxButton(errorBox(), "RetryButton")->click();
    QTRY_COMPARE(visibleErrorBoxes(), 0);
    // The journal did not exist a moment ago, so the answers to items 1 to 20 must have been kept
    // in memory and written by the retry.
    QCOMPARE(Kit::Journals(dataFolder()).size(), 1); // everything so far is on disk now

    // The rest is answered with the same seed and a writable folder, so the row must join both
    // halves without a gap at item 21.
    for (int pos = 21; pos <= ItemCount; ++pos) {
        rate(form, buttonFor(pos, 1));
        next(form);
    }
    const QVector<QStringList> rows = rowsOfResults();
    QCOMPARE(rows.size(), 2);
    checkRow(rows.at(1), QStringLiteral("RO"), QStringLiteral("Сидоров С."), 1, ItemCount, ItemCount, true);
    QCOMPARE(visibleErrorBoxes(), 0);
}

void TstAnswerKeeper::readOnlyFolderUntilClose_data()
{
    // The first column decides which button the question gets, the second where a copy can still
    // go: the home folder, or the temporary one once home is closed too.
    QTest::addColumn<bool>("fixedBeforeRetry");
    QTest::addColumn<bool>("homeReadOnly");
    QTest::newRow("Отмена: an emergency copy") << false << false;
    QTest::newRow("folder fixed, Повторить: the row in results.csv") << true << false;
    QTest::newRow("home read-only too: a copy in temporary files, said so, and the row in the box") << false << true;
}

void TstAnswerKeeper::readOnlyFolderUntilClose()
{
    QFETCH(bool, fixedBeforeRetry);
    QFETCH(bool, homeReadOnly);
    QVERIFY(!Results::EnsureFolder(dataFolder()));
    Kit::ReadOnlyFolder readOnly(dataFolder());
    if (!readOnly.effective())
        QSKIP("cannot make a folder read-only here");
    // Optional, because home is closed in one case only. Like readOnly, it is made before the
    // window starts.
    std::optional<Kit::ReadOnlyFolder> readOnlyHome;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // Runs on every way out, a failed check included, since that returns from the function. An
    // unset TMPDIR is unset again rather than left as an empty string.
    auto tmpBack = qScopeGuard([oldTmp] { oldTmp.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", oldTmp); });
    if (homeReadOnly) {
        readOnlyHome.emplace(tmp_->filePath(QStringLiteral("home")));
        QVERIFY(QDir().mkpath(tmp_->filePath(QStringLiteral("tmp"))));
        // A folder of the test's own, so that a copy written there can be found and counted
        // without meddling with the machine's temporary files.
        qputenv("TMPDIR", QFile::encodeName(tmp_->filePath(QStringLiteral("tmp"))));
    }
    QorvFixture fx;
    TForm1 &form = fx.form();
    startTest(form, QStringLiteral("RO-2"), QStringLiteral("Кузнецова Е."));
    answer(form, 5, 2, false);
    QTRY_VERIFY(errorBox());
    boxButton(errorBox(), "CancelButton")->click(); // "not now"; the answers stay in memory
    QTRY_COMPARE(visibleErrorBoxes(), 0);
    for (int pos = 6; pos <= 8; ++pos) {
        rate(form, buttonFor(pos, 2));
        next(form);
    }
    QCOMPARE(visibleErrorBoxes(), 0); // no message after each answer once the operator said Отмена

    QString shown;
    QString details;
    bool wasModal = false;
    // The locals are captured by reference, which works because close() does not return while the
    // box is open. The texts are copied here, as the box may be gone afterwards.
    onModalBox([&](QMessageBox *box) {
        shown = boxText(box);
        details = box->detailedText();
        wasModal = box->isModal();
        if (fixedBeforeRetry) {
            readOnly.release();
            boxButton(box, "RetryButton")->click();
        } else {
            boxButton(box, "CancelButton")->click();
        }
    });
    form.close();
    // Unlike the message during the test, this one has to hold the window open until the operator
    // has decided.
    QVERIFY(wasModal);
    QVERIFY2(shown.contains(QString::fromLocal8Bit(std::strerror(EACCES))), qPrintable(shown));

    // The folder where the copy is expected, which is not the home folder when that is read-only.
    const QString home = tmp_->filePath(homeReadOnly ? QStringLiteral("tmp") : QStringLiteral("home"));
    const QStringList copies = QDir(home).entryList({QStringLiteral("QORV-results-*.csv")}, QDir::Files);
    // A copy in temporary files may not outlast a restart: the box says so and holds the row itself.
    QCOMPARE(shown.contains(QStringLiteral("папке временных файлов")), homeReadOnly);
    // In the other two cases the details must not contain the row: there it is kept in a file that
    // lasts.
    QCOMPARE(details.contains(QStringLiteral("RO-2;Кузнецова Е.")), homeReadOnly);
    if (fixedBeforeRetry) {
        QVERIFY(copies.isEmpty()); // no stray copy once the row is where it belongs
        const QVector<QStringList> rows = rowsOfResults();
        QCOMPARE(rows.size(), 2);
        // Five answers before the operator's Cancel and three after it, all continued: those made
        // while no message was shown must be in the row as well.
        checkRow(rows.at(1), QStringLiteral("RO-2"), QStringLiteral("Кузнецова Е."), 2, 8, 8, false);
    } else {
        QCOMPARE(copies.size(), 1);
        const QString copy = home + u'/' + copies.first();
        QVERIFY2(shown.contains(copy), qPrintable(shown)); // the message says where it is
        // The copy has the subject's name in it, so it gets the same owner-only mode as the
        // results file.
        QCOMPARE(Kit::ModeOf(copy), 0600);
        const QVector<QStringList> rows = Kit::ReadCsvWithPython(copy);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0), Results::HeaderFields());
        checkRow(rows.at(1), QStringLiteral("RO-2"), QStringLiteral("Кузнецова Е."), 2, 8, 8, false);
        readOnly.release();
        // The cancelled row went to the copy and nowhere else. The folder is opened again before
        // this line.
        QVERIFY(!QFile::exists(resultsFile()));
    }
}

void TstAnswerKeeper::fileLockedByAnotherProgram()
{
    QVERIFY(!Results::EnsureFolder(dataFolder()));
    QFile other(resultsFile());
    // Opening for writing also creates the file, empty. The row that finally arrives must
    // therefore bring the header with it, which makes the two rows expected below.
    QVERIFY(other.open(QIODevice::WriteOnly));
    // The lock is held through this test's own handle and stands for another program that has the
    // file open.
    QVERIFY(Kit::LockFile(other, true));

    QorvFixture fx;
    TForm1 &form = fx.form();
    startTest(form, QStringLiteral("L-1"), QStringLiteral("Орлов О."));
    answer(form, ItemCount, 4, false);
    // Finishing does not depend on the file: the subject sees the closing screen while the row is
    // still waiting.
    QCOMPARE(form.record().Tag, Survey::TagFinished);
    QCOMPARE(form.instructionLines().value(2), QStringLiteral("Программа выполнена.")); // the closing screen as ever

    QTRY_VERIFY(errorBox());
    const QString text = boxText(errorBox());
    QVERIFY2(text.contains(resultsFile()), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("занят другой программой")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("сохранены в журнале")), qPrintable(text)); // and safe meanwhile
    QVERIFY(!errorBox()->frameGeometry().intersects(globalRect(form.gbInstr))); // the closing words stay in sight
    // The journal stays as long as the row has not reached the results file.
    QCOMPARE(Kit::Journals(dataFolder()).size(), 1);

    QVERIFY(Kit::UnlockFile(other));
    // Nobody else holds the file now, so the same Retry that would have failed a moment ago writes
    // the row and lets the journal go.
    boxButton(errorBox(), "RetryButton")->click();
    QTRY_COMPARE(visibleErrorBoxes(), 0);
    const QVector<QStringList> rows = rowsOfResults();
    QCOMPARE(rows.size(), 2);
    checkRow(rows.at(1), QStringLiteral("L-1"), QStringLiteral("Орлов О."), 4, ItemCount, ItemCount, true);
    QVERIFY(Kit::Journals(dataFolder()).isEmpty());
}

void TstAnswerKeeper::programsFinishingAtOnce_data()
{
    QTest::addColumn<int>("programs");
    QTest::newRow("2 programs") << 2;
    QTest::newRow("5 programs") << 5;
}

void TstAnswerKeeper::programsFinishingAtOnce()
{
    QFETCH(int, programs);
    const QString barrier = tmp_->filePath(QStringLiteral("barrier"));
    QFile gate(barrier);
    QVERIFY(gate.open(QIODevice::WriteOnly));
    // Locked before the first program starts, so none of them can pass the barrier early.
    QVERIFY(Kit::LockFile(gate, true));

    std::vector<std::unique_ptr<QProcess>> procs;
    for (int i = 0; i < programs; ++i) {
        auto p = std::make_unique<QProcess>();
        // Program i gets the code P<i> and the seed 10 + i, so P3 answers with seed 13. Different
        // answers make it visible if two rows are mixed up.
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--finish"), barrier, QStringLiteral("P%1").arg(i), QString::number(10 + i)});
        procs.push_back(std::move(p));
    }
    // All have to be ready before the barrier opens; otherwise the early ones would be done before
    // the last has started, and there would be no race.
    for (auto &p : procs)
        QVERIFY(p->waitForReadyRead(60000) && p->readLine() == "ready\n");
    QVERIFY(!QFile::exists(resultsFile())); // the file is made by the race itself
    QVERIFY(Kit::UnlockFile(gate));
    for (auto &p : procs) {
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }

    const QVector<QStringList> rows = rowsOfResults();
    QCOMPARE(rows.size(), 1 + programs);
    // Each program found no file and may try to create it, yet the header must be there once, as
    // the first row.
    QCOMPARE(rows.at(0), Results::HeaderFields());
    QSet<QString> seen;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QString code = rows.at(i).at(0);
        // The order of the rows is that in which the programs won the race, so the seed is worked
        // out from the code in the row: P3 gives 10 + 3.
        const int seed = 10 + code.mid(1).toInt();
        checkRow(rows.at(i), code, QStringLiteral("Имя ") + code, seed, ItemCount, ItemCount, true);
        seen << code;
    }
    // The right number of rows could still hide one written twice and another lost; distinct codes
    // rule that out.
    QCOMPARE(seen.size(), programs);
    QVERIFY(Kit::Journals(dataFolder()).isEmpty());
}

void TstAnswerKeeper::ownerOnlyRights_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 0") << 0;
    // Takes the owner's write bit and all bits of the others. A file asked for with 0600 would
    // come out as 0400 and a folder asked for with 0700 as 0500, so the program has to set the
    // rights itself. With umask 0 the danger is the opposite: nothing is held back.
    QTest::newRow("umask 0277: the owner's own bits taken") << 0277;
}

void TstAnswerKeeper::ownerOnlyRights()
{
    QFETCH(int, mask);
    // The mask applies to the whole process. So the modes are collected first and compared after
    // it has been put back: a failed comparison returns at once and would leave the mask to the
    // tests that follow.
    const mode_t old = ::umask(mode_t(mask));
    QorvFixture fx;
    startTest(fx.form(), QStringLiteral("R"), QStringLiteral("Имя"));
    answer(fx.form(), 2, 0, false);
    const QStringList journals = Kit::Journals(dataFolder());
    const int folderMode = Kit::ModeOf(dataFolder());
    // -1 stands for no journal and matches no mode; first() on an empty list is avoided.
    const int journalMode = journals.isEmpty() ? -1 : Kit::ModeOf(dataFolder() + u'/' + journals.first());
    fx.form().close();
    ::umask(old);

    QCOMPARE(journals.size(), 1);
    QCOMPARE(folderMode, 0700);
    QCOMPARE(journalMode, 0600);
    QCOMPARE(Kit::ModeOf(resultsFile()), 0600);
    QCOMPARE(rowsOfResults().size(), 2);
}

void TstAnswerKeeper::widerRightsAreTightenedAndToldOnce()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX modes: on Windows the ACL is owner-only from the first byte (ownerOnlyRights)");
#else
    // Puts one row from an empty record into the file, so that folder and file both exist and can
    // be given wider rights. This row counts in the total at the end.
    QVERIFY(!Results::AppendResult(dataFolder(), Results::RowFields(Results::TestData())));
    QVERIFY(::chmod(QFile::encodeName(dataFolder()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(resultsFile()).constData(), 0644) == 0);
    {
        QorvFixture fx;
        TForm1 &form = fx.form();
        startTest(form, QStringLiteral("W-1"), QStringLiteral("Права"));
        answer(form, ItemCount, 5, false);
        QCOMPARE(form.record().Tag, Survey::TagFinished);
        // The file's rights are looked at when the row is written, on the writer thread, so the
        // notice for the file can come after the closing screen.
        fx.windows->Keeper.waitForRow();
        QTRY_VERIFY(noticeBox());
        const QString text = boxText(noticeBox());
        QVERIFY2(text.contains(dataFolder() + QStringLiteral(" были права доступа 0755")), qPrintable(text));
        QVERIFY2(text.contains(resultsFile() + QStringLiteral(" были права доступа 0644")), qPrintable(text));
        QCOMPARE(visibleErrorBoxes(), 0);
        // Telling is not enough: by now the rights themselves must be narrowed, without any action
        // by the operator.
        QCOMPARE(Kit::ModeOf(dataFolder()), 0700);
        QCOMPARE(Kit::ModeOf(resultsFile()), 0600);
        QVERIFY(form.isActiveWindow()); // the box took nothing from the window
        form.close();
    }
    // Closes the notice of the first run, which is a window of its own. Otherwise the check below
    // would find it and take it for a new one.
    cleanup();
    QorvFixture again;
    startTest(again.form(), QStringLiteral("W-2"), QStringLiteral("Права"));
    answer(again.form(), ItemCount, 6, false);
    again.windows->Keeper.waitForRow();
    // A notice that should not come cannot be waited for, so it gets a short time in which it
    // could appear.
    QTest::qWait(50);
    QVERIFY(!noticeBox()); // told once
    // The header, the row put in at the start, W-1 and W-2: nothing was lost when the rights
    // changed.
    QCOMPARE(rowsOfResults().size(), 4);
#endif
}

void TstAnswerKeeper::unfitResultsFileIsSetAside_data()
{
    QTest::addColumn<bool>("closedMidTest");
    QTest::newRow("test completed: a box beside the closing screen") << false;
    QTest::newRow("window closed mid-test: told before it goes") << true;
}

void TstAnswerKeeper::unfitResultsFileIsSetAside()
{
    QFETCH(bool, closedMidTest);
    QVERIFY(!Results::EnsureFolder(dataFolder()));
    // The header is right and the last row breaks off inside a quoted field. A row appended here
    // would be read as part of that field.
    const QByteArray torn = Csv::Bom + Csv::Row(Results::HeaderFields()) + "X1;\"Smith"; // a quote left open by hand
    {
        QFile f(resultsFile());
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(torn) == torn.size());
        // Owner-only rights from the start, so that the notice under test is about the contents
        // and not about wider rights.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    QorvFixture fx;
    TForm1 &form = fx.form();
    startTest(form, QStringLiteral("S-1"), QStringLiteral("Отложенный"));
    QString text;
    if (closedMidTest) {
        answer(form, 10, 7, false);
        // When the window is being closed the notice is modal, as there is no closing screen left
        // to show it beside. In the other case it must not be.
        onModalBox([&](QMessageBox *box) {
            text = boxText(box);
            box->button(QMessageBox::Ok)->click();
        });
        form.close();
    } else {
        answer(form, ItemCount, 7, false);
        QCOMPARE(form.record().Tag, Survey::TagFinished);
        QTRY_VERIFY(noticeBox());
        text = boxText(noticeBox());
        QVERIFY(!noticeBox()->isModal());
        QVERIFY(!noticeBox()->frameGeometry().intersects(globalRect(form.gbInstr))); // the closing words stay in sight
        QVERIFY(form.isActiveWindow());
        saveScreen(QStringLiteral("results-notice-box"));
    }
    QCOMPARE(visibleErrorBoxes(), 0);

    QFile f(resultsFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Compared byte for byte: the file someone else damaged is left for them to repair.
    QCOMPARE(f.readAll(), torn); // untouched
    // The name is asked of the program, and must differ from the usual one; the row is then looked
    // for in that file.
    const QString started = Results::CurrentResultsFile(dataFolder());
    QVERIFY(started != resultsFile());
    QVERIFY2(text.contains(resultsFile()) && text.contains(started) && text.contains(QStringLiteral("отложен"))
                     && text.contains(Results::UnfitReason(Results::Unfit::LastRow)),
             qPrintable(text));
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(started);
    QCOMPARE(rows.size(), 2);
    // The ten answers of the closed test were all continued, so the same number serves for ratings
    // and times.
    checkRow(rows.at(1), QStringLiteral("S-1"), QStringLiteral("Отложенный"), 7, closedMidTest ? 10 : ItemCount,
             closedMidTest ? 10 : ItemCount, !closedMidTest);
}

void TstAnswerKeeper::endedBySystemKeepsTheRow_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<int>("answers"); // -1: at subject entry, no test begun
#ifndef Q_OS_WIN
    QTest::newRow("SIGTERM (logout, shutdown) in the value part") << int(SIGTERM) << 12;
    QTest::newRow("SIGHUP (terminal or session gone) in the portrait part") << int(SIGHUP) << 58;
    QTest::newRow("SIGINT (Ctrl+C) before the first answer") << int(SIGINT) << 0;
    QTest::newRow("SIGTERM at subject entry: nothing to keep") << int(SIGTERM) << -1;
#else
    QTest::newRow("the end of a Windows session") << 0 << 0;
#endif
}

void TstAnswerKeeper::endedBySystemKeepsTheRow()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX signals: Windows' end of the session is tst_sessionend_windows");
#else
    QFETCH(int, signo);
    QFETCH(int, answers);
    QProcess program;
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--until-ended"), QString::number(answers)});
    // From here on the signal is being watched for; sent earlier it would end the program in the
    // system's default way.
    QVERIFY(program.waitForReadyRead(60000) && program.readLine() == "ready\n");
    const QDateTime beforeSignal = QDateTime::currentDateTime().addMSecs(-1);
    QVERIFY(::kill(pid_t(program.processId()), signo) == 0);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit); // it quit, it was not killed
    QCOMPARE(program.exitCode(), 0);

    // Checked before any fixture is built in this process, since a new start would clear the
    // journal and so hide that it had been left.
    QVERIFY(Kit::Journals(dataFolder()).isEmpty()); // the row is written now, not at the next start
    if (answers < 0) {
        QVERIFY(!QFile::exists(resultsFile()));
        return;
    }
    const QVector<QStringList> rows = rowsOfResults();
    QCOMPARE(rows.size(), 2);
    checkRow(rows.at(1), QStringLiteral("E-%1").arg(answers), QStringLiteral("Выключен %1").arg(answers), answers,
             answers, answers - 1, false);
    QVERIFY(QDateTime::fromString(rows.at(1).at(4), Qt::ISODateWithMs) >= beforeSignal); // the end is known
#endif
}

void TstAnswerKeeper::endedWhileTheCloseQuestionWaits()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX signals and a read-only folder: Windows' end of the session is tst_sessionend_windows");
#else
    // Made here, because the helper closes the folder to writing before its window could create
    // it.
    QVERIFY(!Results::EnsureFolder(dataFolder()));
    QProcess program;
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--ended-at-close-question")});
    QVERIFY(program.waitForReadyRead(60000));
    const QByteArray first = program.readLine();
    if (first != "ready\n" && program.waitForFinished(1000) && program.exitCode() == 5)
        QSKIP("cannot make a folder read-only here");
    QCOMPARE(first, QByteArray("ready\n"));
    QVERIFY(::kill(pid_t(program.processId()), SIGTERM) == 0);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // The ready line has been read already, so this is all that may be left. It shows that close()
    // returned after the signal.
    QCOMPARE(program.readAllStandardOutput(), QByteArray("closed\n"));

    // Neither the results file nor a journal could be written: the copy is in the home folder,
    // and the session's log says where.
    const QString home = tmp_->filePath(QStringLiteral("home"));
    const QStringList copies = QDir(home).entryList({QStringLiteral("QORV-results-*.csv")}, QDir::Files);
    QCOMPARE(copies.size(), 1);
    // With the system shutting down nobody can answer a box, so the path of the copy is expected
    // on standard error.
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(said.contains(home + u'/' + copies.first()), qPrintable(said));
    const QVector<QStringList> rows = Kit::ReadCsvWithPython(home + u'/' + copies.first());
    QCOMPARE(rows.size(), 2);
    checkRow(rows.at(1), QStringLiteral("Q-1"), QStringLiteral("Вопрос"), 6, 6, 6, false);
#endif
}

void TstAnswerKeeper::fullDiskUntilKilledLosesNothing()
{
    // The data folder and the home folder on one small disk; temporary files elsewhere.
    Kit::SmallDisk disk(tmp_->filePath(QStringLiteral("disk")), qint64(4) << 20);
    if (!disk.mounted())
        QSKIP("cannot mount a small disk here (needs root)");
    const QString tmp = tmp_->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(disk.path() + QStringLiteral("/home")));
    // The small disk is for the helper alone at first; this process changes its own folders
    // further down, after the kill.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), disk.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), disk.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--full-disk"), disk.filler()});
    QByteArray said;
    // A pipe may deliver the text in pieces, so it is gathered until the ready line is there. If
    // the program ends early the wait fails, the loop stops, and the check below shows what it had
    // said.
    while (!said.endsWith("ready\n") && program.waitForReadyRead(60000))
        said += program.readAll();
    QVERIFY2(said.endsWith("ready\n"), said.constData());
    program.kill(); // with the «cannot save» question open
    QVERIFY(program.waitForFinished(30000));

    // From here dataFolder() in this process means the one on the small disk, so the checks and
    // the later starts see what the killed program left.
    qputenv("HOME", QFile::encodeName(disk.path() + QStringLiteral("/home")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(disk.path() + QStringLiteral("/data")));
    const QString text = QString::fromUtf8(said);
    QVERIFY2(text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(text));
    // The message must not claim a loss: it says that the answers are in the journal, and names
    // it.
    QVERIFY2(text.contains(QStringLiteral("сохранены в журнале ") + dataFolder() + QStringLiteral("/journal-")), qPrintable(text));
    // The journal is all there is, and it holds every answer; nothing in temporary files.
    const QStringList journals = Kit::Journals(dataFolder());
    QCOMPARE(journals.size(), 1);
    QFile journal(dataFolder() + u'/' + journals.first());
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const std::optional<Results::TestData> kept = Results::ReadJournal(journal.readAll());
    QVERIFY(kept);
    // Completed, although no row could be written: the last Continue reached the journal on the
    // full disk too.
    QVERIFY(kept->completed);
    for (int pos = 1; pos <= ItemCount; ++pos)
        QVERIFY2(kept->stored[pos] != 0 && kept->shownMs[pos] >= 0, qPrintable(QStringLiteral("item %1 not in the journal").arg(pos)));
    // As the journal holds everything, no emergency copy is called for, either here or in the home
    // folder.
    QVERIFY(QDir(tmp).entryList(QDir::Files).isEmpty());
    QVERIFY(QDir(disk.path() + QStringLiteral("/home")).entryList({QStringLiteral("QORV-results-*")}, QDir::Files).isEmpty());

    disk.empty(); // space again: the next start gives the row, once
    {
        // In a block of its own, so that this program has ended before the next one starts.
        QorvFixture next;
        QVERIFY(Kit::Journals(dataFolder()).isEmpty());
        QCOMPARE(visibleErrorBoxes(), 0);
    }
    // A second start after the recovery must find nothing more to add: the header and one row.
    QorvFixture again;
    const QVector<QStringList> rows = rowsOfResults();
    QCOMPARE(rows.size(), 2);
    checkRow(rows.at(1), QStringLiteral("FULL"), QStringLiteral("Полный Д."), 8, ItemCount, ItemCount, true);
}

void TstAnswerKeeper::boxFromEntryMovesWithThePage()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX modes: its box is the notice of wider rights");
#else
    // The folder's wider rights are found when subject entry opens: the box comes up there.
    QVERIFY(!Results::EnsureFolder(dataFolder()));
    // Done before the window exists, so the program meets a folder that is already too open.
    QVERIFY(::chmod(QFile::encodeName(dataFolder()).constData(), 0755) == 0);
    QorvFixture fx;
    TForm1 &form = fx.form();
    form.OKButtonClick();
    QTRY_VERIFY(noticeBox());
    // Kept to show later that it is the same box that has moved, and not a new one put up on each
    // page.
    QMessageBox *box = noticeBox();
    QVERIFY2(boxText(box).contains(QStringLiteral("права доступа 0755")), qPrintable(boxText(box)));
    // The operator has yet to fill in the fields and press a button, so the box may cover none of
    // them.
    for (const QWidget *w : std::initializer_list<const QWidget *>{form.GroupBoxUser, form.GroupBoxPasswrd, form.BtnEnter, form.BtnExit})
        QVERIFY2(!box->frameGeometry().intersects(globalRect(w)), qPrintable(w->objectName()));
    saveScreen(QStringLiteral("notice-box-entry"));

    form.EditUser->setText(QStringLiteral("M-1"));
    form.EditPassword->setText(QStringLiteral("Сдвиг"));
    form.BtnEnterClick();
    // The page has changed under the open box. What it must keep clear of is now the item, the
    // scale and Continue.
    QCOMPARE(form.record().Tag, Survey::TagTesting);
    QCOMPARE(noticeBox(), box); // still open, the operator has not read it yet
    checkCoversNeitherItemNorScale(box, form);
    QVERIFY2(!box->frameGeometry().intersects(globalRect(form.bbContinue)), "box over Continue");
    saveScreen(QStringLiteral("notice-box-test-start"));
    QVERIFY(form.isActiveWindow()); // moving it took nothing from the subject

    answer(form, ItemCount, 2, false);
    QCOMPARE(form.record().Tag, Survey::TagFinished);
    QCOMPARE(noticeBox(), box);
    // The third page has another free area again: during the test the box stood inside this frame,
    // now it must be outside it.
    QVERIFY2(!box->frameGeometry().intersects(globalRect(form.gbInstr)), "box over the closing words");
    saveScreen(QStringLiteral("notice-box-closing-screen"));
#endif
}

int main(int argc, char **argv)
{
#ifdef Q_OS_WIN
    _setmode(_fileno(stdout), _O_BINARY); // the helper programs' lines end in \n, as the suite reads them
#endif
    // Needed by the helper programs as well as by the suite, as both open real windows.
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // value() gives an empty string when there is no such argument, so a plain start passes all
    // these comparisons and runs the suite. The option has to be the first argument.
    if (args.value(1) == QLatin1String("--kill"))
        return killedAfter(args.value(2).toInt());
    if (args.value(1) == QLatin1String("--hold"))
        return holdRunning();
    if (args.value(1) == QLatin1String("--finish"))
        return finishAtBarrier(args);
    if (args.value(1) == QLatin1String("--until-ended"))
        return runUntilEnded(args.value(2).toInt());
    if (args.value(1) == QLatin1String("--ended-at-close-question"))
        return endedAtCloseQuestion();
    if (args.value(1) == QLatin1String("--full-disk"))
        return fullDiskUntilKilled(args.value(2));
    // Any other arguments, such as the name of a single test, are passed on to QtTest.
    TstAnswerKeeper t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_answerkeeper.moc"
