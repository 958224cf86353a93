#pragma once
// The two keyboard layouts the program activates, "00000409" US English and "00000419" Russian
// (ЙЦУКЕН), as tables of what each key of the main block types. A key is named by its X
// keycode (evdev code + 8): its physical place, whatever layout the desktop has.
#include <optional>
#include <QString>

namespace Platform::KeyboardLayout {

enum class Layout { UsEnglish, Russian };

// The layout of a layout identifier; none for an identifier the program does not know.
std::optional<Layout> layoutOf(const QString &klid);

// The character the key at `keycode` types; null for a key that is not in the table
// (space, keypad, function keys). Caps Lock changes letters only, and so it changes
// ё х ъ ж э б ю on the Russian layout, which are punctuation keys on the US one.
QChar characterOf(Layout layout, unsigned keycode, bool shift, bool capsLock);

// The text a key press types under `layout`. A press of a physical key (keycode not 0) types
// the character at that key's place. A press without one (keycode 0: a synthetic event)
// carries a US character; it types the character at that character's place, in the case the
// US character has (Caps Lock decides only for keys that are letters here and not on the US
// layout). Anything else, Cyrillic text from an input method for one, comes back as it is.
QString typedText(Layout layout, unsigned keycode, const QString &text, bool shift, bool capsLock);

} // namespace Platform::KeyboardLayout
