/*
 * Turns the inputs of a report into a list of files without repeats, remembers which tests were
 * met and keeps the counts for the summary table. Collect opens each named file or database URI
 * once to check it, while files found in folders are checked by their header. Seen and Tally do
 * not call each other: it is up to the caller to act on the answer of Seen::add by calling
 * Tally::count or Tally::duplicate.
 */
#include "report/Sources.h"

#include <algorithm>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include "store/Database.h"

namespace Sources {

namespace {

// Every results file under `folder`, sorted; folders behind links are not entered.
QStringList resultsFilesIn(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (ResultsReader::LooksLikeResults(path))
            found << path;
    }
    // The iterator promises no order, so sorting keeps the reading order the same from run to run.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

// Stops at the first bad input, with `files` still holding what was gathered before it, so the
// list is to be used only after true. `error` must point to a message: the empty-folder case
// writes through it directly.
bool Collect(const QStringList &inputs, QStringList &files, ResultsReader::Message *error)
{
    files.clear();
    QSet<QString> known;
    auto add = [&](const QString &path) {
        // The canonical path resolves links and "..", so a file named directly and met again in a
        // folder is listed once, under the path that came first.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (known.contains(canonical))
            return;
        known.insert(canonical);
        files << path;
    };
    for (const QString &input : inputs) {
        if (Database::IsUri(input)) {
            ResultsReader::Reader reader;
            if (!reader.open(input, error))
                return false;
            // A URI has no canonical path; it is compared as typed, so two spellings of one
            // address count as two inputs.
            if (!known.contains(input)) {
                known.insert(input);
                files << input;
            }
            continue;
        }
        if (QFileInfo(input).isDir()) {
            const QStringList found = resultsFilesIn(input);
            if (found.isEmpty()) {
                *error = {QStringLiteral("%1: в папке и её подпапках нет файлов результатов").arg(input),
                          QStringLiteral("%1: no results file in the folder or its subfolders").arg(input)};
                return false;
            }
            for (const QString &f : found)
                add(f);
            continue;
        }
        ResultsReader::Reader reader;
        if (!reader.open(input, error))
            return false;
        add(input);
    }
    return true;
}

namespace {

// Where an identity goes among `n` cells: by its bits below the first byte.
size_t cellOf(quint64 identity, size_t n)
{
    // The shift drops the first byte, so an identity and its stored seven bytes give the same
    // cell; grow relies on this. The rest is read as a fraction of 2^64 and scaled to 0..n-1: a
    // rest of 2^55 becomes 2^63, one half, which is cell 8 of 16.
    return size_t((static_cast<unsigned __int128>(identity << 8) * n) >> 64);
}

constexpr quint64 RestMask = (quint64(1) << 56) - 1;

} // namespace

quint64 Seen::cellAt(const Part &part, size_t i)
{
    const unsigned char *c = part.cells.data() + i * CellBytes;
    quint64 rest = 0;
    for (int k = 0; k < CellBytes; ++k)
        rest |= quint64(c[k]) << (8 * k);
    return rest;
}

void Seen::setCell(Part &part, size_t i, quint64 rest)
{
    unsigned char *c = part.cells.data() + i * CellBytes;
    for (int k = 0; k < CellBytes; ++k)
        c[k] = static_cast<unsigned char>(rest >> (8 * k));
}

bool Seen::add(quint64 identity)
{
    Part &part = m_parts[identity >> 56];
    const quint64 rest = identity & RestMask;
    // Zero marks a free cell, so this one value cannot be stored in the table and has a flag
    // instead.
    if (rest == 0) {
        const bool first = !part.zero;
        part.zero = true;
        m_count += first ? 1 : 0;
        return first;
    }
    const size_t n = part.cells.size() / CellBytes;
    // Checked before the search, so the table keeps a free cell and the loop below must end. With
    // 16 cells 14 may be taken; the next call grows the part to 24, even if its identity turns out
    // to be known. An empty part has n = 0 and grows here before cellOf is used. The call then
    // starts over, because n and every position have changed.
    if ((part.count + 1) * 8 > n * 7) {
        grow(part);
        return add(identity);
    }
    // Linear probing, wrapping from the last cell to the first. Nothing is ever removed, so a free
    // cell proves that the identity is new.
    for (size_t i = cellOf(identity, n);; i = i + 1 == n ? 0 : i + 1) {
        const quint64 cell = cellAt(part, i);
        if (cell == rest)
            return false;
        if (cell == 0) {
            setCell(part, i, rest);
            ++part.count;
            ++m_count;
            return true;
        }
    }
}

// Rebuilds one part with half as many cells again, at least 16. The part's count stays as it is,
// since the same entries are only moved.
void Seen::grow(Part &part)
{
    Part old;
    old.cells = std::move(part.cells);
    const size_t had = old.cells.size() / CellBytes;
    const size_t n = std::max<size_t>(16, had + had / 2);
    part.cells.assign(n * CellBytes, 0);
    for (size_t j = 0; j < had; ++j) {
        const quint64 rest = cellAt(old, j);
        if (rest == 0)
            continue;
        // Positions depend on n, so each entry is placed anew. The entries are known to differ, so
        // a free cell is all that is looked for.
        size_t i = cellOf(rest, n);
        while (cellAt(part, i) != 0)
            i = i + 1 == n ? 0 : i + 1;
        setCell(part, i, rest);
    }
}

void Tally::count(const ResultsReader::Test &test)
{
    Station *s = nullptr;
    // find does not insert, so a new station past the limit makes no entry; stations already
    // listed go on being counted under their own name.
    if (auto it = m_stations.find(test.station); it != m_stations.end())
        s = &it.value();
    else if (m_stations.size() < MaxStations)
        s = &m_stations[test.station];
    else
        s = &m_otherStations;
    ++s->tests;
    s->completed += test.completed ? 1 : 0;
}

void Tally::duplicate(const QString &file)
{
    ++m_duplicates[file];
    ++m_duplicateCount;
}

QString Tally::summary() const
{
    // A negative width aligns the name to the left; the numbers are aligned to the right.
    constexpr int NameWidth = 24;
    auto line = [&](const QString &name, const Station &s) {
        return QStringLiteral("%1 %2 %3 %4\n")
                .arg(ResultsReader::Printable(name, NameWidth), -NameWidth)
                .arg(s.tests, 7).arg(s.completed, 10).arg(s.tests - s.completed, 13);
    };
    QString out = QStringLiteral("%1 %2 %3 %4\n")
            .arg(QStringLiteral("Станция / station"), -NameWidth)
            .arg(QStringLiteral("Тестов"), 7).arg(QStringLiteral("Завершено"), 10).arg(QStringLiteral("Не завершено"), 13);
    Station all;
    for (auto it = m_stations.begin(); it != m_stations.end(); ++it) {
        out += line(it.key().isEmpty() ? QStringLiteral("(не указана)") : it.key(), it.value());
        all.tests += it.value().tests;
        all.completed += it.value().completed;
    }
    if (m_otherStations.tests > 0) {
        out += line(QStringLiteral("(прочие станции)"), m_otherStations);
        all.tests += m_otherStations.tests;
        all.completed += m_otherStations.completed;
    }
    // With a single row the total would only repeat it; the row of other stations counts as one.
    if (m_stations.size() + (m_otherStations.tests > 0 ? 1 : 0) > 1)
        out += line(QStringLiteral("Всего"), all);
    if (m_duplicateCount > 0) {
        QStringList where;
        for (auto it = m_duplicates.begin(); it != m_duplicates.end(); ++it)
            where << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(it.key())).arg(it.value());
        out += QStringLiteral("Повторы тестов не учтены / duplicate tests left out: %1 (%2)\n")
                .arg(m_duplicateCount).arg(where.join(QStringLiteral("; ")));
    }
    return out;
}

} // namespace Sources
