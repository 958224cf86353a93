#pragma once
// The rules of one test, free of widgets: the test record and every change to it. The window
// hands over what a person does (the Enter step, a rating, Continue, a digit key, Esc, the
// close) and shows what the questionnaire says happened; the answer keeper listens to it too.
// Whatever comes in, at any moment, the record stays whole: an event the state does not
// allow changes nothing and says nothing.
#include <QObject>
#include <QString>
#include "survey/TestRecord.h"

namespace Survey {

// What the Enter step finds on the entry page.
struct EntryFields {
    bool revealed = false; // the About box's OK has shown the fields
    QString code;          // the subject's code
    QString name;          // surname and initials
};

class Questionnaire : public QObject {
    Q_OBJECT
public:
    explicit Questionnaire(QObject *parent = nullptr);

    const TestRecord &record() const { return rec_; }
    bool testBegun() const { return rec_.Tag >= TagTesting; }
    bool closed() const { return closed_; }
    // The item on screen has a rating, so Continue may go on.
    bool canContinue() const;
    // Points of the scale for the item on screen: 9 for values, 6 for portraits.
    int scalePoints() const;

    // ---- what a person does
    // Enter (key or button) during subject entry: the first opens entry, then code → name → start.
    void enterStep(const EntryFields &fields);
    // Start the test with the given subject, whatever the entry page says (once only).
    void startTest(const QString &code, const QString &name);
    // Scale point `point` (1 from the left) chosen for the item on screen.
    void rate(int point);
    // A digit key of the main keyboard: in the portrait part 1..6 rate.
    void digitKey(int digit);
    // The Enter key: the Enter step before the test, Continue during it.
    void enterKey(const EntryFields &fields);
    // The Esc key: during subject entry it leaves the program.
    void escapeKey();
    void continueStep();
    // The window is closing; nothing after it changes the record.
    void close();

signals:
    void subjectEntryOpened();    // Tag 1, SubjectStage: the fields are to be cleared, the code asked
    void nameAsked();             // the code is given, the name not yet
    void exitAsked();             // Esc during subject entry
    void testStarted(const QString &code, const QString &name); // item 1 is on screen
    void answerStored(int pos, int stored);
    void itemLeaving(int pos);    // at the start of a Continue step, before anything changes
    void portraitPartStarted();   // the first portrait is next: six points from now on
    void itemShown(int pos);      // after Continue: item `pos` is on screen, not yet rated
    void testFinished();          // Tag 4: the closing screen
    void closing();

private:
    void openSubjectEntry();

    TestRecord rec_;
    bool closed_ = false;
};

} // namespace Survey
