// The Linux services on a real X server: keyboard layouts as real key presses type them,
// the start sound, the pointer move.
#include <QClipboard>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <QtTest>
#include <unistd.h>
#include "platform/LinuxServices.h"
#include "platform/LinuxSound.h"
#include "tests/QorvFixture.h"

namespace {

// The X server's keyboard, driven as a person's fingers would: at the end of this file.
class XKeyboard {
public:
    XKeyboard();
    // False when the application is not on an X server or the server lacks the XTEST extension.
    // The press methods below use the display unchecked, so they need this to be true.
    bool available() const;
    void press(const QString &keys); // US characters naming physical keys; a shifted one holds Shift
    // The modifier goes by its X keysym name, such as Control_L, and the key by its plain US
    // character; Shift is not added for a shifted one.
    void pressChord(const char *modifierKeysym, char key);
    void pressNamed(const char *keysym);
    void lockGroup(int group);  // 0 the first layout of the X session, 1 the second
    void lockCapsLock(bool on);

private:
    // Kept as a plain pointer because Xlib's headers define macros such as KeyPress, which would
    // break QEvent::KeyPress in the tests, so they are included only below them. It is Qt's own
    // connection, borrowed and not closed here.
    void *display_;
};

// The session's layouts as `setxkbmap -query` gives them, for putting them back.
QString sessionLayouts()
{
    QProcess query;
    query.start(QStringLiteral("setxkbmap"), {QStringLiteral("-query")});
    // If setxkbmap cannot be started this returns at once with no output, the pattern finds
    // nothing and the answer falls back to "us".
    query.waitForFinished();
    // The layout stands on a line of its own among others, so ^ has to match at line starts. The
    // capture takes a list such as "us,ru" whole, as it has no spaces.
    const auto match = QRegularExpression(QStringLiteral("^layout:\\s*(\\S+)"), QRegularExpression::MultilineOption)
                           .match(QString::fromLocal8Bit(query.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1) : QStringLiteral("us");
}

bool setSessionLayouts(const QString &layouts)
{
    // A program that cannot be started or that crashes gives a negative number here, so both count
    // as failure.
    return QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layouts}) == 0;
}

// Sees each key press from the X server before the layout does: what the desktop's own layout typed.
class DesktopText : public QObject {
public:
    QStringList texts;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A spontaneous event comes from the window system, which leaves out those sent by
        // sendEvent. The press also passes through the window object, and the cast keeps it from
        // being noted twice.
        if (event->type() == QEvent::KeyPress && event->spontaneous() && qobject_cast<QLineEdit *>(watched))
            texts << static_cast<QKeyEvent *>(event)->text();
        // The press must go on to the field, as this only listens.
        return false;
    }
};

// A WAV file: RIFF header, the chunks given, in order.
QByteArray riff(const QList<QByteArray> &chunks)
{
    // The size field counts "WAVE" and the chunks but not the eight bytes before them: a 24-byte
    // fmt chunk and 1000 bytes of data in a 1008-byte chunk give 4 + 24 + 1008 = 1036.
    QByteArray body("WAVE");
    for (const QByteArray &c : chunks)
        body += c;
    QByteArray file("RIFF");
    // The length is given because a literal of zero bytes would otherwise read as an empty string,
    // leaving no room for the size written next.
    file += QByteArray::fromRawData("\0\0\0\0", 4);
    qToLittleEndian<quint32>(quint32(body.size()), file.data() + 4);
    return file + body;
}

// With declared left at -1 the header tells the true size. Any other value is written as it
// stands, which lets a row claim more data than follows, and then no padding is added.
QByteArray chunk(const char *id, const QByteArray &payload, qsizetype declared = -1)
{
    QByteArray c(id, 4);
    // Room for the size after the four-character id; the next line fills it.
    c.resize(8);
    qToLittleEndian<quint32>(quint32(declared < 0 ? payload.size() : declared), c.data() + 4);
    c += payload;
    // The pad byte is not counted in the size: "abc" declares 3 and the chunk takes 8 + 3 + 1 = 12
    // bytes.
    if (payload.size() % 2 && declared < 0)
        c += '\0'; // chunks are padded to an even length
    return c;
}

// Builds the 16-byte format chunk, deriving byte rate and frame size from the other values. 16-bit
// stereo at 44100 Hz gives 44100 * 2 * 16 / 8 = 176400 bytes a second and 4 bytes a frame. Nothing
// is checked, so rows can ask for formats that must be refused.
QByteArray fmt(int tag, int channels, int rate, int bits)
{
    QByteArray f(16, '\0');
    qToLittleEndian<quint16>(quint16(tag), f.data());
    qToLittleEndian<quint16>(quint16(channels), f.data() + 2);
    qToLittleEndian<quint32>(quint32(rate), f.data() + 4);
    qToLittleEndian<quint32>(quint32(rate * channels * bits / 8), f.data() + 8);
    qToLittleEndian<quint16>(quint16(channels * bits / 8), f.data() + 12);
    qToLittleEndian<quint16>(quint16(bits), f.data() + 14);
    return chunk("fmt ", f);
}

// Everything written to the process's stderr while it lives, the toolkit's and libraries' alike.
class StderrCapture {
public:
    // Redirects the file descriptor itself, so output from C libraries that bypass Qt's message
    // handler is caught too.
    StderrCapture()
    {
        file_.open();
        // Text buffered earlier belongs to the old stderr and has to leave before the switch.
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(int(file_.handle()), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Puts stderr back and returns what was caught. It may be called again, as the destructor
    // does: with saved_ at -1 only the reading is repeated.
    QByteArray restore()
    {
        if (saved_ >= 0) {
            // What is still buffered belongs to the capture, so it is flushed while the descriptor
            // still points at the file.
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        // The redirected descriptor shares its position with file_, so after the writes it stands
        // at the end.
        file_.seek(0);
        return file_.readAll();
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

bool isCyrillic(const QString &s)
{
    // Only the first character is looked at. A press of Shift alone has an empty text and counts
    // as not Cyrillic.
    return !s.isEmpty() && s.at(0).unicode() >= 0x400 && s.at(0).unicode() <= 0x4FF;
}

} // namespace

// Each row gets new services from init, while the keyboard and the X session's layouts are shared
// by the whole run. What a test locks on the X server outlives its windows, so cleanup unlocks it
// after each row, and cleanupTestCase restores the layouts at the end.
class TestLinuxServices : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void soundReturnsAndTheLoopRuns();
    void wavClips_data();
    void wavClips();
    void soundSaysNothingAndNeverHoldsTheExit();
    void soundLibraryLetGoBetweenSounds();
    void typing_data();
    void typing();
    void typingWithoutPhysicalKeys_data();
    void typingWithoutPhysicalKeys();
    void desktopLayoutUntilOneIsActivated();
    void switchKeysToggleTheLayout_data();
    void switchKeysToggleTheLayout();
    void layoutTypesOnlyInItsFields();
    void commandKeysAndPastePass();
    void typingInTheEntryFields();
    void pointerMove_data();
    void pointerMove();

private:
    void showField();

    XKeyboard keyboard_;
    // Stays empty when the run is skipped before the session was touched; cleanupTestCase takes
    // that as nothing to put back.
    QString layoutsBefore_;
    std::unique_ptr<Platform::LinuxServices> services_;
    // Declared after services_, so that the field, whose keys the services handle, is destroyed
    // first.
    std::unique_ptr<QLineEdit> field_;
};

void TestLinuxServices::initTestCase()
{
    // A skip here skips all the test functions, so none of them checks for the display again.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !keyboard_.available())
        QSKIP("needs an X server (xcb)");
    layoutsBefore_ = sessionLayouts();
    // The session knows a Russian group as well; group 0, the US one, stays locked until a row asks.
    QVERIFY(setSessionLayouts(QStringLiteral("us,ru")));
}

void TestLinuxServices::cleanupTestCase()
{
    // sessionLayouts does not return an empty string, so empty can only mean that initTestCase
    // left early.
    if (layoutsBefore_.isEmpty())
        return;
    keyboard_.lockCapsLock(false);
    keyboard_.lockGroup(0);
    setSessionLayouts(layoutsBefore_);
}

void TestLinuxServices::init() { services_ = std::make_unique<Platform::LinuxServices>(); }

void TestLinuxServices::cleanup()
{
    // The field goes before the services that were told to type in it.
    field_.reset();
    services_.reset();
    // Locks belong to the X server, not to the window: left on, they would change what the next
    // row types.
    keyboard_.lockCapsLock(false);
    keyboard_.lockGroup(0);
}

// Makes the field most typing tests use. XTEST presses go to whatever has the focus on the X
// server, so it waits for the active window and the focus before handing the field to the
// services. Loading a layout is left to the test.
void TestLinuxServices::showField()
{
    field_ = std::make_unique<QLineEdit>();
    field_->resize(320, 30);
    field_->show();
    field_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(field_.get()));
    field_->setFocus();
    QTRY_VERIFY(field_->hasFocus());
    services_->useKeyboardLayoutIn(field_.get());
}

// Each row gives the program's layout, the desktop's group, Caps Lock, the physical keys by their
// US characters, and the text expected in the field.
void TestLinuxServices::typing_data()
{
    QTest::addColumn<QString>("klid");
    QTest::addColumn<int>("desktopGroup");
    QTest::addColumn<bool>("capsLock");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("typed");

    const QString ru = QStringLiteral("00000419"), us = QStringLiteral("00000409");
    // The keys are those a Russian typist presses: Shift+B is И, d is в, f is а, y is н, j is о
    // and d is в again.
    QTest::newRow("Russian: a surname") << ru << 0 << false << "Bdfyjd" << "Иванов";
    // Shift undoes Caps Lock for the first letter only, so the word comes out as a small и
    // followed by capitals.
    QTest::newRow("Russian: Caps Lock, Shift gives small letters")
        << ru << 0 << true << "Bdfyjd" << "иВАНОВ";
    // These keys hold punctuation in the US layout, which Caps Lock leaves alone, but letters in
    // the Russian one, where it must apply.
    QTest::newRow("Russian: Caps Lock on the US punctuation keys")
        << ru << 0 << true << "`[];',." << "ЁХЪЖЭБЮ";
    QTest::newRow("Russian: letters on the US punctuation keys, Shift")
        << ru << 0 << false << "`[];',.~{}:\"<>" << "ёхъжэбюЁХЪЖЭБЮ";
    // Here @ gives a quotation mark, # gives №, $ a semicolon, ^ a colon and & a question mark;
    // the other keys agree in both layouts.
    QTest::newRow("Russian: digit row with Shift")
        << ru << 0 << false << "!@#$%^&*()_+" << "!\"№;%:?*()_+";
    QTest::newRow("Russian: digit row, Caps Lock changes nothing")
        << ru << 0 << true << "1234567890-=" << "1234567890-=";
    QTest::newRow("Russian: slash and backslash keys") << ru << 0 << false << "/?\\|" << ".,\\/";
    QTest::newRow("Russian: space and letters") << ru << 0 << false << "Bdfyjd B B" << "Иванов И И";
    QTest::newRow("Russian over a Russian desktop") << ru << 1 << false << "Bdfyjd" << "Иванов";
    QTest::newRow("US") << us << 0 << false << "Bdfyjd" << "Bdfyjd";
    // Caps Lock turns the letters round but leaves the bracket, which is no letter in this layout.
    QTest::newRow("US: Caps Lock") << us << 0 << true << "Bdfyjd[" << "bDFYJD[";
    QTest::newRow("US over a Russian desktop") << us << 1 << false << "Bdfyjd" << "Bdfyjd";
    // Characters whose keys type something else in Russian, so any press that fell through to the
    // desktop's layout would show.
    QTest::newRow("US over a Russian desktop: digits, punctuation")
        << us << 1 << false << "@#$^&/?;'`[]" << "@#$^&/?;'`[]";
    QTest::newRow("US over a Russian desktop: Caps Lock") << us << 1 << true << "Bdfyjd," << "bDFYJD,";
}

// The layout is loaded before the desktop's group and Caps Lock are set, then the keys go through
// the X server. The listener catches what the desktop would have typed, so a row cannot pass
// merely because the desktop was in the wanted layout already.
void TestLinuxServices::typing()
{
    QFETCH(QString, klid);
    QFETCH(int, desktopGroup);
    QFETCH(bool, capsLock);
    QFETCH(QString, keys);
    QFETCH(QString, typed);

    showField();
    services_->loadKeyboardLayout(klid);
    DesktopText desktop;
    qApp->installEventFilter(&desktop);
    keyboard_.lockGroup(desktopGroup);
    keyboard_.lockCapsLock(capsLock);

    keyboard_.press(keys);
    // The presses come back from the server through the event loop, so the text has to be waited
    // for.
    QTRY_COMPARE(field_->text(), typed);
    // The desktop's own layout really was what the row says.
    QCOMPARE(std::any_of(desktop.texts.cbegin(), desktop.texts.cend(), isCyrillic), desktopGroup == 1);
}

// With no physical key to go by, the layout has only the character: a US one stands for its key, a
// Cyrillic one is taken as typed.
void TestLinuxServices::typingWithoutPhysicalKeys_data()
{
    QTest::addColumn<QString>("klid");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("typed");

    QTest::newRow("Russian: US letters") << "00000419" << "Bdfyjd" << "Иванов";
    // Shifted bracket gives Х, semicolon ж, Shift+2 a quotation mark and Shift+slash a comma.
    QTest::newRow("Russian: US punctuation") << "00000419" << "{;@?" << "Хж\",";
    QTest::newRow("Russian: Cyrillic comes in as it is") << "00000419" << "Жук" << "Жук";
    QTest::newRow("US: US letters") << "00000409" << "Bdfyjd" << "Bdfyjd";
    QTest::newRow("US: Cyrillic comes in as it is") << "00000409" << "Жук" << "Жук";
}

void TestLinuxServices::typingWithoutPhysicalKeys()
{
    QFETCH(QString, klid);
    QFETCH(QString, sent);
    QFETCH(QString, typed);

    showField();
    services_->loadKeyboardLayout(klid);
    // Synthetic presses carry no scan code, only a character (QTest::keyClicks aborts on Cyrillic).
    for (const QChar c : sent)
        QTest::sendKeyEvent(QTest::Click, field_.get(), Qt::Key(c.toUpper().unicode()), QString(c),
                            c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
    // The events are delivered directly, not through the X server, so the text is there without
    // waiting.
    QCOMPARE(field_->text(), typed);
}

void TestLinuxServices::switchKeysToggleTheLayout_data()
{
    QTest::addColumn<int>("held");
    QTest::newRow("Alt+Shift") << int(Qt::AltModifier);
    QTest::newRow("Ctrl+Shift") << int(Qt::ControlModifier);
}

// The same d is typed three times with a switch between: в in Russian, d after the first switch, в
// again after the second. The field therefore shows that the switch goes both ways.
void TestLinuxServices::switchKeysToggleTheLayout()
{
    QFETCH(int, held);
    showField();
    services_->loadKeyboardLayout(QStringLiteral("00000419"));
    const auto type = [this](QChar c) {
        QTest::sendKeyEvent(QTest::Click, field_.get(), Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    };
    // The modifiers are those of a real press: Shift is counted in at its press and gone at its
    // release, while the held key stays in both.
    const auto switchKeys = [this, held] { // Shift pressed while the other key is held
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier | Qt::KeyboardModifier(held));
        QApplication::sendEvent(field_.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::KeyboardModifier(held));
        QApplication::sendEvent(field_.get(), &release);
    };
    type(QLatin1Char('d'));
    switchKeys();
    type(QLatin1Char('d'));
    QCOMPARE(services_->activeLayout(), Platform::KeyboardLayout::Layout::UsEnglish);
    switchKeys();
    type(QLatin1Char('d'));
    QCOMPARE(field_->text(), QStringLiteral("вdв"));
}

// Until a layout is loaded the services leave the field to the desktop, here its Russian group.
// After the US one is loaded the same keys give US letters, though the desktop's group has not
// changed.
void TestLinuxServices::desktopLayoutUntilOneIsActivated()
{
    showField();
    keyboard_.lockGroup(1);
    keyboard_.press(QStringLiteral("Bdfyjd"));
    QTRY_COMPARE(field_->text(), QStringLiteral("Иванов"));
    services_->loadKeyboardLayout(QStringLiteral("00000409"));
    keyboard_.press(QStringLiteral("Bdfyjd"));
    QTRY_COMPARE(field_->text(), QStringLiteral("ИвановBdfyjd"));
}

// The program's layout is for the fields it is given; any other field types the desktop's.
void TestLinuxServices::layoutTypesOnlyInItsFields()
{
    showField();
    services_->loadKeyboardLayout(QStringLiteral("00000419"));
    keyboard_.press(QStringLiteral("Bd1"));
    QTRY_COMPARE(field_->text(), QStringLiteral("Ив1"));

    // This field is not passed to useKeyboardLayoutIn, and that is its only difference that
    // matters: the Russian layout stays active while it is typed in.
    QLineEdit other;
    other.resize(320, 30);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    other.setFocus();
    QTRY_VERIFY(other.hasFocus());
    keyboard_.press(QStringLiteral("Bd1"));
    QTRY_COMPARE(other.text(), QStringLiteral("Bd1"));
    // The second round of presses must not have reached the first field either.
    QCOMPARE(field_->text(), QStringLiteral("Ив1"));
}

// Runs one field through shortcuts, editing keys and Enter with the Russian layout active. Each
// step starts from the text the step before left, so their order matters.
void TestLinuxServices::commandKeysAndPastePass()
{
    showField();
    services_->loadKeyboardLayout(QStringLiteral("00000419"));
    QSignalSpy enter(field_.get(), &QLineEdit::returnPressed);

    keyboard_.press(QStringLiteral("Bdfyjd"));
    QTRY_COMPARE(field_->text(), QStringLiteral("Иванов"));
    keyboard_.pressChord("Control_L", 'a'); // select all, not "ф"
    // The single letter left after this shows that Ctrl+A did select all: typing replaced the
    // whole surname.
    keyboard_.press(QStringLiteral("g"));
    QTRY_COMPARE(field_->text(), QStringLiteral("п"));
    QGuiApplication::clipboard()->setText(QStringLiteral("Qwerty"));
    keyboard_.pressChord("Control_L", 'v'); // paste, not "м"
    QTRY_COMPARE(field_->text(), QStringLiteral("пQwerty"));
    keyboard_.pressNamed("Home");
    // The ч lands in front, which shows that Home moved the cursor.
    keyboard_.press(QStringLiteral("x"));
    QTRY_COMPARE(field_->text(), QStringLiteral("чпQwerty"));
    keyboard_.pressNamed("BackSpace");
    QTRY_COMPARE(field_->text(), QStringLiteral("пQwerty"));
    keyboard_.pressNamed("Return");
    QTRY_COMPARE(enter.count(), 1);
    // Enter gives its signal and adds no character to the text.
    QCOMPARE(field_->text(), QStringLiteral("пQwerty"));
}

// Types through the program's real windows instead of a bare field: a code, Enter to move on, then
// a name. No layout is loaded here, so the Cyrillic name shows that the windows did it.
void TestLinuxServices::typingInTheEntryFields()
{
    // The main window previews keys too; subject entry switches to the Russian layout.
    PrepareApplication();
    Platform::LinuxServices services;
    QorvWindows windows(services);
    windows.show();
    windows.Form1.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&windows.Form1));
    windows.Form1.OKButtonClick();
    auto *code = Find<QLineEdit>(&windows.Form1, "EditUser");
    auto *name = Find<QLineEdit>(&windows.Form1, "EditPassword");
    QTRY_VERIFY(code->hasFocus());

    keyboard_.press(QStringLiteral("12"));
    keyboard_.pressNamed("Return");
    // The name may be typed only once the focus has moved, or its first keys would land in the
    // code field.
    QTRY_VERIFY(name->hasFocus());
    // The slash key types a full stop in the Russian layout, so B/B/ becomes И.И.
    keyboard_.press(QStringLiteral("Bdfyjd B/B/"));
    QTRY_COMPARE(name->text(), QStringLiteral("Иванов И.И."));
    QCOMPARE(code->text(), QStringLiteral("12"));
}

void TestLinuxServices::soundReturnsAndTheLoopRuns()
{
    // The pattern matches any warning that is not empty, so a message about the device or about
    // the unknown name fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    services_->playSoundResource(QStringLiteral("ID_start"));
    services_->playSoundResource(QStringLiteral("ID_Finish"));
    services_->playSoundResource(QStringLiteral("ID_start"));
    services_->playSoundResource(QStringLiteral("no such sound"));
    bool ticked = false;
    // The tick shows that the event loop still runs while the sounds asked for are under way.
    QTimer::singleShot(300, this, [&ticked] { ticked = true; });
    QTRY_VERIFY(ticked);
}

// The first rows are clips to be played, with the size of their frames; those with 0 bits are
// files the parser must refuse.
void TestLinuxServices::wavClips_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("bits"); // 0: not a clip that is played
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("frameBytes");

    const QByteArray pcm(1000, '\x40');
    QTest::newRow("8-bit mono") << riff({fmt(1, 1, 22050, 8), chunk("data", pcm)}) << 8 << 1 << 1000;
    QTest::newRow("16-bit stereo") << riff({fmt(1, 2, 44100, 16), chunk("data", pcm)}) << 16 << 2 << 1000;
    // A 16-bit mono frame takes 2 bytes, so 999 bytes hold 499 whole frames, 998 bytes, and half
    // of one more.
    QTest::newRow("torn last frame left out") << riff({fmt(1, 1, 22050, 16), chunk("data", pcm.left(999))}) << 16 << 1 << 998;
    // The header claims 5000 bytes where 1000 follow; the clip takes what is there.
    QTest::newRow("data longer than the file") << riff({fmt(1, 1, 22050, 8), chunk("data", pcm, 5000)}) << 8 << 1 << 1000;
    // The parser has to step over the pad byte after "abc" to find the fmt chunk.
    QTest::newRow("odd chunk first, padded") << riff({chunk("LIST", "abc"), fmt(1, 1, 8000, 8), chunk("data", pcm)}) << 8 << 1 << 1000;
    // An empty clip is still a clip, not a refusal.
    QTest::newRow("empty data") << riff({fmt(1, 1, 22050, 8), chunk("data", {})}) << 8 << 1 << 0;
    QTest::newRow("data before fmt") << riff({chunk("data", pcm), fmt(1, 1, 22050, 8)}) << 0 << 0 << 0;
    QTest::newRow("float samples") << riff({fmt(3, 1, 22050, 32), chunk("data", pcm)}) << 0 << 0 << 0;
    QTest::newRow("24-bit") << riff({fmt(1, 1, 22050, 24), chunk("data", pcm)}) << 0 << 0 << 0;
    QTest::newRow("six channels") << riff({fmt(1, 6, 22050, 16), chunk("data", pcm)}) << 0 << 0 << 0;
    QTest::newRow("rate 0") << riff({fmt(1, 1, 0, 16), chunk("data", pcm)}) << 0 << 0 << 0;
    QTest::newRow("short fmt") << riff({chunk("fmt ", QByteArray(10, '\1')), chunk("data", pcm)}) << 0 << 0 << 0;
    QTest::newRow("not RIFF") << QByteArray("RIFX") + riff({fmt(1, 1, 22050, 8)}).mid(4) << 0 << 0 << 0;
    // 20 bytes are the 12 of the file header and the 8 of the chunk's own, so the format itself is
    // missing.
    QTest::newRow("header cut") << riff({fmt(1, 1, 22050, 8)}).left(20) << 0 << 0 << 0;
    QTest::newRow("nothing") << QByteArray() << 0 << 0 << 0;
}

void TestLinuxServices::wavClips()
{
    QFETCH(QByteArray, file);
    QFETCH(int, bits);
    const auto clip = Platform::ParseWav(file);
    // For a refused file having no value is the whole result, and the row ends below.
    QCOMPARE(clip.has_value(), bits != 0);
    if (!clip)
        return;
    QCOMPARE(clip->bitsPerSample, bits);
    QTEST(clip->channels, "channels");
    QTEST(int(clip->frames.size()), "frameBytes");
    // The program's own sounds are parsed where they lie: the same clip, its frames inside the file.
    const auto inPlace = Platform::ParseWavInPlace(file);
    QVERIFY(inPlace);
    QCOMPARE(inPlace->frames, clip->frames);
    QCOMPARE(inPlace->sampleRate, clip->sampleRate);
    const char *at = inPlace->frames.constData();
    // The in-place frames point into the bytes of file, so they are good only as long as those
    // bytes live.
    QVERIFY(at >= file.constData() && at + inPlace->frames.size() <= file.constData() + file.size());
    QVERIFY(clip->frames.isEmpty() || clip->frames.constData() != at); // ParseWav's clip is its own copy
}

void TestLinuxServices::soundSaysNothingAndNeverHoldsTheExit()
{
    // The program's own clips, played by the very player the program uses, with whatever sound
    // device or server this machine has (often none): nothing reaches the terminal, and the
    // player ends at once whether it is still opening the device, playing or done.
    QFile start(QStringLiteral(":/sounds/ID_start.wav"));
    QVERIFY(start.open(QIODevice::ReadOnly));
    const auto clip = Platform::ParseWav(start.readAll());
    QVERIFY(clip);
    QCOMPARE(clip->sampleRate, 22050);
    // Started before the first player, so that messages from opening the device are caught as
    // well.
    StderrCapture captured;
    QElapsedTimer all;
    all.start();
    const auto playAndEnd = [&clip] {
        // Each wait is split in two around the second play: 200 sleeps 100 ms, cuts in, sleeps 100
        // ms more and then ends the player in its destructor. The zeros end it with hardly any
        // time to start.
        for (int wait : {0, 0, 1, 5, 20, 60, 200}) {
            Platform::SoundPlayer player;
            player.play(*clip);
            QThread::msleep(wait / 2);
            player.play(*clip); // cuts the first short
            QThread::msleep(wait / 2);
        }
    };
    playAndEnd();
    // And on a device that takes the samples: ALSA's null device, named by a configuration of ours.
    QTemporaryFile nullDevice;
    QVERIFY(nullDevice.open());
    nullDevice.write("pcm.!default { type null }\n");
    // The library opens the file by its name, so the text must have left Qt's buffer.
    nullDevice.flush();
    qputenv("ALSA_CONFIG_PATH", nullDevice.fileName().toLocal8Bit());
    playAndEnd();
    qunsetenv("ALSA_CONFIG_PATH");
    {
        // The same through the services, which go out of scope some 50 ms after the window
        // appears.
        Platform::LinuxServices services;
        services.playSoundResource(QStringLiteral("ID_Finish"));
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
    }
    // Taken back before the checks, so that their own output goes to the real stderr.
    const QByteArray said = captured.restore();
    QVERIFY2(said.isEmpty(), said.constData());
    // The sleeps of the two rounds come to well under a second, so 30 seconds leaves wide room for
    // slow devices.
    QVERIFY2(all.elapsed() < 30000, "the sound player held its end"); // a hang guard, not a timing
}

namespace {

bool soundLibraryMapped()
{
    // The memory map lists each library loaded in the process by its path; the name matches with a
    // version number after it too.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libasound.so");
}

} // namespace

void TestLinuxServices::soundLibraryLetGoBetweenSounds()
{
    // Two sounds a test apart: each reaches the device whole, and between them nothing of the
    // sound library stays in the program. ALSA's file device takes the samples.
    QFile start(QStringLiteral(":/sounds/ID_start.wav"));
    QVERIFY(start.open(QIODevice::ReadOnly));
    auto clip = Platform::ParseWav(start.readAll());
    QVERIFY(clip);
    // Whole frames: 22050 / 10 = 2205 of them, which would be 4410 bytes for 16-bit mono.
    clip->frames.truncate(clip->sampleRate / 10 * clip->channels * clip->bitsPerSample / 8); // 0.1 s
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString played = dir.filePath(QStringLiteral("played.raw"));
    QFile config(dir.filePath(QStringLiteral("asound.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The file device writes the samples raw, without a header, and passes them to the null
    // device, so the file's size is exactly the number of bytes played.
    config.write("pcm.!default { type file slave { pcm { type null } } format raw file \"" + played.toUtf8() + "\" }\n");
    config.close();
    qputenv("ALSA_CONFIG_PATH", config.fileName().toLocal8Bit());
    // A guard, because a failed check returns from the middle of the test. The player is declared
    // after it and so is destroyed while the configuration still holds.
    const auto unsetConfig = qScopeGuard([] { qunsetenv("ALSA_CONFIG_PATH"); });
    Platform::SoundPlayer player;
    // One player serves both rounds, so the second sound needs the library loaded afresh after it
    // was let go.
    for (int sound = 1; sound <= 2; ++sound) {
        player.play(*clip);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(played).size(), qint64(clip->frames.size()), 10000);
        QTRY_VERIFY2(!soundLibraryMapped(), qPrintable(QStringLiteral("libasound still loaded after sound %1").arg(sound)));
        // Without this the second round would find the first one's file, already at full size.
        QVERIFY(QFile::remove(played));
    }
}

void TestLinuxServices::pointerMove_data()
{
    QTest::addColumn<QPoint>("pixel");
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    QTest::newRow("top-left corner") << QPoint(0, 0);
    QTest::newRow("centre") << QPoint(screen.width() / 2, screen.height() / 2);
    QTest::newRow("one in from the corner") << QPoint(1, 1);
    // The last pixel is one less than the size, where a rounding error would show.
    QTest::newRow("bottom-right corner") << QPoint(screen.width() - 1, screen.height() - 1);
}

void TestLinuxServices::pointerMove()
{
    QFETCH(QPoint, pixel);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // A starting point that no row asks for, so a move that does nothing cannot pass.
    QCursor::setPos(screen.width() / 3 + 7, screen.height() / 3 + 5);
    // Normalised as the main window does for a screen point.
    const int dx = int(std::lround(65535.0 / screen.width() * pixel.x()));
    // On a screen 1080 high, pixel 1079 becomes 65474, which scales back to 1078.99: cutting off
    // the fraction instead of rounding would land one pixel short.
    const int dy = int(std::lround(65535.0 / screen.height() * pixel.y()));
    services_->mouseMoveAbsolute(dx, dy);
    QTRY_COMPARE(QCursor::pos(), pixel);
}

// ---------------------------------------------------------------- X server

#include <QtGui/qguiapplication_platform.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

Display *displayOf(void *d) { return static_cast<Display *>(d); }

// X keycodes (evdev + 8) of the main block, as US characters name the keys.
unsigned keycodeOf(QChar c, bool *shift)
{
    static const struct {
        // Both strings name the same keys in the same order, so a position in either one is the
        // same key.
        const char *plain, *shifted;
        // Keycodes run on without gaps within a row: d is third in its row, 38 + 2 = 40, and B is
        // sixth in the last, 51 + 5 = 56 with Shift.
        unsigned first;
    } rows[] = {{"1234567890-=", "!@#$%^&*()_+", 10}, {"qwertyuiop[]", "QWERTYUIOP{}", 24},
                {"asdfghjkl;'`", "ASDFGHJKL:\"~", 38}, {"\\zxcvbnm,./", "|ZXCVBNM<>?", 51}};
    if (c == QLatin1Char(' ')) {
        *shift = false;
        return 65;
    }
    for (const auto &row : rows) {
        const int plain = QByteArray(row.plain).indexOf(char(c.unicode()));
        const int shifted = QByteArray(row.shifted).indexOf(char(c.unicode()));
        // The cast to char keeps only the low byte, so б (U+0431) would pass for the digit 1
        // without the limit to ASCII.
        if (c.unicode() < 128 && (plain >= 0 || shifted >= 0)) {
            *shift = plain < 0;
            return row.first + unsigned(plain >= 0 ? plain : shifted);
        }
    }
    // A character with no key here is a mistake in the test's own data, so the run is aborted.
    qFatal("no key for %c", char(c.unicode()));
}

} // namespace

XKeyboard::XKeyboard()
    : display_(nullptr)
{
    // This is null on any platform other than X11, and display_ then stays null.
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        int event, error, major, minor;
        if (XTestQueryExtension(x11->display(), &event, &error, &major, &minor))
            display_ = x11->display();
    }
}

bool XKeyboard::available() const { return display_ != nullptr; }

void XKeyboard::press(const QString &keys)
{
    Display *d = displayOf(display_);
    const KeyCode shiftKey = XKeysymToKeycode(d, XK_Shift_L);
    for (const QChar c : keys) {
        bool shift = false;
        const unsigned keycode = keycodeOf(c, &shift);
        // Shift is held around the one key only, so neighbouring small letters are unaffected.
        if (shift)
            XTestFakeKeyEvent(d, shiftKey, True, CurrentTime);
        XTestFakeKeyEvent(d, keycode, True, CurrentTime);
        XTestFakeKeyEvent(d, keycode, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(d, shiftKey, False, CurrentTime);
    }
    // Waits until the server has handled the presses; False keeps the events already queued. The
    // program itself sees them later, in its event loop.
    XSync(d, False);
}

void XKeyboard::pressChord(const char *modifierKeysym, char key)
{
    Display *d = displayOf(display_);
    const KeyCode modifier = XKeysymToKeycode(d, XStringToKeysym(modifierKeysym));
    // keycodeOf needs somewhere to put its answer, but a chord holds only the modifier it was
    // given.
    bool shift = false;
    const unsigned keycode = keycodeOf(QLatin1Char(key), &shift);
    XTestFakeKeyEvent(d, modifier, True, CurrentTime);
    XTestFakeKeyEvent(d, keycode, True, CurrentTime);
    XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    XTestFakeKeyEvent(d, modifier, False, CurrentTime);
    XSync(d, False);
}

void XKeyboard::pressNamed(const char *keysym)
{
    Display *d = displayOf(display_);
    const KeyCode keycode = XKeysymToKeycode(d, XStringToKeysym(keysym));
    XTestFakeKeyEvent(d, keycode, True, CurrentTime);
    XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    XSync(d, False);
}

// The lock lasts until the next call, across windows and tests.
void XKeyboard::lockGroup(int group)
{
    if (!display_)
        return;
    XkbLockGroup(displayOf(display_), XkbUseCoreKbd, unsigned(group));
    XSync(displayOf(display_), False);
}

void XKeyboard::lockCapsLock(bool on)
{
    if (!display_)
        return;
    // The mask names Caps Lock alone, so the other locked modifiers stay as they are.
    XkbLockModifiers(displayOf(display_), XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(displayOf(display_), False);
}

// The application is made before the test object, which XKeyboard's constructor relies on when it
// asks for the display.
QTEST_MAIN(TestLinuxServices)
#include "tst_linuxservices.moc"
