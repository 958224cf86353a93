#pragma once
// The services on a Linux desktop (X11 or any Qt platform): ALSA for sound, an in-program
// keyboard layout for the edit fields, a pointer warp, a system menu of our own.
#include <optional>
#include <QHash>
#include <QObject>
#include "platform/KeyboardLayout.h"
#include "platform/LinuxSound.h"
#include "platform/LinuxSystemMenu.h"
#include "platform/Platform.h"

namespace Platform {

class LinuxServices : public QObject, public Services {
    Q_OBJECT
public:
    LinuxServices();
    ~LinuxServices() override;

    void playSoundResource(const QString &name) override;
    void loadKeyboardLayout(const QString &klid) override;
    void useKeyboardLayoutIn(QWidget *field) override;
    void mouseMoveAbsolute(int dx, int dy) override;
    void attachSystemMenu(QWidget *window, std::function<void(unsigned)> handler) override;
    void appendSystemMenuSeparator(QWidget *window) override;
    void appendSystemMenuCommand(QWidget *window, unsigned id, const QString &text) override;
    void enableSystemMenuCommand(QWidget *window, unsigned id, bool enabled) override;
    void showSystemMenu(QWidget *window, const QPoint &globalPos) override;
    void defaultSystemCommand(QWidget *window, unsigned id) override;

    LinuxSystemMenu &systemMenu() { return systemMenu_; }
    KeyboardLayout::Layout activeLayout() const;

protected:
    // The active keyboard layout at work in the fields given to it: their key presses get the
    // text of the key's place on that layout.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startSound(const QString &name);
    void releaseHeldSound();
    bool capsLockOn(const QKeyEvent &key);
    bool switchLayoutOnHotkey(const QKeyEvent &key);

    LinuxSystemMenu systemMenu_;
    SoundPlayer player_;
    QHash<QString, SoundClip> clips_;                    // read once from the resources
    QString heldSound_;                                  // asked for before the first frame
    bool framePainted_ = false;                          // a first frame has been painted
    std::optional<KeyboardLayout::Layout> layout_;       // none: the desktop's own, untouched
    const QEvent *retyped_ = nullptr;                    // the key press being sent on with new text
    bool capsLockGuess_ = false;                         // where the X server cannot be asked
};

} // namespace Platform
