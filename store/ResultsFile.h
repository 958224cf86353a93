#pragma once
// What is kept of each test: a row in results.csv in the program's data folder, and, while a
// test runs, a journal of its events that is flushed to disk after each one, so that a crash
// or a kill loses no given answer. Nothing here throws: failures come back as values.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include "survey/TestRecord.h"

namespace Results {

class DiskWriter;

inline constexpr int ColumnCount = 6 + SurveyTexts::ValueCount + SurveyTexts::PortraitCount + SurveyTexts::ItemCount + 2;
// The last two columns: the test's own id (a random UUID, no braces) and the station it ran on.
inline constexpr int TestIdColumn = ColumnCount - 2;
inline constexpr int StationColumn = ColumnCount - 1;
inline constexpr int DefaultLockWaitMs = 3000;

// A failed file operation: on what, and why in the system's words.
struct Error {
    QString file;
    int code = 0;   // errno
    QString reason; // strerror(code), or our own words where the system has none
};
using MaybeError = std::optional<Error>;

// Something the operator is to hear about that is no failure: a results file set aside, rights
// made owner-only. `text` is the whole message, in Russian.
struct Notice {
    QString file;
    QString text;
};
using Notices = QVector<Notice>;

// $XDG_DATA_HOME/QORV (by default ~/.local/share/QORV).
QString DataFolder();
QString ResultsFile(const QString &folder); // results.csv in it

// Make the folder (and any missing parents) owner-only, as the data it holds needs. An existing
// folder must be a real one (not a symbolic link) of this user's; rights wider than the owner's
// are taken back, with a notice.
MaybeError EnsureFolder(const QString &folder, Notices *notices = nullptr);

// One test as it goes into a row.
struct TestData {
    QString code;
    QString name;
    QDateTime start;       // local time of the start, with its offset
    QDateTime end;         // invalid: not known (the program died)
    bool completed = false;
    Survey::AnswerSlots stored{}; // as the test record holds them: button numbers
    std::array<qint64, Survey::EndPos> shownMs; // slot p: item p on screen until its Continue; -1 never continued
    QString testId;        // made at the test's start: the same row in every copy of it
    QString station;       // the computer the test ran on

    TestData() { shownMs.fill(-1); }
};

// "2026-12-22T19:57:09.123+03:00"
QString IsoWithOffset(const QDateTime &time);

QStringList HeaderFields();
QString NewTestId(); // "3f2b...-...", lower case, no braces
QStringList RowFields(const TestData &test);

// Why an existing results file takes no more rows: the program leaves it as it is and starts
// a new one beside it.
enum class Unfit {
    Link,        // a symbolic link: rows would land wherever it points
    NotAFile,    // a folder, a device, a pipe
    OtherOwner,  // another user's file
    ReadOnly,    // write-protected by its owner
    Header,      // not this program's header (another format, another program's file)
    LastRow,     // the last row is torn or a quote in it is left open: the next row would be swallowed
    Linked,      // the file has other names (hard links) that someone else may read it by
};
QString UnfitReason(Unfit why); // in Russian, for the operator

// Whether the rows of an open results file of `size` bytes end so that one more can follow:
// the header (after an optional BOM) is this program's and the last row whole. Only the head
// and at most the last TailBytes are read, however large the file.
inline constexpr qint64 TailBytes = qint64(512) << 10;
std::optional<Unfit> CheckRows(int fd, qint64 size);

// Results files in `folder`, oldest first: results.csv, then results-<yyyyMMdd>-<HHmmss>[-n].csv
// (those started when an older one was set aside) in the order of the times in their names.
QStringList ResultsFiles(const QString &folder);
// The same among a folder's names: the results files' names, oldest first.
QStringList ResultsFileNames(const QStringList &names);
// The one the next row goes to: the newest of them; results.csv while there are none.
QString CurrentResultsFile(const QString &folder);
// A name for a results file to start at `now`, newer than every one in `existing`.
QString NewResultsFileName(const QStringList &existing, const QDateTime &now);

// Append one row whole to the folder's current results file: one write and an fsync under an
// exclusive lock of the file, waiting up to `lockWaitMs` for it. A new (or empty) file gets the
// BOM and the header first. A file that cannot take the row (see Unfit) is left untouched and
// the row starts a new results file beside it; `appended` says where the row went and what the
// operator is to be told.
struct Appended {
    QString file;
    Notices notices;
};
MaybeError AppendResult(const QString &folder, const QStringList &fields, Appended *appended = nullptr,
                        int lockWaitMs = DefaultLockWaitMs);

// A copy of the header and one row in a new file named by the program in `folder`:
// the last resort when the results file cannot be written. Returns the file's path.
std::optional<QString> WriteEmergencyCopy(const QString &folder, const QStringList &fields, Error *error);

// The journal of the running test. Events are queued and written by flush(); what a failed
// flush could not write stays queued for the next one, so a later flush catches up. The file
// is locked while this object holds it: a second program never takes it for a dead one.
// Given a DiskWriter, a journal can leave its fsyncs to that thread (Sync::Background): the
// lines are written before flush() returns, so a killed program loses none of them, and are on
// the disk itself as soon as the thread's fsync returns; lines that come while one runs are
// synced together by the next.
class Journal {
public:
    explicit Journal(QString folder, DiskWriter *writer = nullptr);
    ~Journal(); // releases the file and its lock, keeps it on disk
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    void begin(const TestData &test); // code, name, start
    void answer(int pos, qint32 stored);
    void continued(int pos, qint64 shownMs);
    void end(bool completed, const QDateTime &time);

    // Create the file if not yet made, write what is queued, fsync. Deferred leaves the fsync
    // out, for a caller that puts the same at once in a durable place (the row) and then removes
    // the journal; should that fail, syncWritten() makes what was written durable after all.
    // Background leaves it, and that of anything written before, to the writer thread (Now
    // without one).
    enum class Sync { Now, Deferred, Background };
    MaybeError flush(Sync sync = Sync::Now);
    MaybeError syncWritten();
    // Delete the file once its row is in results.csv.
    MaybeError remove();

    // Everything queued so far is written, and synced or on its way to be.
    bool onDisk() const;
    // Bytes of the file known to be on the disk itself: what a power cut would leave.
    qint64 syncedSize() const;
    qint64 writtenSize() const { return goodSize_; }
    // Called on the writer thread when one of its fsyncs fails; the next flush writes what
    // that sync held again.
    void onSyncFailure(std::function<void(const Error &)> handler);

    QString path() const { return path_; }
    Notices takeNotices() { return std::exchange(notices_, {}); } // what making its folder found

    struct File; // the open file, shared with the writer's jobs

private:
    void queue(const QByteArray &line);
    MaybeError create();
    void syncInBackground();
    void takeBackFailedSync();
    void forgetSynced();

    QString folder_;
    QString path_;
    DiskWriter *writer_ = nullptr;
    std::shared_ptr<File> file_;
    qint64 goodSize_ = 0; // bytes known written whole
    QByteArray queued_;
    QByteArray unsynced_;     // written after unsyncedFrom_ and perhaps not yet synced: a failed sync writes it again
    qint64 unsyncedFrom_ = 0;
    Notices notices_;
    std::function<void(const Error &)> onSyncFailure_;
    bool deferred_ = false; // written by a deferred flush, no sync asked for yet
};

// A journal's events read back into a test; nothing if it holds no test start. Whatever a line
// holds is checked before use: positions, ratings and times out of range are left out.
std::optional<TestData> ReadJournal(const QByteArray &data);

// Turn the journals of programs that died into rows (not completed unless the journal says so),
// oldest first, and delete them. Journals still locked by a running program are left alone;
// a journal whose row cannot be written stays for the next time.
struct Recovery {
    int rows = 0;
    QVector<Error> errors;
    QStringList keptJournals; // left on disk because writing their row failed
    Notices notices;
};
Recovery RecoverJournals(const QString &folder, int lockWaitMs = DefaultLockWaitMs);

} // namespace Results
