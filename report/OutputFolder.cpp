/*
 * Builds file paths, words failures in Russian and English, and writes whole blocks of bytes.
 * write() runs the create(), device(), commit() sequence of a File, while Bytes() makes a writer
 * for writeWith() that does its own saving from a path.
 */
#include "report/OutputFolder.h"
// What both systems share; the folder itself: OutputFolder_posix.cpp, OutputFolder_windows.cpp.

#include <QDir>
#include <QRandomGenerator>
#include <utility>
#include <QSaveFile>

using ResultsReader::Message;

OutputFolder::OutputFolder() = default;

QByteArray OutputFolder::randomSuffix()
{
    // Base 36 fits the 64 bits into at most 13 letters and digits, all valid in a file name.
    return QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

OutputFolder::PathWriter OutputFolder::Bytes(QByteArray data)
{
    return [data = std::move(data)](const QString &path, QString *error) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
            *error = file.errorString();
            return false;
        }
        return true;
    };
}

QString OutputFolder::filePath(const QString &name) const
{
    return QDir(m_path).filePath(name);
}

Message OutputFolder::failed(const QString &name, const QString &why) const
{
    const QString path = QDir::toNativeSeparators(filePath(name));
    return {QStringLiteral("%1: не записан (%2)").arg(path, why), QStringLiteral("%1: not written (%2)").arg(path, why)};
}

bool OutputFolder::write(const QString &name, const QByteArray &data, Message *error)
{
    std::unique_ptr<File> file = create(name, error);
    if (!file)
        return false;
    // A short write counts as a failure; returning here destroys the uncommitted File, which
    // removes its temporary.
    if (file->device()->write(data) != data.size()) {
        *error = failed(name, file->device()->errorString());
        return false;
    }
    return file->commit(error);
}

