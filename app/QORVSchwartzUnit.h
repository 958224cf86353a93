#pragma once
// The main window: the entry page where the operator names the subject, and the test page
// where the subject reads the instruction and rates the items.
#include <QPointer>
#include <QWidget>
#include "survey/TestRecord.h"

class QButtonGroup;
class QFrame;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTextEdit;
class TAboutBox;

namespace Platform {
class Services;
}

class TForm1 : public QWidget {
    Q_OBJECT
public:
    static constexpr unsigned AboutCommand = 1025;
    static constexpr unsigned ResultsFolderCommand = 1026; // the operator's: opens the results folder
    static constexpr int DesignWidth = 1028;
    static constexpr int DesignHeight = 753;

    explicit TForm1(Platform::Services &services, QWidget *parent = nullptr);
    ~TForm1() override;

    Survey::TestRecord &record() { return rec_; }
    const Survey::TestRecord &record() const { return rec_; }
    void setAboutBox(TAboutBox *box) { aboutBox_ = box; }

    // Handlers a person triggers through the controls and keys.
    void BtnEnterClick();
    void BtnExitClick();
    void StartTest();
    void bbContinueClick();
    void sbAnswerSelectClick();
    void WMSysCommand(unsigned id);
    void OKButtonClick(); // the About box's OK: reveal the entry controls, run the Enter step

    // The rating scale.
    void BuildScale();
    void ResetScale();
    void SwitchToPortraitScale();

    void MoveMouseTo(quint16 x, quint16 y);

    // Page order: the entry page in front (start-up) or behind the test page (test start).
    void BringEntryPageToFront();
    void SendEntryPageToBack();
    bool entryPageInFront() const;

    QString statusText() const;
    QStringList instructionLines() const;

signals:
    // What the record keeper listens to; each is sent after the step it names.
    void subjectEntryOpened(); // a test is near: the operator is naming the subject
    void testStarted(const QString &code, const QString &name);
    void answerStored(int pos, int stored);
    void itemLeaving(int pos); // at the start of a Continue step, before anything changes
    void testFinished();
    void closing();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();
    void FormKeyDown(QKeyEvent *event);
    void entryKeyRules(int vk);
    void testingKeyRules(int vk);
    void prepareSubjectEntry();
    void showClosingScreen();
    bool entryControlsRevealed() const;
    void setStatusText(const QString &text);
    void keepDesignSizeUnlessMaximized();

    void buildEntryPage();
    void buildTestPage();
    void buildAnswerFrame();

    Platform::Services &services_;
    Survey::TestRecord rec_;
    QPointer<TAboutBox> aboutBox_;
    QButtonGroup *scaleGroup_ = nullptr;
    struct Previewed {
        const QEvent *event = nullptr;
        quint64 timestamp = 0;
        QPointer<QWidget> receiver;
    } previewed_; // the key press the preview saw last, to know it when it is passed up

public:
    // Named controls; tests find them by objectName too.
    QFrame *PaPassword = nullptr;
    QGroupBox *GroupBoxUser = nullptr;
    QLineEdit *EditUser = nullptr;
    QGroupBox *GroupBoxPasswrd = nullptr;
    QLineEdit *EditPassword = nullptr;
    QPushButton *BtnEnter = nullptr;
    QPushButton *BtnExit = nullptr;

    QFrame *paTest = nullptr;
    QGroupBox *gbInstr = nullptr;
    QTextEdit *mInstruction = nullptr;
    QGroupBox *gbQuestions = nullptr;
    QTextEdit *mQuestion = nullptr;
    QGroupBox *gbAnswer = nullptr;
    QFrame *Shape2 = nullptr;
    QTextEdit *Memo1 = nullptr;
    QTextEdit *Memo2 = nullptr;
    QTextEdit *Memo3 = nullptr;
    QTextEdit *Memo4 = nullptr;
    QTextEdit *Memo5 = nullptr;
    QTextEdit *Memo6 = nullptr;
    QPushButton *bbContinue = nullptr;
    QStatusBar *sbShotInstr = nullptr;
    QLabel *sbShotInstrPanel = nullptr;
};
