#pragma once
// Where qorv-report writes: a folder of the user's own that nobody else may write to, opened once
// and written only through that handle. Every file starts private and new under a temporary name
// (never an existing file, never through a link) and is renamed into place when whole: a link
// planted under a report's name is replaced, not followed, and no report lies half-written.
#include <functional>
#include <memory>
#include <mutex>
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include "report/ResultsReader.h"

class OutputFolder {
public:
    OutputFolder();
    ~OutputFolder();
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;

    // Opens `path`, making it (owner only) when it does not exist. Refused, with `error` set,
    // when it is a link, is not the user's own, or others may write to it.
    bool open(const QString &path, ResultsReader::Message *error);
    QString path() const { return m_path; }
    QString filePath(const QString &name) const;

    // A file being written; removed again unless committed.
    class File {
    public:
        ~File();
        QIODevice *device();
        // Everything written reaches the disk, then the file takes its name.
        bool commit(ResultsReader::Message *error);
        // Starts what was written so far on its way to the disk, without waiting for it, so that
        // commit() of a large file waits for its last part only. Any failure shows at commit().
        void writeBehind();

    private:
        friend class OutputFolder;
        File() = default;
        struct State;
        std::unique_ptr<State> d;
    };

    std::unique_ptr<File> create(const QString &name, ResultsReader::Message *error);
    bool write(const QString &name, const QByteArray &data, ResultsReader::Message *error);
    // For code that writes a file by path (a PDF, a workbook): `writer` is given a path in a
    // private folder inside this one, and what it wrote is then moved into place. Safe to call
    // from several threads at once.
    using PathWriter = std::function<bool(const QString &path, QString *error)>;
    bool writeWith(const QString &name, const PathWriter &writer, ResultsReader::Message *error);
    // The PathWriter of a file that is `data`, whole: saved beside its path, synced, renamed.
    static PathWriter Bytes(QByteArray data);

private:
    static QByteArray randomSuffix();
    bool openStaging(ResultsReader::Message *error);
    ResultsReader::Message failed(const QString &name, const QString &why) const;

    QString m_path;
    // POSIX: the folder and the private folder inside it, by their handles.
    int m_fd = -1;
    std::mutex m_stagingLock;
    int m_stagingFd = -1;
    QByteArray m_stagingName;
};
