#include "app/AnswerKeeper.h"

#include <cerrno>
#include <cstdio>
#include <utility>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <QWidget>

#include "store/Csv.h"
#include "store/NativeFile.h"
#include "survey/Questionnaire.h"

using Results::Error;

namespace {

const QString BoxTitle = QStringLiteral("QORV — ответы не записаны");
const QString NoticeTitle = QStringLiteral("QORV — файл результатов");
const QString RetryText = QStringLiteral("Повторить");
const QString CancelText = QStringLiteral("Отмена");
const char *const PlacedSide = "qorvPlacedSide"; // on a box placed by placeBox(): the side it keeps to

QString whatToDo(const Error &error, const QString &folder)
{
    if (NativeFile::IsNoSpace(error.code))
        return QStringLiteral("Освободите место на диске, затем нажмите «Повторить».");
    switch (error.code) {
    case EPERM:
        return QStringLiteral("Папка %1 должна принадлежать пользователю, под которым работает программа: "
                              "смените её владельца или переименуйте её (программа создаст новую), "
                              "затем нажмите «Повторить».").arg(folder);
    case EACCES:
    case EROFS:
        return QStringLiteral("Разрешите запись в папку %1 (права доступа к ней или защита диска от записи), "
                              "затем нажмите «Повторить».").arg(folder);
    case ELOOP:
        return QStringLiteral("Замените ссылку настоящей папкой (или уберите её: программа создаст папку сама), "
                              "затем нажмите «Повторить».");
    case EWOULDBLOCK:
        return QStringLiteral("Закройте программу, которая держит этот файл открытым, затем нажмите «Повторить».");
    case ENOTDIR:
    case EEXIST:
        return QStringLiteral("На месте папки %1 или одной из папок над ней лежит файл: переименуйте его, "
                              "затем нажмите «Повторить».").arg(folder);
    default:
        return QStringLiteral("Устраните причину, затем нажмите «Повторить».");
    }
}

// The moment the test record noted as its start, on the right day even across midnight.
QDateTime startOf(const Survey::TimeOfDay &t)
{
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime start(now.date(), QTime(t.hour, t.minute, t.second, t.millisecond));
    if (start > now)
        start = start.addDays(-1);
    return start;
}

} // namespace

AnswerKeeper::AnswerKeeper(const Survey::Questionnaire &questionnaire, QWidget &window, QObject *parent)
    : QObject(parent)
    , questionnaire_(questionnaire)
    , form_(window)
    , folder_(Results::DataFolder())
    , shared_(window, folder_)
    , database_(window, folder_)
{
    shared_.setPlacement([this](QMessageBox *box) { placeBox(box, Qt::AlignRight); });
    database_.setPlacement([this](QMessageBox *box) { placeBox(box, Qt::AlignRight); });
    using Survey::Questionnaire;
    connect(&questionnaire, &Questionnaire::subjectEntryOpened, this, &AnswerKeeper::onSubjectEntryOpened);
    connect(&questionnaire, &Questionnaire::testStarted, this, &AnswerKeeper::onTestStarted);
    connect(&questionnaire, &Questionnaire::answerStored, this, &AnswerKeeper::onAnswerStored);
    connect(&questionnaire, &Questionnaire::itemLeaving, this, &AnswerKeeper::onItemLeaving);
    connect(&questionnaire, &Questionnaire::testFinished, this, &AnswerKeeper::onTestFinished);
    connect(&questionnaire, &Questionnaire::closing, this, &AnswerKeeper::onClosing);
}

// A journal still open here is left on disk for the next start to recover; one made ready
// for a test that never began holds nothing and goes.
AnswerKeeper::~AnswerKeeper()
{
    writer_.drain();
    if (rowInFlight_ && !rowInFlight_->error && journal_)
        (void)journal_->remove();
    if (nextJournal_)
        (void)nextJournal_->remove();
}

// Its lines are written on this thread, its fsyncs left to the writer's.
std::unique_ptr<Results::Journal> AnswerKeeper::newJournal()
{
    auto journal = std::make_unique<Results::Journal>(folder_, &writer_);
    journal->onSyncFailure([this](const Results::Error &error) {
        QMetaObject::invokeMethod(this, [this, error] { journalSyncFailed(error); }, Qt::QueuedConnection);
    });
    return journal;
}

// The lines that sync held are written again by the next flush (the next answer, Повторить).
void AnswerKeeper::journalSyncFailed(const Results::Error &error)
{
    if (journal_ && !rowSaved_ && stage_ != Stage::Idle)
        failed(error);
}

void AnswerKeeper::onSubjectEntryOpened()
{
    if (stage_ != Stage::Idle || nextJournal_)
        return;
    // Made here (a new file and its lock, fast); the sync of its name is the writer thread's.
    nextJournal_ = newJournal();
    const bool failed = nextJournal_->flush().has_value();
    notices_ << nextJournal_->takeNotices();
    if (failed)
        nextJournal_.reset(); // the test's start tries again and tells the operator
    tellNotices();
}

void AnswerKeeper::recoverJournals()
{
    recoveryDue_ = true;
    sync(Scope::Everything);
    shared_.start();
    database_.start();
}

// ---------------------------------------------------------------- the test

void AnswerKeeper::onTestStarted(const QString &code, const QString &name)
{
    waitForRow();
    clock_.start();
    lastContinueMs_ = 0;
    test_ = Results::TestData();
    test_.code = code;
    test_.name = name;
    test_.start = startOf(questionnaire_.record().StartTime);
    test_.testId = Results::NewTestId();
    test_.station = shared_.station();
    rowSaved_ = false;
    stage_ = Stage::Running;
    journal_ = nextJournal_ ? std::move(nextJournal_) : newJournal();
    journal_->begin(test_);
    sync(Scope::Journal);
    placeBoxesAgain(); // the entry page has gone behind the test's: boxes left from it move clear of the item
}

void AnswerKeeper::onAnswerStored(int pos, int stored)
{
    if (stage_ != Stage::Running || pos < 1 || pos > SurveyTexts::ItemCount)
        return;
    test_.stored[pos] = stored;
    journal_->answer(pos, stored);
    sync(Scope::Journal);
}

void AnswerKeeper::onItemLeaving(int pos)
{
    if (stage_ != Stage::Running || pos < 1 || pos > SurveyTexts::ItemCount)
        return;
    // Marks on one clock: the items' times add up to the whole test.
    const qint64 now = clock_.elapsed();
    test_.shownMs[pos] = now - lastContinueMs_;
    lastContinueMs_ = now;
    journal_->continued(pos, test_.shownMs[pos]);
    sync(Scope::Journal);
}

void AnswerKeeper::onTestFinished()
{
    placeBoxesAgain(); // the closing words fill the instruction frame
    if (stage_ == Stage::Running)
        endTest(true);
}

void AnswerKeeper::endTest(bool completed)
{
    test_.completed = completed;
    test_.end = QDateTime::currentDateTime();
    journal_->end(completed, test_.end);
    stage_ = Stage::Ended;
    if (completed && !closing_ && !recoveryDue_ && !lastError_)
        appendRowInBackground();
    else
        sync(Scope::Everything); // the window is going, or the disk has failed already: here and now
}

void AnswerKeeper::appendRowInBackground()
{
    // The journal's last lines are written now (a kill loses nothing); the row, appended and
    // synced on the writer thread, holds them, so they are synced only if the row fails.
    if (journal_->flush(Results::Journal::Sync::Deferred)) {
        sync(Scope::Everything);
        return;
    }
    auto row = std::make_shared<RowInFlight>();
    rowInFlight_ = row;
    writer_.post([this, row, test = test_, folder = folder_] {
        row->error = Results::AppendResult(folder, Results::RowFields(test), &row->appended);
        QMetaObject::invokeMethod(this, [this, row] { rowLanded(row); }, Qt::QueuedConnection);
    });
}

void AnswerKeeper::rowLanded(const std::shared_ptr<RowInFlight> &row)
{
    if (rowInFlight_ != row)
        return; // already taken
    rowInFlight_.reset();
    notices_ << row->appended.notices;
    Results::MaybeError error;
    if (row->error) {
        // No row on disk: the journal must be.
        error = journal_->flush(Results::Journal::Sync::Background);
        if (!error)
            error = row->error;
    } else {
        rowOnDisk();
    }
    settle(error);
}

void AnswerKeeper::waitForRow()
{
    if (!rowInFlight_)
        return;
    writer_.drain();
    const std::shared_ptr<RowInFlight> row = rowInFlight_; // a copy: rowLanded lets go of the member
    rowLanded(row);
}

void AnswerKeeper::onClosing()
{
    if (closing_)
        return;
    closing_ = true;
    waitForRow();
    if (nextJournal_) {
        (void)nextJournal_->remove();
        nextJournal_.reset();
    }
    if (box_)
        box_->close(); // the question comes back below, modal, if it still stands
    if (stage_ == Stage::Running)
        endTest(false);
    saveBeforeClosing();
}

// ---------------------------------------------------------------- writing

bool AnswerKeeper::unsaved() const { return stage_ == Stage::Ended && !rowSaved_; }

bool AnswerKeeper::journalHoldsAll() const { return journal_ && journal_->onDisk(); }

bool AnswerKeeper::anythingPending() const
{
    return recoveryDue_ || unsaved() || (stage_ == Stage::Running && !journalHoldsAll());
}

Results::MaybeError AnswerKeeper::trySave(Scope scope)
{
    if (scope == Scope::Everything)
        waitForRow(); // never the same row twice
    Results::MaybeError first;
    if (recoveryDue_ && scope == Scope::Everything) {
        const Results::Recovery r = Results::RecoverJournals(folder_);
        notices_ << r.notices;
        recoveryDue_ = !r.errors.isEmpty();
        if (r.rows > 0) {
            shared_.rowWritten();
            database_.rowWritten();
        }
        if (!r.errors.isEmpty())
            first = r.errors.first();
    }
    const bool rowFollows = unsaved() && scope == Scope::Everything;
    if (journal_ && stage_ != Stage::Idle && !rowSaved_) {
        // The row written next holds all the journal does: its fsync is the one that counts.
        const auto sync = rowFollows ? Results::Journal::Sync::Deferred : Results::Journal::Sync::Background;
        if (auto error = journal_->flush(sync); error && !first)
            first = error;
    }
    if (rowFollows) {
        Results::Appended appended;
        const Results::MaybeError error = Results::AppendResult(folder_, Results::RowFields(test_), &appended);
        notices_ << appended.notices;
        if (error) {
            // No row on disk: the journal must be, before anything else happens.
            if (auto unsynced = journal_ ? journal_->syncWritten() : Results::MaybeError(); unsynced && !first)
                first = unsynced;
            if (!first)
                first = error;
        } else {
            rowOnDisk();
        }
    }
    return first;
}

void AnswerKeeper::rowOnDisk()
{
    rowSaved_ = true;
    shared_.rowWritten();
    database_.rowWritten();
    // Should this fail, the next start finds the row already written and only deletes the journal.
    (void)journal_->remove();
}

void AnswerKeeper::sync(Scope scope)
{
    settle(trySave(scope));
}

// After each save: the operator hears of a failure, or of the end of one, once.
void AnswerKeeper::settle(const Results::MaybeError &error)
{
    collectNotices();
    if (error)
        failed(*error);
    else if (!anythingPending())
        recovered();
    tellNotices();
}

void AnswerKeeper::collectNotices()
{
    if (journal_)
        notices_ << journal_->takeNotices();
}

void AnswerKeeper::failed(const Error &error)
{
    lastError_ = error;
    if (closing_ || muted_)
        return;
    if (box_ || windowReady())
        showBox();
    else
        whenWindowReady([this] { // not under a window that is yet to be shown or built
            if (lastError_ && !muted_ && !closing_)
                showBox();
        });
}

// Shown, with the parts a box is placed by (the window builds most of them after its first frame).
bool AnswerKeeper::windowReady() const
{
    return form_.isVisible() && form_.findChild<QWidget *>(QStringLiteral("BtnEnter"))
            && form_.findChild<QWidget *>(QStringLiteral("gbInstr"));
}

void AnswerKeeper::whenWindowReady(const std::function<void()> &then, int triesLeft)
{
    constexpr int StepMs = 25; // some 5 s in all; then the box comes wherever it can
    QTimer::singleShot(triesLeft == WaitTries ? 0 : StepMs, this, [this, then, triesLeft] {
        if (windowReady() || triesLeft <= 0)
            then();
        else
            whenWindowReady(then, triesLeft - 1);
    });
}

void AnswerKeeper::recovered()
{
    lastError_.reset();
    muted_ = false;
    if (box_)
        box_->close();
}

// ---------------------------------------------------------------- the operator's message

QString AnswerKeeper::stateText() const
{
    QStringList lines;
    if (stage_ != Stage::Idle && !rowSaved_) {
        if (journalHoldsAll()) {
            lines << QStringLiteral("Ответы этого теста сохранены в журнале %1; при следующем запуске "
                                    "программа добавит их в файл результатов.").arg(journal_->path());
        } else if (!emergency_.path.isEmpty() && emergency_.temporary) {
            lines << QStringLiteral("Запасная копия ответов этого теста сохранена в файле %1, в папке временных файлов: "
                                    "её может стереть перезагрузка компьютера. Скопируйте этот файл в надёжное место "
                                    "(ответы приведены и в подробностях).").arg(emergency_.path);
        } else if (!emergency_.path.isEmpty()) {
            lines << QStringLiteral("Запасная копия ответов этого теста сохранена в файле %1.").arg(emergency_.path);
        } else if (emergency_.error) {
            lines << QStringLiteral("Запасную копию сохранить тоже не удалось (%1: %2). Ответы этого теста "
                                    "приведены в подробностях: скопируйте их, пока программа открыта.")
                             .arg(emergency_.error->file, emergency_.error->reason);
        } else {
            lines << QStringLiteral("Ответы этого теста пока хранятся только в памяти программы: "
                                    "не закрывайте её, пока запись не удастся.");
        }
    }
    if (recoveryDue_)
        lines << QStringLiteral("Ответы прежних тестов лежат в журналах в папке %1 и будут добавлены, "
                                "когда запись удастся.").arg(folder_);
    if (unattended_)
        ; // the program is being ended: no button to press
    else if (closing_)
        lines << QStringLiteral("«Повторить» — попробовать снова, «Отмена» — закрыть программу.");
    else if (stage_ == Stage::Running)
        lines << QStringLiteral("Тест продолжается. «Отмена» закроет это сообщение; о незаписанных "
                                "ответах программа напомнит при закрытии.");
    else
        lines << QStringLiteral("«Отмена» закроет это сообщение; программа попробует снова в конце следующего "
                                "теста и напомнит о незаписанных ответах при закрытии.");
    return lines.join(QStringLiteral("\n\n"));
}

void AnswerKeeper::showBox()
{
    if (!lastError_)
        return;
    const Error &e = *lastError_;
    if (!box_) {
        auto *box = new QMessageBox(&form_);
        box->setObjectName(QStringLiteral("ResultsErrorBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The subject goes on: the box takes neither the keyboard nor the form from the test.
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->setWindowModality(Qt::NonModal);
        box->setIcon(QMessageBox::Warning);
        box->setWindowTitle(BoxTitle);
        QPushButton *retry = box->addButton(RetryText, QMessageBox::AcceptRole);
        retry->setObjectName(QStringLiteral("RetryButton"));
        retry->setAutoDefault(false);
        QPushButton *cancel = box->addButton(CancelText, QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("CancelButton"));
        cancel->setAutoDefault(false);
        box->setEscapeButton(cancel);
        connect(box, &QMessageBox::finished, this, [this, box, retry] { boxFinished(box, box->clickedButton() == retry); });
        box_ = box;
    }
    box_->setText(QStringLiteral("Не удалось записать ответы в файл\n%1").arg(e.file));
    box_->setInformativeText(QStringLiteral("Причина: %1.\n\n%2\n\n%3")
                                     .arg(e.reason, whatToDo(e, folder_), stateText()));
    // Platforms and window managers differ on whether a new window takes the focus: the
    // subject's next Enter must reach the test, not "Повторить".
    const bool formHadKeyboard = form_.isActiveWindow();
    box_->show();
    placeBox(box_, Qt::AlignLeft);
    if (formHadKeyboard)
        form_.activateWindow();
}

// Over the instruction frame while the subject rates (never over the item or the scale), below
// it on the closing screen, below the entry buttons while the operator names the subject. The
// window's parts are known by their names; the page behind is the disabled one.
void AnswerKeeper::placeBox(QMessageBox *box, Qt::Alignment side) const
{
    constexpr int Margin = 8;
    auto part = [this](const char *name) { return form_.findChild<QWidget *>(QLatin1String(name)); };
    const QWidget *entryPage = part("PaPassword");
    const QWidget *enter = part("BtnEnter");
    const QWidget *instruction = part("gbInstr");
    const QWidget *item = part("gbQuestions");
    if (!entryPage)
        return; // not the test window: where Qt puts it
    if (!enter) {
        // Shown before the entry controls are built (right after the window's first frame).
        QTimer::singleShot(50, box, [this, box, side] { placeBox(box, side); });
        return;
    }
    auto below = [this](const QWidget *w) {
        const int top = w->mapTo(&form_, QPoint(0, w->height())).y() + Margin;
        return QRect(0, top, form_.width(), form_.height() - top);
    };
    QRect area;
    if (entryPage->isEnabled())
        area = below(enter); // the test page may not be built yet: it comes after the first frame
    else if (!instruction || !item)
        return;
    else if (item->isHidden())
        area = below(instruction);
    else
        area = QRect(instruction->mapTo(&form_, QPoint()), instruction->size());
    area = QRect(form_.mapToGlobal(area.topLeft()), area.size()).adjusted(Margin, Margin, -Margin, -Margin);
    const QSize size = box->frameGeometry().size();
    const int x = side & Qt::AlignRight ? area.right() + 1 - size.width() : area.left();
    box->move(std::max(area.left(), x), area.top());
    box->setProperty(PlacedSide, int(side));
}

// Every box placed here that is still open goes where the page now in front leaves room.
void AnswerKeeper::placeBoxesAgain()
{
    const auto boxes = form_.findChildren<QMessageBox *>(Qt::FindDirectChildrenOnly);
    for (QMessageBox *box : boxes) {
        const QVariant side = box->property(PlacedSide);
        if (box->isVisible() && side.isValid())
            placeBox(box, Qt::Alignment(side.toInt()));
    }
}

void AnswerKeeper::tellNotices()
{
    if (notices_.isEmpty() || closing_)
        return;
    if (!windowReady() && !noticeWaiting_) {
        noticeWaiting_ = true;
        whenWindowReady([this] {
            noticeWaiting_ = false;
            if (form_.isVisible())
                tellNotices();
        });
    }
    if (!windowReady())
        return;
    QStringList texts;
    for (const Results::Notice &n : std::as_const(notices_))
        texts << n.text;
    notices_.clear();
    if (!noticeBox_) {
        auto *box = new QMessageBox(&form_);
        box->setObjectName(QStringLiteral("ResultsNoticeBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setAttribute(Qt::WA_ShowWithoutActivating); // as the error box: the test keeps the keyboard
        box->setWindowModality(Qt::NonModal);
        box->setIcon(QMessageBox::Information);
        box->setWindowTitle(NoticeTitle);
        box->setText(QStringLiteral("Ответы записываются, но об этом нужно знать:"));
        QPushButton *ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        ok->setAutoDefault(false);
        connect(box, &QMessageBox::finished, this, [this] { form_.activateWindow(); });
        noticeBox_ = box;
    } else {
        texts.prepend(noticeBox_->informativeText());
    }
    noticeBox_->setInformativeText(texts.join(QStringLiteral("\n\n")));
    const bool formHadKeyboard = form_.isActiveWindow();
    noticeBox_->show();
    placeBox(noticeBox_, Qt::AlignRight);
    if (formHadKeyboard)
        form_.activateWindow();
}

void AnswerKeeper::boxFinished(QMessageBox *box, bool retry)
{
    if (box_ == box)
        box_ = nullptr;
    if (closing_)
        return;
    form_.activateWindow(); // the keyboard back to the test
    if (retry)
        sync(Scope::Everything);
    else if (lastError_)
        muted_ = true;
}

// Where the operator will find it after a restart: the documents, else the home folder. The
// folder of temporary files only where neither takes it, and then the message says so.
void AnswerKeeper::keepEmergencyCopy()
{
    if (journalHoldsAll() || !emergency_.path.isEmpty() || emergency_.error)
        return;
    const QStringList fields = Results::RowFields(test_);
    Error error;
    for (const auto where : {QStandardPaths::DocumentsLocation, QStandardPaths::HomeLocation, QStandardPaths::TempLocation}) {
        const QString folder = QStandardPaths::writableLocation(where);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        if (auto path = Results::WriteEmergencyCopy(folder, fields, &error)) {
            emergency_.path = *path;
            emergency_.temporary = where == QStandardPaths::TempLocation;
            return;
        }
    }
    emergency_.error = error;
}

void AnswerKeeper::dropEmergencyCopy()
{
    if (!emergency_.path.isEmpty())
        QFile::remove(emergency_.path);
    emergency_ = {};
}

// No one is there to read a box: the same words go to the program's error output, for the log
// of the session that is ending.
void AnswerKeeper::tellUnattended(const Error &error) const
{
    const QString text = QStringLiteral("QORV: не удалось записать ответы в файл %1: %2.\n%3\n")
                                 .arg(error.file, error.reason, stateText());
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

void AnswerKeeper::endUnattended()
{
    if (std::exchange(unattended_, true))
        return;
    if (box_)
        box_->close();
    if (closing_)
        saveBeforeClosing(); // the close was waiting on the operator's answer: try once more, alone
}

void AnswerKeeper::saveBeforeClosing()
{
    Results::MaybeError error = trySave(Scope::Everything);
    collectNotices();
    tellNoticesBeforeClosing();
    if (!error || !unsaved()) {
        if (rowSaved_)
            dropEmergencyCopy();
        return; // nothing of this test is at risk; older journals wait on disk for the next start
    }

    // Nothing of this test on disk: a copy first, so that the message can say where it is.
    keepEmergencyCopy();
    if (unattended_) {
        tellUnattended(*error);
        return;
    }
    while (error) {
        QMessageBox box(QMessageBox::Warning, BoxTitle, QStringLiteral("Не удалось записать ответы в файл\n%1").arg(error->file),
                        QMessageBox::NoButton, &form_);
        box.setObjectName(QStringLiteral("ResultsErrorBox"));
        box.setInformativeText(QStringLiteral("Причина: %1.\n\n%2\n\n%3")
                                       .arg(error->reason, whatToDo(*error, folder_), stateText()));
        if (emergency_.error || emergency_.temporary)
            box.setDetailedText(QString::fromUtf8(Csv::Row(Results::HeaderFields()) + Csv::Row(Results::RowFields(test_))));
        QPushButton *retry = box.addButton(RetryText, QMessageBox::AcceptRole);
        retry->setObjectName(QStringLiteral("RetryButton"));
        QPushButton *cancel = box.addButton(CancelText, QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("CancelButton"));
        box.setDefaultButton(retry);
        box.setEscapeButton(cancel);
        box.show();
        placeBox(&box, Qt::AlignLeft);
        box.exec();
        if (unattended_ || box.clickedButton() != retry)
            return; // ended from outside meanwhile: that ending has tried once more
        error = trySave(Scope::Everything);
        collectNotices();
        tellNoticesBeforeClosing();
    }
    dropEmergencyCopy();
}

// The window is going: what is still to be told comes in a box of its own that waits for OK.
void AnswerKeeper::tellNoticesBeforeClosing()
{
    if (notices_.isEmpty() || unattended_)
        return;
    QStringList texts;
    if (noticeBox_) {
        texts << noticeBox_->informativeText();
        noticeBox_->close();
    }
    for (const Results::Notice &n : std::as_const(notices_))
        texts << n.text;
    notices_.clear();
    QMessageBox box(QMessageBox::Information, NoticeTitle, QStringLiteral("Ответы записаны, но об этом нужно знать:"),
                    QMessageBox::Ok, &form_);
    box.setObjectName(QStringLiteral("ResultsNoticeBox"));
    box.setInformativeText(texts.join(QStringLiteral("\n\n")));
    box.show();
    placeBox(&box, Qt::AlignRight);
    box.exec();
}
