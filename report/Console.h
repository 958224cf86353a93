#pragma once
// The terminal the tool writes to: made ready for its UTF-8 text where the system needs telling
// (a Windows console shows its own code page otherwise). Console_posix.cpp, Console_windows.cpp.
namespace Console {
void PrepareForUtf8();
}
