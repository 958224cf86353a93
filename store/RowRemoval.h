#pragma once
// Taking rows out of a results file (a subject who withdrew consent): the file is rewritten
// whole into a new file beside it, synced, and renamed over the old one, so that a kill or a
// power cut at any moment leaves the old file or the new one, never a file with a row lost or
// torn. Every row kept goes over byte for byte. The file's lock is held throughout, and the
// testing program checks after taking it that the name still holds the file it locked.
#include <functional>
#include <QByteArray>
#include <QString>
#include "store/ResultsFile.h"

namespace Results {

// Whether a row goes: given the file's header line in force and the row, both as stored.
using RowTest = std::function<bool(const QByteArray &header, const QByteArray &row)>;

struct Removal {
    int removed = 0;
    int kept = 0;
};

// Rows for which `goes` is true are taken out of `path`. Nothing is written when none goes.
MaybeError RemoveRows(const QString &path, const RowTest &goes, Removal *result, int lockWaitMs = DefaultLockWaitMs);

} // namespace Results
