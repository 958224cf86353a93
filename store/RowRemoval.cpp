/*
 * Takes out of a results file the rows a caller's test picks. The file is locked, read whole into
 * memory and cut into rows, each judged by the header that stands above it. What stays is gathered
 * in one buffer, which replaces the file only if a row was removed.
 */
#include "store/RowRemoval.h"

#include <cerrno>
#include <cstring>
#include <QFileInfo>
#include "store/Csv.h"
#include "store/NativeFile.h"

namespace Results {

namespace {

Error sysError(const QString &file, int code)
{
    return {file, code, QString::fromLocal8Bit(std::strerror(code))};
}

// Reads in a loop because one read may return less than asked. If the file ends early, the buffer
// is cut to what was read; on a failed read the result is empty and `error` holds errno.
QByteArray readWhole(int fd, qint64 size, int *error)
{
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    qint64 at = 0;
    while (at < size) {
        const qint64 got = NativeFile::readAt(fd, data.data() + at, size - at, at);
        if (got < 0) {
            *error = errno;
            return {};
        }
        if (got == 0)
            break;
        at += got;
    }
    data.resize(qsizetype(at));
    return data;
}

// 0 means the line does not parse, and the caller then falls back to cutting at line ends.
int fieldCount(const QByteArray &line)
{
    QVector<QStringList> rows;
    QString why;
    return Csv::Parse(line, rows, nullptr, &why) && !rows.isEmpty() ? int(rows.first().size()) : 0;
}

bool isHeader(const QByteArray &line)
{
    const QByteArray bare = line.startsWith(Csv::Bom) ? line.mid(Csv::Bom.size()) : line;
    return bare.startsWith("Code;Name;Date;");
}

} // namespace

MaybeError RemoveRows(const QString &path, const RowTest &goes, Removal *result, int lockWaitMs)
{
    Removal local;
    Removal &out = result ? *result : local;
    out = {};
    const int fd = NativeFile::openExisting(path, NativeFile::ReadWrite | NativeFile::NoFollow);
    if (fd < 0)
        return sysError(path, errno);
    // Closing the descriptor also gives up the lock. The Error is built before this runs, so close
    // cannot change the errno it was made from.
    auto fail = [&](Error e) {
        NativeFile::close(fd);
        return MaybeError(std::move(e));
    };
    NativeFile::Status st;
    if (NativeFile::status(fd, &st) != 0)
        return fail(sysError(path, errno));
    if (!st.regular)
        return fail(Error{path, 0, QStringLiteral("это не обычный файл")});
    if (const int e = NativeFile::lockExclusiveWithin(fd, lockWaitMs))
        return fail(e == EWOULDBLOCK ? Error{path, e, QStringLiteral("файл занят другой программой")} : sysError(path, e));
    // Asked again under the lock: a row may have been appended while waiting, and the old size
    // would cut it off.
    if (NativeFile::status(fd, &st) != 0)
        return fail(sysError(path, errno));
    int readError = 0;
    const QByteArray data = readWhole(fd, st.size, &readError);
    if (readError)
        return fail(sysError(path, readError));

    // Row by row, as stored; a row that is not whole is kept as it is, up to its line's end.
    QByteArray kept;
    kept.reserve(data.size());
    QByteArray header;
    int columns = 0;
    for (qsizetype at = 0; at < data.size();) {
        // Before a header has given the column count, a row is simply a line. With "ab\ncd" the
        // first ends at 3, the second at 5, the end of the data.
        qsizetype end = columns > 0 ? Csv::WholeRow(data, at, columns) : -1;
        if (end < 0) {
            const qsizetype nl = data.indexOf('\n', at);
            end = nl < 0 ? data.size() : nl + 1;
        }
        const QByteArray row = data.mid(at, end - at);
        if (isHeader(row)) {
            // A header further down takes over for the rows below it. Headers count neither as
            // kept nor as removed.
            header = row;
            columns = fieldCount(row);
            kept += row;
        } else if (!header.isEmpty() && goes(header, row)) {
            ++out.removed;
        } else {
            kept += row;
            ++out.kept;
        }
        at = end;
    }
    if (out.removed == 0) {
        NativeFile::close(fd);
        return std::nullopt;
    }

    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // One name per file: the lock held makes this the only rewrite of it, so a file under that
    // name is what a killed rewrite left, and goes.
    const QString temp = folder + QStringLiteral("/.%1.rewrite").arg(info.fileName());
    int tfd = NativeFile::createExclusive(temp, NativeFile::WriteOnly | NativeFile::NoFollow);
    if (tfd < 0 && errno == EEXIST && NativeFile::removeFile(temp) == 0)
        tfd = NativeFile::createExclusive(temp, NativeFile::WriteOnly | NativeFile::NoFollow);
    if (tfd < 0)
        return fail(sysError(temp, errno));
    // Synced before the rename, so that the name never passes to a file whose contents are not yet
    // on disk.
    int e = NativeFile::writeAll(tfd, kept);
    if (!e)
        e = NativeFile::sync(tfd);
    NativeFile::close(tfd);
    if (!e && NativeFile::replace(temp, path) != 0)
        e = errno;
    if (e) {
        NativeFile::removeFile(temp);
        return fail(sysError(e == 0 ? temp : path, e));
    }
    // The rename is a change to the folder, so the folder is synced too.
    NativeFile::syncFolder(folder);
    NativeFile::close(fd); // the lock goes only once the new file holds the name
    return std::nullopt;
}

} // namespace Results
