/*
 * Keeps survey tests on disk in two forms: rows in a CSV file that several programs may append to,
 * and a journal of JSON lines for a test still under way. Journal's event calls only collect lines
 * in memory; flush() writes and syncs them to a file whose lock is held until that file is closed.
 * RecoverJournals takes the journals whose lock is free, rebuilds each test with ReadJournal,
 * turns it into fields with RowFields and deletes the journal only once its row is in the results.
 * Locks are advisory flock locks, so they bind only programs that ask for them. Failures come back
 * as values that carry the errno code.
 */
#include "store/Results.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include "store/Csv.h"

namespace Results {

namespace {

constexpr mode_t FolderMode = 0700;
constexpr mode_t FileMode = 0600;
constexpr int JournalFormat = 1;
constexpr int OwnLockWaitMs = 1000; // a recovering program reads a fresh journal only for a moment
constexpr qint64 StaleEmptyJournalSecs = 60;

Error sysError(const QString &file, int code)
{
    return {file, code, QString::fromLocal8Bit(std::strerror(code))};
}

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// The root is its own parent; it gives an empty string instead, which is what ends the recursion
// in EnsureFolder.
QString parentOf(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    return parent == path ? QString() : parent;
}

// Whole buffer, however many calls the kernel needs; errno value or 0.
int writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write that takes nothing would otherwise repeat forever.
        if (n == 0)
            return EIO;
        p += n;
        left -= n;
    }
    return 0;
}

int fsyncRetrying(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// The new name in a folder survives a power cut only once the folder itself is synced.
void syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd); // not every file system syncs folders; the file's own fsync is what counts
    ::close(fd);
}

// Exclusive lock, polling until `waitMs` has passed; errno value or 0.
int lockExclusive(int fd, int waitMs)
{
    // The deadline is looked at only after a failed try, so a wait of 0 still tries once. The wait
    // can overrun by about one 20 ms sleep.
    QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        const int e = errno;
        if (e == EINTR)
            continue;
        if (e != EWOULDBLOCK || deadline.hasExpired())
            return e;
        QThread::msleep(20);
    }
}

// Only EWOULDBLOCK means that another holder kept the lock; it gets a text with the time waited,
// 1500 ms giving "1.5". Other codes keep the system's own text.
Error lockError(const QString &file, int code, int waitMs)
{
    if (code != EWOULDBLOCK)
        return sysError(file, code);
    return {file, code,
            QStringLiteral("файл занят другой программой дольше %1 с").arg(QString::number(waitMs / 1000.0, 'g', 2))};
}

// A new file of ours: owner-only whatever the umask, and its name made durable.
int createExclusive(const QString &path, int flags)
{
    // O_EXCL makes an existing name fail with EEXIST, which callers use to tell "taken" from a
    // real error. errno is theirs to read on failure, since fchmod runs only after success.
    const int fd = ::open(native(path).constData(), flags | O_CREAT | O_EXCL | O_CLOEXEC, FileMode);
    if (fd >= 0)
        ::fchmod(fd, FileMode);
    return fd;
}

QByteArray readAll(int fd)
{
    QByteArray data;
    char buf[65536];
    off_t at = 0;
    for (;;) {
        // Reads by explicit offset from the start, so the descriptor's own position neither
        // matters nor moves.
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, n);
        at += n;
    }
    return data;
}

// Compact JSON escapes line breaks inside strings, so one event is exactly one line whatever was
// typed into a name. ReadJournal relies on this when it splits at '\n'.
QByteArray jsonLine(const QJsonObject &event)
{
    return QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
}

QString fileStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

// Padded to a fixed eight hex digits, so 0x1f becomes "0000001f".
QString randomPart() { return QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, u'0'); }

// The same test already has its row: a program that died after writing the row but before
// deleting the journal must not give the test twice.
bool rowAlreadyIn(const QString &file, const QStringList &fields)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // A file that cannot be opened or parsed counts as not having the row, so recovery goes on to
    // AppendRow, which reports its own errors.
    QVector<QStringList> rows;
    if (!Csv::Parse(f.readAll(), rows, nullptr, nullptr))
        return false;
    for (const QStringList &row : rows) {
        // Columns 0, 1 and 3 are code, name and start time as RowFields lays them out; moving
        // those columns means changing this too. The id takes no part: a journal without one gets
        // a new id at each reading, so an id would never match the row already written.
        if (row.size() > 3 && row.at(0) == fields.at(0) && row.at(1) == fields.at(1) && row.at(3) == fields.at(3))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- places

QString DataFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/QORV");
}

QString ResultsFile(const QString &folder) { return folder + QStringLiteral("/results.csv"); }

// Tries the folder itself first and climbs only on ENOENT. With just /a present, /a/b/c fails,
// /a/b is made, then /a/b/c is tried again. A folder that already exists keeps its rights, and a
// link to a folder is accepted because stat follows it.
MaybeError EnsureFolder(const QString &folder)
{
    const QByteArray path = native(folder);
    if (::mkdir(path.constData(), FolderMode) == 0) {
        ::chmod(path.constData(), FolderMode); // the umask may have taken bits away, never added
        return std::nullopt;
    }
    // Saved at once, as later calls may overwrite errno.
    const int e = errno;
    if (e == EEXIST) {
        struct stat st {};
        if (::stat(path.constData(), &st) != 0)
            return sysError(folder, errno);
        if (!S_ISDIR(st.st_mode))
            return sysError(folder, ENOTDIR);
        return std::nullopt;
    }
    if (e == ENOENT) {
        const QString parent = parentOf(folder);
        if (parent.isEmpty())
            return sysError(folder, e);
        if (auto error = EnsureFolder(parent))
            return error;
        // The parent exists now, so this second try normally ends in mkdir or, if another program
        // was quicker, in the EEXIST branch.
        return EnsureFolder(folder);
    }
    return sysError(folder, e);
}

// ---------------------------------------------------------------- rows

QString IsoWithOffset(const QDateTime &time)
{
    // The offset is written by hand because Qt's ISO formats leave it out for local times. 19800 s
    // is 330 minutes and gives "+05:30"; -12600 s gives "-03:30". Milliseconds and offset survive
    // the trip through the journal, so a recovered start time yields the same text that
    // rowAlreadyIn compares.
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+')
            + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The order must match RowFields field for field. RowFields writes ItemCount ratings under the V
// and P columns together, so the columns line up only while ValueCount and PortraitCount add up to
// ItemCount.
QStringList HeaderFields()
{
    QStringList h{QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Date"),
                  QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Completed")};
    for (int i = 1; i <= SurveyTexts::ValueCount; ++i)
        h << QStringLiteral("V%1").arg(i);
    for (int i = 1; i <= SurveyTexts::PortraitCount; ++i)
        h << QStringLiteral("P%1").arg(i);
    for (int i = 1; i <= SurveyTexts::ItemCount; ++i)
        h << QStringLiteral("T%1").arg(i);
    h << QStringLiteral("TestId") << QStringLiteral("Station");
    return h;
}

QString NewTestId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QStringList RowFields(const TestData &test)
{
    QStringList f;
    f.reserve(ColumnCount);
    // Code, name and station are free text and go through FormulaSafe, so that a spreadsheet does
    // not take them for formulas. A test without a valid end time leaves that field empty.
    f << Csv::FormulaSafe(test.code) << Csv::FormulaSafe(test.name) << test.start.date().toString(Qt::ISODate)
      << IsoWithOffset(test.start) << (test.end.isValid() ? IsoWithOffset(test.end) : QString())
      << (test.completed ? QStringLiteral("1") : QStringLiteral("0"));
    for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
        // Positions count from 1. One without a rating still gets an empty field, since leaving it
        // out would shift the columns after it; the same holds for a negative time below.
        const std::optional<int> rating = Survey::RatingOf(pos, test.stored[pos]);
        f << (rating ? QString::number(*rating) : QString());
    }
    for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos)
        f << (test.shownMs[pos] >= 0 ? QString::number(test.shownMs[pos]) : QString());
    f << test.testId << Csv::FormulaSafe(test.station);
    return f;
}

// Appends one row under the file's lock, adding the header when the file is empty. Success is
// returned only after the data is synced, which is what lets RecoverJournals delete a journal
// afterwards.
MaybeError AppendRow(const QString &file, const QStringList &fields, int lockWaitMs)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (auto error = EnsureFolder(folder))
        return error;

    bool created = true;
    // Creating comes first because its outcome tells whether the name is new, and only a new name
    // needs the folder synced. O_APPEND puts the row at the current end even if the file grew
    // while this program waited for the lock.
    int fd = createExclusive(file, O_RDWR | O_APPEND);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(native(file).constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0)
        return sysError(file, errno);
    if (created)
        syncFolder(folder);

    // The Error argument is built before the body runs, so errno is read before close can change
    // it. Closing also gives up the lock.
    auto fail = [&](Error error) {
        ::close(fd);
        return MaybeError(std::move(error));
    };
    if (const int e = lockExclusive(fd, lockWaitMs))
        return fail(lockError(file, e, lockWaitMs));

    // The size has to be taken after the lock: it decides on the header and is the length restored
    // after a failed write. An earlier value could cut off another program's row.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(sysError(file, errno));
    // Whoever takes the lock first on an empty file writes the header: two programs that
    // create the file at once still give it once.
    QByteArray out;
    if (st.st_size == 0) {
        out = Csv::Bom + Csv::Row(HeaderFields());
    } else {
        char last = 0;
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            out = "\r\n"; // a file saved by hand without its last line end
    }
    // Header or missing line end and the row go out as one buffer, so a failure is undone by a
    // single truncate.
    out += Csv::Row(fields);

    int e = writeAll(fd, out);
    if (!e)
        e = fsyncRetrying(fd);
    if (e) {
        // Still under the lock, so nothing but this call's bytes is cut. A file that was empty
        // becomes empty again, and the next append writes the header anew.
        if (S_ISREG(st.st_mode) && ::ftruncate(fd, st.st_size) == 0)
            ::fsync(fd); // no torn row left behind for the next append to run into
        return fail(sysError(file, e));
    }
    ::close(fd); // releases the lock
    return std::nullopt;
}

// Writes the row to a new file of its own with its own header, so no lock on the shared results is
// needed. The folder must already exist. Returns the path, or nothing, with the reason in `error`
// unless that is null.
std::optional<QString> WriteEmergencyCopy(const QString &folder, const QStringList &fields, Error *error)
{
    QString path;
    int fd = -1;
    // Only a name already taken is worth another draw; any other error would repeat, so it ends
    // the loop at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        path = folder + QStringLiteral("/QORV-results-%1-%2.csv").arg(fileStamp(), randomPart());
        fd = createExclusive(path, O_WRONLY);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        if (error)
            *error = sysError(path, errno);
        return std::nullopt;
    }
    int e = writeAll(fd, Csv::Bom + Csv::Row(HeaderFields()) + Csv::Row(fields));
    if (!e)
        e = fsyncRetrying(fd);
    ::close(fd);
    // A partial copy is deleted, so a file left under this name holds the whole row.
    if (e) {
        ::unlink(native(path).constData());
        if (error)
            *error = sysError(path, e);
        return std::nullopt;
    }
    syncFolder(folder);
    return path;
}

// ---------------------------------------------------------------- journal

Journal::Journal(QString folder)
    : folder_(std::move(folder))
{
}

// Closes without deleting: a journal not ended by remove() stays on disk with its lock released,
// ready for RecoverJournals.
Journal::~Journal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Memory only; nothing reaches the disk until flush().
void Journal::queue(const QByteArray &line) { queued_ += line; }

void Journal::begin(const TestData &test)
{
    queue(jsonLine({{QStringLiteral("event"), QStringLiteral("start")},
                    {QStringLiteral("journal"), JournalFormat},
                    {QStringLiteral("code"), test.code},
                    {QStringLiteral("name"), test.name},
                    {QStringLiteral("start"), IsoWithOffset(test.start)},
                    {QStringLiteral("testId"), test.testId},
                    {QStringLiteral("station"), test.station}}));
}

void Journal::answer(int pos, qint32 stored)
{
    queue(jsonLine({{QStringLiteral("event"), QStringLiteral("answer")},
                    {QStringLiteral("pos"), pos},
                    {QStringLiteral("stored"), stored}}));
}

void Journal::continued(int pos, qint64 shownMs)
{
    queue(jsonLine({{QStringLiteral("event"), QStringLiteral("continue")},
                    {QStringLiteral("pos"), pos},
                    {QStringLiteral("ms"), shownMs}}));
}

void Journal::end(bool completed, const QDateTime &time)
{
    queue(jsonLine({{QStringLiteral("event"), QStringLiteral("end")},
                    {QStringLiteral("completed"), completed},
                    {QStringLiteral("end"), IsoWithOffset(time)}}));
}

// The members are set only at the very end, so a failure leaves the journal without a file and the
// next flush() starts over with a new name.
MaybeError Journal::create()
{
    if (auto error = EnsureFolder(folder_))
        return error;
    // The name is ours alone: time and a random part, never anything the operator typed.
    QString path;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        path = folder_ + QStringLiteral("/journal-%1-%2.qj").arg(fileStamp(), randomPart());
        fd = createExclusive(path, O_RDWR | O_APPEND);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return sysError(path, errno);
    // The lock marks the test as running, and RecoverJournals skips the file while it is held.
    // Between creation and this line a recovering program may hold it briefly, hence the wait.
    if (const int e = lockExclusive(fd, OwnLockWaitMs)) {
        ::close(fd);
        ::unlink(native(path).constData());
        return lockError(path, e, OwnLockWaitMs);
    }
    syncFolder(folder_);
    fd_ = fd;
    path_ = path;
    goodSize_ = 0;
    return std::nullopt;
}

// Makes the file on the first call, even with nothing queued, then writes and syncs all queued
// events. After an error it can simply be called again.
MaybeError Journal::flush()
{
    if (fd_ < 0) {
        if (auto error = create())
            return error;
    }
    if (queued_.isEmpty())
        return std::nullopt;
    int e = writeAll(fd_, queued_);
    if (!e)
        e = fsyncRetrying(fd_);
    // With 300 good bytes and 80 queued, a disk that fills after 30 leaves 330; the cut returns to
    // 300 and the next flush appends all 80 again. Without it, the torn piece would run into the
    // first event of the retry.
    if (e) {
        // Back to the last whole line; the events stay queued for the next flush.
        if (::ftruncate(fd_, goodSize_) == 0)
            ::fsync(fd_);
        return sysError(path_, e);
    }
    goodSize_ += queued_.size();
    queued_.clear();
    return std::nullopt;
}

// Call this once the test's row is stored, as it also drops events not yet flushed. Without a file
// there is nothing else to do.
MaybeError Journal::remove()
{
    queued_.clear();
    if (fd_ < 0)
        return std::nullopt;
    // The name goes while the lock is still held, so no recovering program can take the journal in
    // between. If unlinking fails, the file is closed all the same and a later recovery finds it.
    MaybeError error = ::unlink(native(path_).constData()) == 0 ? MaybeError() : sysError(path_, errno);
    ::close(fd_);
    fd_ = -1;
    return error;
}

// Replays the events in order, a later one for the same position replacing the earlier. A torn
// last line parses to an empty object and matches no event. Returns nothing if there is no start
// line with a valid time.
std::optional<TestData> ReadJournal(const QByteArray &data)
{
    std::optional<TestData> test;
    for (const QByteArray &line : data.split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        const QString event = e.value(QStringLiteral("event")).toString();
        // Only the first valid start counts; a further one falls through and changes nothing.
        if (event == QLatin1String("start") && !test) {
            TestData t;
            t.code = e.value(QStringLiteral("code")).toString();
            t.name = e.value(QStringLiteral("name")).toString();
            t.start = QDateTime::fromString(e.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs);
            if (!t.start.isValid())
                continue;
            const QUuid id(e.value(QStringLiteral("testId")).toString());
            // A journal of an earlier version has none: the row still needs an id of its own.
            t.testId = id.isNull() ? NewTestId() : id.toString(QUuid::WithoutBraces);
            t.station = e.value(QStringLiteral("station")).toString();
            test = t;
            continue;
        }
        if (!test)
            continue; // a torn or foreign line before the start: nothing to hang it on
        // A missing or non-numeric position reads as 0 and fails the range check, which also keeps
        // a damaged line from indexing outside the arrays.
        const int pos = e.value(QStringLiteral("pos")).toInt();
        const bool posOk = pos >= 1 && pos <= SurveyTexts::ItemCount;
        if (event == QLatin1String("answer") && posOk) {
            test->stored[pos] = e.value(QStringLiteral("stored")).toInt();
        } else if (event == QLatin1String("continue") && posOk) {
            // JSON numbers are doubles, hence the conversion. A missing time becomes -1, which
            // RowFields writes as an empty field.
            test->shownMs[pos] = qint64(e.value(QStringLiteral("ms")).toDouble(-1));
        } else if (event == QLatin1String("end")) {
            test->completed = e.value(QStringLiteral("completed")).toBool();
            test->end = QDateTime::fromString(e.value(QStringLiteral("end")).toString(), Qt::ISODateWithMs);
        }
    }
    return test;
}

// Several programs may run this on one folder at once: the journal's lock lets only one of them
// handle each file. `lockWaitMs` applies to the results file alone; a busy journal is passed over
// without waiting.
Recovery RecoverJournals(const QString &folder, int lockWaitMs)
{
    Recovery result;
    // Names begin with their time stamp, so sorting by name recovers older tests first.
    const QStringList names = QDir(folder).entryList({QStringLiteral("journal-*.qj")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder + u'/' + name;
        const QByteArray nativePath = native(path);
        const int fd = ::open(nativePath.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT) // gone: another program has just taken care of it
                result.errors << sysError(path, errno);
            continue;
        }
        // A journal whose lock is held belongs to a running test.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // Still the file of that name: not one that another program recovered and deleted
        // while this one waited for the lock.
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0 || ::stat(nativePath.constData(), &named) != 0 || held.st_ino != named.st_ino
            || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        // The lock stays held from here until the journal is deleted or kept, so its row is not
        // added by two programs.
        const std::optional<TestData> test = ReadJournal(readAll(fd));
        if (!test) {
            // Made, but the program died before its first line: nothing to keep. A fresh one
            // may still be on its way to its lock, so only old ones go.
            if (QDateTime::currentSecsSinceEpoch() - qint64(held.st_mtime) > StaleEmptyJournalSecs)
                ::unlink(nativePath.constData());
            ::close(fd);
            continue;
        }
        const QStringList fields = RowFields(*test);
        const QString results = ResultsFile(folder);
        if (!rowAlreadyIn(results, fields)) {
            // The journal is the only sure copy of the test here, so it stays for a later run, and
            // the loop goes on with the others.
            if (auto error = AppendRow(results, fields, lockWaitMs)) {
                result.errors << *error;
                result.keptJournals << path;
                ::close(fd);
                continue;
            }
            // Counts rows added now; a journal whose row was already there is deleted without
            // being counted.
            ++result.rows;
        }
        // Must come after the append: dying in between leaves both row and journal, which
        // rowAlreadyIn sorts out next time, while the reverse order could lose the test.
        if (::unlink(nativePath.constData()) != 0)
            result.errors << sysError(path, errno);
        ::close(fd);
    }
    return result;
}

} // namespace Results
