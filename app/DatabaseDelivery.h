#pragma once
// The station's side of a district's database server: reads the setting, has every row that
// reaches the local results file inserted into the server's table (on a thread of its own, see
// store/DatabaseCourier.h), and tells the operator once when rows start to wait and once when
// they have gone. Nothing here ever holds up the subject's test.
#include <functional>
#include <memory>
#include <QObject>
#include "app/DeliveryNotice.h"
#include "store/Database.h"

namespace Database {
class Courier;
struct Outcome;
}

class DatabaseDelivery : public QObject {
    Q_OBJECT
public:
    DatabaseDelivery(QWidget &window, QString localFolder, QObject *parent = nullptr);
    ~DatabaseDelivery() override;

    const Database::Setting &setting() const { return setting_; }
    bool enabled() const { return courier_ != nullptr; }

    void start();      // at start-up, after the journals of dead programs have become rows
    void rowWritten(); // a row has reached the local results file
    bool idle() const; // no delivery running or asked for
    void setPlacement(std::function<void(QMessageBox *)> place) { notice_.setPlacement(std::move(place)); }

signals:
    // For the tests: a delivery run has ended (`failed`: rows wait and are tried again later).
    void deliveryDone(int delivered, int waiting, bool failed);

private:
    void delivered(const Database::Outcome &outcome);
    void tellRefused(const Database::Outcome &outcome);
    QString localFile() const;

    DeliveryNotice notice_;
    QString localFolder_;
    Database::Setting setting_;
    std::unique_ptr<Database::Courier> courier_;
};
