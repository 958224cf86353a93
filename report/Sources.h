#pragma once
// The results files of one report: files and folders as named (a folder: every results file in
// it and its subfolders, known by its header, not its name), read one after another as one set,
// where a test found in several files counts once.
#include <array>
#include <vector>
#include <QMap>
#include <QString>
#include <QStringList>
#include "report/ResultsReader.h"

namespace Sources {

// The results files to read, in order: files as named (a postgresql:// URI reads the district's
// table), a folder's files sorted by path; each file once. False with `error` set when a named file cannot be read or is not a results file,
// or a folder holds no results file.
bool Collect(const QStringList &inputs, QStringList &files, ResultsReader::Message *error);

// The tests already counted, by ResultsReader::Test::identity: about ten bytes each. The table
// is in 256 parts by the identity's first byte, each kept at most 7/8 full, so that growing a
// part never holds two copies of the whole; a cell keeps the other seven bytes (the first is
// the part's), so that every identity is still told apart from every other.
class Seen {
public:
    // True the first time an identity is met.
    bool add(quint64 identity);
    qsizetype size() const { return m_count; }

private:
    static constexpr int CellBytes = 7;
    struct Part {
        std::vector<unsigned char> cells; // CellBytes a cell, little-endian; all zero: free
        size_t count = 0;
        bool zero = false; // the identity whose seven bytes are all zero, kept apart
    };
    static quint64 cellAt(const Part &part, size_t i);
    static void setCell(Part &part, size_t i, quint64 rest);
    static void grow(Part &part);
    std::array<Part, 256> m_parts;
    qsizetype m_count = 0;
};

// Counts per station and the copies left out per file, for the summary.
class Tally {
public:
    struct Station {
        int tests = 0;
        int completed = 0;
    };
    // Beyond this many stations the rest are counted together.
    static constexpr int MaxStations = 1000;

    void count(const ResultsReader::Test &test);
    void duplicate(const QString &file);

    const QMap<QString, Station> &stations() const { return m_stations; }
    const QMap<QString, int> &duplicatesByFile() const { return m_duplicates; }
    int duplicates() const { return m_duplicateCount; }
    // The terminal summary: tests per station, then the duplicates left out and where.
    QString summary() const;

private:
    QMap<QString, Station> m_stations;
    Station m_otherStations;
    QMap<QString, int> m_duplicates;
    int m_duplicateCount = 0;
};

} // namespace Sources
