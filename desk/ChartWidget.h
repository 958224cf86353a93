#pragma once
// The profile chart on screen: the same painter as the PDF and the printer, scaled to the widget.
#include <QWidget>
#include "report/ProfileChart.h"

namespace Desk {

class ChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChartWidget(QWidget *parent = nullptr);
    void setProfile(const ProfileChart::Profile &profile, const QString &spoken);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ProfileChart::Profile m_profile;
};

} // namespace Desk
