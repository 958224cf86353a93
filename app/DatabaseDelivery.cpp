/*
 * Connects the local results file to the database courier and turns each run's outcome into
 * messages for the operator. start() and rowWritten() only ask for a delivery; the result comes
 * back through the courier's finished signal to delivered(), where the notice decides whether the
 * operator has to hear of it. Without a database address there is no courier, and requests do
 * nothing.
 */
#include "app/DatabaseDelivery.h"

#include "store/DatabaseCourier.h"
#include "store/ResultsFile.h"

namespace {

const QString BoxTitle = QStringLiteral("QORV — база данных результатов");

} // namespace

DatabaseDelivery::DatabaseDelivery(QWidget &window, QString localFolder, QObject *parent)
    : QObject(parent)
    , notice_(window, QStringLiteral("DatabaseBox"), BoxTitle)
    , localFolder_(std::move(localFolder))
    , setting_(Database::ReadSetting())
{
    // A missing address leaves courier_ null, which enabled(), idle() and the delivery requests
    // all check. A problem in the setting is kept and told in start().
    if (setting_.uri.isEmpty())
        return;
    courier_ = std::make_unique<Database::Courier>(Database::Target{localFolder_, setting_.uri, setting_.where});
    connect(courier_.get(), &Database::Courier::finished, this, &DatabaseDelivery::delivered);
}

// Defined here, where Courier is a complete type: the header only declares it, and the unique_ptr
// needs the whole type to delete it.
DatabaseDelivery::~DatabaseDelivery() = default;

QString DatabaseDelivery::localFile() const { return Results::CurrentResultsFile(localFolder_); }

void DatabaseDelivery::start()
{
    // Checked apart from the courier, so a faulty setting is reported even when it left no courier
    // to run.
    if (!setting_.problem.isEmpty()) {
        notice_.tell(QStringLiteral("Результаты не отправляются в базу данных."),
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

// Without a courier nothing can be under way, so a caller waiting for idle is not held up.
bool DatabaseDelivery::idle() const { return !courier_ || courier_->idle(); }

void DatabaseDelivery::delivered(const Database::Outcome &outcome)
{
    tellRefused(outcome);
    if (outcome.error) {
        // True only for the first failed run of an episode; later failures stay silent until a run
        // without an error ends it.
        if (notice_.waitingStarts()) {
            // A run can fail with no rows waiting; the message then speaks of the coming tests
            // instead of giving a count of 0.
            const QString waiting = outcome.waiting > 0
                    ? QStringLiteral("Тестов ждут отправки: %1. Программа отправит их сама, как только сервер "
                                     "ответит: она пробует снова через всё более долгие паузы, после каждого "
                                     "теста и при следующем запуске.").arg(outcome.waiting)
                    : QStringLiteral("Результаты следующих тестов будут записаны на этом компьютере и отправлены, "
                                     "когда сервер станет доступен.");
            // An error in the setting itself points the operator to the place it was read from;
            // other errors point to the network and the server.
            const QString check = outcome.error->setting
                    ? QStringLiteral("Исправьте адрес базы данных (%1) и перезапустите программу.").arg(setting_.from)
                    : QStringLiteral("Проверьте сеть и работу сервера; если дело не в них, покажите это сообщение "
                                     "администратору базы данных.");
            // All four texts go in by one arg() call: a "%1" inside the reason stays as it is and
            // is not filled by the next value.
            notice_.tell(QStringLiteral("Не удалось отправить результаты в базу данных\n%1").arg(setting_.where),
                         QStringLiteral("Причина: %1\n\nНичего не потеряно: результаты записаны на этом компьютере (%2). %3\n\n%4")
                                 .arg(outcome.error->reason, localFile(), waiting, check),
                         true);
        }
    } else if (notice_.waitingEnds(outcome.delivered)) {
        notice_.tell(QStringLiteral("Результаты, ждавшие отправки, отправлены в базу данных."),
                     QStringLiteral("Отправлено тестов: %1, на сервер %2.").arg(outcome.delivered).arg(setting_.where), false);
    }
    // Sent after every run, with or without a message, once the messages have been dealt with.
    emit deliveryDone(outcome.delivered, outcome.waiting, outcome.error.has_value());
}

// A row the server will not take stays in the local file; the operator hears of each.
void DatabaseDelivery::tellRefused(const Database::Outcome &outcome)
{
    if (outcome.refused.isEmpty())
        return;
    notice_.tell(QStringLiteral("Сервер базы данных не принял результаты тестов: %1").arg(outcome.refused.size()),
                 QStringLiteral("Причина: %1\n\nЭти тесты остаются в файле на этом компьютере (%2), остальные "
                                "отправляются дальше. Покажите это сообщение администратору базы данных.\n\nTestId: %3")
                         .arg(outcome.refusedWhy, localFile(), outcome.refused.join(QStringLiteral(", "))),
                 true);
}
