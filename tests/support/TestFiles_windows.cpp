#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

#include <windows.h>
#include <aclapi.h>

namespace TestFiles {

namespace {

std::unique_ptr<char[]> currentUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<char[]>(size);
    const bool ok = GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    CloseHandle(token);
    return ok ? std::move(buffer) : nullptr;
}

} // namespace

// Every entry of the ACL allows, and names the current user; there is at least one.
bool OwnerOnly(const QString &path)
{
    const auto user = currentUser();
    if (!user)
        return false;
    const PSID me = reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool mine = dacl != nullptr && dacl->AceCount > 0;
    for (DWORD i = 0; mine && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        mine = GetAce(dacl, i, &ace) && static_cast<ACE_HEADER *>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE
            && EqualSid(reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart), me);
    }
    LocalFree(descriptor);
    return mine;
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

} // namespace TestFiles
