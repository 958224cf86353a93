/*
 * Keeps one reusable message box for a delivery and remembers whether the operator has been told
 * that rows wait. The caller asks waitingStarts() or waitingEnds() after a run and calls tell()
 * only on true.
 */
#include "app/DeliveryNotice.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

DeliveryNotice::DeliveryNotice(QWidget &window, QString boxName, QString title)
    : window_(window)
    , boxName_(std::move(boxName))
    , title_(std::move(title))
{
}

bool DeliveryNotice::waitingStarts()
{
    // Called only to use up the first-run flag, so a later success does not pass for start-up
    // rows.
    atStart();
    return !std::exchange(waitingTold_, true);
}

bool DeliveryNotice::waitingEnds(int delivered)
{
    // Read before the test below, so the flag is cleared even when waitingTold_ alone decides.
    const bool first = atStart();
    const bool worthAWord = (waitingTold_ || first) && delivered > 0;
    if (!worthAWord && waitingTold_ && box_)
        box_->close();
    waitingTold_ = false;
    return worthAWord;
}

void DeliveryNotice::tell(const QString &text, const QString &details, bool warning)
{
    if (!box_) {
        // Closing deletes the box and clears box_, so the next message builds a new one.
        auto *box = new QMessageBox(&window_);
        box->setObjectName(boxName_);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->setWindowModality(Qt::NonModal);
        box->setWindowTitle(title_);
        QPushButton *ok = box->addButton(QMessageBox::Ok);
        ok->setObjectName(QStringLiteral("OkButton"));
        ok->setAutoDefault(false); // the subject's Enter is for the test
        box_ = box;
    }
    box_->setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
    box_->setText(text);
    box_->setInformativeText(details);
    // Noted before show(), which may take the activation away.
    const bool windowHadKeyboard = window_.isActiveWindow();
    box_->show();
    if (place_)
        place_(box_);
    if (windowHadKeyboard)
        window_.activateWindow();
}
