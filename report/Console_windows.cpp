#include "report/Console.h"

#include <windows.h>

namespace Console {
// The console shows the bytes written to it in its output code page: UTF-8, so that the Russian
// text reads as written (redirected to a file, the bytes are UTF-8 anyway).
void PrepareForUtf8() { SetConsoleOutputCP(CP_UTF8); }
}
