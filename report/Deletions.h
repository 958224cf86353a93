#pragma once
// The record of deleted tests: one line per test a psychologist deleted (its TestId and the day,
// never a name), so that a copy found later elsewhere (another PC's file, an old copy on the
// share) does not bring the test back into the desk's list or qorv-report's outputs.
// deleted-tests.csv in the data folder, and in the shared folder where the desk could write it.
#include <QSet>
#include <QString>
#include <QStringList>
#include "report/ResultsReader.h"

namespace Deletions {

inline const QString FileName = QStringLiteral("deleted-tests.csv");

// Who a test is in the record: its TestId (lower case), or for a row written before TestIds
// "row:" and the hash of the whole row.
QString Key(const ResultsReader::Test &test);

class Record {
public:
    // Reads the record files that exist (a missing file is an empty record). False with `error`
    // set when one exists but cannot be read; what was read stays.
    bool load(const QStringList &files, QString *error);
    void add(const QString &key) { m_keys.insert(key); }
    void unite(const Record &other) { m_keys.unite(other.m_keys); }
    const QSet<QString> &keys() const { return m_keys; }
    bool contains(const ResultsReader::Test &test) const;
    bool containsKey(const QString &key) const { return m_keys.contains(key); }
    bool isEmpty() const { return m_keys.isEmpty(); }

private:
    QSet<QString> m_keys;
};

// The record files a reader honours: the data folder's, and one in each folder given.
QStringList Files(const QStringList &folders);

// Adds `keys` with today's date to the record `file`: appended in one write and synced, so
// that a kill leaves the record as it was or with the new lines. Made owner-only when new.
bool Append(const QString &file, const QStringList &keys, QString *error);

} // namespace Deletions
