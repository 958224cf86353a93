/*
 * Carries out the file primitives with POSIX calls. Paths pass through Qt's file name encoding and
 * open flags through posixFlags, and the caller closes each descriptor it is given. Calls that
 * take a folder descriptor resolve the name from that open folder, so they stay with it even if it
 * is renamed meanwhile. Most failures are -1 with errno left as the system set it, but writeAll
 * and sync return the errno value itself. The four status calls differ in how they find the file
 * and share fill for the result.
 */
#include "store/NativeFile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace NativeFile {

namespace {

constexpr mode_t FolderMode = 0700;
constexpr mode_t FileMode = 0600;

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// ReadOnly is 0 and cannot be tested as a bit, so it is what remains when neither write flag is
// set. Shared has no counterpart here and is ignored. O_CLOEXEC keeps descriptors out of programs
// this process starts.
int posixFlags(int flags)
{
    int f = O_CLOEXEC;
    if (flags & ReadWrite)
        f |= O_RDWR;
    else if (flags & WriteOnly)
        f |= O_WRONLY;
    else
        f |= O_RDONLY;
    if (flags & Append)
        f |= O_APPEND;
    if (flags & NoFollow)
        f |= O_NOFOLLOW;
    if (flags & NonBlock)
        f |= O_NONBLOCK;
    return f;
}

void fill(const struct stat &st, Status *status)
{
    status->size = st.st_size;
    status->modifiedSecs = st.st_mtime;
    status->regular = S_ISREG(st.st_mode);
    status->folder = S_ISDIR(st.st_mode);
    status->link = S_ISLNK(st.st_mode);
    status->mine = st.st_uid == ::geteuid();
    // Keeps setuid, setgid and sticky along with the permissions and drops the file type: a setgid
    // folder's 042750 becomes 02750.
    status->mode = unsigned(st.st_mode & 07777);
    status->device = quint64(st.st_dev);
    status->id = quint64(st.st_ino);
    status->links = quint64(st.st_nlink);
    status->group = qint64(st.st_gid);
}

} // namespace

int createExclusive(const QString &path, int flags)
{
    // O_EXCL also refuses a symbolic link at this name, even one that points nowhere.
    const int fd = ::open(native(path).constData(), posixFlags(flags) | O_CREAT | O_EXCL, FileMode);
    if (fd >= 0)
        ::fchmod(fd, FileMode); // owner-only whatever the umask
    return fd;
}

int openExisting(const QString &path, int flags) { return ::open(native(path).constData(), posixFlags(flags)); }

int openFolder(const QString &path)
{
    // O_NOFOLLOW covers the last part of the path only; links earlier in it are followed.
    return ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// O_PATH: a folder one may enter but not list (a lab's drop folder) opens too.
int openNamedFolder(const QString &path) { return ::open(native(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

int openFolderIn(int folder, const QString &name)
{
    return ::openat(folder, native(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Shared: the group reads too. In a setgid folder the new one takes its group and setgid bit,
// which a later chmod by an account outside that group would take away again.
int makeFolderIn(int folder, const QString &name, int flags)
{
    // The umask still applies: under 077 the 0750 becomes 0700.
    return ::mkdirat(folder, native(name).constData(), (flags & Shared) ? 0750 : FolderMode);
}

QStringList namesIn(int folder)
{
    QStringList names;
    // Opened anew because closedir closes the descriptor it was given, and a duplicate would share
    // its reading position with `folder`. It also gives a readable descriptor when `folder` was
    // opened with O_PATH. A failure gives an empty list, the same as an empty folder.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return names;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(dir);
    return names;
}

int removeIn(int folder, const QString &name) { return ::unlinkat(folder, native(name).constData(), 0); }

int createExclusiveIn(int folder, const QString &name, int flags)
{
    const int fd = ::openat(folder, native(name).constData(), posixFlags(flags) | O_CREAT | O_EXCL, FileMode);
    if (fd >= 0)
        ::fchmod(fd, FileMode); // owner-only whatever the umask
    return fd;
}

int openIn(int folder, const QString &name, int flags) { return ::openat(folder, native(name).constData(), posixFlags(flags)); }

void close(int fd) { ::close(fd); }

// On an error part of the data may already be in the file. Empty data returns 0 without a write.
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
        // Without this, a write that takes nothing would repeat forever.
        if (n == 0)
            return EIO;
        // A short write goes on where it stopped: if 6 of 10 bytes were taken, p moves 6 and 4 are
        // left.
        p += n;
        left -= n;
    }
    return 0;
}

int sync(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd); // not every file system syncs folders; the file's own fsync is what counts
    ::close(fd);
}

int truncate(int fd, qint64 size) { return ::ftruncate(fd, off_t(size)); }

int reserve(int fd, qint64 bytes)
{
#ifdef FALLOC_FL_KEEP_SIZE
    // The reserved space lies beyond the file's end, so appended rows still follow the last byte
    // written. `bytes` must be above 0, or fallocate fails with EINVAL.
    while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes)) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
#else
    (void)fd;
    (void)bytes;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// May return fewer bytes than asked for; only an interrupted call is repeated.
qint64 readAt(int fd, char *buffer, qint64 size, qint64 offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

int tryLockExclusive(int fd)
{
    for (;;) {
        // flock ties the lock to the open file, not the process: a second open of the same file
        // here is refused too.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int status(int fd, Status *status)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    fill(st, status);
    return 0;
}

int statusOf(const QString &path, Status *status)
{
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0)
        return -1;
    fill(st, status);
    return 0;
}

int linkStatusOf(const QString &path, Status *status)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return -1;
    fill(st, status);
    return 0;
}

int statusIn(int folder, const QString &name, Status *status)
{
    struct stat st {};
    if (::fstatat(folder, native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    fill(st, status);
    return 0;
}

// The mask drops group and other bits whatever is passed: 0644 becomes 0600.
int restrictToOwner(int fd, unsigned mode) { return ::fchmod(fd, mode_t(mode & 0700)); }

bool isLabFolder(int folder)
{
    struct stat st {};
    return ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISGID) != 0;
}

int setRights(int fd, unsigned mode, qint64 group)
{
    // The group goes first, as changing it can clear the setuid and setgid bits that fchmod then
    // sets. If fchmod fails, the new group stays.
    if (group >= 0 && ::fchown(fd, uid_t(-1), gid_t(group)) != 0)
        return -1;
    return ::fchmod(fd, mode_t(mode & 07777));
}

int makeFolder(const QString &path)
{
    const QByteArray name = native(path);
    if (::mkdir(name.constData(), FolderMode) != 0)
        return -1;
    ::chmod(name.constData(), FolderMode); // the umask may have taken bits away, never added
    return 0;
}

int removeFile(const QString &path) { return ::unlink(native(path).constData()); }

int replace(const QString &from, const QString &to)
{
    // Both names must be on one file system; rename fails with EXDEV otherwise.
    return ::rename(native(from).constData(), native(to).constData());
}

bool IsNoSpace(int code) { return code == ENOSPC || code == EDQUOT; }

} // namespace NativeFile
