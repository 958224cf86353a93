// What the keys type under the two layouts the program activates.
#include <QtTest>
#include "platform/KeyboardLayout.h"

using Platform::KeyboardLayout::Layout;
using Platform::KeyboardLayout::layoutOf;
using Platform::KeyboardLayout::typedText;

namespace {

// A physical key as the test names it: its US character, shifted if Shift is held.
struct Press {
    unsigned keycode;
    bool shift;
};

// The main block's X keycodes (evdev code + 8), row by row.
Press pressOf(QChar c)
{
    static const struct {
        const char *plain, *shifted;
        unsigned first;
    } rows[] = {{"1234567890-=", "!@#$%^&*()_+", 10}, {"qwertyuiop[]", "QWERTYUIOP{}", 24},
                {"asdfghjkl;'`", "ASDFGHJKL:\"~", 38}, {"\\zxcvbnm,./", "|ZXCVBNM<>?", 51}};
    if (c == QLatin1Char(' '))
        return {65, false};
    for (const auto &row : rows) {
        const int plain = QByteArray(row.plain).indexOf(char(c.unicode()));
        const int shifted = QByteArray(row.shifted).indexOf(char(c.unicode()));
        if (plain >= 0)
            return {row.first + unsigned(plain), false};
        if (shifted >= 0)
            return {row.first + unsigned(shifted), true};
    }
    return {0, false};
}

// Typing `keys` on physical keys; the desktop's own layout made the US characters.
QString typeOnKeys(Layout layout, const QString &keys, bool capsLock)
{
    QString out;
    for (const QChar c : keys) {
        const Press p = pressOf(c);
        out += typedText(layout, p.keycode, QString(c), p.shift, capsLock);
    }
    return out;
}

} // namespace

class TestKeyboardLayout : public QObject {
    Q_OBJECT
private slots:
    void physicalKeys_data();
    void physicalKeys();
    void withoutPhysicalKey_data();
    void withoutPhysicalKey();
    void desktopTextOnKeysOutsideTheTable();
    void identifiers();
};

void TestKeyboardLayout::physicalKeys_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<bool>("capsLock");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("typed");

    const Layout ru = Layout::Russian, us = Layout::UsEnglish;
    QTest::newRow("ru surname, Shift on the first") << ru << false << "Bdfyjd" << "Иванов";
    QTest::newRow("ru initials") << ru << false << "B/B/" << "И.И.";
    QTest::newRow("ru whole alphabet")
        << ru << false << "`qwertyuiop[]asdfghjkl;'zxcvbnm,."
        << "ёйцукенгшщзхъфывапролджэячсмитьбю";
    QTest::newRow("ru whole alphabet, Shift")
        << ru << false << "~QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>"
        << "ЁЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮ";
    QTest::newRow("ru Caps Lock") << ru << true << "bdfyjd" << "ИВАНОВ";
    QTest::newRow("ru Caps Lock and Shift give small letters") << ru << true << "BDFYJD" << "иванов";
    QTest::newRow("ru Caps Lock on the US punctuation keys") << ru << true << "`[];',." << "ЁХЪЖЭБЮ";
    QTest::newRow("ru Caps Lock and Shift on them") << ru << true << "~{}:\"<>" << "ёхъжэбю";
    QTest::newRow("ru digit row") << ru << false << "1234567890-=" << "1234567890-=";
    QTest::newRow("ru digit row, Shift") << ru << false << "!@#$%^&*()_+" << "!\"№;%:?*()_+";
    QTest::newRow("ru digit row, Caps Lock changes nothing") << ru << true << "!@#$%^&*()_+"
                                                            << "!\"№;%:?*()_+";
    QTest::newRow("ru slash key: point, Shift comma") << ru << false << "/?" << ".,";
    QTest::newRow("ru slash key, Caps Lock changes nothing") << ru << true << "/?" << ".,";
    QTest::newRow("ru backslash key: Shift slash") << ru << false << "\\|" << "\\/";
    QTest::newRow("ru space") << ru << false << "Bdfyjd B" << "Иванов И";

    QTest::newRow("us surname") << us << false << "Bdfyjd" << "Bdfyjd";
    QTest::newRow("us whole main block")
        << us << false << "`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./"
        << "`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./";
    QTest::newRow("us Shift") << us << false << "~!@#$%^&*()_+{}|:\"<>?" << "~!@#$%^&*()_+{}|:\"<>?";
    QTest::newRow("us Caps Lock: letters only") << us << true << "bdfyjd[;,./" << "BDFYJD[;,./";
    QTest::newRow("us Caps Lock and Shift") << us << true << "Bdfyjd" << "bDFYJD";
}

void TestKeyboardLayout::physicalKeys()
{
    QFETCH(Layout, layout);
    QFETCH(bool, capsLock);
    QFETCH(QString, keys);
    QFETCH(QString, typed);
    QCOMPARE(typeOnKeys(layout, keys, capsLock), typed);
}

void TestKeyboardLayout::withoutPhysicalKey_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<bool>("capsLock");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("typed");

    const Layout ru = Layout::Russian, us = Layout::UsEnglish;
    QTest::newRow("ru US letters, their case kept") << ru << false << "Bdfyjd" << "Иванов";
    QTest::newRow("ru US letters under Caps Lock: the case they come in") << ru << true << "bDFYJD"
                                                                          << "иВАНОВ";
    QTest::newRow("ru US punctuation") << ru << false << "[{;:'\",<.>`~" << "хХжЖэЭбБюЮёЁ";
    QTest::newRow("ru US punctuation under Caps Lock") << ru << true << "[{;:" << "ХхЖж";
    QTest::newRow("ru shifted digits") << ru << false << "@#$^&" << "\"№;:?";
    QTest::newRow("ru slash, question mark") << ru << false << "/?" << ".,";
    QTest::newRow("ru digits and space stay") << ru << false << "12 30" << "12 30";
    QTest::newRow("ru Cyrillic stays") << ru << false << "Жук ёж" << "Жук ёж";
    QTest::newRow("ru other letters stay") << ru << false << "äß€" << "äß€";
    QTest::newRow("us US letters stay") << us << false << "Bdfyjd[" << "Bdfyjd[";
    QTest::newRow("us Cyrillic stays") << us << false << "Жук" << "Жук";
}

void TestKeyboardLayout::withoutPhysicalKey()
{
    QFETCH(Layout, layout);
    QFETCH(bool, capsLock);
    QFETCH(QString, sent);
    QFETCH(QString, typed);
    QString out;
    for (const QChar c : sent)
        out += typedText(layout, 0, QString(c), c.isUpper(), capsLock);
    QCOMPARE(out, typed);
}

void TestKeyboardLayout::desktopTextOnKeysOutsideTheTable()
{
    // Space, the keypad and function keys type what the desktop gave them.
    QCOMPARE(typedText(Layout::Russian, 65, QStringLiteral(" "), false, false), QStringLiteral(" "));
    QCOMPARE(typedText(Layout::Russian, 87, QStringLiteral("1"), false, false), QStringLiteral("1"));
    QCOMPARE(typedText(Layout::Russian, 91, QStringLiteral(","), false, false), QStringLiteral(","));
    // A key in the table types the layout's character whatever the desktop gave.
    QCOMPARE(typedText(Layout::UsEnglish, 56, QStringLiteral("и"), false, false), QStringLiteral("b"));
    QCOMPARE(typedText(Layout::Russian, 56, QStringLiteral("b"), true, false), QStringLiteral("И"));
}

void TestKeyboardLayout::identifiers()
{
    QCOMPARE(layoutOf(QStringLiteral("00000409")), Layout::UsEnglish);
    QCOMPARE(layoutOf(QStringLiteral("00000419")), Layout::Russian);
    QVERIFY(!layoutOf(QStringLiteral("00000407")));
    QVERIFY(!layoutOf(QString()));
}

QTEST_APPLESS_MAIN(TestKeyboardLayout)
#include "tst_keyboardlayout.moc"
