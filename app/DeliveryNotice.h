#pragma once
// What a delivery (the shared folder, the database) says to the operator: one message box,
// never modal, that takes neither the keyboard nor the window from the subject's test, and the
// rule of an episode: a word once when rows start to wait and once when they have gone.
#include <functional>
#include <utility>
#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

class DeliveryNotice {
public:
    DeliveryNotice(QWidget &window, QString boxName, QString title);

    // Where the message goes once shown (clear of what the subject and the operator use).
    void setPlacement(std::function<void(QMessageBox *)> place) { place_ = std::move(place); }
    void tell(const QString &text, const QString &details, bool warning);

    // A run has ended with rows left waiting: true the first time in an episode (say why then).
    bool waitingStarts();
    // A run has ended with nothing held back: true when its `delivered` rows are worth a word
    // (they had waited, or were found waiting at start-up); a test's own row is not, and a
    // waiting message still shown then goes.
    bool waitingEnds(int delivered);

private:
    bool atStart() { return std::exchange(firstRun_, false); }

    QWidget &window_;
    QString boxName_;
    QString title_;
    bool waitingTold_ = false; // one episode: from the first run that leaves rows waiting to the run that sends them
    bool firstRun_ = true;
    QPointer<QMessageBox> box_;
    std::function<void(QMessageBox *)> place_;
};
