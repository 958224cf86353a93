// The test's rules without a window: the Enter step, ratings, digit keys, Continue, the part
// switch, the end and the close, as the questionnaire's record and what it says happened.
// A QCoreApplication test: no display, no widgets.
#include <random>
#include <QCoreApplication>
#include <QtTest>
#include "survey/Questionnaire.h"

using namespace Survey;

// Drives a Questionnaire through its public calls and checks two things: the record it keeps and
// the signals it sends. A test usually brings the questionnaire to a chosen state with the
// helpers, then attaches a Log so that set-up signals stay out, makes the calls under test, and
// compares the log and record with what is expected. Attaching the Log earlier means either
// expecting the set-up lines too or emptying it with take(). Table tests get their states and
// expected lines from the matching _data method. The declaration here lets a vector of EntryFields
// travel through such a table as a QVariant.
Q_DECLARE_METATYPE(Survey::EntryFields)

namespace {

// What the questionnaire said, one line per signal.
struct Log {
    // In the order the signals were sent: the lambdas have no context object, so each runs
    // directly inside the emit.
    QStringList lines;

    // The lambdas hold this Log's address and are not disconnected when it goes. A Log must
    // therefore not be copied or moved while in use, and the questionnaire must send nothing once
    // the Log is destroyed. The tests declare the questionnaire first, so the Log is destroyed
    // before it.
    explicit Log(Questionnaire &s)
    {
        QObject::connect(&s, &Questionnaire::subjectEntryOpened, [this] { lines << QStringLiteral("entry"); });
        QObject::connect(&s, &Questionnaire::nameAsked, [this] { lines << QStringLiteral("name?"); });
        QObject::connect(&s, &Questionnaire::exitAsked, [this] { lines << QStringLiteral("exit"); });
        // The two-argument arg() fills both places in one pass, so a code that itself held "%2"
        // would not be filled in with the name.
        QObject::connect(&s, &Questionnaire::testStarted, [this](const QString &code, const QString &name) {
            lines << QStringLiteral("start %1/%2").arg(code, name);
        });
        QObject::connect(&s, &Questionnaire::answerStored,
                         [this](int pos, int stored) { lines << QStringLiteral("answer %1=%2").arg(pos).arg(stored); });
        QObject::connect(&s, &Questionnaire::itemLeaving, [this](int pos) { lines << QStringLiteral("leave %1").arg(pos); });
        QObject::connect(&s, &Questionnaire::portraitPartStarted, [this] { lines << QStringLiteral("portraits"); });
        QObject::connect(&s, &Questionnaire::itemShown, [this](int pos) { lines << QStringLiteral("item %1").arg(pos); });
        QObject::connect(&s, &Questionnaire::testFinished, [this] { lines << QStringLiteral("finished"); });
        QObject::connect(&s, &Questionnaire::closing, [this] { lines << QStringLiteral("closing"); });
    }
    // Hands over the lines so far and leaves the list empty, which lets a test drop its set-up
    // lines and then compare only what follows.
    QStringList take() { return std::exchange(lines, {}); }
};

// Code and name are filled in on purpose: when a step with these fields does nothing, the false
// flag is the reason, not a missing entry.
const EntryFields Hidden{false, QStringLiteral("A17"), QStringLiteral("Иванов И.И.")};
// Fields with the flag set. The texts are decoded as UTF-8, so Cyrillic literals arrive intact.
EntryFields fields(const char *code, const char *name) { return {true, QString::fromUtf8(code), QString::fromUtf8(name)}; }

// Through subject entry to item 1, as the operator goes.
void startByEntry(Questionnaire &s)
{
    // The first step only opens the entry page and ignores the texts; the second one reads them
    // and starts the test.
    s.enterStep(fields("", ""));
    s.enterStep(fields("A17", "Иванов И.И."));
}

// Rate every item before `pos` with point 2 and go on.
void advanceTo(Questionnaire &s, int pos)
{
    // Point 2 lies on both the value and the portrait scale, so the loop can cross the part
    // switch. Were a rating refused, continueStep() would stay put and the loop would not end. The
    // Tag check stops it at once before a start, and after the last item when pos is EndPos. The
    // item at pos itself is left unrated; an item already rated on the way is rated 2 again.
    while (s.record().Tag == TagTesting && s.record().ItemPos < pos) {
        s.rate(2);
        s.continueStep();
    }
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot named X_data fills the table for X,
// which then runs once per row. Every test makes its own Questionnaire, so no state passes from
// one to the next.
class TstQuestionnaire : public QObject {
    Q_OBJECT
private slots:
    void atStart()
    {
        Questionnaire s;
        QCOMPARE(s.record().Tag, int(TagStart));
        QVERIFY(!s.record().SubjectStage);
        QCOMPARE(s.record().ItemPos, 0);
        QVERIFY(std::all_of(s.record().Answers.begin(), s.record().Answers.end(), [](qint32 a) { return a == 0; }));
        QVERIFY(!s.canContinue());
    }

    // Enter steps one after the other: what each finds on the entry page, and what follows.
    void enterSteps_data()
    {
        // One EntryFields per Enter step, in order; the other columns describe the state after the
        // last step and the signals of the whole sequence.
        QTest::addColumn<QVector<EntryFields>>("steps");
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("subjectStage");
        QTest::addColumn<QStringList>("said");
        using F = QVector<EntryFields>;
        const QStringList entry{QStringLiteral("entry")};
        QTest::newRow("fields not yet revealed") << F{Hidden} << int(TagStart) << false << QStringList{};
        QTest::newRow("first Enter opens entry, whatever the fields hold")
            << F{fields("A17", "Иванов")} << int(TagEntry) << true << entry;
        QTest::newRow("no code") << F{fields("", ""), fields("", "")} << int(TagEntry) << true
                                 << QStringList{QStringLiteral("entry"), QStringLiteral("name?")};
        QTest::newRow("code, no name") << F{fields("", ""), fields("A17", "")} << int(TagEntry) << true
                                       << QStringList{QStringLiteral("entry"), QStringLiteral("name?")};
        QTest::newRow("name, no code") << F{fields("", ""), fields("", "Иванов")} << int(TagEntry) << true
                                       << QStringList{QStringLiteral("entry"), QStringLiteral("name?")};
        // Starting sends no "item 1" line: the start signal alone tells a listener that the first
        // item is up. Later items are announced by their own signal.
        QTest::newRow("code and name start the test")
            << F{fields("", ""), fields("A17", "Иванов И.И.")} << int(TagTesting) << true
            << QStringList{QStringLiteral("entry"), QStringLiteral("start A17/Иванов И.И.")};
        // The check is for empty text and does not trim: one blank in each field gives "start", a
        // space, the blank code, a slash and the blank name.
        QTest::newRow("blanks count as given") << F{fields("", ""), fields(" ", " ")} << int(TagTesting) << true
                                               << QStringList{QStringLiteral("entry"), QStringLiteral("start  / ")};
        QTest::newRow("hidden fields after entry change nothing")
            << F{fields("", ""), Hidden} << int(TagEntry) << true << entry;
        // The third and fourth steps bring other texts and then empty ones, yet neither a second
        // start nor a request for the name follows.
        QTest::newRow("Enter after the start changes nothing")
            << F{fields("", ""), fields("A17", "И"), fields("B", "П"), fields("", "")} << int(TagTesting) << true
            << QStringList{QStringLiteral("entry"), QStringLiteral("start A17/И")};
    }

    void enterSteps()
    {
        QFETCH(QVector<EntryFields>, steps);
        QFETCH(int, tag);
        QFETCH(bool, subjectStage);
        QFETCH(QStringList, said);
        Questionnaire s;
        // Attached before the first step, since the opening of the entry page is part of what is
        // expected.
        Log log(s);
        for (const EntryFields &f : steps)
            s.enterStep(f);
        QCOMPARE(s.record().Tag, tag);
        QCOMPARE(s.record().SubjectStage, subjectStage);
        // The position follows from the tag here: no item while at the start or in entry, item 1
        // as soon as the test runs.
        QCOMPARE(s.record().ItemPos, tag == TagTesting ? 1 : 0);
        QCOMPARE(log.lines, said);
    }

    void startClearsAnswersAndTakesTheTime()
    {
        Questionnaire s;
        // The start time must fall between two readings of the clock. Equal readings pass, as all
        // three may share a millisecond. Across midnight, say 23:59:59.999 before and 00:00:00.002
        // after, before > after holds and both checks let the result through.
        const QTime before = QTime::currentTime();
        s.startTest(QStringLiteral("A"), QStringLiteral("B"));
        const QTime after = QTime::currentTime();
        const TimeOfDay &t = s.record().StartTime;
        const QTime started(t.hour, t.minute, t.second, t.millisecond);
        QVERIFY(before <= started || before > after); // (unless midnight passed)
        QVERIFY(started <= after || before > after);
        QCOMPARE(s.record().Tag, int(TagTesting));
        QCOMPARE(s.record().ItemPos, 1);
    }

    void secondStartKeepsTheAnswers()
    {
        Questionnaire s;
        Log log(s);
        startByEntry(s);
        s.rate(4);
        s.continueStep();
        // Item 2 is rated but not yet left, so the test covers a confirmed answer and one still
        // open to change.
        s.rate(5);
        log.take();
        // Both ways of starting are tried while the test runs; neither may move the position,
        // clear a slot or send a signal.
        s.startTest(QStringLiteral("X"), QStringLiteral("Y"));
        s.enterStep(fields("X", "Y"));
        QCOMPARE(s.record().ItemPos, 2);
        QCOMPARE(s.record().Answers[1], 4);
        QCOMPARE(s.record().Answers[2], 5);
        QVERIFY(log.lines.isEmpty());
    }

    // A rating for the item on screen: which points count on which scale, and when.
    void rating_data()
    {
        QTest::addColumn<int>("pos");    // item on screen; 0: no test, 98: the closing screen
        QTest::addColumn<int>("point");
        QTest::addColumn<bool>("stored");
        // The rows sit on the edges of the scales: 1 to 9 up to item 57, 1 to 6 from item 58.
        // Point 9 is stored at 57 but refused at 97, so the limit must come from the item on
        // screen.
        QTest::newRow("before the test") << 0 << 3 << false;
        QTest::newRow("value, leftmost") << 1 << 1 << true;
        QTest::newRow("value, rightmost") << 1 << 9 << true;
        QTest::newRow("value, 0") << 1 << 0 << false;
        QTest::newRow("value, 10") << 1 << 10 << false;
        QTest::newRow("value, -1") << 1 << -1 << false;
        QTest::newRow("last value, 9") << 57 << 9 << true;
        QTest::newRow("portrait, 6") << 58 << 6 << true;
        QTest::newRow("portrait, 7") << 58 << 7 << false;
        QTest::newRow("portrait, 9") << 97 << 9 << false;
        QTest::newRow("closing screen") << 98 << 1 << false;
    }

    void rating()
    {
        QFETCH(int, pos);
        QFETCH(int, point);
        QFETCH(bool, stored);
        Questionnaire s;
        if (pos > 0) {
            s.startTest(QStringLiteral("A"), QStringLiteral("B"));
            // Leaves the item at pos unrated, which is what makes canContinue() below depend on
            // this one rating. For 98 it runs through to the finished state.
            advanceTo(s, pos);
        }
        Log log(s);
        const AnswerSlots before = s.record().Answers;
        s.rate(point);
        // The whole array is compared, so a rating written to a wrong slot fails as well. A slot
        // is changed here only when storing is expected, so rows 0 and 98 write nothing to the
        // expected array.
        AnswerSlots expected = before;
        if (stored)
            expected[pos] = point;
        QCOMPARE(s.record().Answers, expected);
        QCOMPARE(log.lines, stored ? QStringList{QStringLiteral("answer %1=%2").arg(pos).arg(point)} : QStringList{});
        QCOMPARE(s.canContinue(), stored);
    }

    void ratingAgainReplacesIt()
    {
        Questionnaire s;
        s.startTest(QStringLiteral("A"), QStringLiteral("B"));
        Log log(s);
        s.rate(3);
        s.rate(7);
        // The same point a second time is still stored and signalled, so a listener gets a line
        // per accepted rating, not per change.
        s.rate(7);
        QCOMPARE(s.record().Answers[1], 7);
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE(log.lines, (QStringList{QStringLiteral("answer 1=3"), QStringLiteral("answer 1=7"),
                                         QStringLiteral("answer 1=7")}));
    }

    // Digit keys rate in the portrait part only, 1..6.
    void digitKeys_data()
    {
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("digit");
        // What the slot holds after the key; 0 means the key was ignored and the item is still
        // unrated.
        QTest::addColumn<int>("answer");
        QTest::newRow("value item, 3") << 1 << 3 << 0;
        QTest::newRow("last value, 1") << 57 << 1 << 0;
        QTest::newRow("portrait, 1") << 58 << 1 << 1;
        QTest::newRow("portrait, 6") << 60 << 6 << 6;
        QTest::newRow("portrait, 7") << 60 << 7 << 0;
        QTest::newRow("portrait, 0") << 60 << 0 << 0;
        QTest::newRow("last portrait, 4") << 97 << 4 << 4;
    }

    void digitKeys()
    {
        QFETCH(int, pos);
        QFETCH(int, digit);
        QFETCH(int, answer);
        Questionnaire s;
        s.startTest(QStringLiteral("A"), QStringLiteral("B"));
        advanceTo(s, pos);
        s.digitKey(digit);
        QCOMPARE(s.record().Answers[pos], answer);
        // A digit only rates. Going on takes a separate Continue or Enter, so the position must be
        // unchanged even after an accepted key.
        QCOMPARE(s.record().ItemPos, pos);
    }

    void digitKeysBeforeTheTestDoNothing()
    {
        Questionnaire s;
        Log log(s);
        // Tried in both states before the test, at the start and on the entry page; the only line
        // expected comes from the Enter step between the two loops.
        for (int d = 0; d <= 9; ++d)
            s.digitKey(d);
        s.enterStep(fields("", ""));
        for (int d = 0; d <= 9; ++d)
            s.digitKey(d);
        QCOMPARE(log.lines, QStringList{QStringLiteral("entry")});
    }

    // What each Continue step says, at the places where the test changes.
    void continueSteps_data()
    {
        QTest::addColumn<int>("pos");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("1 to 2") << 1 << QStringList{QStringLiteral("leave 1"), QStringLiteral("item 2")};
        QTest::newRow("30 to 31") << 30 << QStringList{QStringLiteral("leave 30"), QStringLiteral("item 31")};
        // The order matters to a listener: the old item is left first, then the part changes, and
        // only then is the next item shown.
        QTest::newRow("57 to the portraits")
            << 57 << QStringList{QStringLiteral("leave 57"), QStringLiteral("portraits"), QStringLiteral("item 58")};
        QTest::newRow("58 to 59") << 58 << QStringList{QStringLiteral("leave 58"), QStringLiteral("item 59")};
        // After the last item no further item is shown; the finish signal takes that place.
        QTest::newRow("97 to the end") << 97 << QStringList{QStringLiteral("leave 97"), QStringLiteral("finished")};
    }

    void continueSteps()
    {
        QFETCH(int, pos);
        QFETCH(QStringList, said);
        Questionnaire s;
        s.startTest(QStringLiteral("A"), QStringLiteral("B"));
        advanceTo(s, pos);
        // Point 1 is on both scales, and without a rating the step would do nothing. The Log comes
        // after it to keep the answer line out.
        s.rate(1);
        Log log(s);
        s.continueStep();
        QCOMPARE(log.lines, said);
        QCOMPARE(s.record().ItemPos, pos + 1);
        QCOMPARE(s.record().Tag, pos == 97 ? int(TagFinished) : int(TagTesting));
        // The next item has no rating yet, and after item 97 there is nothing to go on to, so
        // Continue is closed either way.
        QVERIFY(!s.canContinue());
    }

    void continueWithoutARatingDoesNothing()
    {
        Questionnaire s;
        Log log(s);
        s.continueStep(); // before the test
        s.startTest(QStringLiteral("A"), QStringLiteral("B"));
        log.take();
        s.continueStep();
        QCOMPARE(s.record().ItemPos, 1);
        // A held Enter: one step, then it stops at the next item, unrated.
        s.rate(2);
        // The first of the ten presses leaves item 1; the other nine meet item 2 without a rating
        // and do nothing, so a key repeat cannot skip items.
        for (int i = 0; i < 10; ++i)
            s.enterKey(fields("A", "B"));
        QCOMPARE(s.record().ItemPos, 2);
        QCOMPARE(s.record().Answers[2], 0);
        QCOMPARE(log.lines, (QStringList{QStringLiteral("answer 1=2"), QStringLiteral("leave 1"), QStringLiteral("item 2")}));
    }

    void wholeTestAndNothingAfterIt()
    {
        Questionnaire s;
        startByEntry(s);
        AnswerSlots expected{};
        for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
            // Stays within 1 to the scale's size and differs between neighbours, so an answer in
            // the next slot would show. Item 8 gets 1 + 8 % 9 = 9, item 9 gets 1, item 57 gets 4,
            // and item 58, on the six-point scale, gets 1 + 58 % 6 = 5.
            const int point = 1 + pos % s.scalePoints();
            QCOMPARE(s.scalePoints(), IsPortraitPos(pos) ? PortraitScalePoints : ScalePoints);
            s.rate(point);
            expected[pos] = point;
            QCOMPARE(s.record().Answers, expected); // only the slot on screen changes
            s.enterKey(fields("A17", "Иванов И.И."));
        }
        QCOMPARE(s.record().Tag, int(TagFinished));
        QCOMPARE(s.record().ItemPos, EndPos);
        Log log(s);
        s.rate(1);
        s.digitKey(1);
        s.continueStep();
        s.enterKey(fields("A", "B"));
        s.escapeKey();
        // Even a new start is refused: another test needs a new Questionnaire.
        s.startTest(QStringLiteral("A"), QStringLiteral("B"));
        QCOMPARE(s.record().Answers, expected);
        QCOMPARE(s.record().Tag, int(TagFinished));
        QVERIFY(log.lines.isEmpty());
    }

    // The Enter and Esc keys by state.
    void keys_data()
    {
        QTest::addColumn<int>("tag");   // the state the key meets
        QTest::addColumn<bool>("enter"); // Enter, else Esc
        QTest::addColumn<QStringList>("said");
        QTest::newRow("Enter at start") << int(TagStart) << true << QStringList{QStringLiteral("entry")};
        QTest::newRow("Esc at start") << int(TagStart) << false << QStringList{QStringLiteral("exit")};
        QTest::newRow("Enter in entry") << int(TagEntry) << true << QStringList{QStringLiteral("start A/B")};
        QTest::newRow("Esc in entry") << int(TagEntry) << false << QStringList{QStringLiteral("exit")};
        QTest::newRow("Enter, rated item")
            << int(TagTesting) << true << QStringList{QStringLiteral("leave 1"), QStringLiteral("item 2")};
        QTest::newRow("Esc in the test") << int(TagTesting) << false << QStringList{};
        QTest::newRow("Enter at the end") << int(TagFinished) << true << QStringList{};
        QTest::newRow("Esc at the end") << int(TagFinished) << false << QStringList{};
    }

    void keys()
    {
        QFETCH(int, tag);
        QFETCH(bool, enter);
        QFETCH(QStringList, said);
        Questionnaire s;
        const EntryFields filled = fields("A", "B");
        // The steps build on each other and rely on the tags rising from start through entry and
        // testing to finished. A finished row passes through the earlier stages as well.
        if (tag >= TagEntry)
            s.enterStep(filled);
        if (tag >= TagTesting) {
            s.enterStep(filled);
            s.rate(1);
        }
        // Item 1 already holds point 1 here; advanceTo rates it 2 before going on, which these
        // rows do not look at.
        if (tag == TagFinished)
            advanceTo(s, EndPos);
        // Confirms that the set-up reached the state the row names, so a wrong log below is the
        // key's doing.
        QCOMPARE(s.record().Tag, tag);
        Log log(s);
        enter ? s.enterKey(filled) : s.escapeKey();
        QCOMPARE(log.lines, said);
    }

    // After the close nothing changes the record: not the key that closed, not a late click.
    void closed_data()
    {
        // Really the stage to close at: -1 makes no Enter step, 0 makes one and stays in entry,
        // and a positive number is the item on screen. For 12, items 1 to 11 are rated and item 12
        // is not.
        QTest::addColumn<int>("answered");
        QTest::newRow("at start") << -1;
        QTest::newRow("in entry") << 0;
        QTest::newRow("mid-test") << 12;
        QTest::newRow("in the portrait part") << 60;
    }

    void closed()
    {
        QFETCH(int, answered);
        Questionnaire s;
        if (answered >= 0)
            s.enterStep(fields("A", "B"));
        if (answered > 0) {
            s.enterStep(fields("A", "B"));
            advanceTo(s, answered);
        }
        // A copy, so that a change made after the close would show as a difference.
        const TestRecord before = s.record();
        Log log(s);
        s.close();
        // The second close must be silent: the log below expects one closing line for both.
        s.close();
        s.enterStep(fields("A", "B"));
        s.enterKey(fields("A", "B"));
        s.startTest(QStringLiteral("A"), QStringLiteral("B"));
        s.rate(1);
        s.digitKey(1);
        s.continueStep();
        s.escapeKey();
        QVERIFY(s.closed());
        QCOMPARE(log.lines, QStringList{QStringLiteral("closing")});
        QCOMPARE(s.record().Tag, before.Tag);
        QCOMPARE(s.record().ItemPos, before.ItemPos);
        QCOMPARE(s.record().Answers, before.Answers);
    }

    // Any events in any order: the record keeps its rules after each.
    void randomEventsKeepTheRecordWhole()
    {
        // A fixed seed gives the same events on every run, so a failure can be repeated.
        std::mt19937 rng(20261223);
        for (int run = 0; run < 200; ++run) {
            Questionnaire s;
            for (int n = 0; n < 400 && !s.closed(); ++n) {
                // Must be a copy: it is compared with the record after the event.
                const TestRecord before = s.record();
                const int r = int(rng() % 100);
                // From -1 to 10, which goes past both ends of either scale and of the digit keys.
                const int arg = int(rng() % 12) - 1;
                if (r < 30)
                    s.rate(arg);
                else if (r < 40)
                    s.digitKey(arg);
                else if (r < 60)
                    s.continueStep();
                else if (r < 80)
                    s.enterKey({rng() % 4 != 0, rng() % 3 ? QStringLiteral("A") : QString(),
                                rng() % 3 ? QStringLiteral("B") : QString()});
                else if (r < 85)
                    s.startTest(QStringLiteral("A"), QStringLiteral("B"));
                else if (r < 99)
                    s.escapeKey();
                else
                    s.close();
                const TestRecord &now = s.record();
                // Indexed by the tag before the event, giving the one tag that may follow. No tag
                // equals -1, so a finished test has no way on.
                static constexpr qint32 next[5] = {TagEntry, TagTesting, TagFinished, -1, -1};
                const bool directStart = r >= 80 && r < 85; // the one way from Tag 0 straight to the test
                QVERIFY(now.Tag == before.Tag || now.Tag == next[before.Tag] || (directStart && now.Tag == TagTesting));
                // One event moves on by one item at most and never goes back.
                QVERIFY(now.ItemPos == before.ItemPos || now.ItemPos == before.ItemPos + 1);
                // Before the test, the position may only go from 0 to 1, together with the start.
                // During it, a move needs a rating already in place before the event, so no single
                // event both rates and moves on.
                if (before.Tag < TagTesting)
                    QCOMPARE(now.ItemPos, now.Tag == TagTesting ? 1 : 0);
                else
                    QVERIFY(now.ItemPos == before.ItemPos || before.Answers[before.ItemPos] != 0);
                // Holds in both directions: the end position goes with the finished tag, and
                // neither appears without the other.
                QCOMPARE(now.Tag == TagFinished, now.ItemPos == EndPos);
                for (int p = 1; p <= SurveyTexts::ItemCount; ++p) {
                    // For each slot: only the item that was on screen may change, the value fits
                    // that item's scale or is 0, and nothing ahead of the current item is rated.
                    // With item 5 up, slots 6 and later must be 0.
                    QVERIFY(now.Answers[p] == before.Answers[p] || (before.Tag == TagTesting && p == before.ItemPos));
                    QVERIFY(now.Answers[p] >= 0 && now.Answers[p] <= (IsPortraitPos(p) ? PortraitScalePoints : ScalePoints));
                    QVERIFY(now.Answers[p] == 0 || p <= now.ItemPos);
                }
            }
        }
    }
};

// Supplies main() with a QCoreApplication. The .moc include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstQuestionnaire)
#include "tst_questionnaire.moc"
