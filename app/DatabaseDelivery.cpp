#include "app/DatabaseDelivery.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "store/DatabaseCourier.h"
#include "store/ResultsFile.h"

namespace {

const QString BoxTitle = QStringLiteral("QORV — база данных результатов");

} // namespace

DatabaseDelivery::DatabaseDelivery(QWidget &window, QString localFolder, QObject *parent)
    : QObject(parent)
    , window_(window)
    , localFolder_(std::move(localFolder))
    , setting_(Database::ReadSetting())
{
    if (setting_.uri.isEmpty())
        return;
    courier_ = std::make_unique<Database::Courier>(Database::Target{localFolder_, setting_.uri, setting_.where});
    connect(courier_.get(), &Database::Courier::finished, this, &DatabaseDelivery::delivered);
}

DatabaseDelivery::~DatabaseDelivery() = default;

QString DatabaseDelivery::localFile() const { return Results::CurrentResultsFile(localFolder_); }

void DatabaseDelivery::start()
{
    if (!setting_.problem.isEmpty()) {
        tell(QStringLiteral("Результаты не отправляются в базу данных."),
             QStringLiteral("%1\n\nРезультаты записываются только на этом компьютере: %2. Исправьте настройку и "
                            "перезапустите программу.")
                     .arg(setting_.problem, localFile()),
             true);
    }
    if (courier_)
        courier_->deliverSoon();
}

void DatabaseDelivery::rowWritten()
{
    if (courier_)
        courier_->deliverSoon();
}

bool DatabaseDelivery::idle() const { return !courier_ || courier_->idle(); }

void DatabaseDelivery::delivered(const Database::Outcome &outcome)
{
    const bool atStart = std::exchange(firstRun_, false);
    tellRefused(outcome);
    if (outcome.error) {
        if (!waitingTold_) {
            waitingTold_ = true;
            const QString waiting = outcome.waiting > 0
                    ? QStringLiteral("Тестов ждут отправки: %1. Программа отправит их сама, как только сервер "
                                     "ответит: она пробует снова через всё более долгие паузы, после каждого "
                                     "теста и при следующем запуске.").arg(outcome.waiting)
                    : QStringLiteral("Результаты следующих тестов будут записаны на этом компьютере и отправлены, "
                                     "когда сервер станет доступен.");
            const QString check = outcome.error->setting
                    ? QStringLiteral("Исправьте адрес базы данных (%1) и перезапустите программу.").arg(setting_.from)
                    : QStringLiteral("Проверьте сеть и работу сервера; если дело не в них, покажите это сообщение "
                                     "администратору базы данных.");
            tell(QStringLiteral("Не удалось отправить результаты в базу данных\n%1").arg(setting_.where),
                 QStringLiteral("Причина: %1\n\nНичего не потеряно: результаты записаны на этом компьютере (%2). %3\n\n%4")
                         .arg(outcome.error->reason, localFile(), waiting, check),
                 true);
        }
    } else {
        if ((waitingTold_ || atStart) && outcome.delivered > 0) {
            tell(QStringLiteral("Результаты, ждавшие отправки, отправлены в базу данных."),
                 QStringLiteral("Отправлено тестов: %1, на сервер %2.").arg(outcome.delivered).arg(setting_.where), false);
        } else if (waitingTold_ && box_) {
            box_->close();
        }
        waitingTold_ = false;
    }
    emit deliveryDone(outcome.delivered, outcome.waiting, outcome.error.has_value());
}

// A row the server will not take stays in the local file; the operator hears of each.
void DatabaseDelivery::tellRefused(const Database::Outcome &outcome)
{
    if (outcome.refused.isEmpty())
        return;
    tell(QStringLiteral("Сервер базы данных не принял результаты тестов: %1").arg(outcome.refused.size()),
         QStringLiteral("Причина: %1\n\nЭти тесты остаются в файле на этом компьютере (%2), остальные "
                        "отправляются дальше. Покажите это сообщение администратору базы данных.\n\nTestId: %3")
                 .arg(outcome.refusedWhy, localFile(), outcome.refused.join(QStringLiteral(", "))),
         true);
}

// One box, never modal, that takes neither the keyboard nor the window from the subject's test.
void DatabaseDelivery::tell(const QString &text, const QString &details, bool warning)
{
    if (!box_) {
        auto *box = new QMessageBox(&window_);
        box->setObjectName(QStringLiteral("DatabaseBox"));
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
