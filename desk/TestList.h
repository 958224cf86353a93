#pragma once
// The tests the desk has read, kept compact (a lab's archive of 100,000 tests must fit in a
// small fraction of a PC's memory): the list's columns, the answers and times in bytes and
// 32-bit milliseconds, and where each test was read; the model over them and the filter the
// search fields drive.
#include <array>
#include <deque>
#include <vector>
#include <QAbstractTableModel>
#include <QDate>
#include <QSortFilterProxyModel>
#include "report/ResultsReader.h"
#include "report/Sources.h"

namespace Desk {

// Bits of Entry::flags: the screening flags of Scoring::Quality.
enum Flag : quint8 { SameRating = 1, ManySevens = 2, ManyMissing = 4, PortraitSameRating = 8, TooFast = 16 };

struct Entry {
    QString code;
    QString name;
    QString station;
    QString testId;
    QString file;  // the first file it was found in
    QString date;  // as stored
    QString start;
    QString end;
    qint64 startMs = 0; // since the epoch, for sorting; 0 when unknown
    qint64 endMs = 0;
    quint64 identity = 0;
    int line = 0;
    bool completed = false;
    quint8 flags = 0;
    std::array<qint8, SurveyTexts::ItemCount> ratings{};  // NoRating where unanswered
    std::array<qint32, SurveyTexts::ItemCount> times{};   // ms, -1 where none

    static constexpr qint8 NoRating = -128;
    static Entry From(const ResultsReader::Test &test);
    ResultsReader::Test test() const;
    QString flagText() const; // short, for the list's column
    QString key() const;      // as the deletion record names it
};

class TestModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Code, Name, When, Station, Completed, Flags, ColumnCount };
    enum Role { SortRole = Qt::UserRole + 1, RowRole };

    explicit TestModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Adds what is not there yet (a test found in several files once); returns how many were
    // copies already counted.
    int add(std::vector<Entry> &&entries);
    void clear();
    // Takes these rows out (a deletion done).
    void removeKeys(const QSet<QString> &keys);

    const Entry &entry(int row) const { return m_entries[size_t(row)]; }
    const std::deque<Entry> &entries() const { return m_entries; }
    QStringList stations() const;

signals:
    void stationsChanged();

private:
    std::deque<Entry> m_entries; // grows without moving what it holds: no doubling peak
    Sources::Seen m_seen;
    QSet<QString> m_stations;
};

// What the search fields ask for, and sorting by the entries' own values.
class TestFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TestFilter(QObject *parent = nullptr);

    void setText(const QString &text);      // in the code or the name
    void setGroup(const QString &prefix);   // the code begins so
    void setDates(const QDate &from, const QDate &to); // invalid: open
    void setStation(const QString &station); // null: any
    // Leave out the tests not completed, the flagged ones (and so out of the group's figures).
    void setLeaveOut(bool notCompleted, bool flagged);
    const TestModel *tests() const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    QString m_text;
    QString m_group;
    qint64 m_fromMs = 0;
    qint64 m_toMs = 0;
    QString m_station;
    bool m_completedOnly = false;
    bool m_unflaggedOnly = false;
};

} // namespace Desk
