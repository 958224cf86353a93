#include "store/Delivery.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QUuid>

#include "store/Csv.h"

namespace Sharing {

namespace {

using Results::Error;
using Results::MaybeError;

constexpr qint64 TailBytes = qint64(512) * 1024;  // some hundreds of rows: far more than ever wait
constexpr int LocalLockWaitMs = 10000;     // another copy of the program delivering the same rows
constexpr int ShareLockWaitMs = 3000;
const QString LockName = QStringLiteral("delivery.lock");
const QString MarkName = QStringLiteral("delivered.txt");

Error sysError(const QString &file, int code) { return {file, code, QString::fromLocal8Bit(std::strerror(code))}; }

QByteArray native(const QString &path) { return QFile::encodeName(path); }

struct Row {
    QString id;
    QStringList fields;
};

// ---------------------------------------------------------------- plain file calls

class Fd {
public:
    explicit Fd(int fd = -1)
        : fd_(fd)
    {
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

QByteArray readAt(int fd, qint64 from, qint64 size)
{
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data.data() + got, size_t(size - got), off_t(from + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    data.truncate(qsizetype(got));
    return data;
}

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
        if (n == 0)
            return EIO;
        p += n;
        left -= n;
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// 0, or the errno that stopped it; EWOULDBLOCK once `waitMs` has passed.
int lockExclusive(int fd, int waitMs)
{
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

// ---------------------------------------------------------------- rows

QByteArray headerLine() { return Csv::Row(Results::HeaderFields()); }

bool hasOurHeader(const QByteArray &head)
{
    const QByteArray h = head.startsWith(Csv::Bom) ? head.mid(Csv::Bom.size()) : head;
    return h.startsWith(headerLine());
}

bool isRow(const QStringList &fields)
{
    return fields.size() == Results::ColumnCount && !QUuid(fields.at(Results::TestIdColumn)).isNull();
}

// Rows of `data`, which begins at a row's start. A last row without its line end is `torn`
// when `strictEnd` (a file only this program writes) or when it is not whole.
bool parseRows(const QByteArray &data, QVector<Row> &rows, bool strictEnd, bool *torn)
{
    QVector<QStringList> parsed;
    if (!Csv::Parse(data, parsed, nullptr, nullptr))
        return false;
    *torn = false;
    const bool open = !data.isEmpty() && !data.endsWith('\n');
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        const QStringList &f = parsed.at(i);
        const bool last = i == parsed.size() - 1;
        if (last && open && (strictEnd || !isRow(f))) {
            *torn = true;
            break;
        }
        if (isRow(f)) // the header and rows of other formats have no id to be found by
            rows << Row{f.at(Results::TestIdColumn), f};
    }
    return true;
}

// The last rows of an open file: all of them when it is small, else those of its tail, read
// from the first line end at which whole rows follow (a quoted line break can come first).
QVector<Row> tailRows(int fd, qint64 size, bool whole, bool *torn)
{
    QVector<Row> rows;
    *torn = false;
    if (whole || size <= TailBytes) {
        parseRows(readAt(fd, 0, size), rows, true, torn);
        return rows;
    }
    const QByteArray tail = readAt(fd, size - TailBytes, TailBytes);
    qsizetype at = 0;
    for (int tries = 0; tries < 64; ++tries) {
        at = tail.indexOf('\n', at);
        if (at < 0)
            break;
        ++at;
        QVector<Row> candidate;
        bool t = false;
        if (parseRows(tail.mid(at), candidate, true, &t) && !candidate.isEmpty()) {
            *torn = t;
            return candidate;
        }
    }
    parseRows(readAt(fd, 0, size), rows, true, torn);
    return rows;
}

// Every row of the local results files that carries an id, oldest first.
QVector<Row> localRows(const QString &folder)
{
    QVector<Row> rows;
    for (const QString &path : Results::ResultsFiles(folder)) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = f.readAll();
        if (!hasOurHeader(data))
            continue; // an old format: its rows have no ids, and stay where they are
        bool torn = false;
        parseRows(data, rows, false, &torn);
    }
    return rows;
}

// The last row known delivered to this share, so that the operator hears how many wait even
// when the share cannot be read. Only a hint: the station file decides.
QString markOf(const QString &localFolder, const Target &target)
{
    QFile f(localFolder + u'/' + MarkName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    return lines.value(0) == target.sharedRoot + u'/' + target.station ? lines.value(1) : QString();
}

void setMark(const Target &target, const QString &id)
{
    const QString path = target.localFolder + u'/' + MarkName;
    const QString temp = path + QStringLiteral(".new");
    const Fd fd(::open(native(temp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd)
        return;
    const QByteArray text = (target.sharedRoot + u'/' + target.station + u'\n' + id + u'\n').toUtf8();
    if (writeAll(fd.get(), text) == 0)
        ::rename(native(temp).constData(), native(path).constData());
}

int waitingAfter(const QVector<Row> &local, const QString &lastId)
{
    if (lastId.isEmpty())
        return int(local.size());
    for (qsizetype i = local.size() - 1; i >= 0; --i) {
        if (local.at(i).id == lastId)
            return int(local.size() - 1 - i);
    }
    return int(local.size());
}

// The rows the station's files lack: those after the last one found there, in order.
QVector<Row> missing(const QVector<Row> &local, const QSet<QString> &there)
{
    qsizetype from = 0;
    for (qsizetype i = local.size() - 1; i >= 0; --i) {
        if (there.contains(local.at(i).id)) {
            from = i + 1;
            break;
        }
    }
    QVector<Row> out;
    for (qsizetype i = from; i < local.size(); ++i) {
        if (!there.contains(local.at(i).id))
            out << local.at(i);
    }
    return out;
}

bool anyOf(const QVector<Row> &local, const QSet<QString> &there)
{
    return std::any_of(local.begin(), local.end(), [&](const Row &r) { return there.contains(r.id); });
}

QSet<QString> idsIn(const QString &path, bool whole)
{
    QSet<QString> ids;
    const Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return ids;
    bool torn = false;
    for (const Row &r : tailRows(fd.get(), st.st_size, whole, &torn))
        ids.insert(r.id);
    return ids;
}

MaybeError ensureStationFolder(const QString &root, const QString &folder)
{
    struct stat st {};
    if (::stat(native(root).constData(), &st) != 0)
        return sysError(root, errno);
    if (!S_ISDIR(st.st_mode))
        return sysError(root, ENOTDIR);
    if (::mkdir(native(folder).constData(), 0700) != 0 && errno != EEXIST)
        return sysError(folder, errno);
    if (::stat(native(folder).constData(), &st) != 0)
        return sysError(folder, errno);
    if (!S_ISDIR(st.st_mode))
        return sysError(folder, ENOTDIR);
    return std::nullopt;
}

// With nothing to copy, the operator still hears at start whether the share takes files.
MaybeError probeWritable(const QString &folder)
{
    const QString probe = folder + QStringLiteral("/.qorv-probe-%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    const int fd = ::open(native(probe).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return sysError(folder, errno);
    const int e = writeAll(fd, QByteArrayLiteral("QORV\n"));
    ::close(fd);
    ::unlink(native(probe).constData());
    return e ? MaybeError(sysError(folder, e)) : std::nullopt;
}

QString newFileName(const QString &folder)
{
    return folder + u'/' + Results::NewResultsFileName(Results::ResultsFiles(folder), QDateTime::currentDateTime());
}

struct StationFile {
    QString path;
    std::unique_ptr<Fd> fd;
    qint64 size = 0;
    QVector<Row> tail;
};

// Open the current station file under its lock (where the share has locks) and read its tail.
// A file that cannot take another row whole (another header, a torn last row) is left as it is
// and the next one is started beside it.
MaybeError openStationFile(const QString &folder, StationFile &out, QString *setAside)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.path = attempt == 0 ? CurrentFile(folder) : newFileName(folder);
        out.fd = std::make_unique<Fd>(
                ::open(native(out.path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (!*out.fd)
            return sysError(out.path, errno);
        const int e = lockExclusive(out.fd->get(), ShareLockWaitMs);
        // One writer per file: a share without locks (ENOLCK, ENOSYS...) is no reason to wait.
        if (e == EWOULDBLOCK)
            return Error{out.path, e, QStringLiteral("файл занят другой программой (та же станция на другом компьютере?)")};
        struct stat st {};
        if (::fstat(out.fd->get(), &st) != 0)
            return sysError(out.path, errno);
        out.size = st.st_size;
        if (out.size == 0)
            return std::nullopt;
        bool torn = false;
        const bool ours = hasOurHeader(readAt(out.fd->get(), 0, std::min<qint64>(out.size, qint64(64) * 1024)));
        if (ours)
            out.tail = tailRows(out.fd->get(), out.size, false, &torn);
        if (ours && !torn)
            return std::nullopt;
        *setAside = out.path;
    }
    return Error{out.path, EIO, QStringLiteral("новый файл станции не удалось начать")};
}

} // namespace

QString CurrentFile(const QString &folder) { return Results::CurrentResultsFile(folder); }

Outcome Deliver(const Target &target)
{
    Outcome out;
    if ((out.error = Results::EnsureFolder(target.localFolder)))
        return out;
    const QString lockPath = target.localFolder + u'/' + LockName;
    const Fd lock(::open(native(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
        out.error = sysError(lockPath, errno);
        return out;
    }
    if (const int e = lockExclusive(lock.get(), LocalLockWaitMs)) {
        out.error = e == EWOULDBLOCK ? Error{lockPath, e, QStringLiteral("другая копия программы ещё копирует строки")}
                                     : sysError(lockPath, e);
        return out;
    }

    const QVector<Row> local = localRows(target.localFolder);
    out.waiting = waitingAfter(local, markOf(target.localFolder, target));
    const QString folder = target.sharedRoot + u'/' + target.station;
    out.stationFile = CurrentFile(folder);
    if ((out.error = ensureStationFolder(target.sharedRoot, folder)))
        return out;
    if (local.isEmpty()) {
        out.error = probeWritable(folder);
        return out;
    }

    StationFile station;
    if ((out.error = openStationFile(folder, station, &out.setAside)))
        return out;
    out.stationFile = station.path;

    QSet<QString> there;
    for (const Row &r : station.tail)
        there.insert(r.id);
    if (!anyOf(local, there)) {
        // A new station file (an older one set aside), a share used for the first time, or the
        // last delivered row further back than the tail: look through all of them.
        const QStringList files = Results::ResultsFiles(folder);
        for (const QString &path : files)
            there.unite(idsIn(path, true));
    }
    const QVector<Row> rows = missing(local, there);
    if (rows.isEmpty()) {
        out.waiting = 0;
        setMark(target, local.last().id);
        return out;
    }

    QByteArray bytes;
    if (station.size == 0)
        bytes = Csv::Bom + headerLine();
    for (const Row &r : rows)
        bytes += Csv::Row(r.fields);
    if (const int e = writeAll(station.fd->get(), bytes)) {
        // Nothing half-written stays for the next run to find torn.
        if (::ftruncate(station.fd->get(), station.size) == 0)
            ::fsync(station.fd->get());
        out.error = sysError(station.path, e);
        out.waiting = int(rows.size());
        return out;
    }
    out.delivered = int(rows.size());
    out.waiting = 0;
    setMark(target, local.last().id);
    return out;
}

} // namespace Sharing
