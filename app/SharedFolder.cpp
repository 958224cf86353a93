#include "app/SharedFolder.h"

#include <QPushButton>
#include <QMessageBox>
#include <QWidget>

#include "store/Delivery.h"

namespace {

const QString BoxTitle = QStringLiteral("QORV — общая папка результатов");

} // namespace

SharedFolder::SharedFolder(QWidget &window, QString localFolder, QObject *parent)
    : QObject(parent)
    , window_(window)
    , localFolder_(std::move(localFolder))
    , settings_(Sharing::ReadSettings())
{
    if (settings_.sharedRoot.isEmpty())
        return;
    courier_ = std::make_unique<Sharing::Courier>(Sharing::Target{localFolder_, settings_.sharedRoot, settings_.station});
    connect(courier_.get(), &Sharing::Courier::finished, this, &SharedFolder::delivered);
}

SharedFolder::~SharedFolder() = default;

QString SharedFolder::localFile() const { return Sharing::CurrentFile(localFolder_); }

void SharedFolder::start()
{
    if (!settings_.problem.isEmpty()) {
        tell(QStringLiteral("Общая папка результатов не используется."),
             QStringLiteral("%1\n\nРезультаты записываются только на этом компьютере: %2. Исправьте настройку "
                            "и перезапустите программу.")
                     .arg(settings_.problem, localFile()),
             true);
    }
    if (courier_)
        courier_->deliverSoon();
}

void SharedFolder::rowWritten()
{
    if (courier_)
        courier_->deliverSoon();
}

bool SharedFolder::idle() const { return !courier_ || courier_->idle(); }

void SharedFolder::delivered(const Sharing::Outcome &outcome)
{
    const bool atStart = std::exchange(firstRun_, false);
    if (!outcome.setAside.isEmpty() && outcome.setAside != setAsideTold_) {
        setAsideTold_ = outcome.setAside;
        tell(QStringLiteral("Файл станции в общей папке оставлен как есть:\n%1").arg(outcome.setAside),
             QStringLiteral("Он не годится для новых строк: %1. Программа его не меняет и не читает дальше. "
                            "Новые строки пишутся в файл %2.").arg(outcome.setAsideWhy, outcome.stationFile),
             true);
    }
    if (outcome.error) {
        if (!waitingTold_) {
            waitingTold_ = true;
            const QString waiting = outcome.waiting > 0
                    ? QStringLiteral("Тестов ждут копирования: %1. Программа скопирует их сама: она пробует снова "
                                     "каждую минуту, после каждого теста и при следующем запуске.").arg(outcome.waiting)
                    : QStringLiteral("Результаты следующих тестов будут записаны на этом компьютере и скопированы, "
                                     "когда папка станет доступна.");
            const QString advice = !outcome.advice.isEmpty()
                    ? outcome.advice
                    : QStringLiteral("Проверьте, что общая папка %1 доступна: сеть, права на запись, место на диске.")
                              .arg(settings_.sharedRoot);
            tell(QStringLiteral("Не удалось скопировать результаты в общую папку\n%1").arg(outcome.error->file),
                 QStringLiteral("Причина: %1.\n\nНичего не потеряно: результаты записаны на этом компьютере (%2). %3\n\n%4")
                         .arg(outcome.error->reason, localFile(), waiting, advice),
                 true);
        }
    } else {
        // Rows that waited, in this run or since an earlier one (a start after a crash, a share
        // that was down when the program last closed), are worth a word; a test's own row is not.
        if ((waitingTold_ || atStart) && outcome.delivered > 0) {
            tell(QStringLiteral("Результаты, ждавшие копирования, скопированы в общую папку."),
                 QStringLiteral("Скопировано тестов: %1, в файл %2.").arg(outcome.delivered).arg(outcome.stationFile), false);
        } else if (waitingTold_ && box_) {
            box_->close();
        }
        waitingTold_ = false;
    }
    emit deliveryDone(outcome.delivered, outcome.waiting);
}

// One box, never modal, that takes neither the keyboard nor the window from the subject's test.
void SharedFolder::tell(const QString &text, const QString &details, bool warning)
{
    if (!box_) {
        auto *box = new QMessageBox(&window_);
        box->setObjectName(QStringLiteral("SharedFolderBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->setWindowModality(Qt::NonModal);
        box->setWindowTitle(BoxTitle);
        QPushButton *ok = box->addButton(QMessageBox::Ok);
        ok->setObjectName(QStringLiteral("OkButton"));
        ok->setAutoDefault(false); // the subject's Enter is for the test
        box_ = box;
    }
    box_->setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
    box_->setText(text);
    box_->setInformativeText(details);
    const bool windowHadKeyboard = window_.isActiveWindow();
    box_->show();
    if (place_)
        place_(box_);
    if (windowHadKeyboard)
        window_.activateWindow();
}
