#pragma once
// The main window: the entry page where the operator names the subject, and the test page
// where the subject reads the instruction and rates the items. The test's rules are the
// questionnaire's (survey/Questionnaire.h): the window hands it what a person does and shows what
// it says happened.
//
// PascalCase names are the original program's (controls, handlers, record fields); camelCase
// names are ours. Those that do not explain themselves:
//   Form1 / TForm1    the main window
//   FormCreate        start-up: sound, US layout, entry page in front, system-menu items
//   FormKeyDown       the window's key preview: each key press once, before the focused control
//   WMSysCommand      a command chosen from the system menu
//   PaPassword        the entry page (in front until the test starts)
//   GroupBoxUser      frame of the subject's code;  EditUser      the subject's code
//   GroupBoxPasswrd   frame of the name;            EditPassword  surname and initials
//   BtnEnter          "Enter - Ввод": the Enter step (BtnEnterClick)
//   BtnExit           "Esc - Выход": leave the program (BtnExitClick)
//   paTest            the test page
//   gbInstr           frame of the instruction;     mInstruction  the instruction text
//   gbQuestions       frame of the item;            mQuestion     the item on screen
//   gbAnswer          frame of the rating scale
//   Shape2            the scale's base line;        ScaleTicks    its ticks (1..9)
//   ScaleButtons      the scale's points (1..9 from the left); sbAnswerSelectClick rates
//   Memo1-Memo6       the anchor labels under the scale (Memo6 only on the six-point scale)
//   bbContinue        "Enter - Продолжение": Continue (bbContinueClick)
//   sbShotInstr       the hint bar at the bottom;   sbShotInstrPanel  its one panel
//   StartTest         the start of the test: item 1 on screen, the scale built
//   MoveMouseTo       park the pointer (0..65535 across the screen)
#include <array>
#include <QPointer>
#include <QWidget>
#include "app/DesignLayout.h"
#include "survey/Questionnaire.h"

class QAbstractButton;
class QButtonGroup;
class QFrame;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QWindow;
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

    // The blank entry page is all the constructor makes; this makes the rest, once (start-up
    // calls it right after the first frame; input reaching the window, and every handler and
    // page or scale step below, call it first).
    void finishBuilding();
    bool isBuilt() const { return built_; }
    // The entry page's controls alone, what the operator meets first; finishBuilding makes them
    // too if they are not made yet (start-up makes the test page one turn of the loop later).
    void buildEntryControls();

    Survey::Questionnaire &questionnaire() { return questionnaire_; }
    const Survey::TestRecord &record() const { return questionnaire_.record(); }
    void setAboutBox(TAboutBox *box) { aboutBox_ = box; }

    // Handlers a person triggers through the controls and keys: each hands the event to the questionnaire.
    void BtnEnterClick();
    void BtnExitClick();
    void StartTest();
    void bbContinueClick();
    void sbAnswerSelectClick(int point);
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

    // The factor the page is shown at: 1 where the design fits the window, less where it does not.
    double layoutFactor() const { return layout_.factor(); }

    QString statusText() const;
    QStringList instructionLines() const;

signals:
    void entryControlsBuilt(); // the entry controls are ready
    void built();              // finishBuilding is done: the test page too

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void FormKeyDown(QKeyEvent *event);
    void previewKeysOfThisWindow();
    QPushButton *focusedEntryButton() const;
    Survey::EntryFields entryFields() const;
    bool entryControlsRevealed() const;
    void setStatusText(const QString &text);
    void keepDesignSizeUnlessMaximized();
    QSize roomOnScreen() const;
    void keepFrameInWorkArea();
    void keepDesign(QWidget *root);
    void placeStatusBar();
    QRect aboutBoxPlace() const;

    // What the screen shows of the questionnaire's steps.
    void followSession();
    void prepareSubjectEntry();
    void showTestStart();
    void showAnswer(int stored);
    void leaveItem();
    void showPortraitPart();
    void showItem(int pos);
    void showClosingScreen();

    void buildEntryPage();
    void buildTestPage();
    void buildAnswerFrame();
    void makeScale(); // the nine points and their ticks, once

    Platform::Services &services_;
    Survey::Questionnaire questionnaire_;
    DesignLayout layout_{QSize(DesignWidth, DesignHeight)};
    QPointer<TAboutBox> aboutBox_;
    QButtonGroup *scaleGroup_ = nullptr;
    QPointer<QWindow> previewed_; // the native window whose key presses FormKeyDown sees
    bool built_ = false;
    bool entryBuilt_ = false;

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
    std::array<QAbstractButton *, Survey::ScalePoints + 1> ScaleButtons{}; // 1..9, made by BuildScale
    std::array<QFrame *, Survey::ScalePoints + 1> ScaleTicks{};            // 1..9
    QPushButton *bbContinue = nullptr;
    QStatusBar *sbShotInstr = nullptr;
    QLabel *sbShotInstrPanel = nullptr;
};
