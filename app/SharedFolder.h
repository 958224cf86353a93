#pragma once
// The station's side of a lab's shared results folder: reads the setting, has every row that
// reaches the local results file copied to the share (on a thread of its own), and tells the
// operator once when rows start to wait and once when they have gone. Nothing here ever holds
// up the subject's test: the local file is what keeps the answers safe.
#include <functional>
#include <memory>
#include <QObject>
#include "app/DeliveryNotice.h"
#include "store/Settings.h"

namespace Sharing {
class Courier;
struct Outcome;
}

class SharedFolder : public QObject {
    Q_OBJECT
public:
    SharedFolder(QWidget &window, QString localFolder, QObject *parent = nullptr);
    ~SharedFolder() override;

    QString station() const { return settings_.station; }
    const Sharing::Settings &settings() const { return settings_; }

    void start();      // at start-up, after the journals of dead programs have become rows
    void rowWritten(); // a row has reached the local results file
    bool idle() const; // no delivery running or asked for
    // Where the message goes once shown (clear of what the subject and the operator use).
    void setPlacement(std::function<void(QMessageBox *)> place) { notice_.setPlacement(std::move(place)); }

signals:
    void deliveryDone(int delivered, int waiting); // for the tests: a delivery run has ended

private:
    void delivered(const Sharing::Outcome &outcome);
    QString localFile() const;

    DeliveryNotice notice_;
    QString localFolder_;
    Sharing::Settings settings_;
    std::unique_ptr<Sharing::Courier> courier_;
    QString setAsideTold_;
};
