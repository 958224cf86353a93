#include "store/Results.h"

#include <cerrno>
#include <cstring>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include "store/Csv.h"
#include "store/NativeFile.h"

namespace Results {

namespace {

constexpr int JournalFormat = 1;
constexpr int OwnLockWaitMs = 1000; // a recovering program reads a fresh journal only for a moment
constexpr qint64 StaleEmptyJournalSecs = 60;

Error sysError(const QString &file, int code)
{
    return {file, code, QString::fromLocal8Bit(std::strerror(code))};
}

QString parentOf(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    return parent == path ? QString() : parent;
}

// Exclusive lock, polling until `waitMs` has passed; errno value or 0.
int lockExclusive(int fd, int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (NativeFile::tryLockExclusive(fd) == 0)
            return 0;
        const int e = errno;
        if (e == EINTR)
            continue;
        if (e != EWOULDBLOCK || deadline.hasExpired())
            return e;
        QThread::msleep(20);
    }
}

Error lockError(const QString &file, int code, int waitMs)
{
    if (code != EWOULDBLOCK)
        return sysError(file, code);
    return {file, code,
            QStringLiteral("файл занят другой программой дольше %1 с").arg(QString::number(waitMs / 1000.0, 'g', 2))};
}

QByteArray readAll(int fd)
{
    QByteArray data;
    char buf[65536];
    qint64 at = 0;
    for (;;) {
        const qint64 n = NativeFile::readAt(fd, buf, sizeof buf, at);
        if (n <= 0)
            break;
        data.append(buf, n);
        at += n;
    }
    return data;
}

QByteArray jsonLine(const QJsonObject &event)
{
    return QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
}

QString fileStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

QString randomPart() { return QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, u'0'); }

// The same test already has its row: a program that died after writing the row but before
// deleting the journal must not give the test twice.
bool rowAlreadyIn(const QString &file, const QStringList &fields)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QVector<QStringList> rows;
    if (!Csv::Parse(f.readAll(), rows, nullptr, nullptr))
        return false;
    for (const QStringList &row : rows) {
        if (row.size() > 3 && row.at(0) == fields.at(0) && row.at(1) == fields.at(1) && row.at(3) == fields.at(3))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- places

QString DataFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/QORV");
}

QString ResultsFile(const QString &folder) { return folder + QStringLiteral("/results.csv"); }

MaybeError EnsureFolder(const QString &folder)
{
    if (NativeFile::makeFolder(folder) == 0)
        return std::nullopt;
    const int e = errno;
    if (e == EEXIST) {
        NativeFile::Status st;
        if (NativeFile::statusOf(folder, &st) != 0)
            return sysError(folder, errno);
        if (!st.folder)
            return sysError(folder, ENOTDIR);
        return std::nullopt;
    }
    if (e == ENOENT) {
        const QString parent = parentOf(folder);
        if (parent.isEmpty())
            return sysError(folder, e);
        if (auto error = EnsureFolder(parent))
            return error;
        return EnsureFolder(folder);
    }
    return sysError(folder, e);
}

// ---------------------------------------------------------------- rows

QString IsoWithOffset(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+')
            + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QStringList HeaderFields()
{
    QStringList h{QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Date"),
                  QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Completed")};
    for (int i = 1; i <= SurveyTexts::ValueCount; ++i)
        h << QStringLiteral("V%1").arg(i);
    for (int i = 1; i <= SurveyTexts::PortraitCount; ++i)
        h << QStringLiteral("P%1").arg(i);
    for (int i = 1; i <= SurveyTexts::ItemCount; ++i)
        h << QStringLiteral("T%1").arg(i);
    return h;
}

QStringList RowFields(const TestData &test)
{
    QStringList f;
    f.reserve(ColumnCount);
    f << Csv::FormulaSafe(test.code) << Csv::FormulaSafe(test.name) << test.start.date().toString(Qt::ISODate)
      << IsoWithOffset(test.start) << (test.end.isValid() ? IsoWithOffset(test.end) : QString())
      << (test.completed ? QStringLiteral("1") : QStringLiteral("0"));
    for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos) {
        const std::optional<int> rating = Survey::RatingOf(pos, test.stored[pos]);
        f << (rating ? QString::number(*rating) : QString());
    }
    for (int pos = 1; pos <= SurveyTexts::ItemCount; ++pos)
        f << (test.shownMs[pos] >= 0 ? QString::number(test.shownMs[pos]) : QString());
    return f;
}

MaybeError AppendRow(const QString &file, const QStringList &fields, int lockWaitMs)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (auto error = EnsureFolder(folder))
        return error;

    bool created = true;
    int fd = NativeFile::createExclusive(file, NativeFile::ReadWrite | NativeFile::Append);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = NativeFile::openExisting(file, NativeFile::ReadWrite | NativeFile::Append);
    }
    if (fd < 0)
        return sysError(file, errno);
    if (created)
        NativeFile::syncFolder(folder);

    auto fail = [&](Error error) {
        NativeFile::close(fd);
        return MaybeError(std::move(error));
    };
    if (const int e = lockExclusive(fd, lockWaitMs))
        return fail(lockError(file, e, lockWaitMs));

    NativeFile::Status st;
    if (NativeFile::status(fd, &st) != 0)
        return fail(sysError(file, errno));
    // Whoever takes the lock first on an empty file writes the header: two programs that
    // create the file at once still give it once.
    QByteArray out;
    if (st.size == 0) {
        out = Csv::Bom + Csv::Row(HeaderFields());
    } else {
        char last = 0;
        if (NativeFile::readAt(fd, &last, 1, st.size - 1) == 1 && last != '\n')
            out = "\r\n"; // a file saved by hand without its last line end
    }
    out += Csv::Row(fields);

    int e = NativeFile::writeAll(fd, out);
    if (!e)
        e = NativeFile::sync(fd);
    if (e) {
        if (st.regular && NativeFile::truncate(fd, st.size) == 0)
            NativeFile::sync(fd); // no torn row left behind for the next append to run into
        return fail(sysError(file, e));
    }
    NativeFile::close(fd); // releases the lock
    return std::nullopt;
}

std::optional<QString> WriteEmergencyCopy(const QString &folder, const QStringList &fields, Error *error)
{
    QString path;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        path = folder + QStringLiteral("/QORV-results-%1-%2.csv").arg(fileStamp(), randomPart());
        fd = NativeFile::createExclusive(path, NativeFile::WriteOnly);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        if (error)
            *error = sysError(path, errno);
        return std::nullopt;
    }
    int e = NativeFile::writeAll(fd, Csv::Bom + Csv::Row(HeaderFields()) + Csv::Row(fields));
    if (!e)
        e = NativeFile::sync(fd);
    NativeFile::close(fd);
    if (e) {
        NativeFile::removeFile(path);
        if (error)
            *error = sysError(path, e);
        return std::nullopt;
    }
    NativeFile::syncFolder(folder);
    return path;
}

// ---------------------------------------------------------------- journal

Journal::Journal(QString folder)
    : folder_(std::move(folder))
{
}

Journal::~Journal()
{
    if (fd_ >= 0)
        NativeFile::close(fd_);
}

void Journal::queue(const QByteArray &line) { queued_ += line; }

void Journal::begin(const TestData &test)
{
    queue(jsonLine({{QStringLiteral("event"), QStringLiteral("start")},
                    {QStringLiteral("journal"), JournalFormat},
                    {QStringLiteral("code"), test.code},
                    {QStringLiteral("name"), test.name},
                    {QStringLiteral("start"), IsoWithOffset(test.start)}}));
}

void Journal::answer(int pos, qint32 stored)
{
    queue(jsonLine({{QStringLiteral("event"), QStringLiteral("answer")},
                    {QStringLiteral("pos"), pos},
                    {QStringLiteral("stored"), stored}}));
}

void Journal::continued(int pos, qint64 shownMs)
{
    queue(jsonLine({{QStringLiteral("event"), QStringLiteral("continue")},
                    {QStringLiteral("pos"), pos},
                    {QStringLiteral("ms"), shownMs}}));
}

void Journal::end(bool completed, const QDateTime &time)
{
    queue(jsonLine({{QStringLiteral("event"), QStringLiteral("end")},
                    {QStringLiteral("completed"), completed},
                    {QStringLiteral("end"), IsoWithOffset(time)}}));
}

MaybeError Journal::create()
{
    if (auto error = EnsureFolder(folder_))
        return error;
    // The name is ours alone: time and a random part, never anything the operator typed.
    QString path;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        path = folder_ + QStringLiteral("/journal-%1-%2.qj").arg(fileStamp(), randomPart());
        fd = NativeFile::createExclusive(path, NativeFile::ReadWrite | NativeFile::Append);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return sysError(path, errno);
    if (const int e = lockExclusive(fd, OwnLockWaitMs)) {
        NativeFile::close(fd);
        NativeFile::removeFile(path);
        return lockError(path, e, OwnLockWaitMs);
    }
    NativeFile::syncFolder(folder_);
    fd_ = fd;
    path_ = path;
    goodSize_ = 0;
    return std::nullopt;
}

MaybeError Journal::flush()
{
    if (fd_ < 0) {
        if (auto error = create())
            return error;
    }
    if (queued_.isEmpty())
        return std::nullopt;
    int e = NativeFile::writeAll(fd_, queued_);
    if (!e)
        e = NativeFile::sync(fd_);
    if (e) {
        // Back to the last whole line; the events stay queued for the next flush.
        if (NativeFile::truncate(fd_, goodSize_) == 0)
            NativeFile::sync(fd_);
        return sysError(path_, e);
    }
    goodSize_ += queued_.size();
    queued_.clear();
    return std::nullopt;
}

MaybeError Journal::remove()
{
    queued_.clear();
    if (fd_ < 0)
        return std::nullopt;
    MaybeError error = NativeFile::removeFile(path_) == 0 ? MaybeError() : sysError(path_, errno);
    NativeFile::close(fd_);
    fd_ = -1;
    return error;
}

std::optional<TestData> ReadJournal(const QByteArray &data)
{
    std::optional<TestData> test;
    for (const QByteArray &line : data.split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        const QString event = e.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("start") && !test) {
            TestData t;
            t.code = e.value(QStringLiteral("code")).toString();
            t.name = e.value(QStringLiteral("name")).toString();
            t.start = QDateTime::fromString(e.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs);
            if (!t.start.isValid())
                continue;
            test = t;
            continue;
        }
        if (!test)
            continue; // a torn or foreign line before the start: nothing to hang it on
        const int pos = e.value(QStringLiteral("pos")).toInt();
        const bool posOk = pos >= 1 && pos <= SurveyTexts::ItemCount;
        if (event == QLatin1String("answer") && posOk) {
            test->stored[pos] = e.value(QStringLiteral("stored")).toInt();
        } else if (event == QLatin1String("continue") && posOk) {
            test->shownMs[pos] = qint64(e.value(QStringLiteral("ms")).toDouble(-1));
        } else if (event == QLatin1String("end")) {
            test->completed = e.value(QStringLiteral("completed")).toBool();
            test->end = QDateTime::fromString(e.value(QStringLiteral("end")).toString(), Qt::ISODateWithMs);
        }
    }
    return test;
}

Recovery RecoverJournals(const QString &folder, int lockWaitMs)
{
    Recovery result;
    const QStringList names = QDir(folder).entryList({QStringLiteral("journal-*.qj")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder + u'/' + name;
        const int fd = NativeFile::openExisting(path, NativeFile::ReadWrite);
        if (fd < 0) {
            if (errno != ENOENT) // gone: another program has just taken care of it
                result.errors << sysError(path, errno);
            continue;
        }
        // A journal whose lock is held belongs to a running test.
        if (NativeFile::tryLockExclusive(fd) != 0) {
            NativeFile::close(fd);
            continue;
        }
        // Still the file of that name: not one that another program recovered and deleted
        // while this one waited for the lock.
        NativeFile::Status held, named;
        if (NativeFile::status(fd, &held) != 0 || NativeFile::statusOf(path, &named) != 0 || held.id != named.id
            || held.device != named.device) {
            NativeFile::close(fd);
            continue;
        }
        const std::optional<TestData> test = ReadJournal(readAll(fd));
        if (!test) {
            // Made, but the program died before its first line: nothing to keep. A fresh one
            // may still be on its way to its lock, so only old ones go.
            if (QDateTime::currentSecsSinceEpoch() - held.modifiedSecs > StaleEmptyJournalSecs)
                NativeFile::removeFile(path);
            NativeFile::close(fd);
            continue;
        }
        const QStringList fields = RowFields(*test);
        const QString results = ResultsFile(folder);
        if (!rowAlreadyIn(results, fields)) {
            if (auto error = AppendRow(results, fields, lockWaitMs)) {
                result.errors << *error;
                result.keptJournals << path;
                NativeFile::close(fd);
                continue;
            }
            ++result.rows;
        }
        if (NativeFile::removeFile(path) != 0)
            result.errors << sysError(path, errno);
        NativeFile::close(fd);
    }
    return result;
}

} // namespace Results
