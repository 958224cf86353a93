#pragma once
// What a share's other users can plant, made the way the system makes it: symbolic links on
// POSIX, symbolic links and junction-like folder links on Windows; and a folder this account
// cannot write. Each returns false where the system (or Wine) cannot make it here.
#include <QDir>
#include <QFile>
#include <QString>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Links {

#ifdef Q_OS_WIN
inline bool makeLink(const QString &target, const QString &link, DWORD flags)
{
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    const std::wstring at = QDir::toNativeSeparators(link).toStdWString();
    return CreateSymbolicLinkW(at.c_str(), to.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}
inline bool MakeFileLink(const QString &target, const QString &link) { return makeLink(target, link, 0); }
inline bool MakeFolderLink(const QString &target, const QString &link)
{
    return makeLink(target, link, SYMBOLIC_LINK_FLAG_DIRECTORY);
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
