#pragma once
// The file primitives the results store builds on, with the same promises on every system:
// files made owner-only from their first byte, whole writes, data on the disk before a call
// returns, an exclusive lock that other programs see and that leaves reading and writing alone,
// reads at an offset. Descriptors are ints (C runtime descriptors on Windows); a call that fails
// returns -1 with errno set, as the POSIX calls do. NativeFile_posix.cpp and NativeFile_windows.cpp
// hold the two forms.
#include <QByteArray>
#include <QString>

namespace NativeFile {

enum OpenFlag {
    ReadOnly = 0x0,
    WriteOnly = 0x1,
    ReadWrite = 0x2,
    Append = 0x4,   // every write goes to the end
    NoFollow = 0x8, // a symbolic link (a reparse point on Windows) is not followed: ELOOP
    NonBlock = 0x10, // a pipe or device does not block the opening
};

// A new file, failing with EEXIST when the name is taken; only its owner may read or write it.
int createExclusive(const QString &path, int flags);
// An existing file; ENOENT when there is none.
int openExisting(const QString &path, int flags);
// A folder, never through a link; its descriptor names it to the two calls below.
int openFolder(const QString &path);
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
// Up to `size` bytes at `offset`, without moving anything; bytes read, 0 at the end, or -1.
qint64 readAt(int fd, char *buffer, qint64 size, qint64 offset);

// Take the file's exclusive lock without waiting: 0, or -1 with errno EWOULDBLOCK when another
// open file holds it. Closing the file releases it.
int tryLockExclusive(int fd);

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
};
int status(int fd, Status *status);
int statusOf(const QString &path, Status *status);
int linkStatusOf(const QString &path, Status *status);               // no link followed
int statusIn(int folder, const QString &name, Status *status);       // no link followed
// Take the rights of everyone but the owner away (POSIX); 0, or -1 where nothing was changed.
int restrictToOwner(int fd, unsigned mode);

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
