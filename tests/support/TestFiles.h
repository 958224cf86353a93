#pragma once
// What the tests ask of files where the systems differ. TestFiles_posix.cpp, TestFiles_windows.cpp.
#include <QStringList>
#include <QString>

namespace TestFiles {

// Whether `path` is open to its owner alone: mode bits without group and others (POSIX); an ACL
// that grants the current user alone, read back with the API that sets it (Windows).
bool OwnerOnly(const QString &path);

// A program of the machine the tests run on (poppler's pdftotext, say): on Linux from PATH; under
// Wine the Linux program itself (Wine starts Linux programs too), by its path on drive Z:.
QString HostTool(const QString &name);
// Runs such a program and gives what it wrote on its standard output, or a null string when it
// failed. Under Wine a Linux program writes to Wine's own output, not to the pipe it was given,
// and its process ends with status 2 whatever it returned: a shell sends both to files.
QString HostToolOutput(const QString &name, const QStringList &args);
// A path as such a program takes it: under Wine the Linux path of the file (the same path on Linux).
QString HostPath(const QString &path);

} // namespace TestFiles
