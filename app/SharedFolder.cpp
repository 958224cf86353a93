/*
 * Connects the local results folder to a courier that copies rows to the share, and turns each
 * outcome the courier reports into messages for the operator. The constructor makes the courier
 * only when a shared root is set. start() and rowWritten() merely ask it for a delivery, and its
 * finished signal brings the result to delivered(). There the notice object decides whether a
 * failure or a recovery is worth telling, and deliveryDone goes out last.
 */
#include "app/SharedFolder.h"

#include "store/Delivery.h"

namespace {

const QString BoxTitle = QStringLiteral("QORV — общая папка результатов");

} // namespace

SharedFolder::SharedFolder(QWidget &window, QString localFolder, QObject *parent)
    : QObject(parent)
    , notice_(window, QStringLiteral("SharedFolderBox"), BoxTitle)
    , localFolder_(std::move(localFolder))
    , settings_(Sharing::ReadSettings())
{
    // With no shared root courier_ stays null, so later delivery requests do nothing and idle() is
    // true.
    if (settings_.sharedRoot.isEmpty())
        return;
    // Takes the member localFolder_, because the parameter of nearly the same name has already
    // been moved from.
    courier_ = std::make_unique<Sharing::Courier>(Sharing::Target{localFolder_, settings_.sharedRoot, settings_.station});
    connect(courier_.get(), &Sharing::Courier::finished, this, &SharedFolder::delivered);
}

// Defined here because the header only forward-declares Courier, and unique_ptr needs the complete
// type to delete it.
SharedFolder::~SharedFolder() = default;

QString SharedFolder::localFile() const { return Sharing::CurrentFile(localFolder_); }

void SharedFolder::start()
{
    if (!settings_.problem.isEmpty()) {
        notice_.tell(QStringLiteral("Общая папка результатов не используется."),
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
    // Remembers the last path told, so repeated outcomes naming the same file stay silent while a
    // different path is announced. The memory lasts only as long as this object.
    if (!outcome.setAside.isEmpty() && outcome.setAside != setAsideTold_) {
        setAsideTold_ = outcome.setAside;
        notice_.tell(QStringLiteral("Файл станции в общей папке оставлен как есть:\n%1").arg(outcome.setAside),
                     QStringLiteral("Он не годится для новых строк: %1. Программа его не меняет и не читает дальше. "
                                    "Новые строки пишутся в файл %2.").arg(outcome.setAsideWhy, outcome.stationFile),
                     true);
    }
    // Separate from the check above: one outcome can both set a file aside and carry an error.
    if (outcome.error) {
        if (notice_.waitingStarts()) {
            // With waiting = 3 the text gives that count; with 0 it speaks of the tests still to
            // come.
            const QString waiting = outcome.waiting > 0
                    ? QStringLiteral("Тестов ждут копирования: %1. Программа скопирует их сама: она пробует снова "
                                     "каждую минуту, после каждого теста и при следующем запуске.").arg(outcome.waiting)
                    : QStringLiteral("Результаты следующих тестов будут записаны на этом компьютере и скопированы, "
                                     "когда папка станет доступна.");
            const QString advice = !outcome.advice.isEmpty()
                    ? outcome.advice
                    : QStringLiteral("Проверьте, что общая папка %1 доступна: сеть, права на запись, место на диске.")
                              .arg(settings_.sharedRoot);
            notice_.tell(QStringLiteral("Не удалось скопировать результаты в общую папку\n%1").arg(outcome.error->file),
                         QStringLiteral("Причина: %1.\n\nНичего не потеряно: результаты записаны на этом компьютере (%2). %3\n\n%4")
                                 .arg(outcome.error->reason, localFile(), waiting, advice),
                         true);
        }
    } else if (notice_.waitingEnds(outcome.delivered)) {
        // Rows that waited, in this run or since an earlier one (a start after a crash, a share
        // that was down when the program last closed).
        notice_.tell(QStringLiteral("Результаты, ждавшие копирования, скопированы в общую папку."),
                     QStringLiteral("Скопировано тестов: %1, в файл %2.").arg(outcome.delivered).arg(outcome.stationFile), false);
    }
    // Emitted for failed runs too, and whether or not a message was shown.
    emit deliveryDone(outcome.delivered, outcome.waiting);
}
