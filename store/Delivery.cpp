#include "store/Delivery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include "store/Csv.h"
#include "store/NativeFile.h"
#include "store/Settings.h"

// The share is other people's ground: the station's folder is looked up in the share's folder
// and its files in the station's folder, each by its handle, no link followed, and nothing is
// written to or read from a folder or file that is not this account's own.
namespace Sharing {

namespace {

using Results::Error;
using Results::MaybeError;
using Results::Unfit;

constexpr qint64 TailBytes = qint64(512) * 1024; // some hundreds of rows: far more than ever wait
// Another copy of the program delivering the same rows: a moment, since one stuck in a dead
// share holds the lock for as long as the share hangs. Its rows wait for a later run.
constexpr int LocalLockWaitMs = 1000;
constexpr int ShareLockWaitMs = 3000;
constexpr int SetAsideTries = 4;
constexpr unsigned LabFolderMode = 02750; // the lab's group reads, and its files take the group
constexpr unsigned LabFileMode = 0640;
const QString LockName = QStringLiteral("delivery.lock");
const QString MarkName = QStringLiteral("delivered.txt");

Error sysError(const QString &file, int code) { return {file, code, QString::fromLocal8Bit(std::strerror(code))}; }

bool stopped(const std::atomic<bool> *stop) { return stop && stop->load(); }

struct Row {
    QString id;
    QStringList fields;
};

class Fd {
public:
    explicit Fd(int fd = -1)
        : fd_(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            NativeFile::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

QByteArray readAt(int fd, qint64 from, qint64 size)
{
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const qint64 n = NativeFile::readAt(fd, data.data() + got, size - got, from + got);
        if (n <= 0)
            break;
        got += n;
    }
    data.truncate(qsizetype(got));
    return data;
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

// Rows of `data`, which begins at a row's start; a last row without its line end is left out
// when `strictEnd` (a file only this program writes) or when it is not whole.
void parseRows(const QByteArray &data, QVector<Row> &rows, bool strictEnd)
{
    QVector<QStringList> parsed;
    if (!Csv::Parse(data, parsed, nullptr, nullptr))
        return;
    const bool open = !data.isEmpty() && !data.endsWith('\n');
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        const QStringList &f = parsed.at(i);
        if (i == parsed.size() - 1 && open && (strictEnd || !isRow(f)))
            break;
        if (isRow(f)) // the header and rows of other formats have no id to be found by
            rows << Row{f.at(Results::TestIdColumn), f};
    }
}

// The ids of an open file's last rows: all of them when it is small or `whole`, else those of
// its tail, read from the first line end at which whole rows follow.
QSet<QString> tailIds(int fd, qint64 size, bool whole)
{
    QVector<Row> rows;
    if (whole || size <= TailBytes) {
        parseRows(readAt(fd, 0, size), rows, true);
    } else {
        const QByteArray tail = readAt(fd, size - TailBytes, TailBytes);
        qsizetype at = 0;
        for (int tries = 0; tries < 64 && rows.isEmpty(); ++tries) {
            at = tail.indexOf('\n', at);
            if (at < 0)
                break;
            ++at;
            parseRows(tail.mid(at), rows, true);
        }
        if (rows.isEmpty())
            parseRows(readAt(fd, 0, size), rows, true);
    }
    QSet<QString> ids;
    for (const Row &r : std::as_const(rows))
        ids.insert(r.id);
    return ids;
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
        if (hasOurHeader(data)) // an old format's rows have no ids, and stay where they are
            parseRows(data, rows, false);
    }
    return rows;
}

// The last row known delivered to this share, so that the operator hears how many wait even
// when the share cannot be read. Only a hint: the station file decides.
QString markOf(const Target &target)
{
    QFile f(target.localFolder + u'/' + MarkName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    return lines.value(0) == PathIn(target.sharedRoot, target.station) ? lines.value(1) : QString();
}

void setMark(const Target &target, const QString &id)
{
    QSaveFile f(target.localFolder + u'/' + MarkName);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write((PathIn(target.sharedRoot, target.station) + u'\n' + id + u'\n').toUtf8());
    f.commit();
}

int waitingAfter(const QVector<Row> &local, const QString &lastId)
{
    for (qsizetype i = local.size() - 1; i >= 0 && !lastId.isEmpty(); --i) {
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

// ---------------------------------------------------------------- the station's folder

struct Station {
    Fd root;
    Fd folder;
    QString path;
    bool lab = false;  // the share is a lab folder: its group (POSIX) or its ACL (Windows) reads
    qint64 group = -1; // the lab's group (POSIX)
    int makeFlags() const { return lab ? NativeFile::Shared : 0; }
};

// The rights the station's folder and files get: the lab's group reads where the share is a lab
// folder, else the owner alone; what the owner allows himself stays. Only this account's own are
// changed, and only when they must be (a chmod by an account outside the folder's group takes its
// setgid bit away).
void giveRights(const Station &station, int fd, bool folder)
{
    NativeFile::Status st;
    if (NativeFile::status(fd, &st) != 0 || !st.mine)
        return;
    const unsigned own = st.mode & 0700;
    const unsigned lab = folder ? (LabFolderMode & ~0700u) : (LabFileMode & ~0700u);
    const unsigned wanted = station.lab ? own | lab : own;
    if ((st.mode & 07777) == wanted && (!station.lab || st.group == station.group))
        return;
    const qint64 group = station.lab && st.group != station.group ? station.group : -1;
    // Not a member of the share's group: the owner alone, as on a PC's own disk.
    if (NativeFile::setRights(fd, wanted, group) != 0)
        NativeFile::setRights(fd, own, -1);
}

Error refused(const QString &path, int code, const QString &why, QString *advice, const QString &what)
{
    *advice = what;
    return Error{path, code, why};
}

QString otherNameAdvice()
{
    return QStringLiteral("Её должен удалить или переименовать тот, кто её создал, или администратор общей папки; "
                          "либо задайте этому компьютеру другое имя станции (Station= в файле настроек).");
}

MaybeError openStation(const Target &target, Station &out, QString *advice)
{
    out.path = PathIn(target.sharedRoot, target.station);
    out.root.reset(NativeFile::openNamedFolder(target.sharedRoot));
    if (!out.root)
        return sysError(target.sharedRoot, errno);
    NativeFile::Status rootStatus;
    if (NativeFile::status(out.root.get(), &rootStatus) != 0)
        return sysError(target.sharedRoot, errno);
    out.lab = NativeFile::isLabFolder(out.root.get());
    out.group = out.lab ? rootStatus.group : -1;

    out.folder.reset(NativeFile::openFolderIn(out.root.get(), target.station));
    if (!out.folder && errno == ENOENT) {
        if (NativeFile::makeFolderIn(out.root.get(), target.station, out.makeFlags()) != 0 && errno != EEXIST)
            return sysError(out.path, errno);
        out.folder.reset(NativeFile::openFolderIn(out.root.get(), target.station));
    }
    if (!out.folder) {
        const int code = errno;
        NativeFile::Status st;
        const bool named = NativeFile::statusIn(out.root.get(), target.station, &st) == 0;
        if (code == ELOOP || (named && st.link))
            return refused(out.path, ELOOP,
                           QStringLiteral("на месте папки станции — символическая ссылка (или точка подключения), "
                                          "а программа не пишет через ссылки"),
                           advice, otherNameAdvice());
        if (code == ENOTDIR || (named && !st.folder))
            return refused(out.path, ENOTDIR, QStringLiteral("на месте папки станции лежит не папка"), advice,
                           otherNameAdvice());
        return sysError(out.path, code);
    }
    NativeFile::Status st;
    if (NativeFile::status(out.folder.get(), &st) != 0)
        return sysError(out.path, errno);
    if (!st.mine)
        return refused(out.path, EPERM,
                       QStringLiteral("папка станции принадлежит другой учётной записи (возможно, то же имя станции "
                                      "задано на другом компьютере), а программа не пишет в чужие папки"),
                       advice, otherNameAdvice());
    giveRights(out, out.folder.get(), true);
    return std::nullopt;
}

// With nothing to copy, the operator still hears at start whether the share takes files.
MaybeError probeWritable(const Station &station)
{
    const QString name = QStringLiteral(".qorv-probe-%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    const Fd fd(NativeFile::createExclusiveIn(station.folder.get(), name, NativeFile::WriteOnly | NativeFile::NoFollow));
    if (!fd)
        return sysError(station.path, errno);
    int e = NativeFile::writeAll(fd.get(), QByteArrayLiteral("QORV\n"));
    if (!e)
        e = NativeFile::sync(fd.get());
    NativeFile::removeIn(station.folder.get(), name);
    return e ? MaybeError(sysError(station.path, e)) : std::nullopt;
}

// ---------------------------------------------------------------- the station's file

struct StationFile {
    QString path;
    Fd fd;
    qint64 size = 0;
    QSet<QString> tail; // ids of its last rows
};

std::optional<Unfit> unfitFile(const NativeFile::Status &st)
{
    if (st.link)
        return Unfit::Link;
    if (!st.regular)
        return Unfit::NotAFile;
    if (!st.mine)
        return Unfit::OtherOwner;
    if (st.links > 1)
        return Unfit::Linked;
    if ((st.mode & 0200) == 0)
        return Unfit::ReadOnly;
    return std::nullopt;
}

// One file of the station's folder, opened for the next rows: made (the share's rights), or an
// existing one of this account's own, plain, with one name; then locked and looked at whole.
struct Attempt {
    MaybeError error;
    std::optional<Unfit> unfit;
};

Attempt openOne(const Station &station, const QString &name, StationFile &out, const std::atomic<bool> *stop)
{
    const int dir = station.folder.get();
    out.path = station.path + u'/' + name;
    constexpr int Flags = NativeFile::ReadWrite | NativeFile::Append | NativeFile::NoFollow;
    out.fd.reset(NativeFile::createExclusiveIn(dir, name, Flags | station.makeFlags()));
    if (!out.fd && errno == EEXIST)
        out.fd.reset(NativeFile::openIn(dir, name, Flags | NativeFile::NonBlock));
    NativeFile::Status st;
    if (!out.fd) {
        const int code = errno;
        if (NativeFile::statusIn(dir, name, &st) == 0) {
            if (auto why = unfitFile(st))
                return {std::nullopt, why};
        }
        return {code == ELOOP ? MaybeError() : sysError(out.path, code), code == ELOOP ? std::optional(Unfit::Link) : std::nullopt};
    }
    if (NativeFile::status(out.fd.get(), &st) != 0)
        return {sysError(out.path, errno), std::nullopt};
    if (auto why = unfitFile(st))
        return {std::nullopt, why};
    const int e = NativeFile::lockExclusiveWithin(out.fd.get(), ShareLockWaitMs, stop);
    // One writer per file: a share without locks (ENOLCK, ENOSYS...) is no reason to wait.
    if (e == EWOULDBLOCK)
        return {Error{out.path, e, QStringLiteral("файл занят другой программой (та же станция на другом компьютере?)")},
                std::nullopt};
    if (NativeFile::status(out.fd.get(), &st) != 0)
        return {sysError(out.path, errno), std::nullopt};
    out.size = st.size;
    if (auto why = Results::CheckRows(out.fd.get(), out.size))
        return {std::nullopt, why};
    out.tail = tailIds(out.fd.get(), out.size, false);
    giveRights(station, out.fd.get(), false);
    return {};
}

// The current station file, or the next one begun beside those that cannot take more rows
// (left as they are, and named in the outcome).
MaybeError openStationFile(const Station &station, StationFile &out, Outcome &outcome, const std::atomic<bool> *stop)
{
    QStringList files = Results::ResultsFileNames(NativeFile::namesIn(station.folder.get()));
    QString name = files.isEmpty() ? QStringLiteral("results.csv") : files.last();
    for (int attempt = 0; attempt < SetAsideTries; ++attempt) {
        const Attempt a = openOne(station, name, out, stop);
        if (!a.unfit)
            return a.error;
        out.fd.reset();
        outcome.setAside = out.path;
        outcome.setAsideWhy = Results::UnfitReason(*a.unfit);
        files << name;
        name = Results::NewResultsFileName(files, QDateTime::currentDateTime());
    }
    return Error{out.path, EIO, QStringLiteral("новый файл станции не удалось начать")};
}

// Ids in every results file of the station's folder that is its own: another's is not read.
QSet<QString> idsInStation(const Station &station)
{
    QSet<QString> ids;
    for (const QString &name : Results::ResultsFileNames(NativeFile::namesIn(station.folder.get()))) {
        const Fd fd(NativeFile::openIn(station.folder.get(), name,
                                       NativeFile::ReadOnly | NativeFile::NoFollow | NativeFile::NonBlock));
        NativeFile::Status st;
        if (fd && NativeFile::status(fd.get(), &st) == 0 && !unfitFile(st).has_value())
            ids.unite(tailIds(fd.get(), st.size, true));
    }
    return ids;
}

MaybeError append(StationFile &file, const QVector<Row> &rows)
{
    QByteArray bytes;
    if (file.size == 0)
        bytes = Csv::Bom + headerLine();
    for (const Row &r : rows)
        bytes += Csv::Row(r.fields);
    int e = NativeFile::writeAll(file.fd.get(), bytes);
    if (!e)
        e = NativeFile::sync(file.fd.get());
    if (!e)
        return std::nullopt;
    // Nothing half-written stays for the next run to find torn.
    if (NativeFile::truncate(file.fd.get(), file.size) == 0)
        NativeFile::sync(file.fd.get());
    return sysError(file.path, e);
}

} // namespace

QString CurrentFile(const QString &folder) { return Results::CurrentResultsFile(folder); }

Outcome Deliver(const Target &target, const std::atomic<bool> *stop)
{
    Outcome out;
    if ((out.error = Results::EnsureFolder(target.localFolder)))
        return out;
    const QString lockPath = target.localFolder + u'/' + LockName;
    Fd lock(NativeFile::createExclusive(lockPath, NativeFile::ReadWrite | NativeFile::NoFollow));
    if (!lock && errno == EEXIST)
        lock.reset(NativeFile::openExisting(lockPath, NativeFile::ReadWrite | NativeFile::NoFollow));
    if (!lock) {
        out.error = sysError(lockPath, errno);
        return out;
    }
    const QVector<Row> local = localRows(target.localFolder);
    out.waiting = waitingAfter(local, markOf(target));
    if (const int e = NativeFile::lockExclusiveWithin(lock.get(), LocalLockWaitMs, stop)) {
        out.error = e == EWOULDBLOCK ? Error{lockPath, e, QStringLiteral("другая копия программы ещё копирует строки")}
                                     : sysError(lockPath, e);
        return out;
    }

    out.stationFile = PathIn(target.sharedRoot, target.station) + QStringLiteral("/results.csv");
    Station station;
    if ((out.error = openStation(target, station, &out.advice)))
        return out;
    if (local.isEmpty()) {
        out.error = probeWritable(station);
        return out;
    }

    StationFile file;
    out.error = openStationFile(station, file, out, stop);
    out.stationFile = file.path;
    if (out.error)
        return out;
    QSet<QString> there = file.tail;
    if (!anyOf(local, there)) {
        // A new station file (an older one set aside), a share used for the first time, or the
        // last delivered row further back than the tail: look through all of them.
        there.unite(idsInStation(station));
    }
    const QVector<Row> rows = missing(local, there);
    if (!rows.isEmpty() && stopped(stop))
        return out; // the program is closing: the rows wait for its next start
    if (!rows.isEmpty() && (out.error = append(file, rows))) {
        out.waiting = int(rows.size());
        return out;
    }
    out.delivered = int(rows.size());
    out.waiting = 0;
    setMark(target, local.last().id);
    return out;
}

} // namespace Sharing
