#pragma once
// Windows virtual-key codes of key presses, taken from the physical key where the event
// carries one (an X keycode, or on Windows the virtual key itself), so that Shift and the
// desktop's layout make no difference.
class QKeyEvent;

namespace Platform {

enum VirtualKey : int {
    VkNone = 0,
    VkReturn = 0x0D,
    VkEscape = 0x1B,
    VkSpace = 0x20,
    Vk0 = 0x30, // Vk0 + d for the main keyboard's digit d
    VkA = 0x41, // VkA + n for the n-th Latin letter key
    VkNumpad0 = 0x60,
};

int VirtualKeyOf(const QKeyEvent &event);

} // namespace Platform
