#include "desk/ChartWidget.h"

#include <QPainter>

namespace Desk {

namespace {

// The chart's drawing, in millimetres: as wide as on the page, the legend above it.
constexpr double WidthMm = 180.0;
constexpr double LegendMm = 6.0;
constexpr double ChartMm = 110.0;
constexpr double HeightMm = LegendMm + ChartMm;

} // namespace

ChartWidget::ChartWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("profileChart"));
    setAccessibleName(QStringLiteral("Профиль"));
    setFocusPolicy(Qt::StrongFocus); // a screen reader reaches the chart's description
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void ChartWidget::setProfile(const ProfileChart::Profile &profile, const QString &spoken)
{
    m_profile = profile;
    setAccessibleDescription(spoken);
    update();
}

QSize ChartWidget::sizeHint() const
{
    const int w = logicalDpiX() * 7; // the page's width at about its printed size
    return {w, heightForWidth(w)};
}

QSize ChartWidget::minimumSizeHint() const
{
    return {logicalDpiX() * 4, heightForWidth(logicalDpiX() * 4)};
}

int ChartWidget::heightForWidth(int width) const
{
    return int(width * HeightMm / WidthMm) + 1;
}

void ChartWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The whole drawing fits the widget, its proportions kept.
    const double dpi = std::min(width() / (WidthMm / 25.4), height() / (HeightMm / 25.4));
    ProfileChart::Canvas canvas(painter, ProfileChart::FontFamily(), dpi);
    painter.setPen(Qt::black);
    ProfileChart::Legend(canvas, 0, 0, m_profile.anyValues, m_profile.anyPortraits);
    ProfileChart::Draw(canvas, LegendMm, WidthMm, ChartMm, m_profile);
}

} // namespace Desk
