#pragma once
// The About box: the program's name and version, and the gate to the entry fields.
//
// PascalCase names are the original program's, camelCase names are ours. Those that do not
// explain themselves:
//   TAboutBox     the About box;   OKButton  its OK, which opens subject entry
//   Panel2        the framed panel that holds everything but OK
//   AppIcon       the program's emblem, 32 x 32
//   WebLabel      the program's name, in bold with a shadow (a ShadowLabel)
//   Label1        the version;     Label2    who made it;    Label3  what it is
//   Bevel1        the sunken line between the program's lines and the contact lines
//   Label4-Label6 where to turn with questions
#include <QDialog>
#include <QLabel>

class QFrame;
class QPushButton;

// A centred, bold, word-wrapped label with a one-pixel shadow to the right and below.
class ShadowLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    QColor shadowColour() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 298;
    static constexpr int ClientHeight = 225;

    explicit TAboutBox(QWidget *parent = nullptr);

    // Show without blocking the main window; a box already open stays the one box. Centred in
    // `over` (screen coordinates) where given, else on the screen.
    void showModeless(const QRect &over = {});

    QPushButton *OKButton = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *AppIcon = nullptr;
    ShadowLabel *WebLabel = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QFrame *Bevel1 = nullptr;

signals:
    void okClicked();

protected:
    bool event(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void centreFrameIn(const QRect &area);

    QRect centredIn_; // where the box is being centred until its frame is known
};
