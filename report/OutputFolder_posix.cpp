/*
 * Keeps the folder open as a descriptor and creates, renames and removes entries relative to it.
 * open() must succeed first. After that a file goes one of two ways: create() gives a File whose
 * temporary commit() renames, or writeWith() lets a writer that needs a path work in a staging
 * folder made on first use. Both ways end in a rename that replaces the old report in one step.
 */
#include "report/OutputFolder.h"

#include <cerrno>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ResultsReader::Message;

struct OutputFolder::File::State {
    QFile file;
    // Borrowed from the OutputFolder, which closes it, so a File must be destroyed before its
    // folder.
    int dirFd = -1;
    QByteArray temporary;
    QByteArray name;
    QString shownName;
    bool committed = false;
    qint64 behind = 0; // bytes already started on their way to the disk
};

OutputFolder::~OutputFolder()
{
    // The staging folder is removed relative to m_fd, so m_fd is closed last. AT_REMOVEDIR
    // succeeds only on an empty folder.
    if (m_stagingFd >= 0) {
        ::close(m_stagingFd);
        ::unlinkat(m_fd, m_stagingName.constData(), AT_REMOVEDIR);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

bool OutputFolder::open(const QString &path, Message *error)
{
    m_path = QFileInfo(path).absoluteFilePath();
    const QString shown = QDir::toNativeSeparators(m_path);
    const QFileInfo info(m_path);
    // exists() follows links, so a dangling link looks absent. The isSymLink() test keeps mkpath()
    // away from it and leaves the refusal to O_NOFOLLOW below.
    if (!info.exists() && !info.isSymLink()) {
        if (!QDir().mkpath(m_path)) {
            *error = {QStringLiteral("%1: папку не создать").arg(shown), QStringLiteral("%1: cannot create the folder").arg(shown)};
            return false;
        }
        ::chmod(QFile::encodeName(m_path).constData(), 0700);
    }
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0) {
        const int e = errno;
        // O_NOFOLLOW and O_DIRECTORY refuse a link with ELOOP or ENOTDIR, depending on the system;
        // a plain file gives ENOTDIR.
        if (e == ELOOP || e == ENOTDIR)
            *error = {QStringLiteral("%1: не папка, а ссылка или файл; отчёты туда не пишутся (укажите другую папку: --out)").arg(shown),
                      QStringLiteral("%1: a link or a file, not a folder; no reports are written there (choose another: --out)").arg(shown)};
        else
            *error = {QStringLiteral("%1: папка не открывается (%2)").arg(shown, qt_error_string(e)),
                      QStringLiteral("%1: the folder cannot be opened (%2)").arg(shown, qt_error_string(e))};
        return false;
    }
    // Asked of the descriptor, not the path, so the owner and mode are those of the very folder
    // that will be written to.
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || st.st_uid != ::geteuid()) {
        *error = {QStringLiteral("%1: папка принадлежит другому пользователю; отчёты туда не пишутся (укажите свою папку: --out)").arg(shown),
                  QStringLiteral("%1: the folder belongs to another user; no reports are written there (choose your own: --out)").arg(shown)};
        return false;
    }
    // Mode 0755 passes; 0775 is refused for its group write bit.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        *error = {QStringLiteral("%1: в папку могут писать другие пользователи; отчёты туда не пишутся (укажите свою папку: --out)").arg(shown),
                  QStringLiteral("%1: others may write to the folder; no reports are written there (choose your own: --out)").arg(shown)};
        return false;
    }
    return true;
}

std::unique_ptr<OutputFolder::File> OutputFolder::create(const QString &name, Message *error)
{
    std::unique_ptr<File> f(new File);
    f->d = std::make_unique<File::State>();
    File::State &s = *f->d;
    s.dirFd = m_fd;
    s.name = QFile::encodeName(name);
    s.shownName = QDir::toNativeSeparators(filePath(name));
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        s.temporary = '.' + s.name + '.' + randomSuffix() + ".tmp";
        fd = ::openat(m_fd, s.temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another random suffix; other errors would come back at each
        // attempt.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = failed(name, qt_error_string(errno));
        return nullptr;
    }
    ::fchmod(fd, 0600);
    // From here on the QFile closes the descriptor; if it does not take it, both descriptor and
    // temporary are cleaned up by hand.
    if (!s.file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlinkat(m_fd, s.temporary.constData(), 0);
        *error = failed(name, s.file.errorString());
        return nullptr;
    }
    return f;
}

OutputFolder::File::~File()
{
    // This also cleans up after a failed commit(), which leaves `committed` false.
    if (d && !d->committed) {
        d->file.close();
        ::unlinkat(d->dirFd, d->temporary.constData(), 0);
    }
}

QIODevice *OutputFolder::File::device()
{
    return &d->file;
}

void OutputFolder::File::writeBehind()
{
#ifdef SYNC_FILE_RANGE_WRITE // Linux's
    if (!d->file.flush())
        return;
    // Only the bytes added since the last successful call are started: after 4 MB and then 10 MB
    // written, the second call covers 4 to 10. A failed call leaves `behind` where it was, so its
    // range is included next time.
    const qint64 end = d->file.pos();
    if (::sync_file_range(d->file.handle(), d->behind, end - d->behind, SYNC_FILE_RANGE_WRITE) == 0)
        d->behind = end;
#endif
}

bool OutputFolder::File::commit(Message *error)
{
    auto fail = [&](const QString &why) {
        *error = {QStringLiteral("%1: не записан (%2)").arg(d->shownName, why),
                  QStringLiteral("%1: not written (%2)").arg(d->shownName, why)};
        return false;
    };
    // The order matters: Qt's buffer goes to the kernel, the kernel's data to the disk, and only
    // then does the name change. Renaming earlier could leave the report's name on incomplete data
    // after a crash.
    if (!d->file.flush())
        return fail(d->file.errorString());
    if (::fsync(d->file.handle()) != 0)
        return fail(qt_error_string(errno));
    d->file.close();
    if (::renameat(d->dirFd, d->temporary.constData(), d->dirFd, d->name.constData()) != 0)
        return fail(qt_error_string(errno));
    d->committed = true;
    return true;
}

bool OutputFolder::openStaging(Message *error)
{
    // Call with m_stagingLock held, since the name and descriptor are set here. Later calls reuse
    // the folder.
    if (m_stagingFd >= 0)
        return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_stagingName = ".qorv-report-" + randomSuffix();
        if (::mkdirat(m_fd, m_stagingName.constData(), 0700) == 0)
            break;
        if (errno != EEXIST) {
            *error = failed(QString::fromUtf8(m_stagingName), qt_error_string(errno));
            return false;
        }
    }
    m_stagingFd = ::openat(m_fd, m_stagingName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_stagingFd < 0) {
        *error = failed(QString::fromUtf8(m_stagingName), qt_error_string(errno));
        return false;
    }
    return true;
}

bool OutputFolder::writeWith(const QString &name, const PathWriter &writer, Message *error)
{
    int staging = -1;
    {
        // The lock covers the setup only, so writers run in parallel. Calls running at once need
        // different names, because the file in the staging folder bears the report's name.
        const std::lock_guard lock(m_stagingLock);
        if (!openStaging(error))
            return false;
        staging = m_stagingFd;
    }
    // The private folder by its handle, so that no name on the way can be swapped for a link.
    const QString path = QStringLiteral("/proc/self/fd/%1/%2").arg(staging).arg(name);
    const QByteArray native = QFile::encodeName(name);
    QString why;
    if (!writer(path, &why)) {
        ::unlinkat(staging, native.constData(), 0);
        *error = failed(name, why);
        return false;
    }
    if (::renameat(staging, native.constData(), m_fd, native.constData()) != 0) {
        // Saved first, because unlinkat() may change errno.
        const int e = errno;
        ::unlinkat(staging, native.constData(), 0);
        *error = failed(name, qt_error_string(e));
        return false;
    }
    return true;
}
