#include "platform/Console.h"

#include <cstdio>

namespace Console {

// Terminals here take UTF-8 as it comes.
bool Write(Stream stream, const QByteArray &utf8)
{
    std::FILE *to = stream == Stream::Out ? stdout : stderr;
    const bool whole = std::fwrite(utf8.constData(), 1, size_t(utf8.size()), to) == size_t(utf8.size());
    return std::fflush(to) == 0 && whole;
}

// A program started from a terminal has it as its standard output already.
bool AttachToParent() { return true; }

// A desktop starts a terminal program in a terminal that stays, or with no terminal at all.
bool IsOwnWindow() { return false; }

void WaitForKey() {}

bool ShowFolder(const QString &) { return false; }

} // namespace Console
