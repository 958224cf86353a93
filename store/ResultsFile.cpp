#include "store/ResultsFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include <QByteArrayMatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include "store/Csv.h"
#include "store/DiskWriter.h"
#include "store/NativeFile.h"

namespace Results {

namespace {

constexpr unsigned FolderMode = 0700;
constexpr unsigned FileMode = 0600;
constexpr int JournalFormat = 1;
constexpr int OwnLockWaitMs = 1000; // a recovering program reads a fresh journal only for a moment
constexpr qint64 StaleEmptyJournalSecs = 60;
constexpr qint64 MaxJournalBytes = qint64(16) << 20; // a whole test's journal is some 10 KB
// Set aside when a journal is made: a disk that fills during the test still takes every event
// up to the test's end (some 1,500 changed ratings beyond the 97 answers).
constexpr qint64 JournalReserveBytes = qint64(64) << 10;
constexpr double MaxShownMs = 9007199254740992.0;    // 2^53: every whole number below is exact
constexpr int MaxStored = 9;                         // the scale's buttons

Error sysError(const QString &file, int code)
{
    return {file, code, QString::fromLocal8Bit(std::strerror(code))};
}

QString parentOf(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    return parent == path ? QString() : parent;
}

Error lockError(const QString &file, int code, int waitMs)
{
    if (code != EWOULDBLOCK)
        return sysError(file, code);
    return {file, code,
            QStringLiteral("файл занят другой программой дольше %1 с").arg(QString::number(waitMs / 1000.0, 'g', 2))};
}

// At most `limit` bytes from `at` on.
QByteArray readAt(int fd, qint64 at, qint64 limit)
{
    QByteArray data;
    char buf[65536];
    while (data.size() < limit) {
        const qint64 n = NativeFile::readAt(fd, buf, std::min<qint64>(qint64(sizeof buf), limit - data.size()), at);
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

QString octal(unsigned mode) { return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0')); }

Notice tightened(const QString &path, bool folder, unsigned was, unsigned now)
{
    return {path, (folder ? QStringLiteral("У папки %1 были права доступа %2: ответы в ней могли читать другие "
                                           "пользователи этого компьютера. Теперь доступ к ней есть только у владельца (%3).")
                          : QStringLiteral("У файла %1 были права доступа %2: ответы в нём могли читать другие "
                                           "пользователи этого компьютера. Теперь доступ к нему есть только у владельца (%3)."))
                          .arg(path, octal(was), octal(now))};
}

Notice setAside(const QString &path, Unfit why, const QString &newFile)
{
    return {path, QStringLiteral("Файл результатов %1 отложен: %2. Программа его не изменяла. Новые строки "
                                 "записываются в файл %3 в той же папке.").arg(path, UnfitReason(why), newFile)};
}

// Parents as they come, missing ones owner-only; errno value or 0. The folder itself is checked afterwards.
int makeFolder(const QString &folder)
{
    if (NativeFile::makeFolder(folder) == 0)
        return 0;
    const int e = errno;
    if (e == EEXIST)
        return 0;
    if (e == ENOENT) {
        const QString parent = parentOf(folder);
        if (parent.isEmpty())
            return e;
        if (const int pe = makeFolder(parent))
            return pe;
        return makeFolder(folder);
    }
    return e;
}

// The data folder as it is: a real folder (no link followed) of this user's, owner-only.
MaybeError checkFolder(const QString &folder, Notices *notices)
{
    const int fd = NativeFile::openFolder(folder);
    if (fd < 0) {
        const int e = errno;
        NativeFile::Status st;
        if (NativeFile::linkStatusOf(folder, &st) == 0 && st.link)
            return Error{folder, ELOOP, QStringLiteral("это символическая ссылка, а не папка; программа не пишет ответы через ссылки")};
        return sysError(folder, e);
    }
    NativeFile::Status st;
    MaybeError error;
    if (NativeFile::status(fd, &st) != 0)
        error = sysError(folder, errno);
    else if (!st.mine)
        error = Error{folder, EPERM, QStringLiteral("папка принадлежит другому пользователю")};
    else if ((st.mode & 077) != 0 && NativeFile::restrictToOwner(fd, FolderMode) == 0 && notices)
        *notices << tightened(folder, true, st.mode, FolderMode);
    NativeFile::close(fd);
    return error;
}

// The row of a test starts with its code, name, date and start, exactly as they were written.
QByteArray rowStart(const QStringList &fields)
{
    QByteArray start = Csv::Row(fields.mid(0, 4));
    start.chop(2);
    return '\n' + start + Csv::Separator;
}

// Whether `needle` is in the file, read a piece at a time (no whole file in memory).
bool fileContains(const QString &file, const QByteArray &needle)
{
    const int fd = NativeFile::openExisting(file, NativeFile::ReadOnly | NativeFile::NoFollow | NativeFile::NonBlock);
    if (fd < 0)
        return false;
    NativeFile::Status st;
    bool found = false;
    if (NativeFile::status(fd, &st) == 0 && st.regular) {
        constexpr qint64 Piece = qint64(1) << 20;
        const QByteArrayMatcher matcher(needle);
        QByteArray carry;
        for (qint64 at = 0; !found;) {
            const QByteArray piece = readAt(fd, at, Piece);
            if (piece.isEmpty())
                break;
            at += piece.size();
            const QByteArray window = carry + piece;
            found = matcher.indexIn(window) >= 0;
            carry = window.right(needle.size() - 1);
        }
    }
    NativeFile::close(fd);
    return found;
}

// The same test already has its row: a program that died after writing the row but before
// deleting the journal must not give the test twice. Each row starts on a line of its own, so a
// line search finds it whatever else a file holds (rows torn or edited by hand, quotes left open)
// and in whichever results file of the folder it went to.
bool rowAlreadyIn(const QString &folder, const QStringList &fields)
{
    const QByteArray start = rowStart(fields);
    const QStringList files = ResultsFiles(folder);
    return std::any_of(files.cbegin(), files.cend(), [&](const QString &file) { return fileContains(file, start); });
}

// Order of the results files: results.csv first, then by the time in the name and its number.
struct FileKey {
    QString stamp;
    int number = 0;
    bool operator<(const FileKey &o) const { return stamp != o.stamp ? stamp < o.stamp : number < o.number; }
};

bool allDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// results.csv, or results-<8 digits>-<6 digits>[-<1 to 4 digits>].csv. Read by hand: a pattern
// engine would be loaded into the program for this alone.
std::optional<FileKey> keyOf(const QString &name)
{
    if (name == QLatin1String("results.csv"))
        return FileKey{};
    const QLatin1String prefix("results-"), suffix(".csv");
    if (!name.startsWith(prefix) || !name.endsWith(suffix))
        return std::nullopt;
    const QStringView middle = QStringView(name).mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    // 8 digits, '-', 6 digits, then nothing or '-' and 1 to 4 digits
    if (middle.size() < 15 || middle.at(8) != u'-' || !allDigits(middle.left(8)) || !allDigits(middle.mid(9, 6)))
        return std::nullopt;
    const QStringView rest = middle.mid(15);
    if (rest.isEmpty())
        return FileKey{middle.left(8).toString() + middle.mid(9, 6).toString(), 1};
    if (rest.at(0) != u'-' || rest.size() < 2 || rest.size() > 5 || !allDigits(rest.mid(1)))
        return std::nullopt;
    return FileKey{middle.left(8).toString() + middle.mid(9, 6).toString(), rest.mid(1).toInt()};
}

QString nameOf(const FileKey &key)
{
    const QString name = QStringLiteral("results-%1-%2").arg(key.stamp.left(8), key.stamp.mid(8));
    return (key.number > 1 ? name + u'-' + QString::number(key.number) : name) + QStringLiteral(".csv");
}

// One try at appending to one file of the folder.
struct Attempt {
    MaybeError error;
    std::optional<Unfit> unfit; // left untouched
};

std::optional<Unfit> unfitFile(const NativeFile::Status &st)
{
    if (!st.regular)
        return Unfit::NotAFile;
    if (!st.mine)
        return Unfit::OtherOwner;
    if ((st.mode & 0200) == 0)
        return Unfit::ReadOnly;
    return std::nullopt;
}

// An existing file that cannot even be opened may still be one to set aside rather than a failure.
Attempt unopenable(int dir, const QString &file, const QString &name, int code)
{
    NativeFile::Status st;
    if (NativeFile::statusIn(dir, name, &st) == 0) {
        if (st.link)
            return {std::nullopt, Unfit::Link};
        if (auto why = unfitFile(st))
            return {std::nullopt, why};
    }
    return {sysError(file, code), std::nullopt};
}

Attempt appendTo(int dir, const QString &file, const QStringList &fields, int lockWaitMs, Notices *notices, int replaced = 0)
{
    const QString name = QFileInfo(file).fileName();
    bool created = true;
    int fd = NativeFile::createExclusiveIn(dir, name, NativeFile::ReadWrite | NativeFile::Append | NativeFile::NoFollow);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        // No link followed; a pipe must not block the opening.
        fd = NativeFile::openIn(dir, name, NativeFile::ReadWrite | NativeFile::Append | NativeFile::NoFollow | NativeFile::NonBlock);
    }
    if (fd < 0)
        return unopenable(dir, file, name, errno);
    if (created)
        NativeFile::sync(dir); // the new name survives a power cut

    auto fail = [&](Error error) {
        NativeFile::close(fd);
        return Attempt{std::move(error), std::nullopt};
    };
    auto leave = [&](Unfit why) {
        NativeFile::close(fd);
        return Attempt{std::nullopt, why};
    };
    NativeFile::Status st;
    if (NativeFile::status(fd, &st) != 0)
        return fail(sysError(file, errno));
    if (auto why = unfitFile(st))
        return leave(*why);
    if (const int e = NativeFile::lockExclusiveWithin(fd, lockWaitMs))
        return fail(lockError(file, e, lockWaitMs));
    if (NativeFile::status(fd, &st) != 0) // what the lock holder left
        return fail(sysError(file, errno));
    // The lock holder may have replaced the file under its name (a subject's rows deleted):
    // a row appended to the old one would be lost with it.
    NativeFile::Status named;
    if (NativeFile::statusIn(dir, name, &named) != 0 || named.device != st.device || named.id != st.id) {
        NativeFile::close(fd);
        return replaced < 8 ? appendTo(dir, file, fields, lockWaitMs, notices, replaced + 1)
                            : Attempt{Error{file, 0, QStringLiteral("файл всё время заменяется другой программой")}, std::nullopt};
    }
    if (auto why = CheckRows(fd, st.size))
        return leave(*why);
    if ((st.mode & 077) != 0 && NativeFile::restrictToOwner(fd, FileMode) == 0 && notices)
        *notices << tightened(file, false, st.mode, FileMode);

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
        if (NativeFile::truncate(fd, st.size) == 0)
            NativeFile::sync(fd); // no torn row left behind for the next append to run into
        return fail(sysError(file, e));
    }
    NativeFile::close(fd); // releases the lock
    return {};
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

MaybeError EnsureFolder(const QString &folder, Notices *notices)
{
    if (const int e = makeFolder(folder))
        return sysError(folder, e);
    return checkFolder(folder, notices);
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
    h << QStringLiteral("TestId") << QStringLiteral("Station");
    return h;
}

QString NewTestId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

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
    f << test.testId << Csv::FormulaSafe(test.station);
    return f;
}

QString UnfitReason(Unfit why)
{
    switch (why) {
    case Unfit::Link:
        return QStringLiteral("это символическая ссылка на другой файл, а программа не пишет ответы через ссылки");
    case Unfit::NotAFile:
        return QStringLiteral("это не обычный файл");
    case Unfit::OtherOwner:
        return QStringLiteral("файл принадлежит другому пользователю");
    case Unfit::ReadOnly:
        return QStringLiteral("файл защищён от записи");
    case Unfit::Header:
        return QStringLiteral("его первая строка — не заголовок файла результатов этой программы");
    case Unfit::LastRow:
        return QStringLiteral("его последняя строка оборвана или в ней не закрыта кавычка, и следующая строка "
                              "слилась бы с ней");
    case Unfit::Linked:
        return QStringLiteral("у файла есть другие имена (жёсткие ссылки), по которым его может читать кто-то другой");
    }
    return {};
}

std::optional<Unfit> CheckRows(int fd, qint64 size)
{
    if (size == 0)
        return std::nullopt; // the header is still to come
    const QByteArray header = Csv::Row(HeaderFields());
    const QByteArray head = readAt(fd, 0, Csv::Bom.size() + header.size());
    const qsizetype headerEnd = head.startsWith(Csv::Bom + header) ? Csv::Bom.size() + header.size()
            : head.startsWith(header)                              ? header.size()
                                                                   : -1;
    if (headerEnd < 0)
        return Unfit::Header;

    // Where the last row starts is not known without reading everything before it: each line
    // start in the tail is tried, the latest first. A row is whole where it ends at the end of
    // the file or just where a later line start already found whole begins.
    const qint64 from = std::max<qint64>(headerEnd, size - TailBytes);
    const QByteArray tail = readAt(fd, from, size - from);
    if (tail.isEmpty())
        return std::nullopt; // the header and no row yet
    QVector<qsizetype> starts;
    if (from == headerEnd)
        starts << 0;
    for (qsizetype i = tail.indexOf('\n'); i >= 0 && i + 1 < tail.size(); i = tail.indexOf('\n', i + 1))
        starts << i + 1;
    QSet<qsizetype> whole;
    for (qsizetype k = starts.size() - 1; k >= 0; --k) {
        const qsizetype end = Csv::WholeRow(tail, starts.at(k), ColumnCount);
        if (end == tail.size() || (end > 0 && whole.contains(end)))
            whole.insert(starts.at(k));
    }
    return whole.isEmpty() ? std::optional(Unfit::LastRow) : std::nullopt;
}

QStringList ResultsFileNames(const QStringList &names)
{
    QVector<std::pair<FileKey, QString>> found;
    for (const QString &name : names) {
        if (auto key = keyOf(name))
            found.append({*key, name});
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList sorted;
    for (const auto &f : found)
        sorted << f.second;
    return sorted;
}

QStringList ResultsFiles(const QString &folder)
{
    // No name filter: its pattern engine would be loaded for this alone; keyOf() reads the names.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    QStringList files;
    for (const QString &name : ResultsFileNames(names))
        files << folder + u'/' + name;
    return files;
}

QString CurrentResultsFile(const QString &folder)
{
    const QStringList files = ResultsFiles(folder);
    return files.isEmpty() ? ResultsFile(folder) : files.last();
}

QString NewResultsFileName(const QStringList &existing, const QDateTime &now)
{
    FileKey key{now.toString(QStringLiteral("yyyyMMddHHmmss")), 1};
    for (const QString &file : existing) {
        const std::optional<FileKey> other = keyOf(QFileInfo(file).fileName());
        if (other && !(*other < key))
            key = FileKey{other->stamp, other->number + 1}; // a clock set back must not make it the older one
    }
    return nameOf(key);
}

MaybeError AppendResult(const QString &folder, const QStringList &fields, Appended *appended, int lockWaitMs)
{
    Appended local;
    Appended &out = appended ? *appended : local;
    out = {};
    if (auto error = EnsureFolder(folder, &out.notices))
        return error;
    const int dir = NativeFile::openFolder(folder);
    if (dir < 0)
        return sysError(folder, errno);

    QStringList files = ResultsFiles(folder);
    QString file = files.isEmpty() ? ResultsFile(folder) : files.last();
    QVector<std::pair<QString, Unfit>> setAsideFiles;
    MaybeError error;
    for (int attempt = 0;; ++attempt) {
        const Attempt a = appendTo(dir, file, fields, lockWaitMs, &out.notices);
        if (!a.unfit) {
            error = a.error;
            break;
        }
        setAsideFiles.append({file, *a.unfit});
        if (attempt == 8) {
            error = Error{file, 0, UnfitReason(*a.unfit)};
            break;
        }
        files << file;
        file = folder + u'/' + NewResultsFileName(files, QDateTime::currentDateTime());
    }
    NativeFile::close(dir);
    if (error)
        return error; // the message names the file that failed; what was set aside is told once a row is in
    for (const auto &[path, why] : std::as_const(setAsideFiles))
        out.notices << setAside(path, why, file);
    out.file = file;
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

// The open file and what is known of it on the disk, shared by the journal (the window's
// thread) and the writer thread's sync jobs; the descriptor is closed when the last of them
// lets go, so a sync in progress never meets a closed or reused descriptor.
struct Journal::File {
    File(int fd, QString path)
        : fd(fd)
        , path(std::move(path))
    {
    }
    ~File() { NativeFile::close(fd); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    const int fd;
    const QString path;
    std::mutex mutex; // guards what follows
    qint64 written = 0; // whole lines written: what a sync covers
    qint64 synced = 0;  // on the disk itself
    bool syncPosted = false;
    std::optional<Error> failed; // a sync of the writer's failed: what it held is to be written again
    std::function<void(const Error &)> onFailure;
};

namespace {

// Runs on the writer thread: fsync until everything written is on the disk. Lines written
// while an fsync runs are covered by the next one, so lines that come together share one.
void syncJournal(const std::shared_ptr<Journal::File> &file)
{
    for (;;) {
        qint64 target = 0;
        {
            const std::lock_guard lock(file->mutex);
            if (file->failed || file->written <= file->synced) {
                file->syncPosted = false;
                return;
            }
            target = file->written;
        }
        const int e = NativeFile::sync(file->fd);
        std::function<void(const Error &)> tell;
        Error error;
        {
            const std::lock_guard lock(file->mutex);
            if (!e) {
                file->synced = std::max(file->synced, target);
                continue;
            }
            error = sysError(file->path, e);
            file->failed = error;
            file->syncPosted = false;
            tell = file->onFailure;
        }
        if (tell)
            tell(error);
        return;
    }
}

} // namespace

Journal::Journal(QString folder, DiskWriter *writer)
    : folder_(std::move(folder))
    , writer_(writer)
{
}

Journal::~Journal() = default; // the file closes once no sync job holds it

void Journal::queue(const QByteArray &line) { queued_ += line; }

void Journal::begin(const TestData &test)
{
    queue(jsonLine({{QStringLiteral("event"), QStringLiteral("start")},
                    {QStringLiteral("journal"), JournalFormat},
                    {QStringLiteral("code"), test.code},
                    {QStringLiteral("name"), test.name},
                    {QStringLiteral("start"), IsoWithOffset(test.start)},
                    {QStringLiteral("testId"), test.testId},
                    {QStringLiteral("station"), test.station}}));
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
    if (auto error = EnsureFolder(folder_, &notices_))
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
    if (const int e = NativeFile::lockExclusiveWithin(fd, OwnLockWaitMs)) {
        NativeFile::close(fd);
        NativeFile::removeFile(path);
        return lockError(path, e, OwnLockWaitMs);
    }
    (void)NativeFile::reserve(fd, JournalReserveBytes);
    // The new name goes to the disk before any of the file's lines (the writer runs jobs in order).
    if (writer_)
        writer_->post([folder = folder_] { NativeFile::syncFolder(folder); });
    else
        NativeFile::syncFolder(folder_);
    file_ = std::make_shared<File>(fd, path);
    file_->onFailure = onSyncFailure_;
    path_ = path;
    goodSize_ = 0;
    unsynced_.clear();
    unsyncedFrom_ = 0;
    return std::nullopt;
}

void Journal::onSyncFailure(std::function<void(const Error &)> handler)
{
    onSyncFailure_ = std::move(handler);
    if (file_) {
        const std::lock_guard lock(file_->mutex);
        file_->onFailure = onSyncFailure_;
    }
}

// What the synced size has passed is on the disk: no need to keep it for writing again.
void Journal::forgetSynced()
{
    qint64 synced = 0;
    {
        const std::lock_guard lock(file_->mutex);
        synced = file_->synced;
    }
    if (synced > unsyncedFrom_) {
        unsynced_.remove(0, std::min<qsizetype>(unsynced_.size(), qsizetype(synced - unsyncedFrom_)));
        unsyncedFrom_ = synced;
    }
}

// After a failed sync of the writer's, what the disk may not hold is cut off and queued again,
// ahead of what came since: the next write puts it down anew, and its sync covers it.
void Journal::takeBackFailedSync()
{
    qint64 synced = 0;
    {
        const std::lock_guard lock(file_->mutex);
        if (!file_->failed)
            return;
        file_->failed.reset();
        synced = file_->synced;
    }
    forgetSynced();
    // Should the cut fail, the lines are written twice; reading takes the later of each.
    const bool cut = NativeFile::truncate(file_->fd, synced) == 0;
    if (cut)
        (void)NativeFile::reserve(file_->fd, JournalReserveBytes);
    queued_.prepend(unsynced_);
    unsynced_.clear();
    if (cut) {
        goodSize_ = synced;
        const std::lock_guard lock(file_->mutex);
        file_->written = synced;
    }
    unsyncedFrom_ = goodSize_;
}

void Journal::syncInBackground()
{
    {
        const std::lock_guard lock(file_->mutex);
        if (file_->syncPosted || file_->failed || file_->written <= file_->synced)
            return;
        file_->syncPosted = true;
    }
    writer_->post([file = file_] { syncJournal(file); });
}

MaybeError Journal::flush(Sync sync)
{
    if (!file_) {
        if (auto error = create())
            return error;
    }
    if (sync == Sync::Background && !writer_)
        sync = Sync::Now;
    takeBackFailedSync();
    if (queued_.isEmpty()) {
        if (sync == Sync::Now)
            return syncWritten();
        if (sync == Sync::Background) {
            deferred_ = false;
            syncInBackground();
        }
        return std::nullopt;
    }
    int e = NativeFile::writeAll(file_->fd, queued_);
    if (!e && sync == Sync::Now)
        e = NativeFile::sync(file_->fd);
    if (e) {
        // Back to the last whole line; the events stay queued for the next flush. Cutting the
        // file gives its space back on some systems: it is set aside again.
        if (NativeFile::truncate(file_->fd, goodSize_) == 0) {
            (void)NativeFile::reserve(file_->fd, JournalReserveBytes);
            NativeFile::sync(file_->fd);
        }
        return sysError(path_, e);
    }
    goodSize_ += queued_.size();
    if (writer_) {
        forgetSynced();
        unsynced_ += queued_;
    }
    queued_.clear();
    {
        const std::lock_guard lock(file_->mutex);
        file_->written = goodSize_;
        if (sync == Sync::Now)
            file_->synced = goodSize_;
    }
    deferred_ = sync == Sync::Deferred;
    if (sync == Sync::Background)
        syncInBackground();
    return std::nullopt;
}

MaybeError Journal::syncWritten()
{
    if (!file_)
        return std::nullopt;
    takeBackFailedSync(); // a failed sync's lines are written again first
    if (!queued_.isEmpty())
        return flush(Sync::Now);
    qint64 written = 0;
    {
        const std::lock_guard lock(file_->mutex);
        if (file_->synced >= file_->written && !deferred_)
            return std::nullopt;
        written = file_->written;
    }
    if (const int e = NativeFile::sync(file_->fd))
        return sysError(path_, e);
    {
        const std::lock_guard lock(file_->mutex);
        file_->synced = std::max(file_->synced, written);
    }
    deferred_ = false;
    return std::nullopt;
}

bool Journal::onDisk() const
{
    if (!file_ || !queued_.isEmpty() || deferred_)
        return false;
    const std::lock_guard lock(file_->mutex);
    return !file_->failed;
}

qint64 Journal::syncedSize() const
{
    if (!file_)
        return 0;
    const std::lock_guard lock(file_->mutex);
    return file_->synced;
}

MaybeError Journal::remove()
{
    queued_.clear();
    unsynced_.clear();
    if (!file_)
        return std::nullopt;
    MaybeError error = NativeFile::removeFile(path_) == 0 ? MaybeError() : sysError(path_, errno);
    file_.reset();
    return error;
}

namespace {

// A whole number in [lo, hi] from a journal line, or nothing: no text, fraction, NaN or
// out-of-range value ever reaches a conversion.
std::optional<qint64> wholeIn(const QJsonValue &v, double lo, double hi)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < lo || d > hi || d != std::floor(d))
        return std::nullopt;
    return qint64(d);
}

} // namespace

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
            const QUuid id(e.value(QStringLiteral("testId")).toString());
            // A journal of an earlier version has none: the row still needs an id of its own.
            t.testId = id.isNull() ? NewTestId() : id.toString(QUuid::WithoutBraces);
            t.station = e.value(QStringLiteral("station")).toString();
            test = t;
            continue;
        }
        if (!test)
            continue; // a torn or foreign line before the start: nothing to hang it on
        const std::optional<qint64> pos = wholeIn(e.value(QStringLiteral("pos")), 1, SurveyTexts::ItemCount);
        if (event == QLatin1String("answer") && pos) {
            if (const auto stored = wholeIn(e.value(QStringLiteral("stored")), -1, MaxStored))
                test->stored[*pos] = qint32(*stored);
        } else if (event == QLatin1String("continue") && pos) {
            if (const auto ms = wholeIn(e.value(QStringLiteral("ms")), 0, MaxShownMs))
                test->shownMs[*pos] = *ms;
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
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name); // no name filter: no pattern engine
    for (const QString &name : names) {
        if (!name.startsWith(QLatin1String("journal-"), Qt::CaseInsensitive) || !name.endsWith(QLatin1String(".qj"), Qt::CaseInsensitive))
            continue;
        const QString path = folder + u'/' + name;
        // Read only: a journal is never written again, and one left write-protected is still read.
        const int fd = NativeFile::openExisting(path, NativeFile::ReadOnly | NativeFile::NoFollow | NativeFile::NonBlock);
        if (fd < 0) {
            if (errno != ENOENT && errno != ELOOP) // gone: another program has just taken care of it; a link is none of ours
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
        if (NativeFile::status(fd, &held) != 0 || NativeFile::linkStatusOf(path, &named) != 0 || held.id != named.id
            || held.device != named.device || !held.regular) {
            NativeFile::close(fd);
            continue;
        }
        const std::optional<TestData> test = ReadJournal(readAt(fd, 0, MaxJournalBytes));
        if (!test) {
            // Made, but the program died before its first line: nothing to keep. A fresh one
            // may still be on its way to its lock, so only old ones go.
            if (QDateTime::currentSecsSinceEpoch() - held.modifiedSecs > StaleEmptyJournalSecs)
                NativeFile::removeFile(path);
            NativeFile::close(fd);
            continue;
        }
        const QStringList fields = RowFields(*test);
        if (!rowAlreadyIn(folder, fields)) {
            Appended appended;
            if (auto error = AppendResult(folder, fields, &appended, lockWaitMs)) {
                result.errors << *error;
                result.keptJournals << path;
                NativeFile::close(fd);
                continue;
            }
            result.notices << appended.notices;
            ++result.rows;
        }
        if (NativeFile::removeFile(path) != 0)
            result.errors << sysError(path, errno);
        NativeFile::close(fd);
    }
    return result;
}

} // namespace Results
