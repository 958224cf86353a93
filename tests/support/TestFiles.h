#pragma once
// What the tests ask of files where the systems differ. TestFiles_posix.cpp, TestFiles_windows.cpp.
#include <QString>

namespace TestFiles {

// Whether `path` is open to its owner alone: mode bits without group and others (POSIX); an ACL
// that grants the current user alone, read back with the API that sets it (Windows).
bool OwnerOnly(const QString &path);

// A program of the machine the tests run on (poppler's pdftotext, say): on Linux from PATH; under
// Wine the Linux program itself (Wine starts Linux programs too), by its path on drive Z:.
QString HostTool(const QString &name);

} // namespace TestFiles
