/*
 * Keeps the tests read in a compact form and shows them as a table that can be sorted and
 * filtered. Entry::From packs a test into fixed arrays and a byte of flags, and Entry::test
 * unpacks it when the full test is needed. TestModel owns the entries, drops copies by identity
 * and builds cell text on demand. TestFilter sits on top and reads the entries directly, not
 * through data(), so its source must be a TestModel; each setter stores one condition and has the
 * rows checked again.
 */
#include "desk/TestList.h"

#include <QTimeZone>
#include "report/Deletions.h"
#include "report/Format.h"

namespace Desk {

namespace {

// The verdicts fit in one byte, kept in the entry so that the list can show, sort and filter by
// them without scoring again.
quint8 flagsOf(const Scoring::Quality &q)
{
    quint8 f = 0;
    f |= q.sameRating() ? SameRating : 0;
    f |= q.manySevens() ? ManySevens : 0;
    f |= q.manyMissing() ? ManyMissing : 0;
    f |= q.portraitSameRating() ? PortraitSameRating : 0;
    f |= q.tooFast() ? TooFast : 0;
    return f;
}

// The day of a test: the date of its start as stored (the station's own clock), else its Date.
QDate dayOf(const Entry &e)
{
    // The first ten characters are the date part: "2024-03-05T23:40:00+03:00" gives 2024-03-05,
    // with no shift into this PC's time zone.
    const QDate d = QDate::fromString(e.start.left(10), Qt::ISODate);
    return d.isValid() ? d : QDate::fromString(e.date, Qt::ISODate);
}

} // namespace

Entry Entry::From(const ResultsReader::Test &test)
{
    Entry e;
    e.code = test.code;
    e.name = test.name;
    e.station = test.station;
    e.testId = test.testId;
    e.file = test.file;
    e.date = test.date;
    e.start = test.start;
    e.end = test.end;
    // 0 stands for a start that could not be read, so such a test sorts as if taken at the start
    // of 1970.
    e.startMs = test.startTime.isValid() ? test.startTime.toMSecsSinceEpoch() : 0;
    e.endMs = test.endTime.isValid() ? test.endTime.toMSecsSinceEpoch() : 0;
    e.identity = test.identity;
    e.line = test.line;
    e.completed = test.completed;
    for (int i = 0; i < SurveyTexts::ValueCount; ++i)
        e.ratings[size_t(i)] = test.answers.values[size_t(i)] ? qint8(*test.answers.values[size_t(i)]) : NoRating;
    // Portrait ratings follow the value ratings in the same array, from index ValueCount on;
    // test() relies on the same layout.
    for (int i = 0; i < SurveyTexts::PortraitCount; ++i)
        e.ratings[size_t(SurveyTexts::ValueCount) + size_t(i)] =
            test.answers.portraits[size_t(i)] ? qint8(*test.answers.portraits[size_t(i)]) : NoRating;
    for (int i = 0; i < SurveyTexts::ItemCount; ++i) {
        const auto &t = test.answers.times[size_t(i)];
        // -1 marks a time that is missing, negative or above 2147483647; a 0 is kept as a real
        // time.
        e.times[size_t(i)] = t && *t >= 0 && *t <= std::numeric_limits<qint32>::max() ? qint32(*t) : -1;
    }
    e.flags = flagsOf(Scoring::Score(test.answers).quality);
    return e;
}

ResultsReader::Test Entry::test() const
{
    ResultsReader::Test t;
    t.line = line;
    t.file = file;
    t.code = code;
    t.name = name;
    t.date = date;
    t.start = start;
    t.end = end;
    t.startTime = QDateTime::fromString(start, Qt::ISODateWithMs);
    t.endTime = QDateTime::fromString(end, Qt::ISODateWithMs);
    t.completed = completed;
    // Slots with NoRating are skipped, so the answer stays unset instead of turning into a number.
    for (int i = 0; i < SurveyTexts::ValueCount; ++i)
        if (ratings[size_t(i)] != NoRating)
            t.answers.values[size_t(i)] = ratings[size_t(i)];
    for (int i = 0; i < SurveyTexts::PortraitCount; ++i)
        if (ratings[size_t(SurveyTexts::ValueCount) + size_t(i)] != NoRating)
            t.answers.portraits[size_t(i)] = ratings[size_t(SurveyTexts::ValueCount) + size_t(i)];
    for (int i = 0; i < SurveyTexts::ItemCount; ++i)
        if (times[size_t(i)] >= 0)
            t.answers.times[size_t(i)] = times[size_t(i)];
    t.testId = testId;
    t.station = station;
    t.identity = identity;
    return t;
}

QString Entry::key() const
{
    // Only the two fields set here are filled in, which spares unpacking the answers for each row
    // that removeKeys checks.
    ResultsReader::Test t;
    t.testId = testId;
    t.identity = identity;
    return Deletions::Key(t);
}

QString Entry::flagText() const
{
    QStringList out;
    if (flags & SameRating)
        out << QStringLiteral("однообразные оценки ценностей");
    if (flags & ManySevens)
        out << QStringLiteral("много оценок 7");
    if (flags & ManyMissing)
        out << QStringLiteral("много пропусков");
    if (flags & PortraitSameRating)
        out << QStringLiteral("однообразные оценки портретов");
    if (flags & TooFast)
        out << QStringLiteral("слишком быстро");
    return out.join(QStringLiteral(", "));
}

TestModel::TestModel(QObject *parent) : QAbstractTableModel(parent) {}

int TestModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int TestModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TestModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return {};
    const Entry &e = m_entries[size_t(index.row())];
    // Asked through the filter, this still gives the row in m_entries, whatever the sorting.
    if (role == RowRole)
        return index.row();
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        switch (index.column()) {
        case Code:
            return ResultsReader::Printable(e.code, 60);
        case Name:
            return ResultsReader::Printable(e.name, 120);
        case When: {
            const QDateTime t = QDateTime::fromString(e.start, Qt::ISODateWithMs);
            return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : Format::DateRu(e.date);
        }
        case Station:
            return ResultsReader::Printable(e.station, 60);
        case Completed:
            return e.completed ? QStringLiteral("да") : QStringLiteral("нет");
        case Flags:
            return e.flags ? e.flagText() : QString();
        default:
            return {};
        }
    }
    // The entry holds only the bits, so the full wording is made by scoring the test again, and
    // just for a flagged cell whose tooltip is asked for.
    if (role == Qt::ToolTipRole && index.column() == Flags && e.flags)
        return Format::QualityFlags(Scoring::Score(e.test().answers).quality).join(u'\n');
    return {};
}

QVariant TestModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const names[] = {"Код", "Ф.И.О.", "Дата и время", "Станция", "Завершён", "Замечания"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(names[section]) : QVariant();
}

int TestModel::add(std::vector<Entry> &&entries)
{
    std::vector<Entry> fresh;
    fresh.reserve(entries.size());
    int copies = 0;
    bool newStation = false;
    for (Entry &e : entries) {
        // The first entry with an identity stays and later ones are only counted: a batch of 2000
        // with 3 seen before adds 1997 rows and returns 3.
        if (!m_seen.add(e.identity)) {
            ++copies;
            continue;
        }
        if (!m_stations.contains(e.station)) {
            m_stations.insert(e.station);
            newStation = true;
        }
        fresh.push_back(std::move(e));
    }
    if (!fresh.empty()) {
        const int first = int(m_entries.size());
        // The last row is included: 3 new entries after 10 rows are announced as 10 to 12. An
        // empty batch has no such range, hence the check above.
        beginInsertRows({}, first, first + int(fresh.size()) - 1);
        m_entries.insert(m_entries.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        endInsertRows();
    }
    if (newStation)
        emit stationsChanged();
    return copies;
}

void TestModel::clear()
{
    beginResetModel();
    m_entries.clear();
    m_entries.shrink_to_fit(); // the pages given back
    // Without this a reload would drop each test as a copy of itself.
    m_seen = Sources::Seen();
    m_stations.clear();
    endResetModel();
    emit stationsChanged();
}

void TestModel::removeKeys(const QSet<QString> &keys)
{
    if (keys.isEmpty())
        return;
    // From the end, so that a removal does not shift the rows still to be checked. m_seen keeps
    // the identity, so a later copy of a removed test is not added again.
    for (int row = int(m_entries.size()) - 1; row >= 0; --row) {
        if (!keys.contains(m_entries[size_t(row)].key()))
            continue;
        beginRemoveRows({}, row, row);
        m_entries.erase(m_entries.begin() + row);
        endRemoveRows();
    }
}

QStringList TestModel::stations() const
{
    QStringList list(m_stations.begin(), m_stations.end());
    list.sort(Qt::CaseInsensitive);
    return list;
}

TestFilter::TestFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    // Otherwise Qt would sort again on changes in the source, and the entries arrive in many
    // batches.
    setDynamicSortFilter(false);
}

const TestModel *TestFilter::tests() const
{
    return static_cast<const TestModel *>(sourceModel());
}

void TestFilter::setText(const QString &text)
{
    m_text = text.trimmed();
    invalidateRowsFilter();
}

void TestFilter::setGroup(const QString &prefix)
{
    m_group = prefix.trimmed();
    invalidateRowsFilter();
}

void TestFilter::setDates(const QDate &from, const QDate &to)
{
    // Julian day numbers are stored, whatever the member names say; 0 leaves that side of the
    // range open.
    m_fromMs = from.isValid() ? from.toJulianDay() : 0;
    m_toMs = to.isValid() ? to.toJulianDay() : 0;
    invalidateRowsFilter();
}

void TestFilter::setStation(const QString &station)
{
    // A null string lets every station through; an empty but not null one keeps just the tests
    // without a station.
    m_station = station;
    invalidateRowsFilter();
}

void TestFilter::setLeaveOut(bool notCompleted, bool flagged)
{
    m_completedOnly = notCompleted;
    m_unflaggedOnly = flagged;
    invalidateRowsFilter();
}

bool TestFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    const Entry &e = tests()->entry(sourceRow);
    if ((m_completedOnly && !e.completed) || (m_unflaggedOnly && e.flags))
        return false;
    // Case counts here, unlike in the text search below: "AB" takes "AB12" but not "ab12".
    if (!m_group.isEmpty() && !e.code.trimmed().startsWith(m_group))
        return false;
    if (!m_station.isNull() && e.station != m_station)
        return false;
    if (m_fromMs || m_toMs) {
        const qint64 day = dayOf(e).toJulianDay();
        // Both ends belong to the range: 5 to 7 March keeps tests of the 5th, 6th and 7th.
        if ((m_fromMs && day < m_fromMs) || (m_toMs && day > m_toMs))
            return false;
    }
    return m_text.isEmpty() || e.code.contains(m_text, Qt::CaseInsensitive) || e.name.contains(m_text, Qt::CaseInsensitive);
}

bool TestFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const Entry &a = tests()->entry(left.row());
    const Entry &b = tests()->entry(right.row());
    auto text = [](const QString &x, const QString &y) { return x.compare(y, Qt::CaseInsensitive) < 0; };
    switch (left.column()) {
    case TestModel::Code:
        return text(a.code, b.code);
    case TestModel::Name:
        return text(a.name, b.name);
    case TestModel::When:
        // The stored moment is compared, not the shown text: as text, 02.01.2024 would come before
        // 15.12.2023.
        return a.startMs < b.startMs;
    case TestModel::Station:
        return text(a.station, b.station);
    case TestModel::Completed:
        return a.completed < b.completed;
    case TestModel::Flags:
        // The bytes are compared as numbers: unflagged tests come first, and the rest go by which
        // flags are set, not by how many.
        return a.flags < b.flags;
    default:
        return left.row() < right.row();
    }
}

} // namespace Desk
