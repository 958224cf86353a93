#include "platform/LinuxServices.h"
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPoint>
#include <QResource>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace Platform {

namespace {

// Caps Lock as the X server has it, at the end of this file (X11's headers go last).
std::optional<bool> xCapsLock(const QKeyEvent &key);

bool onXcb() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Platforms whose key events carry the X keycode (evdev code + 8) as native scan code.
bool keycodesAreX11()
{
    return onXcb() || QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// An edit field that takes typed text.
bool takesTyping(const QWidget &widget)
{
    if (const auto *edit = qobject_cast<const QLineEdit *>(&widget))
        return !edit->isReadOnly();
    return widget.testAttribute(Qt::WA_InputMethodEnabled)
        && !widget.inputMethodQuery(Qt::ImReadOnly).toBool();
}

} // namespace

std::unique_ptr<Services> createNativeServices() { return std::make_unique<LinuxServices>(); }

LinuxServices::LinuxServices() = default;
LinuxServices::~LinuxServices() = default;

// ---------------------------------------------------------------- sound

namespace {

// Calls back once, just after the first frame of any window has been painted and flushed, or
// after `fallbackMs` should nothing be painted by then.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QObject *parent, int fallbackMs, std::function<void()> then)
        : QObject(parent)
        , then_(std::move(then))
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !queued_) {
            queued_ = true; // queued, it runs once the whole frame is out
            QMetaObject::invokeMethod(this, [this] { fire(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void fire()
    {
        if (!then_)
            return;
        qApp->removeEventFilter(this);
        std::exchange(then_, nullptr)();
        deleteLater();
    }

    std::function<void()> then_;
    bool queued_ = false;
};

} // namespace

void LinuxServices::playSoundResource(const QString &name)
{
    if (framePainted_) {
        startSound(name);
        return;
    }
    // Asked for at start-up: the sound waits for the first frame, so that the window is not
    // kept waiting for the sound device.
    const bool watching = !heldSound_.isEmpty();
    heldSound_ = name; // the newest, as a newer sound cuts an older one short
    if (!watching)
        new FirstFrameWatch(this, 1000, [this] { releaseHeldSound(); });
}

void LinuxServices::releaseHeldSound()
{
    framePainted_ = true;
    startSound(std::exchange(heldSound_, QString()));
}

void LinuxServices::startSound(const QString &name)
{
    auto clip = clips_.constFind(name);
    if (clip == clips_.cend()) {
        const QResource resource(QStringLiteral(":/sounds/%1.wav").arg(name));
        if (!resource.isValid())
            return; // not a sound of the program's
        // Stored as they are, the samples play from the program's own bytes: no copy is kept.
        const bool asStored = resource.compressionAlgorithm() == QResource::NoCompression;
        const QByteArray file = asStored
                ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size())
                : resource.uncompressedData();
        clip = clips_.insert(name, (asStored ? ParseWavInPlace(file) : ParseWav(file)).value_or(SoundClip()));
    }
    if (!clip->frames.isEmpty())
        player_.play(*clip); // one sound at a time: it cuts the one still playing short
}

// ---------------------------------------------------------------- keyboard layout

void LinuxServices::loadKeyboardLayout(const QString &klid)
{
    const auto layout = KeyboardLayout::layoutOf(klid);
    if (!layout)
        return; // not a layout the program knows: the active one stays
    layout_ = layout;
}

void LinuxServices::useKeyboardLayoutIn(QWidget *field)
{
    if (field)
        field->installEventFilter(this);
}

// Alt+Shift and Ctrl+Shift switch between the program's two layouts, as the system's
// switch keys do: without it a Latin letter could not be typed once Russian is active.
bool LinuxServices::switchLayoutOnHotkey(const QKeyEvent &key)
{
    // The press of the chord's second key; whether it counts itself as held differs by platform.
    const auto others = [&key](Qt::KeyboardModifier self) {
        return key.modifiers() & ~(Qt::KeypadModifier | self);
    };
    bool chord = false;
    switch (key.key()) {
    case Qt::Key_Shift: chord = others(Qt::ShiftModifier) == Qt::AltModifier
                            || others(Qt::ShiftModifier) == Qt::ControlModifier; break;
    case Qt::Key_Alt: chord = others(Qt::AltModifier) == Qt::ShiftModifier; break;
    case Qt::Key_Control: chord = others(Qt::ControlModifier) == Qt::ShiftModifier; break;
    default: break;
    }
    if (!chord || key.isAutoRepeat() || !layout_)
        return false;
    layout_ = *layout_ == KeyboardLayout::Layout::Russian ? KeyboardLayout::Layout::UsEnglish
                                                          : KeyboardLayout::Layout::Russian;
    return true;
}

KeyboardLayout::Layout LinuxServices::activeLayout() const
{
    return layout_.value_or(KeyboardLayout::Layout::UsEnglish);
}

bool LinuxServices::eventFilter(QObject *watched, QEvent *event)
{
    if (!layout_ || event->type() != QEvent::KeyPress || event == retyped_ || !watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (switchLayoutOnHotkey(*key))
        return false;
    const bool shift = key->modifiers().testFlag(Qt::ShiftModifier);
    const QString text = key->text();
    if (key->key() == Qt::Key_CapsLock)
        capsLockGuess_ = !capsLockGuess_;
    else if (text.size() == 1 && (text.at(0).isUpper() || text.at(0).isLower()))
        capsLockGuess_ = text.at(0).isUpper() != shift; // a letter's case tells, Shift aside

    // Shortcuts, the keypad and keys without a character (Enter, Esc, Backspace, arrows) pass.
    constexpr Qt::KeyboardModifiers commandModifiers = Qt::ControlModifier | Qt::AltModifier
        | Qt::MetaModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier;
    if ((key->modifiers() & commandModifiers) || text.size() != 1 || !text.at(0).isPrint())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!takesTyping(*widget))
        return false;

    const unsigned keycode = keycodesAreX11() ? key->nativeScanCode() : 0;
    const QString typed = KeyboardLayout::typedText(*layout_, keycode, text, shift, capsLockOn(*key));
    if (typed == text)
        return false;
    // The same key press with the layout's text; key code, scan code and modifiers stay those of
    // the physical key, as virtual-key codes do when the layout changes.
    QKeyEvent retyped(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                      key->nativeVirtualKey(), key->nativeModifiers(), typed, key->isAutoRepeat(),
                      quint16(key->count()), key->device());
    const QScopedValueRollback<const QEvent *> sending(retyped_, &retyped);
    QCoreApplication::sendEvent(widget, &retyped);
    key->accept(); // handled: the press does not go on to the parents with its old text
    return true;
}

bool LinuxServices::capsLockOn(const QKeyEvent &key)
{
    if (const auto fromX = xCapsLock(key))
        return *fromX;
    return capsLockGuess_;
}

// ---------------------------------------------------------------- pointer

void LinuxServices::mouseMoveAbsolute(int dx, int dy)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // 0..65535 spans the primary screen; to the nearest pixel, 65535 being the last one.
    const QRect g = screen->geometry();
    const auto pixel = [](int normalised, int extent) {
        return std::clamp(int(std::lround(normalised * (extent / 65535.0))), 0, extent - 1);
    };
    QCursor::setPos(screen, g.x() + pixel(dx, g.width()), g.y() + pixel(dy, g.height()));
}

void LinuxServices::attachSystemMenu(QWidget *window, std::function<void(unsigned)> handler)
{
    systemMenu_.attach(window, std::move(handler));
}
void LinuxServices::appendSystemMenuSeparator(QWidget *window) { systemMenu_.appendSeparator(window); }
void LinuxServices::appendSystemMenuCommand(QWidget *window, unsigned id, const QString &text)
{
    systemMenu_.appendCommand(window, id, text);
}
void LinuxServices::enableSystemMenuCommand(QWidget *window, unsigned id, bool enabled)
{
    systemMenu_.enableCommand(window, id, enabled);
}
void LinuxServices::showSystemMenu(QWidget *window, const QPoint &globalPos) { systemMenu_.show(window, globalPos); }
void LinuxServices::defaultSystemCommand(QWidget *window, unsigned id) { LinuxSystemMenu::runDefault(window, id); }

} // namespace Platform

// ---------------------------------------------------------------- X server

#include <QtGui/qguiapplication_platform.h>
#include <X11/XKBlib.h>

namespace Platform {
namespace {

std::optional<bool> xCapsLock(const QKeyEvent &key)
{
    if (!onXcb())
        return std::nullopt;
    // A key from the X server carries the server's modifier state at the moment it went down.
    if (key.nativeScanCode() != 0)
        return (key.nativeModifiers() & LockMask) != 0;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display *display = x11 ? x11->display() : nullptr;
    XkbStateRec state;
    if (!display || XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return std::nullopt;
    return (state.locked_mods & LockMask) != 0;
}

} // namespace
} // namespace Platform
