#pragma once
// A suite that opens windows on X, started with no display (the bare binary, say), says so in
// one sentence before Qt aborts with a platform-plugin dump.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <QtGlobal>

namespace DisplayCheck {
inline bool wantsX()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return platform.isEmpty() || platform.startsWith("xcb");
}

inline bool stopWithoutDisplay()
{
#ifndef Q_OS_WIN
    const char *suite = program_invocation_short_name;
    if (wantsX() && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "%s needs an X display and none is set (DISPLAY is empty): run it with "
                     "./test --only %s, or ctest -R %s in the build folder, which start one.\n",
                     suite, suite, suite);
        std::exit(1);
    }
#endif
    return true;
}
} // namespace DisplayCheck

namespace {
[[maybe_unused]] const bool displayChecked = DisplayCheck::stopWithoutDisplay();
} // namespace
