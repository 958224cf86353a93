/*
 * Sends text to wherever the standard handles lead, deciding anew at each write: a console gets
 * UTF-16, a file or pipe the raw bytes. AttachToParent() comes before the first write in a
 * windowed program, since it supplies the handles Write() then looks up. The rest deals with a
 * console opened for the program alone and with opening folders.
 */
#include "platform/Console.h"

#include <algorithm>
#include <QDir>

#include <windows.h>
#include <shellapi.h>

namespace Console {

namespace {

HANDLE handleOf(Stream stream) { return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

// GetConsoleMode() fails for files and pipes, which tells them from a console.
bool isConsole(HANDLE h)
{
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

bool isUsable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN; }

bool writeConsole(HANDLE h, const QByteArray &utf8)
{
    const std::wstring text = QString::fromUtf8(utf8).toStdWString();
    const wchar_t *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        // Long text goes out in pieces: 20,000 units as 8192, 8192 and 3616. A call that writes
        // nothing counts as failure, or the loop would never end.
        const DWORD chunk = DWORD(std::min<size_t>(left, 8192));
        if (!WriteConsoleW(h, p, chunk, &written, nullptr) || written == 0)
            return false;
        p += written;
        left -= written;
    }
    return true;
}

bool writeBytes(HANDLE h, const QByteArray &utf8)
{
    const char *p = utf8.constData();
    qsizetype left = utf8.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(left, 1 << 20));
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0)
            return false;
        p += written;
        left -= written;
    }
    return true;
}

// Standard handles the program did not inherit go to the attached console.
void useConsoleFor(DWORD which)
{
    if (isUsable(GetStdHandle(which)))
        return;
    const HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        SetStdHandle(which, h);
}

} // namespace

bool Write(Stream stream, const QByteArray &utf8)
{
    const HANDLE h = handleOf(stream);
    if (isConsole(h))
        return writeConsole(h, utf8);
    return isUsable(h) && writeBytes(h, utf8);
}

bool AttachToParent()
{
    // Checked before attaching, so redirected output stays redirected.
    if (isUsable(handleOf(Stream::Out)))
        return true; // sent to a file or a pipe
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return false;
    useConsoleFor(STD_OUTPUT_HANDLE);
    useConsoleFor(STD_ERROR_HANDLE);
    return isUsable(handleOf(Stream::Out));
}

bool IsOwnWindow()
{
    if (!isConsole(GetStdHandle(STD_INPUT_HANDLE)) || !isConsole(handleOf(Stream::Out)))
        return false;
    // Room for two is enough: with more processes attached the call returns the number needed,
    // which is not 1 either.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForKey()
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // Drops keys pressed earlier, which would end the wait at once.
    FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputW(in, &record, 1, &read) || read == 0)
            return;
        // Key releases, mouse and other events are read and passed over.
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            return;
    }
}

bool ShowFolder(const QString &folder)
{
    const std::wstring path = QDir::toNativeSeparators(folder).toStdWString();
    // ShellExecuteW() reports success by a value above 32.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

} // namespace Console
