#include "survey/Questionnaire.h"

#include <QTime>

namespace Survey {

Questionnaire::Questionnaire(QObject *parent)
    : QObject(parent)
{
}

bool Questionnaire::canContinue() const
{
    const int pos = rec_.ItemPos;
    return !closed_ && rec_.Tag == TagTesting && pos >= 1 && pos <= SurveyTexts::ItemCount && rec_.Answers[pos] != 0;
}

int Questionnaire::scalePoints() const { return IsPortraitPos(rec_.ItemPos) ? PortraitScalePoints : ScalePoints; }

void Questionnaire::enterStep(const EntryFields &fields)
{
    // Before the About box has revealed the fields there is nothing to enter into,
    // and once a test has begun the entry stage is over.
    if (closed_ || !fields.revealed || testBegun())
        return;
    if (rec_.SubjectStage && !fields.code.isEmpty() && !fields.name.isEmpty()) {
        startTest(fields.code, fields.name);
        return;
    }
    if (rec_.SubjectStage) {
        emit nameAsked();
        return;
    }
    openSubjectEntry();
}

void Questionnaire::openSubjectEntry()
{
    rec_.SubjectStage = true;
    rec_.Tag = TagEntry;
    emit subjectEntryOpened();
}

void Questionnaire::startTest(const QString &code, const QString &name)
{
    if (closed_ || testBegun())
        return; // one test per run of the program: a second start would wipe the answers
    rec_.ItemPos = 1;
    rec_.Tag = TagTesting;
    rec_.Answers.fill(0);
    const QTime now = QTime::currentTime();
    rec_.StartTime = {quint16(now.hour()), quint16(now.minute()), quint16(now.second()), quint16(now.msec())};
    emit testStarted(code, name);
}

void Questionnaire::rate(int point)
{
    const int pos = rec_.ItemPos;
    if (closed_ || rec_.Tag != TagTesting || pos < 1 || pos > SurveyTexts::ItemCount)
        return; // no item on screen: nothing to record
    if (point < 1 || point > scalePoints())
        return; // not a point of this item's scale
    rec_.Answers[pos] = point;
    emit answerStored(pos, point);
}

void Questionnaire::digitKey(int digit)
{
    if (rec_.Tag == TagTesting && IsPortraitPos(rec_.ItemPos) && digit >= 1 && digit <= PortraitScalePoints)
        rate(digit);
}

void Questionnaire::enterKey(const EntryFields &fields)
{
    if (!testBegun())
        enterStep(fields);
    else if (rec_.Tag == TagTesting)
        continueStep(); // only once the item on screen is rated: a held Enter stops there
}

void Questionnaire::escapeKey()
{
    if (!closed_ && !testBegun())
        emit exitAsked();
}

void Questionnaire::continueStep()
{
    if (!canContinue())
        return;
    emit itemLeaving(rec_.ItemPos);
    ++rec_.ItemPos;
    if (rec_.ItemPos == SurveyTexts::FirstPortraitPos)
        emit portraitPartStarted();
    if (rec_.ItemPos <= SurveyTexts::ItemCount) {
        emit itemShown(rec_.ItemPos);
        return;
    }
    rec_.Tag = TagFinished;
    emit testFinished();
}

void Questionnaire::close()
{
    if (closed_)
        return;
    closed_ = true;
    emit closing();
}

} // namespace Survey
