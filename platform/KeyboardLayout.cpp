/*
 * Works out which character a key gives in the US or Russian layout, from one table that holds
 * both. typedText() is the way in for a key press: with a keycode it looks the key up directly,
 * and without one it takes the text as typed on a US layout and finds the key from that. Both ways
 * end in the same function, which applies Shift and Caps Lock.
 */
#include "platform/KeyboardLayout.h"
#include <array>

namespace Platform::KeyboardLayout {

namespace {

// One key with its plain and shifted character in each layout.
struct Key {
    unsigned keycode;
    char16_t us, usShifted, ru, ruShifted;
};

// The main block row by row. 94 is the extra key of 102-key keyboards, typing what the
// backslash key types, as on Windows.
constexpr std::array<Key, 48> Keys{{
    {49, u'`', u'~', u'ё', u'Ё'},
    {10, u'1', u'!', u'1', u'!'},
    {11, u'2', u'@', u'2', u'"'},
    {12, u'3', u'#', u'3', u'№'},
    {13, u'4', u'$', u'4', u';'},
    {14, u'5', u'%', u'5', u'%'},
    {15, u'6', u'^', u'6', u':'},
    {16, u'7', u'&', u'7', u'?'},
    {17, u'8', u'*', u'8', u'*'},
    {18, u'9', u'(', u'9', u'('},
    {19, u'0', u')', u'0', u')'},
    {20, u'-', u'_', u'-', u'_'},
    {21, u'=', u'+', u'=', u'+'},

    {24, u'q', u'Q', u'й', u'Й'},
    {25, u'w', u'W', u'ц', u'Ц'},
    {26, u'e', u'E', u'у', u'У'},
    {27, u'r', u'R', u'к', u'К'},
    {28, u't', u'T', u'е', u'Е'},
    {29, u'y', u'Y', u'н', u'Н'},
    {30, u'u', u'U', u'г', u'Г'},
    {31, u'i', u'I', u'ш', u'Ш'},
    {32, u'o', u'O', u'щ', u'Щ'},
    {33, u'p', u'P', u'з', u'З'},
    {34, u'[', u'{', u'х', u'Х'},
    {35, u']', u'}', u'ъ', u'Ъ'},
    {51, u'\\', u'|', u'\\', u'/'},

    {38, u'a', u'A', u'ф', u'Ф'},
    {39, u's', u'S', u'ы', u'Ы'},
    {40, u'd', u'D', u'в', u'В'},
    {41, u'f', u'F', u'а', u'А'},
    {42, u'g', u'G', u'п', u'П'},
    {43, u'h', u'H', u'р', u'Р'},
    {44, u'j', u'J', u'о', u'О'},
    {45, u'k', u'K', u'л', u'Л'},
    {46, u'l', u'L', u'д', u'Д'},
    {47, u';', u':', u'ж', u'Ж'},
    {48, u'\'', u'"', u'э', u'Э'},

    {52, u'z', u'Z', u'я', u'Я'},
    {53, u'x', u'X', u'ч', u'Ч'},
    {54, u'c', u'C', u'с', u'С'},
    {55, u'v', u'V', u'м', u'М'},
    {56, u'b', u'B', u'и', u'И'},
    {57, u'n', u'N', u'т', u'Т'},
    {58, u'm', u'M', u'ь', u'Ь'},
    {59, u',', u'<', u'б', u'Б'},
    {60, u'.', u'>', u'ю', u'Ю'},
    {61, u'/', u'?', u'.', u','},
    {94, u'\\', u'|', u'\\', u'/'},
}};

// Returns null for a key outside the table, such as Enter or Space.
const Key *keyAt(unsigned keycode)
{
    for (const Key &k : Keys)
        if (k.keycode == keycode)
            return &k;
    return nullptr;
}

// Whether Caps Lock counts depends on the layout's own character: with it on, key 47 gives Ж in
// Russian, but still a semicolon in US English.
QChar characterOf(Layout layout, const Key &key, bool shift, bool capsLock)
{
    const bool ru = layout == Layout::Russian;
    const QChar plain(ru ? key.ru : key.us);
    // Caps Lock inverts Shift on letter keys; Shift with Caps Lock gives small letters.
    const bool upper = plain.isLetter() ? shift != capsLock : shift;
    return QChar(upper ? (ru ? key.ruShifted : key.usShifted) : plain.unicode());
}

} // namespace

// Any other identifier gives no layout, which the caller has to handle.
std::optional<Layout> layoutOf(const QString &klid)
{
    if (klid == QLatin1String("00000409"))
        return Layout::UsEnglish;
    if (klid == QLatin1String("00000419"))
        return Layout::Russian;
    return std::nullopt;
}

// A null QChar means the key is not in the table.
QChar characterOf(Layout layout, unsigned keycode, bool shift, bool capsLock)
{
    const Key *key = keyAt(keycode);
    return key ? characterOf(layout, *key, shift, capsLock) : QChar();
}

// An unknown keycode returns text unchanged. With keycode 0 shift is not used, as the US character
// itself tells whether Shift was held.
QString typedText(Layout layout, unsigned keycode, const QString &text, bool shift, bool capsLock)
{
    if (keycode != 0) {
        const QChar c = characterOf(layout, keycode, shift, capsLock);
        return c.isNull() ? text : QString(c);
    }
    if (layout == Layout::UsEnglish || text.size() != 1)
        return text;
    const char16_t us = text.at(0).unicode();
    for (const Key &key : Keys) {
        if (us != key.us && us != key.usShifted)
            continue;
        const bool shifted = us == key.usShifted;
        // A US letter's case already holds Shift and Caps Lock together.
        if (QChar(key.us).isLetter())
            return QString(characterOf(layout, key, shifted, false));
        return QString(characterOf(layout, key, shifted, capsLock));
    }
    return text;
}

} // namespace Platform::KeyboardLayout
