#include "store/NativeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <vector>

#include <QDir>
#include <QHash>
#include <QMutex>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace NativeFile {

namespace {

// The lock is one byte far past any data: Windows locks are mandatory for the bytes they
// cover, and the store's readers and writers must not be kept from the data, only from each
// other's lock (as flock does on POSIX).
constexpr quint64 LockOffset = quint64(1) << 62;

std::wstring native(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }

int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY: return ENOENT;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING: return EWOULDBLOCK;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;
    }
}

int failWith(DWORD error)
{
    errno = errnoOf(error);
    return -1;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Owner-only rights as a security descriptor: full access for the current user alone, nothing
// inherited from the folder above (as mode 0600/0700 on POSIX). Folders pass it on to their files.
struct OwnerOnly {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};

    explicit OwnerOnly(bool folder)
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        auto buffer = std::make_unique<char[]>(size);
        LPWSTR sid = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size)
            && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.get())->User.Sid, &sid)) {
            const std::wstring sddl = std::wstring(folder ? L"D:P(A;OICI;FA;;;" : L"D:P(A;;FA;;;") + sid + L")";
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
            LocalFree(sid);
        }
        CloseHandle(token);
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = descriptor;
        attributes.bInheritHandle = FALSE;
    }
    ~OwnerOnly()
    {
        if (descriptor)
            LocalFree(descriptor);
    }
    OwnerOnly(const OwnerOnly &) = delete;
    OwnerOnly &operator=(const OwnerOnly &) = delete;

    // Without a descriptor (the system would not make one) the folder's own rights apply: the
    // program's folder lies in the user's own profile, closed to other users by default.
    SECURITY_ATTRIBUTES *get() { return descriptor ? &attributes : nullptr; }
};

// Every share mode: another program may read the file, and its name may go while it is open,
// as on POSIX (a journal is removed while still held).
int open(const QString &path, int flags, DWORD disposition)
{
    DWORD access = GENERIC_READ;
    if (flags & (WriteOnly | ReadWrite))
        access |= GENERIC_WRITE;
    OwnerOnly rights(false);
    const DWORD attributes = FILE_ATTRIBUTE_NORMAL | ((flags & NoFollow) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const HANDLE h = CreateFileW(native(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 disposition == CREATE_NEW && !(flags & Shared) ? rights.get() : nullptr, disposition,
                                 attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failWith(GetLastError());
    if (flags & NoFollow) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            CloseHandle(h);
            errno = ELOOP;
            return -1;
        }
    }
    int crtFlags = _O_BINARY | _O_NOINHERIT;
    if (flags & Append)
        crtFlags |= _O_APPEND;
    if (!(flags & (WriteOnly | ReadWrite)))
        crtFlags |= _O_RDONLY;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

std::vector<char> tokenSid(TOKEN_INFORMATION_CLASS which)
{
    std::vector<char> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size && GetTokenInformation(token, which, buffer.data(), size, &size)) {
        PSID s = which == TokenUser ? reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid
                                    : reinterpret_cast<TOKEN_OWNER *>(buffer.data())->Owner;
        const auto *bytes = static_cast<const char *>(s);
        sid.assign(bytes, bytes + GetLengthSid(s));
    }
    CloseHandle(token);
    return sid;
}

bool sameSid(PSID a, std::vector<char> &b) { return !b.empty() && EqualSid(a, b.data()); }

// The user's own: owned by this user, by the token's default owner of new files (the
// Administrators group for an elevated program), or by the system or the administrators, who
// could change anything anyway. A file system without owners (FAT) makes every file the user's;
// one whose owner may not even be read is another's (an owner can always read it).
bool ownedByUs(HANDLE h)
{
    static std::vector<char> user = tokenSid(TokenUser);
    static std::vector<char> owner = tokenSid(TokenOwner);
    PSID sid = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr, nullptr,
                                         &descriptor);
    if (result != ERROR_SUCCESS)
        return result != ERROR_ACCESS_DENIED;
    const bool mine = !sid || sameSid(sid, user) || sameSid(sid, owner) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)
            || IsWellKnownSid(sid, WinLocalSystemSid);
    LocalFree(descriptor);
    return mine;
}

// Open a name for its status alone: with the right to read its owner where that is given, else
// with none (a file held by another program or closed to us can still be looked at).
HANDLE openForStatus(const std::wstring &path, DWORD flags)
{
    for (const DWORD access : {DWORD(READ_CONTROL), DWORD(0)}) {
        const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED)
            return h;
    }
    return INVALID_HANDLE_VALUE;
}

qint64 secondsSinceEpoch(FILETIME time)
{
    const quint64 ticks = (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime; // 100 ns since 1601
    return qint64(ticks / 10000000ULL) - 11644473600LL;
}

int fill(HANDLE h, Status *status)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return failWith(GetLastError());
    status->size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    status->modifiedSecs = secondsSinceEpoch(info.ftLastWriteTime);
    status->folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status->regular = !status->folder && GetFileType(h) == FILE_TYPE_DISK;
    status->link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    status->mine = ownedByUs(h);
    status->mode = status->folder ? 0700u : ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0400u : 0600u);
    status->device = info.dwVolumeSerialNumber;
    status->id = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status->links = info.nNumberOfLinks;
    status->group = -1;
    return 0;
}

// The folders opened by openFolder, by descriptor: Windows opens by path only.
QMutex foldersLock;
QHash<int, QString> &openFolders()
{
    static QHash<int, QString> folders;
    return folders;
}

QString folderOf(int fd)
{
    const QMutexLocker locked(&foldersLock);
    return openFolders().value(fd);
}

int statusWithoutFollowing(const QString &path, Status *status)
{
    const HANDLE h = openForStatus(native(path), FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE)
        return failWith(GetLastError());
    const int result = fill(h, status);
    CloseHandle(h);
    return result;
}

} // namespace

namespace {

// A folder's handle as a descriptor the calls "in" a folder know it by.
int asFolder(HANDLE h, const QString &path)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        errno = ENOTDIR;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return -1;
    }
    const QMutexLocker locked(&foldersLock);
    openFolders().insert(fd, QDir::cleanPath(path));
    return fd;
}

// No link followed: a reparse point (a symbolic link, a junction, a mount point) is ELOOP.
int openFolderNoFollow(const QString &path, DWORD share)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    for (const DWORD access : {DWORD(READ_CONTROL), DWORD(0)}) {
        h = CreateFileW(native(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        return failWith(GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        errno = ELOOP;
        return -1;
    }
    return asFolder(h, path);
}

QString pathIn(int folder, const QString &name)
{
    const QString base = folderOf(folder);
    if (base.isEmpty())
        return {};
    return base.endsWith(u'/') ? base + name : base + u'/' + name; // Z:/ is a drive's root
}

} // namespace

int openFolder(const QString &path) { return openFolderNoFollow(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE); }

int openNamedFolder(const QString &path)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    for (const DWORD access : {DWORD(READ_CONTROL), DWORD(0)}) {
        h = CreateFileW(native(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        return failWith(GetLastError());
    return asFolder(h, path);
}

// Without FILE_SHARE_DELETE: while it is held nobody can put another folder (or a junction)
// under its name, so that the paths built on it below name what was checked.
int openFolderIn(int folder, const QString &name)
{
    const QString path = pathIn(folder, name);
    if (path.isEmpty()) {
        errno = EBADF;
        return -1;
    }
    return openFolderNoFollow(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

int makeFolderIn(int folder, const QString &name, int flags)
{
    const QString path = pathIn(folder, name);
    if (path.isEmpty()) {
        errno = EBADF;
        return -1;
    }
    OwnerOnly rights(true);
    if (!CreateDirectoryW(native(path).c_str(), (flags & Shared) ? nullptr : rights.get()))
        return failWith(GetLastError());
    return 0;
}

QStringList namesIn(int folder)
{
    QStringList names;
    const QString base = folderOf(folder);
    if (base.isEmpty())
        return names;
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileExW(native(base + QStringLiteral("/*")).c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

int removeIn(int folder, const QString &name)
{
    const QString path = pathIn(folder, name);
    if (path.isEmpty()) {
        errno = EBADF;
        return -1;
    }
    return removeFile(path);
}

int createExclusiveIn(int folder, const QString &name, int flags)
{
    const QString path = pathIn(folder, name);
    if (path.isEmpty()) {
        errno = EBADF;
        return -1;
    }
    return open(path, flags | NoFollow, CREATE_NEW);
}

int openIn(int folder, const QString &name, int flags)
{
    const QString path = pathIn(folder, name);
    if (path.isEmpty()) {
        errno = EBADF;
        return -1;
    }
    return open(path, flags, OPEN_EXISTING);
}

int linkStatusOf(const QString &path, Status *status) { return statusWithoutFollowing(path, status); }

int statusIn(int folder, const QString &name, Status *status)
{
    const QString path = pathIn(folder, name);
    if (path.isEmpty()) {
        errno = EBADF;
        return -1;
    }
    return statusWithoutFollowing(path, status);
}

// The ACL made with the file already admits its owner alone.
int restrictToOwner(int, unsigned)
{
    errno = ENOSYS;
    return -1;
}

bool isLabFolder(int folder)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handleOf(folder), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor)
        != ERROR_SUCCESS)
        return false;
    bool lab = dacl != nullptr; // no ACL at all: open to everyone
    for (DWORD i = 0; lab && i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry) || static_cast<ACE_HEADER *>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        if (!(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)))
            continue;
        const PSID sid = &allowed->SidStart;
        for (const WELL_KNOWN_SID_TYPE anyone : {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid,
                                                 WinBuiltinGuestsSid, WinAnonymousSid, WinInteractiveSid}) {
            if (IsWellKnownSid(sid, anyone))
                lab = false;
        }
    }
    LocalFree(descriptor);
    return lab;
}

int setRights(int, unsigned, qint64) { return 0; }

int createExclusive(const QString &path, int flags) { return open(path, flags, CREATE_NEW); }

int openExisting(const QString &path, int flags) { return open(path, flags, OPEN_EXISTING); }

// The lock goes explicitly first: the system releases a closed handle's locks only in its own
// time (Wine not at all while other handles of the file stay open).
void close(int fd)
{
    OVERLAPPED at{};
    at.Offset = DWORD(LockOffset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(LockOffset >> 32);
    UnlockFileEx(handleOf(fd), 0, 1, 0, &at); // fails harmlessly when this file held no lock
    {
        const QMutexLocker locked(&foldersLock);
        openFolders().remove(fd);
    }
    _close(fd);
}

int writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const unsigned chunk = unsigned(qMin<qsizetype>(left, 1 << 30));
        const int n = _write(fd, p, chunk);
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC; // the runtime writes nothing when the disk is full
        p += n;
        left -= n;
    }
    return 0;
}

int sync(int fd)
{
    if (!FlushFileBuffers(handleOf(fd)))
        return errnoOf(GetLastError());
    return 0;
}

// NTFS keeps its folders in its own journal: a new name is as durable as the file's data once
// that is flushed, and a folder cannot be flushed without administrator rights.
void syncFolder(const QString &) {}

int truncate(int fd, qint64 size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &end, sizeof end))
        return failWith(GetLastError());
    return 0;
}

// The allocation size: clusters set aside for the file beyond its end.
int reserve(int fd, qint64 bytes)
{
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = bytes;
    if (!SetFileInformationByHandle(handleOf(fd), FileAllocationInfo, &allocation, sizeof allocation))
        return failWith(GetLastError());
    return 0;
}

qint64 readAt(int fd, char *buffer, qint64 size, qint64 offset)
{
    OVERLAPPED at{};
    at.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD read = 0;
    if (!ReadFile(handleOf(fd), buffer, DWORD(qMin<qint64>(size, 1 << 30)), &read, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        return failWith(error);
    }
    return qint64(read);
}

int tryLockExclusive(int fd)
{
    OVERLAPPED at{};
    at.Offset = DWORD(LockOffset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(LockOffset >> 32);
    if (LockFileEx(handleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return 0;
    return failWith(GetLastError());
}

int status(int fd, Status *status) { return fill(handleOf(fd), status); }

int statusOf(const QString &path, Status *status)
{
    const HANDLE h = openForStatus(native(path), 0);
    if (h == INVALID_HANDLE_VALUE)
        return failWith(GetLastError());
    const int result = fill(h, status);
    CloseHandle(h);
    return result;
}

int makeFolder(const QString &path)
{
    OwnerOnly rights(true);
    if (!CreateDirectoryW(native(path).c_str(), rights.get()))
        return failWith(GetLastError());
    return 0;
}

int removeFile(const QString &path)
{
    if (!DeleteFileW(native(path).c_str()))
        return failWith(GetLastError());
    return 0;
}

int replace(const QString &from, const QString &to)
{
    if (!MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failWith(GetLastError());
    return 0;
}

bool IsNoSpace(int code) { return code == ENOSPC; }

} // namespace NativeFile
