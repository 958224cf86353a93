#pragma once
// What a share's other users can plant, made the way the system makes it: symbolic links on
// POSIX, symbolic links and junction-like folder links on Windows; and a folder this account
// cannot write. Each returns false where the system (or Wine) cannot make it here.
#include <QDir>
#include <QFile>
#include <QString>
#ifdef Q_OS_WIN
#include <cstring>
#include <vector>
#include <windows.h>
#include <winioctl.h>
#else
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Links {

#ifdef Q_OS_WIN
// A reparse point set by hand (what CreateSymbolicLink and mklink /j make), so that it is made
// where the system lets this account make one; false where it is not one afterwards.
inline bool setReparsePoint(const QString &link, const QString &target, bool folder)
{
    const std::wstring at = QDir::toNativeSeparators(link).toStdWString();
    const std::wstring substitute = L"\\??\\" + QDir::toNativeSeparators(target).toStdWString();
    const std::wstring print = QDir::toNativeSeparators(target).toStdWString();
    const HANDLE h = CreateFileW(at.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // The mount point (junction) and symbolic link layouts: tag, lengths, then the two names.
    const bool mountPoint = folder;
    const USHORT subBytes = USHORT(substitute.size() * sizeof(wchar_t));
    const USHORT printBytes = USHORT(print.size() * sizeof(wchar_t));
    const size_t head = mountPoint ? 8 : 12; // offsets and lengths (and the symbolic link's flags)
    std::vector<char> buffer(8 + head + subBytes + printBytes + 4, 0);
    auto put16 = [&](size_t at16, USHORT v) { std::memcpy(buffer.data() + at16, &v, 2); };
    const DWORD tag = mountPoint ? IO_REPARSE_TAG_MOUNT_POINT : IO_REPARSE_TAG_SYMLINK;
    std::memcpy(buffer.data(), &tag, 4);
    put16(4, USHORT(buffer.size() - 8));
    put16(8, 0);
    put16(10, subBytes);
    put16(12, USHORT(subBytes + (mountPoint ? 2 : 0)));
    put16(14, printBytes);
    char *names = buffer.data() + 8 + head;
    std::memcpy(names, substitute.data(), subBytes);
    std::memcpy(names + subBytes + (mountPoint ? 2 : 0), print.data(), printBytes);
    DWORD returned = 0;
    const bool set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr, 0,
                                     &returned, nullptr);
    CloseHandle(h);
    const DWORD attributes = GetFileAttributesW(at.c_str());
    return set && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
inline bool MakeFileLink(const QString &target, const QString &link)
{
    const std::wstring at = QDir::toNativeSeparators(link).toStdWString();
    const HANDLE h = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    if (setReparsePoint(link, target, false))
        return true;
    DeleteFileW(at.c_str());
    return false;
}
inline bool MakeFolderLink(const QString &target, const QString &link)
{
    if (!QDir().mkdir(link))
        return false;
    if (setReparsePoint(link, target, true))
        return true;
    QDir().rmdir(link);
    return false;
}
inline bool RemoveLink(const QString &link)
{
    const std::wstring at = QDir::toNativeSeparators(link).toStdWString();
    return RemoveDirectoryW(at.c_str()) != 0 || DeleteFileW(at.c_str()) != 0;
}
inline bool MakeReadOnly(const QString &) { return false; } // a folder's read-only flag keeps no file out
inline void MakeWritable(const QString &) {}
#else
inline bool MakeFileLink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}
inline bool MakeFolderLink(const QString &target, const QString &link) { return MakeFileLink(target, link); }
inline bool RemoveLink(const QString &link) { return ::unlink(QFile::encodeName(link).constData()) == 0; }
// The folder and every file in it.
inline bool setModes(const QString &folder, mode_t folderMode, mode_t fileMode)
{
    bool ok = true;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        ok = ::chmod(QFile::encodeName(folder + u'/' + name).constData(), fileMode) == 0 && ok;
    return ::chmod(QFile::encodeName(folder).constData(), folderMode) == 0 && ok;
}
inline bool MakeReadOnly(const QString &folder) { return setModes(folder, 0500, 0400); }
inline void MakeWritable(const QString &folder) { setModes(folder, 0700, 0600); }
#endif

// Root writes anywhere: without these a read-only folder is read-only for this process too.
// Called before any thread starts, so that every thread goes without.
inline void DropFileOverrides()
{
#ifndef Q_OS_WIN
    if (::geteuid() != 0)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    ::syscall(SYS_capset, &header, data);
#endif
}

} // namespace Links
