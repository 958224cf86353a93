#include "platform/Keys.h"
#include <QGuiApplication>
#include <QKeyEvent>

namespace Platform {

namespace {

// X keycodes (evdev code + 8) of the keys that matter, the same on every desktop layout.
int fromX11Keycode(quint32 code)
{
    if (code >= 10 && code <= 18)
        return Vk0 + int(code - 9); // 1..9
    if (code == 19)
        return Vk0;
    switch (code) {
    case 9: return VkEscape;
    case 36:  // Enter
    case 104: // keypad Enter
        return VkReturn;
    case 65: return VkSpace;
    case 90: return VkNumpad0;
    case 87: return VkNumpad0 + 1;
    case 88: return VkNumpad0 + 2;
    case 89: return VkNumpad0 + 3;
    case 83: return VkNumpad0 + 4;
    case 84: return VkNumpad0 + 5;
    case 85: return VkNumpad0 + 6;
    case 79: return VkNumpad0 + 7;
    case 80: return VkNumpad0 + 8;
    case 81: return VkNumpad0 + 9;
    default: return VkNone;
    }
}

// On Windows the event carries the virtual key itself; its scan code is a PC scan code, where
// J would be Enter and 8 Esc if read as an X keycode. A letter's virtual key is the Latin one
// whatever the layout types.
int fromWindowsVirtualKey(quint32 vk)
{
    const int key = int(vk);
    if ((key >= Vk0 && key <= Vk0 + 9) || (key >= VkNumpad0 && key <= VkNumpad0 + 9) || (key >= VkA && key < VkA + 26))
        return key;
    if (key == VkReturn || key == VkEscape || key == VkSpace)
        return key;
    return VkNone;
}

bool onWindows() { return QGuiApplication::platformName() == QLatin1String("windows"); }

// Without a physical key (synthetic events): the key as a US keyboard would have it.
int fromQtKey(int key, Qt::KeyboardModifiers mods)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return VkReturn;
    if (key == Qt::Key_Escape)
        return VkEscape;
    if (key == Qt::Key_Space)
        return VkSpace;
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return (mods & Qt::KeypadModifier) ? VkNumpad0 + (key - Qt::Key_0) : Vk0 + (key - Qt::Key_0);
    if (mods & Qt::KeypadModifier)
        return VkNone;
    static constexpr int shiftedDigits[10] = {Qt::Key_ParenRight, Qt::Key_Exclam, Qt::Key_At,
                                              Qt::Key_NumberSign, Qt::Key_Dollar, Qt::Key_Percent,
                                              Qt::Key_AsciiCircum, Qt::Key_Ampersand,
                                              Qt::Key_Asterisk, Qt::Key_ParenLeft};
    for (int d = 0; d < 10; ++d)
        if (key == shiftedDigits[d])
            return Vk0 + d;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return VkA + (key - Qt::Key_A);
    return VkNone;
}

} // namespace

int VirtualKeyOf(const QKeyEvent &event)
{
    if (onWindows()) {
        if (event.nativeVirtualKey() != 0) {
            const int vk = fromWindowsVirtualKey(event.nativeVirtualKey());
            if (vk != VkNone)
                return vk;
        }
    } else if (event.nativeScanCode() != 0) {
        const int vk = fromX11Keycode(event.nativeScanCode());
        if (vk != VkNone)
            return vk;
    }
    return fromQtKey(event.key(), event.modifiers());
}

} // namespace Platform
