// Random input over everything a person can do to the program: clicks on every button (the
// scale's hidden and disabled ones too), the keys, held keys, the system menu and the About
// box at any moment, from start-up past the closing screen. After every event the record's
// rules must hold, and the results journal must say what the record says.
//
// Each sequence follows from its seed alone. A failure prints the seed and the events that led
// to it; QORV_TORTURE_SEED=<seed> replays that one sequence with every event printed.
// QORV_TORTURE_SEQUENCES and QORV_TORTURE_EVENTS set how many sequences and how long
// (2000 and 400); QORV_TORTURE_FIRST_SEED where the seeds start (1).
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include "store/Csv.h"
#include "store/NativeFile.h"
#include "tests/QorvFixture.h"
#include "store/ResultsFile.h"
#include "survey/SurveyTexts.h"

using namespace Survey;

namespace {

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

// splitmix64: the same numbers from the same seed on every machine and library.
class Rng {
public:
    explicit Rng(quint64 seed) : s_(seed) {}
    quint64 next()
    {
        quint64 z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return int(next() % quint64(n)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    quint64 s_;
};

// One thing a person does.
struct Event {
    enum Kind {
        ClickScale,     // arg: button 1..9
        ClickContinue,
        ClickEnter,
        ClickExit,
        ClickField,     // arg: 0 code field, 1 name field, 2 instruction, 3 item text
        RightClickPage, // opens the system menu on the blank page
        MenuCommand,    // arg: system-menu command (1025 "О программе", restore, minimise, ...)
        AboutOk,
        AboutCloseBox,
        Key,            // key, mods, text; repeats > 0: held down, that many auto-repeats
    } kind = Key;
    int arg = 0;
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers mods;
    QString text;
    int repeats = 0;

    QString describe() const
    {
        switch (kind) {
        case ClickScale: return QStringLiteral("click scale button %1").arg(arg);
        case ClickContinue: return QStringLiteral("click bbContinue");
        case ClickEnter: return QStringLiteral("click BtnEnter");
        case ClickExit: return QStringLiteral("click BtnExit");
        case ClickField: return QStringLiteral("click field %1").arg(arg);
        case RightClickPage: return QStringLiteral("right click on the page");
        case MenuCommand: return QStringLiteral("system menu command %1").arg(arg);
        case AboutOk: return QStringLiteral("click About OK");
        case AboutCloseBox: return QStringLiteral("About close box");
        case Key: break;
        }
        QString s = QStringLiteral("key %1").arg(QKeySequence(int(key)).toString());
        if (mods & Qt::ShiftModifier)
            s += QStringLiteral(" +Shift");
        if (mods & Qt::KeypadModifier)
            s += QStringLiteral(" +Keypad");
        if (mods & Qt::AltModifier)
            s += QStringLiteral(" +Alt");
        if (!text.isEmpty() && text.at(0).isPrint())
            s += QStringLiteral(" '%1'").arg(text);
        if (repeats)
            s += QStringLiteral(" held, %1 repeats").arg(repeats);
        return s;
    }
};

Event key(Qt::Key k, Qt::KeyboardModifiers mods = {}, const QString &text = {})
{
    Event e;
    e.key = k;
    e.mods = mods;
    e.text = text;
    return e;
}

Event action(Event::Kind kind, int arg = 0)
{
    Event e;
    e.kind = kind;
    e.arg = arg;
    return e;
}

// Digits with Shift as a US keyboard gives them.
constexpr Qt::Key ShiftedDigit[10] = {Qt::Key_ParenRight, Qt::Key_Exclam, Qt::Key_At, Qt::Key_NumberSign,
                                      Qt::Key_Dollar, Qt::Key_Percent, Qt::Key_AsciiCircum,
                                      Qt::Key_Ampersand, Qt::Key_Asterisk, Qt::Key_ParenLeft};
const QString ShiftedDigitText = QStringLiteral(")!@#$%^&*(");
const QString Cyrillic = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");

Event digitKey(int d, bool shift)
{
    return shift ? key(ShiftedDigit[d], Qt::ShiftModifier, ShiftedDigitText.mid(d, 1))
                 : key(Qt::Key(Qt::Key_0 + d), {}, QString::number(d));
}

Event letterKey(Rng &rng)
{
    const bool shift = rng.chance(30);
    if (rng.chance(30)) {
        const QChar c = Cyrillic.at(rng.below(int(Cyrillic.size())));
        const QChar typed = shift ? c.toUpper() : c;
        return key(Qt::Key(c.toUpper().unicode()), shift ? Qt::ShiftModifier : Qt::NoModifier, QString(typed));
    }
    const int n = rng.below(26);
    const QChar typed = QChar(char16_t((shift ? u'A' : u'a') + n));
    return key(Qt::Key(Qt::Key_A + n), shift ? Qt::ShiftModifier : Qt::NoModifier, QString(typed));
}

// Any key a person may press, but Alt+F4.
Event anyKey(Rng &rng)
{
    switch (rng.below(20)) {
    case 0: case 1: case 2: return key(Qt::Key_Return, {}, QStringLiteral("\r"));
    case 3: return key(Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"));
    case 4: return key(Qt::Key_Escape, {}, QStringLiteral("\x1b"));
    case 5: return key(Qt::Key_Tab, {}, QStringLiteral("\t"));
    case 6: return key(Qt::Key_Backtab, Qt::ShiftModifier);
    case 7: return key(Qt::Key_Space, {}, QStringLiteral(" "));
    case 8: {
        static constexpr Qt::Key others[] = {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Left, Qt::Key_Right,
                                             Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End,
                                             Qt::Key_PageDown, Qt::Key_F1, Qt::Key_Insert};
        return key(others[rng.below(int(std::size(others)))]);
    }
    case 9: return key(Qt::Key_Space, Qt::AltModifier, QStringLiteral(" ")); // the system menu's own key
    case 10: case 11: case 12: return digitKey(rng.below(10), false);
    case 13: case 14: return digitKey(rng.below(10), true);
    case 15: case 16: {
        const int d = rng.below(10);
        return key(Qt::Key(Qt::Key_0 + d), Qt::KeypadModifier, QString::number(d));
    }
    default: return letterKey(rng);
    }
}

struct Snapshot {
    qint32 tag = TagStart;
    qint32 pos = 0;
    AnswerSlots answers{};
};

QString slotsText(const AnswerSlots &a)
{
    QStringList s;
    for (int p = 1; p <= SurveyTexts::ItemCount; ++p)
        s << QString::number(a[p]);
    return s.join(QLatin1Char(' '));
}

// Answers as the journal tells them, read as it grows: each new stretch of whole lines goes to
// the program's own journal reader behind the journal's first line, the test's start.
// It reads as another program may: the journal's name can go while it is open (on Windows a
// plain open would keep the program from deleting it when its test ends).
class JournalMirror {
public:
    JournalMirror() = default;
    JournalMirror(const JournalMirror &) = delete;
    JournalMirror &operator=(const JournalMirror &) = delete;
    ~JournalMirror() { close(); }

    bool open(const QString &path)
    {
        fd_ = NativeFile::openExisting(path, NativeFile::ReadOnly);
        offset_ = 0;
        return fd_ >= 0;
    }
    bool isOpen() const { return fd_ >= 0; }
    // What was read stays; on Windows the deleted journal's name goes only once no one holds it.
    void close()
    {
        if (fd_ >= 0)
            NativeFile::close(fd_);
        fd_ = -1;
        done_ = done_ || offset_ > 0;
    }
    bool done() const { return done_; }

    // False when a line makes no sense to the reader.
    bool catchUp(QString *why)
    {
        readNewBytes();
        const qsizetype end = pending_.lastIndexOf('\n');
        if (end < 0)
            return true;
        QByteArray lines = pending_.left(end + 1);
        pending_.remove(0, end + 1);
        if (start_.isEmpty()) {
            const qsizetype first = lines.indexOf('\n');
            start_ = lines.left(first + 1);
            lines.remove(0, first + 1);
            const auto t = Results::ReadJournal(start_);
            if (!t) {
                *why = QStringLiteral("the journal does not begin with the test's start: %1").arg(QString::fromUtf8(start_));
                return false;
            }
            code = t->code;
            name = t->name;
        }
        if (lines.isEmpty())
            return true;
        const auto t = Results::ReadJournal(start_ + lines);
        if (!t) {
            *why = QStringLiteral("unreadable journal lines");
            return false;
        }
        for (int p = 1; p <= SurveyTexts::ItemCount; ++p) {
            if (t->stored[p] != 0)
                stored[p] = t->stored[p];
            if (t->shownMs[p] >= 0)
                continued[p] = true;
        }
        ended = ended || t->end.isValid();
        return true;
    }

    AnswerSlots stored{};
    std::array<bool, EndPos> continued{};
    QString code, name;
    bool ended = false;

private:
    void readNewBytes()
    {
        char buffer[16384];
        for (qint64 n = 0; fd_ >= 0 && (n = NativeFile::readAt(fd_, buffer, sizeof buffer, offset_)) > 0; offset_ += n)
            pending_.append(buffer, n);
    }

    int fd_ = -1;
    qint64 offset_ = 0;
    bool done_ = false;
    QByteArray start_;
    QByteArray pending_;
};

QColor captionColour(const QAbstractButton *b) { return b->palette().color(QPalette::Active, QPalette::ButtonText); }

// QTest says so for every click on a disabled control (here those clicks are the point), and
// the offscreen platform for every raise(): 800 000 events would drown the log.
QtMessageHandler previousHandler = nullptr;
void dropExpectedWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg
        && ((message.startsWith(QLatin1String("Mouse event \""))
             && message.endsWith(QLatin1String("not accepted by receiving widget")))
            || message == QLatin1String("This plugin does not support raise()")))
        return;
    previousHandler(type, context, message);
}

} // namespace

class TstTorture : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dataHome_;
    QString folder_;
    std::unique_ptr<QorvFixture> fx_;
    std::unique_ptr<JournalMirror> journal_;
    QVector<Event> events_;
    QString failure_;
    bool verbose_ = false;
    static constexpr int PaintEvery = 128;
    bool closed_ = false;
    QString typedCode_, typedName_;

    TForm1 &form() { return fx_->form(); }
    TAboutBox &about() { return fx_->about(); }
    const TestRecord &rec() { return fx_->form().record(); }

    bool fail(const QString &why)
    {
        if (failure_.isEmpty()) {
            const TestRecord &r = rec();
            const QWidget *focus = QApplication::focusWidget();
            failure_ = QStringLiteral("%1\n(Tag %2, ItemPos %3, Answers [%4], Continue %5, focus %6)")
                           .arg(why).arg(r.Tag).arg(r.ItemPos).arg(slotsText(r.Answers))
                           .arg(form().bbContinue->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                                focus ? focus->objectName() : QStringLiteral("none"));
        }
        return false;
    }

    bool entryInFront() { return form().entryPageInFront(); }

    QWidget *fieldOf(int field)
    {
        switch (field) {
        case 0: return form().EditUser;
        case 1: return form().EditPassword;
        case 2: return form().mInstruction;
        default: return form().mQuestion;
        }
    }

    QWidget *focusWindowWidget()
    {
        QWindow *w = QGuiApplication::focusWindow();
        if (w == about().windowHandle())
            return &about();
        if (w == form().windowHandle())
            return &form();
        return nullptr;
    }

    // Keys go to the window that has the focus; where none has (the About box just went), the
    // person first clicks the main window, as a window manager would give it the focus.
    QWindow *keyTarget()
    {
        QWidget *w = focusWindowWidget();
        if (!w || !w->isVisible()) {
            form().activateWindow();
            pause(false);
            w = &form();
        }
        return w->windowHandle();
    }

    // Would this event end the program? Such events are drawn rarely, so that most sequences
    // live long enough to reach the test and its end.
    bool closesProgram(const Event &e)
    {
        if (e.kind == Event::ClickExit)
            return true;
        if (e.kind != Event::Key || rec().Tag >= TagTesting)
            return false;
        if (focusWindowWidget() == &about() && about().isVisible())
            return false;
        if (e.key == Qt::Key_Escape)
            return true;
        const bool onExit = QApplication::focusWidget() == form().BtnExit;
        return onExit && (e.key == Qt::Key_Return || e.key == Qt::Key_Enter || e.key == Qt::Key_Space);
    }

    // ------------------------------------------------------------ drawing events

    // Anything at all, among the things that can be reached now.
    Event anything(Rng &rng)
    {
        // The scale's buttons as far as a pointer reaches them: all nine, hidden and disabled
        // ones too, while their frame is on screen (the closing screen hides it).
        const bool scale = form().ScaleButtons[1] && form().gbAnswer->isVisible() && !entryInFront();
        for (;;) {
            const int r = rng.below(100);
            if (r < 14) {
                if (scale)
                    return action(Event::ClickScale, 1 + rng.below(ScalePoints));
            } else if (r < 20) {
                if (form().bbContinue->isVisible() && !entryInFront())
                    return action(Event::ClickContinue);
            } else if (r < 25) {
                if (form().BtnEnter->isVisible() && entryInFront())
                    return action(Event::ClickEnter);
            } else if (r < 26) {
                if (form().BtnExit->isVisible() && entryInFront())
                    return action(Event::ClickExit);
            } else if (r < 29) {
                const int field = rng.below(4);
                QWidget *target = fieldOf(field);
                if (target->isVisible() && form().PaPassword->isAncestorOf(target) == entryInFront())
                    return action(Event::ClickField, field);
            } else if (r < 31) {
                return action(Event::RightClickPage);
            } else if (r < 34) {
                return action(Event::MenuCommand, int(TForm1::AboutCommand));
            } else if (r < 36) {
                static constexpr unsigned commands[] = {Platform::ScRestore, Platform::ScMinimize, Platform::ScMaximize,
                                                        Platform::ScMove, Platform::ScSize};
                return action(Event::MenuCommand, int(commands[rng.below(int(std::size(commands)))]));
            } else if (r < 40) {
                if (about().isVisible())
                    return action(Event::AboutOk);
            } else if (r < 42) {
                if (about().isVisible())
                    return action(Event::AboutCloseBox);
            } else if (r < 47) {
                Event e = anyKey(rng);
                e.repeats = 1 + rng.below(12);
                return e;
            } else {
                return anyKey(rng);
            }
        }
    }

    // What a person who means to get through would do next.
    Event purposeful(Rng &rng)
    {
        const TestRecord &r = rec();
        if (r.Tag < TagTesting) {
            if (!form().GroupBoxUser->isVisible() || r.Tag == TagStart)
                return about().isVisible() ? (rng.chance(50) ? action(Event::AboutOk) : key(Qt::Key_Return))
                                           : action(Event::MenuCommand, int(TForm1::AboutCommand));
            if (about().isVisible())
                return action(Event::AboutOk);
            auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            if (edit && edit->text().size() < 1 + rng.below(6))
                return rng.chance(80) ? letterKey(rng) : digitKey(rng.below(10), false);
            return rng.chance(80) ? key(Qt::Key_Return, {}, QStringLiteral("\r"))
                                  : key(Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"));
        }
        if (r.Tag == TagTesting) {
            const bool portrait = IsPortraitPos(r.ItemPos);
            if (r.Answers[r.ItemPos] == 0 || rng.chance(15)) {
                if (portrait && rng.chance(50))
                    return digitKey(1 + rng.below(PortraitScalePoints), rng.chance(20));
                return action(Event::ClickScale, 1 + rng.below(portrait ? PortraitScalePoints : ScalePoints));
            }
            if (rng.chance(25))
                return action(Event::ClickContinue);
            return rng.chance(80) ? key(Qt::Key_Return, {}, QStringLiteral("\r"))
                                  : key(Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"));
        }
        return anything(rng);
    }

    Event draw(Rng &rng, int purpose)
    {
        for (;;) {
            Event e = rng.chance(purpose) ? purposeful(rng) : anything(rng);
            if (!closesProgram(e) || rng.chance(3))
                return e;
        }
    }

    // ------------------------------------------------------------ doing them

    // A key as the window system hands it over: modifier keys down, the key (held: with the
    // keyboard's auto-repeats), the key up, modifier keys up.
    void sendKey(const Event &e)
    {
        QPointer<QWindow> w = keyTarget();
        const bool shift = e.mods & Qt::ShiftModifier;
        const bool alt = e.mods & Qt::AltModifier;
        if (shift)
            qt_handleKeyEvent(w, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        if (alt && w)
            qt_handleKeyEvent(w, QEvent::KeyPress, Qt::Key_Alt, e.mods & (Qt::ShiftModifier | Qt::AltModifier));
        for (int i = 0; i <= e.repeats && w && form().isVisible(); ++i)
            qt_handleKeyEvent(w, QEvent::KeyPress, e.key, e.mods, e.text, i > 0);
        if (w)
            qt_handleKeyEvent(w, QEvent::KeyRelease, e.key, e.mods, e.text);
        if (alt && w)
            qt_handleKeyEvent(w, QEvent::KeyRelease, Qt::Key_Alt, e.mods & Qt::ShiftModifier);
        if (shift && w)
            qt_handleKeyEvent(w, QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    }

    // The person's pause: whatever the event queued is done. The main window is not painted
    // after every event: a click repaints its button at once, and a whole frame takes some
    // milliseconds, so painting each of 800 000 events would take most of the run. When it is
    // painted, the whole window is, as it stands.
    void pause(bool paint)
    {
        if (paint)
            form().setUpdatesEnabled(true);
        QCoreApplication::processEvents();
        if (paint)
            form().setUpdatesEnabled(false);
    }

    void apply(const Event &e)
    {
        switch (e.kind) {
        case Event::ClickScale: QTest::mouseClick(form().ScaleButtons[e.arg], Qt::LeftButton); break;
        case Event::ClickContinue: QTest::mouseClick(form().bbContinue, Qt::LeftButton); break;
        case Event::ClickEnter: QTest::mouseClick(form().BtnEnter, Qt::LeftButton); break;
        case Event::ClickExit: QTest::mouseClick(form().BtnExit, Qt::LeftButton); break;
        case Event::ClickField: {
            QWidget *w = fieldOf(e.arg);
            if (auto *memo = qobject_cast<QTextEdit *>(w))
                w = memo->viewport();
            QTest::mouseClick(w, Qt::LeftButton);
            break;
        }
        case Event::RightClickPage:
            QTest::mouseClick(entryInFront() ? form().PaPassword : form().paTest, Qt::RightButton, {}, QPoint(4, 4));
            break;
        case Event::MenuCommand: fx_->services.choose(&form(), unsigned(e.arg)); break;
        case Event::AboutOk: QTest::mouseClick(about().OKButton, Qt::LeftButton); break;
        case Event::AboutCloseBox: about().close(); break;
        case Event::Key: sendKey(e); break;
        }
    }

    // ------------------------------------------------------------ the rules

    bool checkRecord(const Snapshot &before)
    {
        const TestRecord &r = rec();
        const qint32 tag = r.Tag;
        if (tag != TagStart && tag != TagEntry && tag != TagTesting && tag != TagFinished)
            return fail(QStringLiteral("Tag is %1").arg(tag));
        static constexpr qint32 next[5] = {TagEntry, TagTesting, TagFinished, -1, -1};
        if (tag != before.tag && tag != next[before.tag])
            return fail(QStringLiteral("Tag went from %1 to %2").arg(before.tag).arg(tag));

        const int pos = r.ItemPos;
        if (tag < TagTesting) {
            if (pos != 0)
                return fail(QStringLiteral("ItemPos %1 before the test").arg(pos));
        } else if (pos < 1 || pos > EndPos || (tag == TagFinished) != (pos == EndPos)) {
            return fail(QStringLiteral("ItemPos %1 with Tag %2").arg(pos).arg(tag));
        }
        if (before.tag < TagTesting && tag == TagTesting && pos != 1)
            return fail(QStringLiteral("the test started at ItemPos %1").arg(pos));
        if (before.tag >= TagTesting) {
            if (pos != before.pos && pos != before.pos + 1)
                return fail(QStringLiteral("ItemPos went from %1 to %2").arg(before.pos).arg(pos));
            if (pos == before.pos + 1 && before.answers[before.pos] == 0)
                return fail(QStringLiteral("item %1 was left without a rating").arg(before.pos));
        }

        for (int p = 1; p <= SurveyTexts::ItemCount; ++p) {
            const qint32 a = r.Answers[p];
            const int top = IsPortraitPos(p) ? PortraitScalePoints : ScalePoints;
            if (a < -1 || a > top)
                return fail(QStringLiteral("Answers[%1] is %2").arg(p).arg(a));
            if (a != 0 && (tag < TagTesting || p > pos))
                return fail(QStringLiteral("Answers[%1] is %2 before its item was shown").arg(p).arg(a));
            if (a != before.answers[p] && !(before.tag == TagTesting && p == before.pos))
                return fail(QStringLiteral("Answers[%1] changed from %2 to %3 while item %4 was on screen")
                                    .arg(p).arg(before.answers[p]).arg(a).arg(before.pos));
            if (before.answers[p] != 0 && a == 0)
                return fail(QStringLiteral("the answer to item %1 was lost").arg(p));
        }
        return true;
    }

    bool checkScreen()
    {
        const TestRecord &r = rec();
        if (entryInFront() != (r.Tag < TagTesting))
            return fail(QStringLiteral("entry page in front: %1 with Tag %2").arg(entryInFront()).arg(r.Tag));
        // The caret is where the person can see it: never on the page behind.
        if (const QWidget *focus = QApplication::focusWidget(); focus && focus->window() == &form()
            && (entryInFront() ? form().paTest : form().PaPassword)->isAncestorOf(focus))
            return fail(QStringLiteral("the focus is on %1, on the page behind").arg(focus->objectName()));
        if (r.Tag < TagTesting) {
            // The scale may be made during subject entry, ready and blank: nothing rated on it.
            for (int i = 1; i <= ScalePoints; ++i)
                if (const QAbstractButton *b = form().ScaleButtons[i]; b && (b->isChecked() || captionColour(b) != QColor(Qt::black)))
                    return fail(QStringLiteral("scale point %1 rated before the test").arg(i));
            if (form().bbContinue->isEnabled())
                return fail(QStringLiteral("Continue enabled before the test"));
            return true;
        }
        if (form().gbAnswer->findChildren<QToolButton *>().size() != ScalePoints)
            return fail(QStringLiteral("%1 scale buttons").arg(form().gbAnswer->findChildren<QToolButton *>().size()));
        const qint32 answer = r.Tag == TagTesting ? r.Answers[r.ItemPos] : 0;
        int pressed = 0;
        for (int i = 1; i <= ScalePoints; ++i) {
            const QAbstractButton *b = form().ScaleButtons[i];
            const bool red = captionColour(b) == QColor(Qt::red);
            if (red != b->isChecked())
                return fail(QStringLiteral("scale button %1: pressed %2, red %3").arg(i).arg(b->isChecked()).arg(red));
            if (b->isChecked()) {
                ++pressed;
                if (answer != i)
                    return fail(QStringLiteral("scale button %1 pressed, the answer is %2").arg(i).arg(answer));
            }
        }
        if (pressed > 1)
            return fail(QStringLiteral("%1 scale buttons pressed").arg(pressed));
        if (pressed == 0 && answer > 0)
            return fail(QStringLiteral("answer %1 stored, no button pressed").arg(answer));
        if (r.Tag == TagTesting) {
            if (form().bbContinue->isEnabled() != (answer != 0))
                return fail(QStringLiteral("Continue enabled %1 with answer %2").arg(form().bbContinue->isEnabled()).arg(answer));
            if (form().mQuestion->toPlainText() != SurveyTexts::ItemText(r.ItemPos))
                return fail(QStringLiteral("item %1 on screen shows %2").arg(r.ItemPos).arg(form().mQuestion->toPlainText()));
        } else if (!form().bbContinue->isHidden()) {
            return fail(QStringLiteral("Continue shown on the closing screen"));
        }
        return true;
    }

    QStringList journals() const
    {
        return QDir(folder_).entryList({QStringLiteral("journal-*.qj")}, QDir::Files);
    }

    bool checkJournal()
    {
        const TestRecord &r = rec();
        if (r.Tag < TagTesting)
            return true;
        if (!journal_->isOpen() && !journal_->done()) {
            if (closed_)
                return true; // begun and ended in the one event: its row tells (checkResults)
            const QStringList names = journals();
            if (names.size() != 1)
                return fail(QStringLiteral("%1 journals for the running test; the folder holds [%2]")
                                    .arg(names.size())
                                    .arg(QDir(folder_).entryList(QDir::Files | QDir::Hidden).join(u' ')));
            if (!journal_->open(folder_ + u'/' + names.first()))
                return fail(QStringLiteral("journal %1 cannot be read").arg(names.first()));
        }
        QString why;
        if (!journal_->catchUp(&why))
            return fail(why);
        if (journal_->code != typedCode_ || journal_->name != typedName_)
            return fail(QStringLiteral("journal names %1 / %2, typed were %3 / %4")
                                .arg(journal_->code, journal_->name, typedCode_, typedName_));
        if (journal_->stored != r.Answers)
            return fail(QStringLiteral("journal answers [%1], Answers [%2]").arg(slotsText(journal_->stored), slotsText(r.Answers)));
        for (int p = 1; p <= SurveyTexts::ItemCount; ++p)
            if (journal_->continued[p] != (p < r.ItemPos))
                return fail(QStringLiteral("journal: item %1 continued %2 at ItemPos %3").arg(p).arg(journal_->continued[p]).arg(r.ItemPos));
        return true;
    }

    // Once a test has ended (finished, or the program closed) its row is in results.csv and
    // its journal is gone; before a test nothing is written.
    bool checkResults(bool testEnded)
    {
        if (testEnded) {
            fx_->windows->Keeper.waitForRow(); // appended on the writer thread after the closing screen
            journal_->close();
        }
        const TestRecord &r = rec();
        QFile file(Results::ResultsFile(folder_));
        QVector<QStringList> rows;
        if (file.open(QIODevice::ReadOnly)) {
            QString error;
            if (!Csv::Parse(file.readAll(), rows, nullptr, &error))
                return fail(QStringLiteral("results.csv: %1").arg(error));
        }
        const bool expected = testEnded && r.Tag >= TagTesting;
        if (rows.size() != (expected ? 2 : 0)) // the header and the row
            return fail(QStringLiteral("results.csv holds %1 lines, %2 rows of tests expected").arg(rows.size()).arg(int(expected)));
        if (testEnded && !journals().isEmpty())
            return fail(QStringLiteral("a journal is left after the test ended"));
        if (!expected)
            return true;
        const QStringList &row = rows.at(1);
        if (row.size() != Results::ColumnCount)
            return fail(QStringLiteral("the row has %1 fields").arg(row.size()));
        if (row.at(0) != Csv::FormulaSafe(typedCode_) || row.at(1) != Csv::FormulaSafe(typedName_))
            return fail(QStringLiteral("results.csv names %1 / %2, typed were %3 / %4").arg(row.at(0), row.at(1), typedCode_, typedName_));
        if (row.at(5) != (r.Tag == TagFinished ? QLatin1String("1") : QLatin1String("0")))
            return fail(QStringLiteral("Completed is %1 with Tag %2").arg(row.at(5)).arg(r.Tag));
        for (int p = 1; p <= SurveyTexts::ItemCount; ++p) {
            const std::optional<int> rating = RatingOf(p, r.Answers[p]);
            const QString want = rating ? QString::number(*rating) : QString();
            if (row.at(5 + p) != want)
                return fail(QStringLiteral("results.csv item %1: '%2', Answers[%1] = %3").arg(p).arg(row.at(5 + p)).arg(r.Answers[p]));
        }
        return true;
    }

    // ------------------------------------------------------------ one sequence

    void startWindows()
    {
        fx_ = std::make_unique<QorvFixture>();
        form().setUpdatesEnabled(false); // see pause()
        journal_ = std::make_unique<JournalMirror>();
        closed_ = false;
        typedCode_.clear();
        typedName_.clear();
    }

    void endWindows()
    {
        journal_.reset();
        fx_.reset();
        QDir dir(folder_);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
            dir.remove(name);
    }

    // The events of one seed, with the rules checked after each; false at the first broken rule.
    bool runSequence(quint64 seed, int maxEvents)
    {
        Rng rng(seed);
        const int length = rng.chance(75) ? maxEvents : 1 + rng.below(maxEvents);
        const int purpose = rng.below(101); // how single-minded this person is, in percent
        events_.clear();
        failure_.clear();
        startWindows();
        for (int i = 0; i < length; ++i) {
            const Event e = draw(rng, purpose);
            events_ << e;
            if (verbose_)
                qInfo().noquote() << QStringLiteral("%1: %2").arg(i + 1).arg(e.describe());
            const Snapshot before{rec().Tag, rec().ItemPos, rec().Answers};
            const bool entry = before.tag < TagTesting;
            const QString code = entry ? form().EditUser->text() : QString();
            const QString name = entry ? form().EditPassword->text() : QString();
            apply(e);
            // Painted: each new screen (a new Tag, the portrait part) and now and then the rest.
            pause(i % PaintEvery == PaintEvery - 1 || i == length - 1 || rec().Tag != before.tag
                  || (rec().ItemPos == SurveyTexts::FirstPortraitPos && before.pos != rec().ItemPos));
            if (entry && rec().Tag >= TagTesting) {
                typedCode_ = code; // as they stood when the test started
                typedName_ = name;
            }
            closed_ = !form().isVisible();
            if (verbose_) {
                const QWidget *focus = QApplication::focusWidget();
                qInfo().noquote() << QStringLiteral("    Tag %1, ItemPos %2, focus %3%4%5")
                                         .arg(rec().Tag).arg(rec().ItemPos)
                                         .arg(focus ? focus->objectName() : QStringLiteral("none"),
                                              about().isVisible() ? QStringLiteral(", About box open") : QString(),
                                              closed_ ? QStringLiteral(", window closed") : QString());
            }
            if (closed_ && rec().Tag != before.tag)
                return fail(QStringLiteral("the event that closed the window moved Tag from %1 to %2").arg(before.tag).arg(rec().Tag));
            if (!checkRecord(before) || !checkScreen() || !checkJournal())
                return false;
            // Nothing is written before a test ends, its row once it has: looked at where that
            // changes, and once more when the window has closed.
            if ((rec().Tag != before.tag || closed_) && !checkResults(closed_ || rec().Tag == TagFinished))
                return false;
            if (closed_)
                break;
        }
        if (!closed_) {
            const Snapshot before{rec().Tag, rec().ItemPos, rec().Answers};
            form().close(); // the operator closes the window
            QCoreApplication::processEvents();
            if (!checkRecord(before) || !checkResults(true))
                return fail(QStringLiteral("(after the window was closed at the end) ") + failure_);
        }
        return true;
    }

    QString eventList() const
    {
        QStringList lines;
        for (qsizetype i = 0; i < events_.size(); ++i)
            lines << QStringLiteral("%1: %2").arg(i + 1).arg(events_.at(i).describe());
        return lines.join(QLatin1Char('\n'));
    }

    // Half the seeds go to a second run of this program, so that both cores work.
    std::unique_ptr<QProcess> startWorker(quint64 first, int sequences, const QString &output)
    {
        auto worker = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QORV_TORTURE_WORKERS"), QStringLiteral("1"));
        env.insert(QStringLiteral("QORV_TORTURE_FIRST_SEED"), QString::number(first));
        env.insert(QStringLiteral("QORV_TORTURE_SEQUENCES"), QString::number(sequences));
        worker->setProcessEnvironment(env);
        worker->setProcessChannelMode(QProcess::MergedChannels);
        worker->setStandardOutputFile(output);
        worker->start(QCoreApplication::applicationFilePath(), {QStringLiteral("randomInput")});
        return worker;
    }

private slots:
    void initTestCase()
    {
        // The journal is flushed at every step: a memory-backed folder keeps 800 000 steps quick.
        dataHome_ = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
            ? std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/qorv-torture-XXXXXX"))
            : std::make_unique<QTemporaryDir>();
        QVERIFY(dataHome_->isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome_->path()));
        folder_ = Results::DataFolder();
        previousHandler = qInstallMessageHandler(dropExpectedWarnings);
    }

    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void randomInput()
    {
        const quint64 only = quint64(qEnvironmentVariableIntValue("QORV_TORTURE_SEED"));
        verbose_ = only != 0;
        int sequences = verbose_ ? 1 : envInt("QORV_TORTURE_SEQUENCES", 2000);
        const int maxEvents = envInt("QORV_TORTURE_EVENTS", 400);
        const quint64 first = verbose_ ? only : quint64(envInt("QORV_TORTURE_FIRST_SEED", 1));

        std::unique_ptr<QProcess> worker;
        const QString workerOutput = dataHome_->filePath(QStringLiteral("worker.txt"));
        if (!verbose_ && envInt("QORV_TORTURE_WORKERS", 2) > 1 && sequences > 1) {
            const int mine = sequences / 2;
            worker = startWorker(first + quint64(mine), sequences - mine, workerOutput);
            QVERIFY2(worker->waitForStarted(), qPrintable(worker->errorString()));
            sequences = mine;
        }

        int started = 0, finished = 0, closedEarly = 0;
        qint64 events = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < sequences; ++i) {
            const quint64 seed = first + quint64(i);
            const bool ok = runSequence(seed, maxEvents);
            events += events_.size();
            started += rec().Tag >= TagTesting;
            finished += rec().Tag == TagFinished;
            closedEarly += closed_;
            if (!ok) {
                const QString report = QStringLiteral("seed %1, after event %2: %3\nevents:\n%4\nreplay: QORV_TORTURE_SEED=%1 %5")
                                               .arg(seed).arg(events_.size()).arg(failure_, eventList(),
                                                                                   QCoreApplication::applicationFilePath());
                endWindows();
                if (worker)
                    worker->kill();
                QFAIL(qPrintable(report));
            }
            endWindows();
        }
        qInfo("seeds %llu to %llu: %lld events in %.1f s; %d reached the test, %d its end, %d closed by the person",
              first, first + quint64(sequences) - 1, events, clock.elapsed() / 1000.0, started, finished, closedEarly);

        if (worker) {
            worker->waitForFinished(-1);
            QFile out(workerOutput);
            QVERIFY(out.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(out.readAll());
            for (const QString &line : text.split(QLatin1Char('\n')))
                if (line.startsWith(QLatin1String("QINFO")) && line.contains(QLatin1String(" seeds ")))
                    qInfo().noquote() << line.mid(line.indexOf(QLatin1String("seeds ")));
            if (worker->exitStatus() != QProcess::NormalExit || worker->exitCode() != 0) {
                const qsizetype at = text.indexOf(QLatin1String("FAIL!"));
                QFAIL(qPrintable(QStringLiteral("in the second process:\n") + text.mid(at < 0 ? 0 : at)));
            }
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TstTorture torture;
    return QTest::qExec(&torture, argc, argv);
}

#include "tst_torture.moc"
