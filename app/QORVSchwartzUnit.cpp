#include "app/QORVSchwartzUnit.h"

#include <algorithm>
#include <cmath>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "app/About.h"
#include "app/Controls.h"
#include "app/Fonts.h"
#include "app/Images.h"
#include "app/DataFolderCommand.h"
#include "platform/Keys.h"
#include "platform/Platform.h"
#include "survey/SurveyTexts.h"

using namespace Survey;

namespace {

const QString RateHint = QStringLiteral("Для оценки используйте соответствующие кнопки на панели [Шкала]");
const QString ContinueHint =
    QStringLiteral("Для перехода к следующей ценности нажмите кнопку [Enter-Продолжение] или клавишу [Enter] ");

template <class W>
W *make(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *w = new W(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QGroupBox *makeGroup(QWidget *parent, const char *name, QRect geometry, const QFont &font,
                     const QString &caption = {})
{
    auto *box = make<QGroupBox>(parent, name, geometry.x(), geometry.y(), geometry.width(), geometry.height());
    box->setFont(font);
    box->setTitle(caption);
    QPalette pal = box->palette();
    pal.setColor(QPalette::WindowText, Fonts::Maroon);
    box->setPalette(pal);
    return box;
}

void setMemoLines(QTextEdit *memo, const QStringList &lines) { memo->setPlainText(lines.join(QLatin1Char('\n'))); }

void setMemoCentred(QTextEdit *memo, bool centred)
{
    QTextOption option = memo->document()->defaultTextOption();
    option.setAlignment(centred ? Qt::AlignHCenter : Qt::AlignLeft);
    memo->document()->setDefaultTextOption(option);
}

// A read-only memo; `white` ones are text areas, the others anchor labels on the button face.
QTextEdit *makeMemo(QWidget *parent, const char *name, QRect g, const QFont &font, bool white)
{
    auto *memo = make<QTextEdit>(parent, name, g.x(), g.y(), g.width(), g.height());
    memo->setReadOnly(true);
    memo->setAcceptRichText(false);
    memo->setFont(font);
    memo->setUndoRedoEnabled(false);
    if (!white) {
        memo->setFrameShape(QFrame::NoFrame);
        memo->setFocusPolicy(Qt::NoFocus);
        memo->setTextInteractionFlags(Qt::NoTextInteraction);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->viewport()->setAutoFillBackground(false);
        QPalette pal = memo->palette();
        pal.setColor(QPalette::Base, Qt::transparent); // the button face shows through
        memo->setPalette(pal);
        memo->document()->setDocumentMargin(0);
        setMemoCentred(memo, true);
    } else {
        QPalette pal = memo->palette();
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::Text, Qt::black);
        memo->setPalette(pal);
    }
    return memo;
}

// The anchor labels under the scale: their places, and their lines in the value and the portrait part.
struct Anchor {
    const char *name;
    QRect geometry;
    int pixelHeight;
    QStringList valueLines;
    QStringList portraitLines;
};

const std::array<Anchor, 6> &Anchors()
{
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    static const std::array<Anchor, 6> anchors{{
        {"Memo1", {8, 94, 105, 57}, 13, {s("Противопо-"), s("ложной моим "), s("принципам")}, {s("Очень похож"), s("на меня")}},
        {"Memo2", {119, 94, 105, 57}, 13, {QString(), s("Неважной")}, {s("Похож"), s("на меня")}},
        {"Memo3", {231, 94, 547, 57}, 15, {QString(), s("Важной")}, {s("В некоторой"), s("степени похож"), s("на меня")}},
        {"Memo4", {784, 94, 105, 57}, 13, {s("Очень"), s("важной")}, {s("Немного"), s("похож"), s("на меня")}},
        {"Memo5", {895, 94, 105, 57}, 13, {s("Высшей"), s("значимостью")}, {s("Не похож"), s("на меня")}},
        {"Memo6", {760, 8, 105, 57}, 13, {s("В некоторой"), s("степени похож"), s("на меня")},
         {s("Совсем"), s("не похож"), s("на меня")}},
    }};
    return anchors;
}

const Anchor &AnchorNamed(const QString &name)
{
    for (const Anchor &anchor : Anchors()) {
        if (name == QLatin1String(anchor.name))
            return anchor;
    }
    return Anchors().front();
}

QTextEdit *makeAnchor(QWidget *parent, const Anchor &anchor)
{
    QTextEdit *memo = makeMemo(parent, anchor.name, anchor.geometry,
                               Fonts::Make(QStringLiteral("MS Sans Serif"), anchor.pixelHeight), false);
    setMemoLines(memo, anchor.valueLines);
    return memo;
}

// What an anchor label shows in either part: its font must let both fit.
QStringList anchorTexts(const QString &name)
{
    const Anchor &anchor = AnchorNamed(name);
    return {anchor.valueLines.join(QLatin1Char('\n')), anchor.portraitLines.join(QLatin1Char('\n'))};
}

QStringList itemTexts()
{
    QStringList texts;
    for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos)
        texts << SurveyTexts::ItemText(pos);
    return texts;
}

const QStringList &closingLines()
{
    static const QStringList lines{QString(), QString(), QStringLiteral("Программа выполнена."),
                                   QStringLiteral("Спасибо за работу.")};
    return lines;
}

// A solid black rectangle: the scale's base line and its ticks.
QFrame *makeLine(QWidget *parent, const char *name, QRect g)
{
    auto *line = make<QFrame>(parent, name, g.x(), g.y(), g.width(), g.height());
    line->setFrameShape(QFrame::NoFrame);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, Qt::black);
    line->setPalette(pal);
    return line;
}

GlyphButton *makeEntryButton(QWidget *parent, const char *name, QRect g, const QString &text, const QIcon &glyph,
                             int spacing)
{
    auto *button = make<GlyphButton>(parent, name, g.x(), g.y(), g.width(), g.height());
    button->setSpacing(spacing);
    button->setText(text);
    button->setFont(Fonts::Make(QStringLiteral("MS Sans Serif"), 16));
    button->setIcon(glyph);
    button->setIconSize(QSize(18, 18));
    button->setAutoDefault(false);
    return button;
}

void paintCaption(QAbstractButton *button, const QColor &colour)
{
    QPalette pal = button->palette();
    if (pal.color(QPalette::Active, QPalette::ButtonText) == colour)
        return; // a new palette re-polishes the button: only when the colour changes
    pal.setColor(QPalette::ButtonText, colour);
    button->setPalette(pal);
}

// A key or a button pressed: what may act on the window (the pointer's coming and going does not).
bool isActionOfAPerson(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
    case QEvent::Wheel: case QEvent::TouchBegin: case QEvent::TabletPress: case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace

TForm1::TForm1(Platform::Services &services, QWidget *parent)
    : QWidget(parent)
    , services_(services)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("QORV - Методика Шварца"));
    setWindowIcon(Images::ProgramIcon());
    layout_.setFont(this, Fonts::Make(QStringLiteral("MS Sans Serif"), 11));
    resize(DesignWidth, DesignHeight);
    keepDesignSizeUnlessMaximized();

    // The first frame is the blank entry page: what it does not show is built right after it
    // (finishBuilding), and before any input reaches the window.
    PaPassword = make<QFrame>(this, "PaPassword", 0, 0, DesignWidth, DesignHeight);
    PaPassword->setAutoFillBackground(true);
    followSession();
    FormCreate();
}

void TForm1::finishBuilding()
{
    if (built_)
        return;
    built_ = true;
    buildEntryControls();
    buildTestPage();
    keepDesign(paTest);
    for (QTextEdit *anchor : {Memo1, Memo2, Memo3, Memo4, Memo5, Memo6})
        layout_.keepTextsFitting(anchor, anchorTexts(anchor->objectName()));
    layout_.keepTextsFitting(mInstruction, {SurveyTexts::ValueInstructionLines().join(QLatin1Char('\n')),
                                            SurveyTexts::PortraitInstructionLines().join(QLatin1Char('\n'))});
    layout_.keepTextsFitting(mQuestion, itemTexts());
    placeStatusBar();
    BringEntryPageToFront(); // the test page is made behind the entry page, as at start-up
    paTest->show();
    emit built();
}

void TForm1::buildEntryControls()
{
    if (entryBuilt_)
        return;
    entryBuilt_ = true;
    buildEntryPage();
    keepDesign(PaPassword);
    emit entryControlsBuilt();
}

TForm1::~TForm1() = default;

// ---------------------------------------------------------------- layout

void TForm1::buildEntryPage()
{
    const QFont groupFont = Fonts::Make(QStringLiteral("MS Sans Serif"), 16);
    const QFont editFont = Fonts::Make(QStringLiteral("MS Sans Serif"), 16);

    GroupBoxUser = makeGroup(PaPassword, "GroupBoxUser", {303, 208, 338, 73}, groupFont);
    EditUser = make<QLineEdit>(GroupBoxUser, "EditUser", 16, 28, 305, 28);
    GroupBoxPasswrd = makeGroup(PaPassword, "GroupBoxPasswrd", {303, 296, 338, 73}, groupFont);
    EditPassword = make<QLineEdit>(GroupBoxPasswrd, "EditPassword", 16, 28, 305, 28);
    for (QLineEdit *edit : {EditUser, EditPassword}) {
        edit->setFont(editFont);
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Text, Qt::black);
        edit->setPalette(pal);
    }

    GlyphButton *enter = makeEntryButton(PaPassword, "BtnEnter", {272, 408, 145, 33}, QStringLiteral("Enter - Ввод"),
                                         Images::EnterGlyph(), 12);
    GlyphButton *exit = makeEntryButton(PaPassword, "BtnExit", {528, 408, 145, 33}, QStringLiteral("Esc - Выход"),
                                        Images::ExitGlyph(), 8);
    for (GlyphButton *button : {enter, exit}) {
        layout_.setIconSize(button, button->iconSize());
        layout_.onFactor([this, button, spacing = button->spacing()](double) { button->setSpacing(layout_.scaled(spacing)); });
    }
    BtnEnter = enter;
    BtnExit = exit;
    connect(BtnEnter, &QPushButton::clicked, this, &TForm1::BtnEnterClick);
    connect(BtnExit, &QPushButton::clicked, this, &TForm1::BtnExitClick);

    for (QWidget *w : std::initializer_list<QWidget *>{GroupBoxUser, GroupBoxPasswrd, BtnEnter, BtnExit})
        w->hide(); // the About box's OK reveals them

    // The program's keyboard layout types in these two fields, and nowhere else.
    services_.useKeyboardLayoutIn(EditUser);
    services_.useKeyboardLayoutIn(EditPassword);

    setTabOrder(EditUser, EditPassword);
    setTabOrder(EditPassword, BtnEnter);
    setTabOrder(BtnEnter, BtnExit);
}

void TForm1::buildTestPage()
{
    paTest = make<QFrame>(this, "paTest", 0, 0, width(), height());
    paTest->hide(); // shown whole once made, behind the entry page
    paTest->setAutoFillBackground(true);
    const QFont frameFont = Fonts::Make(QStringLiteral("Arial"), 19);

    gbInstr = makeGroup(paTest, "gbInstr", {8, 8, 1008, 355}, frameFont, QStringLiteral(" Инструкция "));
    mInstruction = makeMemo(gbInstr, "mInstruction", {8, 24, 990, 321}, Fonts::Make(QStringLiteral("Courier New"), 19), true);
    mInstruction->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mInstruction->setTabChangesFocus(false);
    FitLinesToMemo(mInstruction, SurveyTexts::ValueInstructionLines() + SurveyTexts::PortraitInstructionLines());
    setMemoLines(mInstruction, SurveyTexts::ValueInstructionLines());

    gbQuestions = makeGroup(paTest, "gbQuestions", {122, 384, 769, 116}, frameFont, QStringLiteral("Ценность"));
    mQuestion = makeMemo(gbQuestions, "mQuestion", {16, 24, 744, 81}, Fonts::Make(QStringLiteral("Courier New"), 21), true);
    mQuestion->setTabChangesFocus(false);
    mQuestion->setLineWrapMode(QTextEdit::WidgetWidth);
    mQuestion->document()->setDocumentMargin(2); // three wrapped lines of the longest portrait fit

    gbAnswer = makeGroup(paTest, "gbAnswer", {8, 511, 1009, 163}, frameFont,
                         QStringLiteral("Оценочная шкала. Как руководящий принцип моей жизни эта ценность является:"));
    gbAnswer->setFocusPolicy(Qt::TabFocus); // holds the focus while the subject rates
    buildAnswerFrame();

    bbContinue = make<QPushButton>(paTest, "bbContinue", 408, 688, 222, 30);
    bbContinue->setText(QStringLiteral("Enter - Продолжение"));
    bbContinue->setFont(Fonts::Make(QStringLiteral("MS Sans Serif"), 16, true));
    bbContinue->setLayoutDirection(Qt::RightToLeft); // glyph, were there one, right of the text
    bbContinue->setAutoDefault(false);
    bbContinue->setEnabled(false);
    connect(bbContinue, &QPushButton::clicked, this, &TForm1::bbContinueClick);

    sbShotInstr = make<QStatusBar>(paTest, "sbShotInstr", 0, 731, DesignWidth, 22);
    sbShotInstr->setSizeGripEnabled(false);
    sbShotInstr->setFont(Fonts::Make(QStringLiteral("Times New Roman"), 17));
    sbShotInstrPanel = new QLabel(sbShotInstr);
    sbShotInstrPanel->setObjectName(QStringLiteral("sbShotInstrPanel"));
    sbShotInstrPanel->setAlignment(Qt::AlignCenter);
    sbShotInstr->addWidget(sbShotInstrPanel, 1);
    setStatusText(ContinueHint);

    setTabOrder(mQuestion, gbAnswer);
    setTabOrder(gbAnswer, bbContinue);
    setTabOrder(bbContinue, mInstruction);
}

void TForm1::buildAnswerFrame()
{
    Shape2 = makeLine(gbAnswer, "Shape2", {60, 86, 889, 1});
    std::array<QTextEdit **, 6> memos{&Memo1, &Memo2, &Memo3, &Memo4, &Memo5, &Memo6};
    for (size_t i = 0; i < memos.size(); ++i)
        *memos[i] = makeAnchor(gbAnswer, Anchors()[i]);
    Memo6->hide();
}

void TForm1::keepDesignSizeUnlessMaximized()
{
    // A fixed border: the design size (or as much of it as the screen has room for), except
    // while maximized, when the window fills the screen.
    const QSize design = QSize(DesignWidth, DesignHeight).boundedTo(roomOnScreen());
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        setMinimumSize(design * DesignLayout::SmallestFactor);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(design);
    }
}

// The client area a window can have on its screen: the work area less the frame (once known).
QSize TForm1::roomOnScreen() const
{
    const QScreen *on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on)
        return {DesignWidth, DesignHeight};
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize();
    return on->availableGeometry().size() - frame.expandedTo(QSize(0, 0));
}

// A restored window whose frame, once the window manager has said how wide it is, is larger than
// the work area is made smaller and moved inside it. One that fits stays where it is put.
void TForm1::keepFrameInWorkArea()
{
    const QScreen *on = screen();
    if (windowState() != Qt::WindowNoState || !isVisible() || !on)
        return;
    const QRect work = on->availableGeometry();
    QRect frame = frameGeometry();
    if (frame.width() <= work.width() && frame.height() <= work.height())
        return;
    keepDesignSizeUnlessMaximized();
    frame.setSize(frame.size() - size() + minimumSize()); // the frame round the new size
    frame.moveLeft(std::clamp(frame.left(), work.left(), std::max(work.left(), work.right() - frame.width() + 1)));
    frame.moveTop(std::clamp(frame.top(), work.top(), std::max(work.top(), work.bottom() - frame.height() + 1)));
    if (frame.topLeft() != frameGeometry().topLeft())
        move(frame.topLeft());
}

void TForm1::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    keepFrameInWorkArea();
}

// The controls made so far keep their present places and fonts as their design ones; a control
// in a layout of its parent's is placed by it.
void TForm1::keepDesign(QWidget *root)
{
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) || w->window() != this)
            continue;
        if (w != PaPassword && w != paTest && w != sbShotInstr && !w->parentWidget()->layout())
            layout_.place(w, w->geometry());
        if (w->testAttribute(Qt::WA_SetFont))
            layout_.setFont(w, w->font());
    }
}

// The status bar spans the test page's bottom edge, whatever the window's size.
void TForm1::placeStatusBar()
{
    if (!sbShotInstr)
        return;
    const int barHeight = layout_.scaled(22);
    sbShotInstr->setGeometry(0, paTest->height() - barHeight, paTest->width(), barHeight);
}

void TForm1::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange)
        keepDesignSizeUnlessMaximized();
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------- start-up

void TForm1::FormCreate()
{
    services_.playSoundResource(QStringLiteral("ID_start"));
    services_.loadKeyboardLayout(QStringLiteral("00000409"));
    BringEntryPageToFront(); // SubjectStage starts false in the questionnaire
    services_.attachSystemMenu(this, [this](unsigned id) { WMSysCommand(id); });
    // The operator's own commands in a group of their own; the menu ends with «О программе».
    services_.appendSystemMenuSeparator(this);
    services_.appendSystemMenuCommand(this, ResultsFolderCommand, QStringLiteral("Папка результатов"));
    services_.appendSystemMenuSeparator(this);
    services_.appendSystemMenuCommand(this, AboutCommand, QStringLiteral("О программе"));
}

// The page behind is disabled too, so that Tab never walks into controls nobody can see.
void TForm1::BringEntryPageToFront()
{
    PaPassword->setEnabled(true);
    PaPassword->raise();
    if (paTest) // made after the first frame
        paTest->setEnabled(false);
}

void TForm1::SendEntryPageToBack()
{
    finishBuilding();
    paTest->setEnabled(true);
    PaPassword->lower();
    PaPassword->setEnabled(false);
}

bool TForm1::entryPageInFront() const
{
    const QObjectList &kids = children();
    const int entry = int(kids.indexOf(PaPassword));
    const int test = int(kids.indexOf(paTest));
    return entry > test; // later children are painted over earlier ones
}

// The pages fill the client area; the design is shown whole, smaller where it does not fit.
void TForm1::resizeEvent(QResizeEvent *event)
{
    layout_.setFactor(layout_.factorFor(size()));
    PaPassword->setGeometry(rect());
    if (paTest) {
        paTest->setGeometry(rect());
        placeStatusBar();
    }
    QWidget::resizeEvent(event);
    keepFrameInWorkArea();
}

QString TForm1::statusText() const { return sbShotInstrPanel->text(); }
void TForm1::setStatusText(const QString &text) { sbShotInstrPanel->setText(text); }
QStringList TForm1::instructionLines() const { return mInstruction->toPlainText().split(QLatin1Char('\n')); }

// ---------------------------------------------------------------- keys

void TForm1::showEvent(QShowEvent *event)
{
    previewKeysOfThisWindow();
    QWidget::showEvent(event);
}

// The key preview sits on the native window, which hands each key press to the focused
// control: so it sees every press once, before that control, and never one passed up.
void TForm1::previewKeysOfThisWindow()
{
    QWindow *handle = windowHandle();
    if (!handle || handle == previewed_)
        return;
    handle->installEventFilter(this);
    previewed_ = handle;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // Whatever a person does reaches a whole window, however early it comes.
    if (watched == previewed_ && isActionOfAPerson(event->type()))
        finishBuilding();
    // A popup menu or a grab takes the keys that come to this window: they are not the window's.
    if (event->type() == QEvent::KeyPress && watched == previewed_ && !QApplication::activePopupWidget()
        && !QWidget::keyboardGrabber())
        FormKeyDown(static_cast<QKeyEvent *>(event));
    return false; // never consumed
}

void TForm1::FormKeyDown(QKeyEvent *event)
{
    const int vk = Platform::VirtualKeyOf(*event);
    if (vk == Platform::VkReturn) {
        if (QPushButton *button = focusedEntryButton()) {
            button->click(); // a focused push button takes Enter as its own click
            return;
        }
        questionnaire_.enterKey(entryFields());
    } else if (vk == Platform::VkEscape) {
        questionnaire_.escapeKey();
    } else if (vk > Platform::Vk0 && vk <= Platform::Vk0 + 9) {
        questionnaire_.digitKey(vk - Platform::Vk0);
    }
}

QPushButton *TForm1::focusedEntryButton() const
{
    auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
    return button && !questionnaire_.testBegun() && button->window() == this ? button : nullptr;
}

// ---------------------------------------------------------------- entry

bool TForm1::entryControlsRevealed() const
{
    return !GroupBoxUser->isHidden() && !GroupBoxPasswrd->isHidden();
}

Survey::EntryFields TForm1::entryFields() const
{
    return {entryControlsRevealed(), EditUser->text(), EditPassword->text()};
}

void TForm1::BtnEnterClick()
{
    finishBuilding();
    questionnaire_.enterStep(entryFields());
}

void TForm1::prepareSubjectEntry()
{
    services_.loadKeyboardLayout(QStringLiteral("00000419"));
    EditPassword->clear();
    EditUser->clear();
    EditUser->setFocus();
    GroupBoxUser->setTitle(QStringLiteral("Введите код обследуемого"));
    GroupBoxPasswrd->setTitle(QStringLiteral("Введите Фамилию И.О. обследуемого"));
    // The scale is made while the operator types, so that the test's start only shows it.
    QTimer::singleShot(0, this, &TForm1::makeScale);
}

void TForm1::BtnExitClick() { close(); }

void TForm1::OKButtonClick()
{
    finishBuilding(); // the system menu's shortcut may have opened the About box before the first frame
    if (aboutBox_)
        aboutBox_->hide();
    GroupBoxUser->show();
    GroupBoxPasswrd->show();
    BtnExit->show();
    BtnEnter->show();
    BtnEnterClick(); // does nothing once a test has begun: no answer is lost to OK
}

// ---------------------------------------------------------------- system menu

void TForm1::WMSysCommand(unsigned id)
{
    finishBuilding();
    if (id == Platform::ScMaximize) // a window manager maximizes no window of a fixed size
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (id == AboutCommand && aboutBox_)
        aboutBox_->showModeless(aboutBoxPlace());
    // Greyed out while a subject is at the keyboard; a command sent all the same does nothing.
    if (id == ResultsFolderCommand && record().Tag != Survey::TagTesting)
        DataFolderCommand::Open(this);
    services_.defaultSystemCommand(this, id);
}

// Where the system menu is the system's, its commands come as messages to the window.
bool TForm1::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    return services_.nativeWindowEvent(this, eventType, message, result)
        || QWidget::nativeEvent(eventType, message, result);
}

// While a test runs the About box goes over the instruction, never over the item or the scale;
// otherwise it is centred on the screen (an empty place).
QRect TForm1::aboutBoxPlace() const
{
    if (record().Tag != Survey::TagTesting)
        return {};
    return {gbInstr->mapToGlobal(QPoint(0, 0)), gbInstr->size()};
}

void TForm1::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton && entryPageInFront())
        services_.showSystemMenu(this, event->globalPosition().toPoint());
    QWidget::mousePressEvent(event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    questionnaire_.close();
    if (aboutBox_)
        aboutBox_->hide();
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------- rating scale

void TForm1::BuildScale()
{
    finishBuilding();
    makeScale(); // made already during subject entry, as a rule
}

void TForm1::makeScale()
{
    if (ScaleButtons[1])
        return;
    if (!scaleGroup_) {
        scaleGroup_ = new QButtonGroup(this);
        scaleGroup_->setExclusive(true);
        connect(scaleGroup_, &QButtonGroup::idClicked, this, &TForm1::sbAnswerSelectClick);
    }
    // Made inside a hidden frame, the new controls appear with it at once, not one by one.
    const bool frameShown = !gbAnswer->isHidden();
    gbAnswer->hide();
    for (int i = 1; i <= ScalePoints; ++i) {
        auto *button = new QToolButton(gbAnswer);
        button->setObjectName(QStringLiteral("ScaleButton%1").arg(i));
        QFont font = Fonts::Make(QStringLiteral("System"), 0, true);
        font.setPointSize(24);
        paintCaption(button, Qt::black);
        button->setCheckable(true);
        scaleGroup_->addButton(button, i);
        button->setChecked(false);
        button->setText(QString::number(i - 2));
        button->setFocusPolicy(Qt::NoFocus);
        layout_.place(button, {111 * (i - 1) + 40, 30, 40, 36});
        layout_.setFont(button, font);
        ScaleButtons[i] = button;

        QFrame *tick = makeLine(gbAnswer, "", {});
        tick->setObjectName(QStringLiteral("ScaleTick%1").arg(i));
        layout_.place(tick, {111 * (i - 1) + 60, 65, 1, 22});
        ScaleTicks[i] = tick;
    }
    gbAnswer->setVisible(frameShown);
}

void TForm1::sbAnswerSelectClick(int point)
{
    finishBuilding();
    questionnaire_.rate(point);
}

// The stored point pressed and red, the others black (a digit key presses its point here).
void TForm1::showAnswer(int stored)
{
    bbContinue->setEnabled(true);
    for (int i = 1; i <= ScalePoints; ++i) {
        if (i == stored)
            ScaleButtons[i]->setChecked(true);
        paintCaption(ScaleButtons[i], i == stored ? Qt::red : Qt::black);
    }
    setStatusText(ContinueHint);
}

void TForm1::ResetScale()
{
    finishBuilding();
    scaleGroup_->setExclusive(false);
    for (int i = 1; i <= ScalePoints; ++i) {
        paintCaption(ScaleButtons[i], Qt::black);
        ScaleButtons[i]->setChecked(false);
    }
    scaleGroup_->setExclusive(true);
}

void TForm1::SwitchToPortraitScale()
{
    finishBuilding();
    // The frame is redrawn once, when the whole scale has changed.
    gbAnswer->setUpdatesEnabled(false);
    const int step = 111;
    const auto design = [this](QWidget *w) { return layout_.designGeometry(w); };
    layout_.place(Shape2, design(Shape2).adjusted(0, 0, -3 * step, 0));
    layout_.place(Memo3, QRect(design(Memo3).topLeft(), QSize(105, design(Memo3).height())));
    layout_.place(Memo4, design(Memo4).translated(design(Memo3).x() + step - design(Memo4).x(), 0));
    layout_.place(Memo5, design(Memo5).translated(design(Memo4).x() + step - design(Memo5).x(), 0));
    layout_.place(Memo6, QRect(QPoint(design(Memo5).x() + step, design(Memo5).y()), design(Memo6).size()));
    Memo6->show();

    for (QTextEdit *memo : {Memo1, Memo2, Memo3, Memo4, Memo5, Memo6})
        setMemoLines(memo, AnchorNamed(memo->objectName()).portraitLines);

    for (int i = 1; i <= PortraitScalePoints; ++i)
        ScaleButtons[i]->setText(QString::number(i));
    for (int i = PortraitScalePoints + 1; i <= ScalePoints; ++i) {
        ScaleButtons[i]->hide();
        ScaleButtons[i]->setEnabled(false); // out of every path, not only out of sight
        ScaleTicks[i]->hide();
    }
    layout_.place(gbAnswer, design(gbAnswer).adjusted(161, 0, 161 - 3 * step, 0));
    gbAnswer->setUpdatesEnabled(true);
}

// ---------------------------------------------------------------- progression

void TForm1::followSession()
{
    using Survey::Questionnaire;
    connect(&questionnaire_, &Questionnaire::subjectEntryOpened, this, &TForm1::prepareSubjectEntry);
    connect(&questionnaire_, &Questionnaire::nameAsked, this, [this] { EditPassword->setFocus(); });
    connect(&questionnaire_, &Questionnaire::exitAsked, this, &TForm1::BtnExitClick);
    connect(&questionnaire_, &Questionnaire::testStarted, this, &TForm1::showTestStart);
    connect(&questionnaire_, &Questionnaire::answerStored, this, [this](int, int stored) { showAnswer(stored); });
    connect(&questionnaire_, &Questionnaire::itemLeaving, this, &TForm1::leaveItem);
    connect(&questionnaire_, &Questionnaire::portraitPartStarted, this, &TForm1::showPortraitPart);
    connect(&questionnaire_, &Questionnaire::itemShown, this, &TForm1::showItem);
    connect(&questionnaire_, &Questionnaire::testFinished, this, &TForm1::showClosingScreen);
}

void TForm1::StartTest()
{
    finishBuilding();
    questionnaire_.startTest(EditUser->text(), EditPassword->text());
}

void TForm1::showTestStart()
{
    mQuestion->setPlainText(SurveyTexts::ItemText(1));
    setStatusText(RateHint);
    BuildScale();
    MoveMouseTo(0, 0);
    SendEntryPageToBack();
    gbAnswer->setFocus();
    // Not while a subject is at the keyboard: the folder holds everyone's names.
    services_.enableSystemMenuCommand(this, ResultsFolderCommand, false);
}

void TForm1::bbContinueClick()
{
    finishBuilding();
    questionnaire_.continueStep();
}

void TForm1::leaveItem()
{
    setStatusText(RateHint);
    ResetScale();
}

void TForm1::showPortraitPart()
{
    mInstruction->setUpdatesEnabled(false);
    setMemoLines(mInstruction, SurveyTexts::PortraitInstructionLines());
    mInstruction->setUpdatesEnabled(true);
    SwitchToPortraitScale();
}

void TForm1::showItem(int pos)
{
    if (pos == SurveyTexts::FirstActionValuePos)
        gbQuestions->setTitle(QStringLiteral("Ценность, выраженная в способах действия"));
    mQuestion->setPlainText(SurveyTexts::ItemText(pos));
    bbContinue->setEnabled(false);
    if (IsPortraitPos(pos)) {
        gbQuestions->setTitle(QStringLiteral("Характеристика человека"));
        gbAnswer->setTitle(QStringLiteral("Оценочная шкала. Человек с данным описанием:"));
    }
}

void TForm1::showClosingScreen()
{
    services_.playSoundResource(QStringLiteral("ID_Finish"));
    MoveMouseTo(0, 0);
    services_.enableSystemMenuCommand(this, ResultsFolderCommand, true);
    gbQuestions->hide();
    gbAnswer->hide();
    bbContinue->hide();
    sbShotInstr->hide();

    mInstruction->clear();
    QFont font = Fonts::Make(QStringLiteral("Courier New"), 0, true);
    font.setPointSize(24);
    QPalette pal = mInstruction->palette();
    pal.setColor(QPalette::Text, Qt::blue);
    mInstruction->setPalette(pal);
    setMemoCentred(mInstruction, true);
    layout_.setFont(mInstruction, font);
    layout_.keepTextsFitting(mInstruction, {closingLines().join(QLatin1Char('\n'))});
    setMemoLines(mInstruction, closingLines());
}

void TForm1::MoveMouseTo(quint16 x, quint16 y)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize size = screen->geometry().size();
    const int dx = int(std::lround(65535.0 / size.width() * x));
    const int dy = int(std::lround(65535.0 / size.height() * y));
    services_.mouseMoveAbsolute(dx, dy);
}
