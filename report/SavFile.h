#pragma once
// results.sav: the data file beside results.sps with the syntax's dictionary (variables, their
// formats and labels, the value labels, the scores it computes; blank fields system-missing), for
// SPSS or PSPP to open as it is. Written with libreadstat on Linux; the Windows build has none.
#include <QString>
#include <QtGlobal>

namespace SavFile {

// Whether this build writes .sav files.
bool Available();

// Writes at `path` the .sav of the data file `dataPath` (SpssFiles' results-data.csv), its `rows`
// tests in their order (the count goes first into the file); `withoutNames`: no Name variable.
// False with `error` set (in Russian).
bool Write(const QString &path, const QString &dataPath, qint64 rows, bool withoutNames, QString *error);

} // namespace SavFile
