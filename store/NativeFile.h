#pragma once
// The file primitives the results store builds on, with the same promises on every system:
// files made owner-only from their first byte, whole writes, data on the disk before a call
// returns, an exclusive lock that other programs see and that leaves reading and writing alone,
// reads at an offset. Descriptors are ints (C runtime descriptors on Windows); a call that fails
// returns -1 with errno set, as the POSIX calls do. NativeFile_posix.cpp and NativeFile_windows.cpp
// hold the two forms.
#include <atomic>
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace NativeFile {

enum OpenFlag {
    ReadOnly = 0x0,
    WriteOnly = 0x1,
    ReadWrite = 0x2,
    Append = 0x4,   // every write goes to the end
    NoFollow = 0x8, // a symbolic link (a reparse point on Windows) is not followed: ELOOP
    NonBlock = 0x10, // a pipe or device does not block the opening
    Shared = 0x20,   // made in a lab's shared folder: on Windows with the rights the folder passes on
                     // (its ACL) instead of owner-only ones; on POSIX a folder the group may read (a
                     // file stays owner-only until setRights: its group may not be the lab's)
};

// A new file, failing with EEXIST when the name is taken; only its owner may read or write it.
int createExclusive(const QString &path, int flags);
// An existing file; ENOENT when there is none.
int openExisting(const QString &path, int flags);
// A folder, never through a link; its descriptor names it to the calls below.
int openFolder(const QString &path);
// A folder the user named (a share's mount point, a mapped drive, \\server\share): links on the
// way are followed, and it need only be entered, not listed. ENOTDIR when it is no folder.
int openNamedFolder(const QString &path);
// A folder inside `folder`, never through a link (ELOOP, or ENOTDIR for what is no folder); on
// Windows it cannot be renamed or removed while held.
int openFolderIn(int folder, const QString &name);
// A new folder inside `folder`, owner-only (with `Shared` in `flags`: see Shared); EEXIST.
int makeFolderIn(int folder, const QString &name, int flags);
// The names in a folder ("." and ".." left out).
QStringList namesIn(int folder);
int removeIn(int folder, const QString &name);
int createExclusiveIn(int folder, const QString &name, int flags);
int openIn(int folder, const QString &name, int flags);
void close(int fd);

// The whole buffer, however many calls the system needs; 0 or an errno value.
int writeAll(int fd, const QByteArray &data);
// The file's data on the disk; 0 or an errno value.
int sync(int fd);
// A new name in `folder` made durable where the system can be asked to.
void syncFolder(const QString &folder);
// Cut the file to `size` bytes; 0 or -1.
int truncate(int fd, qint64 size);
// Set the disk space for the file's first `bytes` aside without changing its size, so that
// writes up to there succeed on a disk that has filled meanwhile; 0, or -1 where the system
// cannot (the file then grows as it is written, as ever).
int reserve(int fd, qint64 bytes);
// Up to `size` bytes at `offset`, without moving anything; bytes read, 0 at the end, or -1.
qint64 readAt(int fd, char *buffer, qint64 size, qint64 offset);

// Take the file's exclusive lock without waiting: 0, or -1 with errno EWOULDBLOCK when another
// open file holds it. Closing the file releases it.
int tryLockExclusive(int fd);
// The same, trying again every 20 ms until `waitMs` has passed or `*stop` turns true: 0, or the
// errno value that ended it (EWOULDBLOCK when the lock stayed taken).
int lockExclusiveWithin(int fd, int waitMs, const std::atomic<bool> *stop = nullptr);

struct Status {
    qint64 size = 0;
    qint64 modifiedSecs = 0; // since the epoch
    bool regular = false;    // a plain file (not a folder, device or pipe)
    bool folder = false;
    bool link = false;       // a symbolic link itself (only from the calls that follow none)
    bool mine = false;       // owned by the user this program runs as
    unsigned mode = 0;       // POSIX permission bits (on Windows as the file's ACL was made: 0600, 0700)
    quint64 device = 0;      // device and id name the file itself, whatever its name
    quint64 id = 0;
    quint64 links = 1;       // names the file has (hard links)
    qint64 group = -1;       // POSIX group id; -1 on Windows
};
int status(int fd, Status *status);
int statusOf(const QString &path, Status *status);
int linkStatusOf(const QString &path, Status *status);               // no link followed
int statusIn(int folder, const QString &name, Status *status);       // no link followed
// Take the rights of everyone but the owner away (POSIX); 0, or -1 where nothing was changed.
int restrictToOwner(int fd, unsigned mode);
// Whether the folder is a lab's shared folder whose rights what is made in it takes on: POSIX, a
// setgid folder (its group is the lab's); Windows, one whose ACL lets named accounts and groups
// in, and not Everyone, Users, Authenticated Users, Guests or anonymous callers.
bool isLabFolder(int folder);
// POSIX: these permission bits, and this group (-1: the group stays); 0 or -1. On Windows rights
// come from the folder's ACL: nothing to change, 0.
int setRights(int fd, unsigned mode, qint64 group);

// A folder only its owner may enter; EEXIST when the name is taken, ENOENT without its parent.
int makeFolder(const QString &path);
// Remove a file's name; an open file keeps its data until it is closed.
int removeFile(const QString &path);
// Give `from` the name `to` in one step, replacing the file there (open or not): whoever opens
// `to` finds the old file or the new one, never neither.
int replace(const QString &from, const QString &to);

// Whether an errno value means the disk (or the user's quota on it) is full.
bool IsNoSpace(int code);

} // namespace NativeFile
