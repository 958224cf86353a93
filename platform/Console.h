#pragma once
// The terminal both programs write to. Text is UTF-8 on the way in: a Windows console is given it
// as UTF-16 (its code page, 866 or 437, cannot show every character, and changing it would change
// the user's own command prompt), files and pipes get the UTF-8 bytes as they are.
// Console_posix.cpp, Console_windows.cpp.
#include <QByteArray>
#include <QString>

namespace Console {

enum class Stream { Out, Err };

// False when not all of it could be written (a full disk, a closed pipe).
bool Write(Stream stream, const QByteArray &utf8);

// A windowed program (qorv.exe has no console of its own) writes into the console of the command
// prompt that started it, or into the file or pipe its output was sent to. False where there is
// neither (started from Explorer or a shortcut).
bool AttachToParent();

// The console is the program's own and closes with it: Explorer opened it for a double click.
bool IsOwnWindow();
// Waits until a key is pressed in the program's own console.
void WaitForKey();
// Shows `folder` in the system's file manager; false where that cannot be done.
bool ShowFolder(const QString &folder);

} // namespace Console
