#pragma once
// The station's side of a district's database server: reads the setting, has every row that
// reaches the local results file inserted into the server's table (on a thread of its own, see
// store/DatabaseCourier.h), and tells the operator once when rows start to wait and once when
// they have gone. Nothing here ever holds up the subject's test.
#include <functional>
#include <memory>
#include <QObject>
#include <QPointer>
#include "store/Database.h"

class QMessageBox;
class QWidget;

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
    void setPlacement(std::function<void(QMessageBox *)> place) { place_ = std::move(place); }

signals:
    // For the tests: a delivery run has ended (`failed`: rows wait and are tried again later).
    void deliveryDone(int delivered, int waiting, bool failed);

private:
    void delivered(const Database::Outcome &outcome);
    void tellRefused(const Database::Outcome &outcome);
    void tell(const QString &text, const QString &details, bool warning);
    QString localFile() const;

    QWidget &window_;
    QString localFolder_;
    Database::Setting setting_;
    std::unique_ptr<Database::Courier> courier_;
    bool waitingTold_ = false; // one episode: from the first run that leaves rows waiting to the run that sends them
    bool firstRun_ = true;
    QPointer<QMessageBox> box_;
    std::function<void(QMessageBox *)> place_;
};
