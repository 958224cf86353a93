#pragma once
// Keeps what a test gives: follows the questionnaire, writes every rating and Continue
// step to the journal at once, and the finished (or broken-off) test as a row of the results file.
// A failure to write never touches the subject's screens: the operator gets a message, the
// data waits in memory (and in the journal where that still works) for the next try.
#include <functional>
#include <memory>
#include <optional>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include "app/DatabaseDelivery.h"
#include "app/SharedFolder.h"
#include "store/DiskWriter.h"
#include "store/ResultsFile.h"

class QMessageBox;
class QWidget;

namespace Survey {
class Questionnaire;
}

class AnswerKeeper : public QObject {
    Q_OBJECT
public:
    // `window` is the one the operator's messages belong to.
    AnswerKeeper(const Survey::Questionnaire &questionnaire, QWidget &window, QObject *parent = nullptr);
    ~AnswerKeeper() override;

    // Rows for the journals that programs which died left behind.
    void recoverJournals();
    // The system ends the program (logout, shutdown, a signal): the test ends as closing the
    // window ends it, and from now on nothing waits for an answer from the operator.
    void endUnattended();

    QString folder() const { return folder_; }
    SharedFolder &shared() { return shared_; }
    DatabaseDelivery &database() { return database_; }
    // The running test's journal (none between tests): what it has on the disk.
    const Results::Journal *journal() const { return journal_.get(); }
    // The closing screen's row is appended on the writer thread; this returns once it is in
    // the results file (or has failed and the operator is told), for what must know.
    void waitForRow();

private:
    // What the questionnaire says happened.
    void onSubjectEntryOpened();
    void onTestStarted(const QString &code, const QString &name);
    void onAnswerStored(int pos, int stored);
    void onItemLeaving(int pos);
    void onTestFinished();
    void onClosing();

    // What a write attempt covers: after each event only the journal, so that a file held by
    // someone else never makes the subject wait; on Повторить, at the end and at close, all.
    enum class Scope { Journal, Everything };

    void endTest(bool completed);
    std::unique_ptr<Results::Journal> newJournal();
    void journalSyncFailed(const Results::Error &error);

    // The closing screen's row, appended on the writer thread; what came of it is taken on
    // this one, in rowLanded(), or at once by waitForRow() where the next step needs it.
    struct RowInFlight {
        Results::MaybeError error;
        Results::Appended appended;
    };
    void appendRowInBackground();
    void rowLanded(const std::shared_ptr<RowInFlight> &row);
    void sync(Scope scope);                        // try what is pending; tell the operator how it went
    Results::MaybeError trySave(Scope scope);      // the same without a word to anyone
    bool unsaved() const;                          // this test's row is due and not yet in the results file
    bool journalHoldsAll() const;
    bool anythingPending() const;

    void failed(const Results::Error &error);
    void recovered();
    void rowOnDisk();                              // the row is written: the journal goes, couriers hear
    void settle(const Results::MaybeError &error); // tell the operator what the save came to
    void collectNotices();                         // from the journals, the rows and the recovery
    void tellNotices();                            // what the operator is to hear once
    void tellNoticesBeforeClosing();
    void placeBox(QMessageBox *box, Qt::Alignment side) const; // over neither the item nor the scale
    void placeBoxesAgain();                        // the page behind them has changed
    void showBox();
    bool windowReady() const;
    static constexpr int WaitTries = 200;
    void whenWindowReady(const std::function<void()> &then, int triesLeft = WaitTries);
    void boxFinished(QMessageBox *box, bool retry);
    void saveBeforeClosing();
    void keepEmergencyCopy();                      // once, where it outlasts a restart if it can
    void dropEmergencyCopy();                      // the row is where it belongs
    void tellUnattended(const Results::Error &error) const;
    QString stateText() const;

    const Survey::Questionnaire &questionnaire_;
    QWidget &form_;
    QString folder_;
    Results::DiskWriter writer_; // before the journals: it outlives them and runs their last syncs
    std::unique_ptr<Results::Journal> journal_;
    std::unique_ptr<Results::Journal> nextJournal_; // made during subject entry, so the start pays no file creation
    Results::TestData test_;
    enum class Stage { Idle, Running, Ended } stage_ = Stage::Idle;
    bool rowSaved_ = false;
    std::shared_ptr<RowInFlight> rowInFlight_;
    bool recoveryDue_ = false; // journals of earlier tests still wait for their rows
    bool closing_ = false;
    bool unattended_ = false; // the system is ending the program: no question waits for anyone

    // The copy of this test's row made when neither the results file nor the journal holds it.
    struct EmergencyCopy {
        QString path;             // empty: none made
        bool temporary = false;   // in the folder of temporary files, which a restart may empty
        std::optional<Results::Error> error; // why none could be made
    } emergency_;

    QElapsedTimer clock_;      // started when item 1 is shown
    qint64 lastContinueMs_ = 0;

    // One failure episode: from the first failed write to the next write that works.
    std::optional<Results::Error> lastError_;
    bool muted_ = false;       // the operator said Отмена: no more messages until it works again
    QPointer<QMessageBox> box_;

    Results::Notices notices_; // not yet shown
    QPointer<QMessageBox> noticeBox_;
    bool noticeWaiting_ = false; // for the window to be ready

    SharedFolder shared_; // each row written here is copied to the lab's shared folder, where one is set
    DatabaseDelivery database_; // and inserted into the district's database, where one is set
};
