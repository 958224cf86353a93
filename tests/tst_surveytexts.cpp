/*
 * Checks the wording of the survey itself, without any window: items, instructions and value type
 * names are fetched and compared with rules of form and with quoted passages. Most tests are
 * table-driven, where a _data function lays out the rows and its partner checks one row at a time.
 * Positions run through both parts of the test in one sequence, while the number printed in front
 * of an item starts again at 1 with the portraits. Rules of form cover every item, and exact
 * wording is pinned only for chosen items and lines.
 */
#include <QtTest>
#include <QRegularExpression>
#include <QSet>
#include "survey/SurveyTexts.h"

using namespace SurveyTexts;

namespace {

// Everything code page 1251 can hold above ASCII, except the Cyrillic А-я run (checked by range).
const QString Cp1251Upper = QStringLiteral(
    u"\u0402\u0403\u201A\u0453\u201E\u2026\u2020\u2021\u20AC\u2030\u0409\u2039\u040A\u040C\u040B\u040F"
    u"\u0452\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u2122\u0459\u203A\u045A\u045C\u045B\u045F"
    u"\u00A0\u040E\u045E\u0408\u00A4\u0490\u00A6\u00A7\u0401\u00A9\u0404\u00AB\u00AC\u00AD\u00AE\u0407"
    u"\u00B0\u00B1\u0406\u0456\u0491\u00B5\u00B6\u00B7\u0451\u2116\u0454\u00BB\u0458\u0405\u0455\u0457");

// A character passes if it is printable ASCII, lies between А and я, or is in the table above. Ё
// and ё lie outside that run in Unicode and pass through the table as U+0401 and U+0451. Tabs and
// line breaks are below 0x20 and fail.
bool inCp1251(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x20 && u <= 0x7E) || (u >= u'А' && u <= u'я') || Cp1251Upper.contains(c);
}

// The number in front of "n. ", or -1 when the text does not start that way.
int leadingNumber(const QString &text)
{
    // Wants no leading zero, and exactly one space before the text: "12. Текст" gives 12, while
    // "012. Текст" and "12.  Текст" both give -1.
    static const QRegularExpression re(QStringLiteral("^([1-9][0-9]*)\\. \\S"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

class TstSurveyTexts : public QObject {
    Q_OBJECT
private slots:
    void items_data();
    void items();
    void itemsAtTheEdges_data();
    void itemsAtTheEdges();
    void itemsAreDistinct();
    void instructionShape_data();
    void instructionShape();
    void quotedInstructionLines_data();
    void quotedInstructionLines();
    void mouseWordQuoted_data();
    void mouseWordQuoted();
    void codePage1251_data();
    void codePage1251();
    void valueTypeNames_data();
    void valueTypeNames();
};

void TstSurveyTexts::items_data()
{
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("isValue");
    for (int pos = 1; pos <= ItemCount; ++pos) {
        // Portraits count from 1 again: position 58 is number 58 - 57 = 1, and position 97 is
        // number 40.
        const bool isValue = pos < FirstPortraitPos;
        QTest::addRow("pos %d", pos) << pos << (isValue ? pos : pos - ValueCount) << isValue;
    }
}

void TstSurveyTexts::items()
{
    QFETCH(int, pos);
    QFETCH(int, number);
    QFETCH(bool, isValue);
    const QString text = ItemText(pos);

    // Also guards the steps below: once it passes, there is a space followed by a visible
    // character, so the text cut off after the first space cannot be empty.
    QCOMPARE(leadingNumber(text), number);
    QCOMPARE(text, text.trimmed());
    if (isValue) {
        // The length includes the number, the dot and the space in front.
        QVERIFY2(text.size() >= 30 && text.size() <= 81, qPrintable(QString::number(text.size())));
        static const QRegularExpression re(
            QStringLiteral("^[0-9]+\\. ([А-ЯЁ][А-ЯЁ ,-]*[А-ЯЁ]) \\(([^()]+)\\)$"));
        // A value is a name in capitals, which may hold spaces, commas and hyphens inside but
        // starts and ends with a letter, then one explanation in brackets that closes the text.
        const auto m = re.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        QVERIFY(!m.captured(2).trimmed().isEmpty());
    } else {
        QVERIFY2(text.size() >= 51 && text.size() <= 143, qPrintable(QString::number(text.size())));
        const QString body = text.mid(text.indexOf(u' ') + 1);
        QVERIFY2(body.at(0).isUpper(), qPrintable(text));
        static const QRegularExpression sentenceEnd(QStringLiteral("[.!?](?= |$)"));
        // A mark ends a sentence only before a space or at the end of the text, so three dots in a
        // row count once.
        const auto sentences = body.count(sentenceEnd);
        QVERIFY2(sentences >= 1 && sentences <= 3, qPrintable(text));
        QVERIFY2(body.endsWith(u'.'), qPrintable(text));
        // Male form: the portrait speaks of "him".
        static const QRegularExpression him(QStringLiteral("\\b(он|ему|него|его)\\b"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::UseUnicodePropertiesOption);
        // The pattern needs the Unicode option: without it \b does not treat Cyrillic letters as
        // parts of words, and the short pronouns could not be picked out as whole words.
        QVERIFY2(body.contains(him), qPrintable(text));
    }
}

void TstSurveyTexts::itemsAtTheEdges_data()
{
    QTest::addColumn<int>("pos");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("wholeText");

    QTest::newRow("first value") << 1 << QStringLiteral("1. РАВЕНСТВО (равные возможности для всех)") << true;
    QTest::newRow("last noun") << 30 << QStringLiteral("30. ") << false;
    QTest::newRow("first adjective") << 31 << QStringLiteral("31. ") << false;
    QTest::newRow("value 55") << 55 << QStringLiteral("55. УСПЕШНЫЙ (достигающий цели)") << true;
    QTest::newRow("last value") << 57 << QStringLiteral("57. ") << false;
    // Rows with wholeText set to false pin only the printed number. This one and the next show the
    // count starting again, from 1 at position 58 to 40 at position 97.
    QTest::newRow("first portrait") << 58 << QStringLiteral("1. ") << false;
    QTest::newRow("last portrait") << 97 << QStringLiteral("40. ") << false;
    // Positions outside 1..97 must give an empty text. The rows try one step beyond each end and a
    // negative number.
    QTest::newRow("before the test") << 0 << QString() << true;
    QTest::newRow("after the test") << 98 << QString() << true;
    QTest::newRow("negative") << -1 << QString() << true;
}

void TstSurveyTexts::itemsAtTheEdges()
{
    QFETCH(int, pos);
    QFETCH(QString, expected);
    QFETCH(bool, wholeText);
    const QString text = ItemText(pos);
    if (wholeText)
        QCOMPARE(text, expected);
    else
        QVERIFY2(text.startsWith(expected), qPrintable(text));
}

void TstSurveyTexts::itemsAreDistinct()
{
    QSet<QString> seen;
    for (int pos = 1; pos <= ItemCount; ++pos) {
        const QString text = ItemText(pos);
        // The number is cut off before comparing. With it, the same wording under two different
        // numbers would pass as two distinct items.
        const QString body = text.mid(text.indexOf(u' ') + 1);
        QVERIFY2(!seen.contains(body), qPrintable(text));
        seen.insert(body);
    }
}

void TstSurveyTexts::instructionShape_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("emptyLines");

    // Line numbers in this table count from 1, so the value part has 20 lines and only the third
    // is empty.
    QTest::newRow("value part") << ValueInstructionLines() << 20 << QList<int>{3};
    QTest::newRow("portrait part") << PortraitInstructionLines() << 14 << QList<int>{2, 5, 8, 11, 13};
}

void TstSurveyTexts::instructionShape()
{
    QFETCH(QStringList, lines);
    QFETCH(int, count);
    QFETCH(QList<int>, emptyLines);

    QCOMPARE(lines.size(), count);
    for (int n = 1; n <= lines.size(); ++n) {
        const QString &line = lines.at(n - 1);
        // Line number and text together, put into the failure messages so that the line can be
        // found at once.
        const QByteArray where = QByteArray::number(n) + ": " + line.toUtf8();
        QVERIFY2(line.size() <= 88, where.constData());
        QVERIFY2(!line.contains(u'\n') && !line.contains(u'\r'), where.constData());
        // Works both ways: a listed line must be empty, and a line that is not listed must hold
        // text.
        QCOMPARE(line.isEmpty(), emptyLines.contains(n));
        // A word split at the end of a line goes on in lower case on the next one.
        if (line.endsWith(u'-') && n < lines.size())
            QVERIFY2(lines.at(n).at(0).isLower(), where.constData());
    }
}

void TstSurveyTexts::quotedInstructionLines_data()
{
    QTest::addColumn<bool>("portrait");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("expected");

    const QString start = QStringLiteral("                    Eсли у Вас нет вопросов, можете начинать отвечать.");
    // The two helpers name each row after its part and line number, which also keeps row names
    // distinct, as no line is quoted twice within a part.
    const auto value = [](int line, const QString &text) {
        QTest::addRow("value line %d", line) << false << line << text;
    };
    const auto portrait = [](int line, const QString &text) {
        QTest::addRow("portrait line %d", line) << true << line << text;
    };

    value(9, QStringLiteral("[-1] - характеризует ценности, противоположные Вашим принципам;"));
    value(10, QStringLiteral(" [0] - ценность совершенно неважна, не является руководящим принципом Вашей жизни;"));
    value(11, QStringLiteral(" [3] - ценность важна;"));
    value(12, QStringLiteral(" [6] - ценность очень важна;"));
    value(13, QStringLiteral(" [7] - характеризует ценности высшей значимости, обычно таких ценностей не должно быть"));
    value(14, QStringLiteral("       более двух."));
    value(18, QStringLiteral("Для перехода к следующему пункту нажмите кнопку [Enter-Продолжение] или клавишу "));
    value(19, QStringLiteral("[Enter]."));
    value(20, start);

    portrait(1, QStringLiteral("Ниже приведены описания некоторых людей."));
    portrait(4, QStringLiteral("не похож на Вас."));
    portrait(6, QStringLiteral("Используйте оценочную шкалу от 1 [Очень похож на меня] до 6 [Совсем не похож на меня]."));
    portrait(7, QStringLiteral("Чем выше номер, тем в меньшей степени приведенное описание человека похоже на Ваше."));
    portrait(10, QStringLiteral("ствующие клавиши [1-6] клавиатуры."));
    portrait(12, QStringLiteral("Для перехода к следующему пункту нажмите кнопку [Enter-Продолжение] или клавишу [Enter]."));
    portrait(14, start);
}

void TstSurveyTexts::quotedInstructionLines()
{
    QFETCH(bool, portrait);
    QFETCH(int, line);
    QFETCH(QString, expected);
    const QStringList lines = portrait ? PortraitInstructionLines() : ValueInstructionLines();
    // Stops the test with a failure when the instruction is too short; at() below must not be
    // given an index past the end.
    QVERIFY(line <= lines.size());
    QCOMPARE(lines.at(line - 1), expected);
}

void TstSurveyTexts::mouseWordQuoted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("endsWith");

    const QStringList value = ValueInstructionLines();
    const QStringList portrait = PortraitInstructionLines();
    QTest::newRow("value part, lines 15-17") << value.mid(14, 3).join(u' ') << QStringLiteral(".");
    QTest::newRow("portrait part, line 9") << portrait.value(8) << QStringLiteral("соответ-");
}

void TstSurveyTexts::mouseWordQuoted()
{
    QFETCH(QString, text);
    QFETCH(QString, endsWith);
    // Accepts the word in any case ending, as long as it stands between straight double quotes.
    static const QRegularExpression mouse(QStringLiteral("\"мыш[а-я]*\""));
    QVERIFY2(text.contains(mouse), qPrintable(text));
    QVERIFY2(text.endsWith(endsWith), qPrintable(text));
}

void TstSurveyTexts::codePage1251_data()
{
    QTest::addColumn<QString>("text");
    // Every text gets a row of its own, so a failure names the item or line, and the others are
    // still checked.
    for (int pos = 1; pos <= ItemCount; ++pos)
        QTest::addRow("item at pos %d", pos) << ItemText(pos);
    const QStringList value = ValueInstructionLines();
    for (int n = 1; n <= value.size(); ++n)
        QTest::addRow("value instruction line %d", n) << value.at(n - 1);
    const QStringList portrait = PortraitInstructionLines();
    for (int n = 1; n <= portrait.size(); ++n)
        QTest::addRow("portrait instruction line %d", n) << portrait.at(n - 1);
    for (std::size_t n = 0; n < ValueTypeNames.size(); ++n)
        QTest::addRow("value type %d", int(n + 1)) << QString::fromUtf8(ValueTypeNames[n]);
}

// Goes through the text one UTF-16 unit at a time. The message gives the first character that does
// not fit as four hex digits, for example U+00e9, together with the text it stands in.
void TstSurveyTexts::codePage1251()
{
    QFETCH(QString, text);
    for (QChar c : text)
        QVERIFY2(inCp1251(c), qPrintable(QStringLiteral("U+%1 in: %2")
                                              .arg(c.unicode(), 4, 16, QLatin1Char('0'))
                                              .arg(text)));
}

void TstSurveyTexts::valueTypeNames_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    // The order matters: the place of a name in this list is the index under which it must be
    // stored.
    const QStringList names = {
        QStringLiteral("Конформность"), QStringLiteral("Традиции"),   QStringLiteral("Доброта"),
        QStringLiteral("Универсализм"), QStringLiteral("Самостоятельность"), QStringLiteral("Стимуляция"),
        QStringLiteral("Гедонизм"),     QStringLiteral("Достижения"), QStringLiteral("Власть"),
        QStringLiteral("Безопасность"),
    };
    for (int i = 0; i < names.size(); ++i)
        QTest::newRow(qPrintable(names.at(i))) << i << names.at(i);
}

void TstSurveyTexts::valueTypeNames()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    const QString stored = QString::fromUtf8(ValueTypeNames[std::size_t(index)]);
    // The width is counted in characters after decoding. Counted in UTF-8 bytes it would differ,
    // as each Cyrillic letter takes two.
    QCOMPARE(stored.size(), TypeNameWidth);
    // Names are stored padded with spaces on the right. leftJustified() does not shorten, so a
    // name longer than the width would fail here too.
    QCOMPARE(stored, name.leftJustified(TypeNameWidth, u' '));
}

// No application object is created, as these tests need neither windows nor an event loop.
QTEST_APPLESS_MAIN(TstSurveyTexts)
#include "tst_surveytexts.moc"
