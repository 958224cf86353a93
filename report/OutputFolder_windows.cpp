#include "report/OutputFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "store/NativeFile.h"

#include <io.h>
#include <memory>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

// Windows: names go to the wide-character calls (any script, whatever the ANSI code page); the
// folder is made for its user alone; a file is written under a temporary name beside its own and
// put in place by one MoveFileEx, which replaces a report left from before (or a link planted
// under its name) without following it.

using ResultsReader::Message;

struct OutputFolder::File::State {
    QFile file;
    QString temporary;
    QString target;
    QString shownName;
    bool committed = false;
};

namespace {

std::wstring native(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }

QString lastError() { return qt_error_string(int(GetLastError())); }

// The current user alone may open the file, whatever the folder passes on (a folder chosen with
// --out may let others in) and whoever wrote it (a PDF or workbook writer makes its own file).
bool restrictToUser(const QString &path)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto user = std::make_unique<char[]>(size);
    LPWSTR sid = nullptr;
    const bool known = GetTokenInformation(token, TokenUser, user.get(), size, &size)
        && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid, &sid);
    CloseHandle(token);
    if (!known)
        return false;
    const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    std::wstring name = native(path);
    const bool done = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)
        && SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return done;
}

// Replaces `target` by `temporary`, for the user alone, the data on the disk first.
bool moveIntoPlace(const QString &temporary, const QString &target)
{
    return restrictToUser(temporary)
        && MoveFileExW(native(temporary).c_str(), native(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

} // namespace

OutputFolder::~OutputFolder() = default;

bool OutputFolder::open(const QString &path, Message *error)
{
    m_path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString shown = QDir::toNativeSeparators(m_path);
    NativeFile::Status st;
    if (NativeFile::linkStatusOf(m_path, &st) != 0) {
        const QString parent = QFileInfo(m_path).absolutePath();
        if (!QDir().mkpath(parent) || NativeFile::makeFolder(m_path) != 0 || NativeFile::linkStatusOf(m_path, &st) != 0) {
            *error = {QStringLiteral("%1: папку не создать").arg(shown), QStringLiteral("%1: cannot create the folder").arg(shown)};
            return false;
        }
    }
    if (st.link || !st.folder) {
        *error = {QStringLiteral("%1: не папка, а ссылка или файл; отчёты туда не пишутся (укажите другую папку: --out)").arg(shown),
                  QStringLiteral("%1: a link or a file, not a folder; no reports are written there (choose another: --out)").arg(shown)};
        return false;
    }
    return true;
}

std::unique_ptr<OutputFolder::File> OutputFolder::create(const QString &name, Message *error)
{
    std::unique_ptr<File> f(new File);
    f->d = std::make_unique<File::State>();
    File::State &s = *f->d;
    s.target = filePath(name);
    s.shownName = QDir::toNativeSeparators(s.target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        s.temporary = filePath(u'.' + name + u'.' + QString::fromLatin1(randomSuffix()) + QStringLiteral(".tmp"));
        s.file.setFileName(s.temporary);
        if (s.file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return f;
        if (QFileInfo::exists(s.temporary))
            continue;
        break;
    }
    *error = failed(name, s.file.errorString());
    return nullptr;
}

OutputFolder::File::~File()
{
    if (d && !d->committed) {
        d->file.close();
        QFile::remove(d->temporary);
    }
}

QIODevice *OutputFolder::File::device()
{
    return &d->file;
}

void OutputFolder::File::writeBehind()
{
    // Windows has no call that starts the writing without waiting for it; commit() does it all.
}

bool OutputFolder::File::commit(Message *error)
{
    auto fail = [&](const QString &why) {
        *error = {QStringLiteral("%1: не записан (%2)").arg(d->shownName, why),
                  QStringLiteral("%1: not written (%2)").arg(d->shownName, why)};
        return false;
    };
    if (!d->file.flush())
        return fail(d->file.errorString());
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(d->file.handle()))))
        return fail(lastError());
    d->file.close();
    if (!moveIntoPlace(d->temporary, d->target))
        return fail(lastError());
    d->committed = true;
    return true;
}

bool OutputFolder::openStaging(Message *)
{
    return true;
}

// The writer writes under a temporary name in the folder itself; what it wrote then takes its name.
bool OutputFolder::writeWith(const QString &name, const PathWriter &writer, Message *error)
{
    const QString temporary = filePath(u'.' + name + u'.' + QString::fromLatin1(randomSuffix()) + QStringLiteral(".tmp"));
    QString why;
    if (!writer(temporary, &why)) {
        QFile::remove(temporary);
        *error = failed(name, why);
        return false;
    }
    if (!moveIntoPlace(temporary, filePath(name))) {
        why = lastError();
        QFile::remove(temporary);
        *error = failed(name, why);
        return false;
    }
    return true;
}
