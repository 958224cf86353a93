#pragma once
// What the results tests share: a real CSV reader to read the file back with, a lock another
// program holds, a program that dies as a killed one does; on POSIX systems besides a folder
// that refuses writes even to root, a file size limit, a disk that fills, and files' modes.
#include <cstdlib>
#include <QtGlobal>
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QVector>
#ifdef Q_OS_WIN
#include "tests/support/TestFiles.h"
#endif

namespace Kit {

// results.csv as Python's csv module reads it (';', BOM stripped, quotes strict).
inline QVector<QStringList> ReadCsvWithPython(const QString &path, QString *error = nullptr)
{
    static const char *const script =
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
        "    rows = list(csv.reader(f, delimiter=';', strict=True))\n"
        "json.dump(rows, sys.stdout)\n";
    QVector<QStringList> rows;
#ifdef Q_OS_WIN
    // The machine's own Python, from under Wine (one line: a Windows command line).
    static const char *const oneLine =
        "import csv, json, sys; rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8-sig'), "
        "delimiter=';', strict=True)); json.dump(rows, sys.stdout)";
    Q_UNUSED(script)
    const QString output = TestFiles::HostToolOutput(QStringLiteral("python3"),
                                                     {QStringLiteral("-c"), QString::fromLatin1(oneLine), TestFiles::HostPath(path)});
    if (output.isNull()) {
        if (error)
            *error = QStringLiteral("python3 could not read %1").arg(path);
        return rows;
    }
    const QJsonArray all = QJsonDocument::fromJson(output.toUtf8()).array();
#else
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        if (error)
            *error = QString::fromUtf8(python.readAllStandardError());
        return rows;
    }
    const QJsonArray all = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
#endif
    for (const QJsonValue row : all) {
        QStringList fields;
        for (const QJsonValue f : row.toArray())
            fields << f.toString();
        rows << fields;
    }
    return rows;
}

inline QStringList Journals(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("journal-*.qj")}, QDir::Files, QDir::Name);
}

// A lock on an open file as another program takes it (flock; LockFileEx on the whole file).
inline bool LockFile(QFile &file, bool exclusive)
{
#ifdef Q_OS_WIN
    OVERLAPPED at{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return LockFileEx(handle, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &at) != 0;
#else
    return ::flock(file.handle(), exclusive ? LOCK_EX : LOCK_SH) == 0;
#endif
}

inline bool UnlockFile(QFile &file)
{
#ifdef Q_OS_WIN
    OVERLAPPED at{};
    return UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())), 0, MAXDWORD, MAXDWORD, &at) != 0;
#else
    return ::flock(file.handle(), LOCK_UN) == 0;
#endif
}

// The end of a killed program: no code of its own runs (SIGKILL; TerminateProcess with an
// exception's status, which QProcess reads as a crash).
[[noreturn]] inline void DieAsKilled()
{
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), 0xC000013A); // STATUS_CONTROL_C_EXIT
#else
    std::raise(SIGKILL);
#endif
    std::abort();
}

#ifndef Q_OS_WIN
inline int ModeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Root reads and writes whatever the rights say; without CAP_DAC_OVERRIDE (dropped for this
// thread only, and taken back at the end) it meets files' rights like anyone else.
class WithoutOverride {
public:
    WithoutOverride() { dropped_ = ::geteuid() == 0 && setOverride(false); }
    ~WithoutOverride() { release(); }
    WithoutOverride(const WithoutOverride &) = delete;
    WithoutOverride &operator=(const WithoutOverride &) = delete;

    void release()
    {
        if (dropped_)
            setOverride(true);
        dropped_ = false;
    }

private:
    static bool setOverride(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        const unsigned bit = 1u << (CAP_DAC_OVERRIDE % 32);
        auto &set = data[CAP_DAC_OVERRIDE / 32];
        if (on)
            set.effective |= set.permitted & bit;
        else
            set.effective &= ~bit;
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    bool dropped_ = false;
};

// A folder that refuses writes, even to root.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &path)
        : path_(path)
    {
        QDir().mkpath(path_);
        ::chmod(QFile::encodeName(path_).constData(), 0500);
        QFile probe(path_ + QStringLiteral("/probe"));
        effective_ = !probe.open(QIODevice::WriteOnly);
        if (!effective_)
            probe.remove();
    }
    ~ReadOnlyFolder() { release(); }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool effective() const { return effective_; }

    void release()
    {
        noOverride_.release();
        ::chmod(QFile::encodeName(path_).constData(), 0700);
    }

private:
    QString path_;
    WithoutOverride noOverride_; // made before the probe
    bool effective_ = false;
};

// Writes past `bytes` in any file fail with EFBIG (no signal) until this goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = old_;
        lim.rlim_cur = rlim_t(bytes);
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct rlimit old_ {};
    sighandler_t oldHandler_ = SIG_DFL;
};

// A small disk of its own at `path` (a tmpfs; only where this process may mount one), that
// fill() fills to the last byte and empty() empties again.
class SmallDisk {
public:
    explicit SmallDisk(const QString &path, qint64 bytes)
        : path_(path)
    {
        QDir().mkpath(path_);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        mounted_ = ::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                           options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return mounted_; }
    QString path() const { return path_; }
    QString filler() const { return path_ + QStringLiteral("/filler"); }

    // Bytes written before the disk said it is full.
    static qint64 fill(const QString &filler)
    {
        QFile f(filler);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return -1;
        const QByteArray block(4096, 'x');
        qint64 written = 0;
        for (qint64 n = f.write(block); n > 0; n = f.write(block)) {
            written += n;
            if (!f.flush())
                break;
        }
        for (qint64 n = f.write("x", 1); n > 0 && f.flush(); n = f.write("x", 1)) // the last partial block
            written += n;
        return written;
    }
    void empty() const { QFile::remove(filler()); }

private:
    QString path_;
    bool mounted_ = false;
};

#else
// A file's or folder's rights as POSIX modes would say them: 0600 for a file, 0700 for a folder
// whose ACL grants its owner alone (read back with the API that sets it), 0777 otherwise.
inline int ModeOf(const QString &path)
{
    if (!QFileInfo::exists(path))
        return -1;
    if (!TestFiles::OwnerOnly(path))
        return 0777;
    return QFileInfo(path).isDir() ? 0700 : 0600;
}

// Under Wine the rights that would refuse writes are not enforced, and no small disk can be
// mounted: the tests that need them say so and skip.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &) {}
    bool effective() const { return false; }
    void release() {}
};

class SmallDisk {
public:
    SmallDisk(const QString &path, qint64) : path_(path) {}
    bool mounted() const { return false; }
    QString path() const { return path_; }
    QString filler() const { return path_ + QStringLiteral("/filler"); }
    static qint64 fill(const QString &) { return -1; }
    void empty() const {}

private:
    QString path_;
};
#endif // Q_OS_WIN

} // namespace Kit
