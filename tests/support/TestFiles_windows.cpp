/*
 * Answers the tests' file questions on Windows and under Wine. OwnerOnly compares the SIDs in a
 * file's ACL with that of the process token's user. HostToolOutput builds on the other two host
 * functions: HostTool finds the Linux program on drive Z:, HostPath turns a temporary folder into
 * its Linux path, and a shell started detached leaves output and exit status there as files, which
 * are polled for and read back.
 */
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QDeadlineTimer>
#include <memory>

#include <windows.h>
#include <aclapi.h>

namespace TestFiles {

namespace {

// Gives the raw TOKEN_USER block, or null on failure. The SID it names lies inside this same
// block, so the caller keeps the buffer alive for as long as it uses the SID.
std::unique_ptr<char[]> currentUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    // This call has no buffer and fails by design; it reports the size needed, as a SID has no
    // fixed length.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<char[]>(size);
    const bool ok = GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    CloseHandle(token);
    return ok ? std::move(buffer) : nullptr;
}

} // namespace

// Every entry of the ACL allows, and names the current user or the system itself (Windows'
// own services; Wine shows it in every ACL it derives from a file's mode); one names the user.
bool OwnerOnly(const QString &path)
{
    const auto user = currentUser();
    if (!user)
        return false;
    const PSID me = reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system))
        return false;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool others = dacl == nullptr; // no ACL at all: open to everyone
    bool mine = false;
    for (DWORD i = 0; !others && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        // An entry of another type, a deny entry included, counts as others: SidStart below is
        // read by the layout of an allow entry.
        others = !GetAce(dacl, i, &ace) || static_cast<ACE_HEADER *>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE;
        if (others)
            break;
        const PSID sid = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart);
        mine = mine || EqualSid(sid, me);
        others = !EqualSid(sid, me) && !EqualSid(sid, system);
    }
    FreeSid(system);
    // dacl points into descriptor, so this waits until the loop is done with the entries.
    LocalFree(descriptor);
    return mine && !others;
}

QString HostTool(const QString &name)
{
    for (const char *folder : {"Z:/usr/bin/", "Z:/bin/"}) {
        const QString path = QLatin1String(folder) + name;
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

QString HostToolOutput(const QString &name, const QStringList &args)
{
    const QString tool = HostTool(name);
    QTemporaryDir dir;
    if (tool.isEmpty() || !dir.isValid())
        return QString();
    // Wine cannot wait for a Linux program's process: the shell's status file, written last,
    // says when the program is done.
    const QString folder = HostPath(dir.path());
    // The shell takes folder as $1 and, after shift, runs the rest as the command. mid(2) cuts the
    // drive: Z:/usr/bin/x becomes /usr/bin/x. The rename at the end means that status, once it
    // exists, is complete.
    const QStringList shell{QStringLiteral("-c"),
                            QStringLiteral("d=$1; shift; \"$@\" > \"$d/out\" 2>/dev/null; echo $? > \"$d/status.new\"; mv \"$d/status.new\" \"$d/status\""),
                            QStringLiteral("sh"), folder, tool.mid(2)};
    if (!QProcess::startDetached(QStringLiteral("Z:/bin/sh"), shell + args)) {
        qWarning("%s did not start", qPrintable(name));
        return QString();
    }
    QFile status(dir.filePath(QStringLiteral("status")));
    QDeadlineTimer deadline(60000);
    while (!status.exists() && !deadline.hasExpired())
        QThread::msleep(20);
    QFile out(dir.filePath(QStringLiteral("out")));
    if (!status.open(QIODevice::ReadOnly) || status.readAll().trimmed() != "0" || !out.open(QIODevice::ReadOnly)) {
        qWarning("%s %s failed (status %s)", qPrintable(name), qPrintable(args.join(u' ')), status.isOpen() ? "not 0" : "not written");
        return QString();
    }
    const QString text = QString::fromUtf8(out.readAll());
    return text.isNull() ? QStringLiteral("") : text; // empty, not failed
}

// Wine's kernel32 says where a Windows path lies in the Linux file system.
QString HostPath(const QString &path)
{
    using UnixName = char *(__cdecl *)(const wchar_t *);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return path;
    const std::wstring native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
    char *name = unixName(native.c_str());
    if (!name)
        return path;
    const QString result = QString::fromUtf8(name);
    // Wine takes the string from the process heap, so it goes back there, after the copy into
    // result.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

} // namespace TestFiles
