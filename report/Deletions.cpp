/*
 * Keeps deleted tests as a set of text keys read from CSV files. Key() gives a test's key,
 * Record::load() gathers the first column of every file listed by Files(), and contains() looks up
 * the key that Key() makes. Append() writes keys with today's date, so a key it writes must come
 * back from load() unchanged for a later match.
 */
#include "report/Deletions.h"

#include <cerrno>
#include <cstring>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "store/Csv.h"
#include "store/NativeFile.h"
#include "store/ResultsFile.h"

namespace Deletions {

namespace {

const QByteArray Header = QByteArrayLiteral("TestId;Deleted");

} // namespace

QString Key(const ResultsReader::Test &test)
{
    QString id = test.testId.trimmed().toLower();
    if (!id.isEmpty())
        return id;
    // Lower-case hex padded to 16 digits, so identity 255 gives "row:00000000000000ff"; load()
    // lowers its keys, so upper-case digits here would never match.
    return QStringLiteral("row:%1").arg(test.identity, 16, 16, QLatin1Char('0'));
}

bool Record::load(const QStringList &files, QString *error)
{
    // One bad file does not stop the rest; `error` then holds the message of the last failure.
    bool ok = true;
    for (const QString &path : files) {
        QFile file(path);
        if (!file.exists())
            continue;
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: не прочитан (%2)").arg(QDir::toNativeSeparators(path), file.errorString());
            ok = false;
            continue;
        }
        QVector<QStringList> rows;
        QString why;
        if (!Csv::Parse(file.readAll(), rows, nullptr, &why)) {
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
            ok = false;
        }
        for (const QStringList &row : rows)
            if (!row.isEmpty() && !row.first().isEmpty() && row.first() != QLatin1String("TestId"))
                m_keys.insert(row.first().trimmed().toLower());
    }
    return ok;
}

bool Record::contains(const ResultsReader::Test &test) const
{
    return !m_keys.isEmpty() && m_keys.contains(Key(test));
}

QStringList Files(const QStringList &folders)
{
    QStringList files{Results::DataFolder() + u'/' + FileName};
    for (const QString &folder : folders)
        files << QDir(folder).filePath(FileName);
    return files;
}

bool Append(const QString &file, const QStringList &keys, QString *error)
{
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    QByteArray lines;
    for (const QString &key : keys)
        lines += Csv::Row({key, today});
    int fd = NativeFile::openExisting(file, NativeFile::WriteOnly | NativeFile::Append | NativeFile::NoFollow);
    // Only a file that is not there is created; any other failure to open is reported below. The
    // BOM and header go in front of the first lines, so that they share one write.
    if (fd < 0 && errno == ENOENT) {
        fd = NativeFile::createExclusive(file, NativeFile::WriteOnly | NativeFile::Append | NativeFile::NoFollow);
        if (fd >= 0)
            lines = Csv::Bom + Header + "\r\n" + lines;
    }
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    int e = NativeFile::writeAll(fd, lines);
    if (e == 0)
        e = NativeFile::sync(fd);
    NativeFile::close(fd);
    if (e != 0) {
        *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), QString::fromLocal8Bit(std::strerror(e)));
        return false;
    }
    // The folder is synced after the file, for the name of a newly made one; its result does not
    // affect the return value.
    NativeFile::syncFolder(QFileInfo(file).absolutePath());
    return true;
}

} // namespace Deletions
