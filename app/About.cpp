#include "app/About.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QHideEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "app/Controls.h"
#include "app/Fonts.h"
#include "app/Images.h"

namespace {

QLabel *makeLabel(QWidget *parent, const char *name, QRect g, const QString &text, Qt::Alignment align)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(g);
    label->setAlignment(align | Qt::AlignTop);
    return label;
}

} // namespace

QColor ShadowLabel::shadowColour() const { return palette().color(QPalette::Light); }

void ShadowLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int flags = int(alignment()) | Qt::TextWordWrap;
    painter.setFont(font());
    painter.setPen(shadowColour());
    painter.drawText(rect().translated(1, 1), flags, text());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), flags, text());
}

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(Images::ProgramIcon());
    setFont(Fonts::Make(QStringLiteral("MS Sans Serif"), 11));
    setModal(false);
    setFixedSize(ClientWidth, ClientHeight);

    Panel2 = new BevelPanel(this); // outer bevel lowered, inner raised
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(8, 8, 281, 185);

    AppIcon = new QLabel(Panel2);
    AppIcon->setObjectName(QStringLiteral("AppIcon"));
    const QPixmap emblem = Images::Emblem();
    AppIcon->setPixmap(emblem);
    AppIcon->setGeometry(12, 8, emblem.width(), emblem.height());

    WebLabel = new ShadowLabel(QStringLiteral("QORV-Методика Шварца"), Panel2);
    WebLabel->setObjectName(QStringLiteral("WebLabel"));
    WebLabel->setGeometry(72, 10, 169, 15);
    WebLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    WebLabel->setWordWrap(true);
    QFont bold = font();
    bold.setBold(true);
    WebLabel->setFont(bold);

    Label3 = makeLabel(Panel2, "Label3", {77, 26, 159, 52},
                       QStringLiteral("Оценка десяти мотивационных\nтипов ценностей.\nОпросник ценностей и\nпортретный опросник."),
                       Qt::AlignHCenter);
    Label1 = makeLabel(Panel2, "Label1", {13, 76, 62, 13}, QStringLiteral(" Version " QORV_VERSION), Qt::AlignLeft);
    Label2 = makeLabel(Panel2, "Label2", {13, 95, 179, 13}, QStringLiteral("Разработка: группа QORV"), Qt::AlignLeft);

    Bevel1 = new QFrame(Panel2);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(5, 120, 271, 2);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    Label4 = makeLabel(Panel2, "Label4", {16, 128, 250, 13}, QStringLiteral("Вопросы и замечания:"), Qt::AlignHCenter);
    Label5 = makeLabel(Panel2, "Label5", {16, 147, 250, 13}, QStringLiteral("к психологу, проводящему обследование,"),
                       Qt::AlignHCenter);
    Label6 = makeLabel(Panel2, "Label6", {8, 164, 250, 13}, QStringLiteral("или к администратору программы."),
                       Qt::AlignHCenter);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(111, 196, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::okClicked);
}

void TAboutBox::hideEvent(QHideEvent *event)
{
    // As a hidden owned window hands activation back to its owner: the keyboard returns to
    // the main window even where no window manager passes the focus on.
    if (QWidget *owner = parentWidget(); owner && owner->isVisible() && !event->spontaneous())
        owner->activateWindow();
    centredIn_ = QRect();
    QDialog::hideEvent(event);
    // Its pixels are not kept for a box that may never be opened again (a whole window's worth,
    // shared with the display server): the next show paints it anew at its size.
    if (!event->spontaneous())
        if (QBackingStore *store = backingStore())
            store->resize(QSize(1, 1));
}

void TAboutBox::showModeless(const QRect &over)
{
    QRect area = over;
    if (!area.isValid()) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            area = screen->geometry();
    }
    // The frame (title bar, borders) is centred. The system says its size only once the box is
    // shown, a window manager even later: until then every move or resize centres it again.
    centredIn_ = area;
    if (area.isValid())
        centreFrameIn(area);
    show();
    if (area.isValid())
        centreFrameIn(area);
    raise();
    activateWindow();
}

void TAboutBox::centreFrameIn(const QRect &area)
{
    QRect frame(QPoint(), frameGeometry().size().expandedTo(size()));
    frame.moveCenter(area.center());
    if (frame.topLeft() != frameGeometry().topLeft())
        move(frame.topLeft());
}

bool TAboutBox::event(QEvent *event)
{
    const bool placed = QDialog::event(event);
    if (centredIn_.isValid() && isVisible()
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        centreFrameIn(centredIn_);
        if (frameGeometry().size() != size()) // framed: the box stays where a person moves it
            centredIn_ = QRect();
    }
    return placed;
}
