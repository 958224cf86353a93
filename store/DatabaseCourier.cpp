#include "store/DatabaseCourier.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUuid>

#include "store/Csv.h"
#include "store/NativeFile.h"
#include "store/ResultsFile.h"

namespace Database {

namespace {

constexpr int LocalLockWaitMs = 10000; // another copy of the program sending the same rows
constexpr int StateEveryRows = 50;     // a kill costs at most this many rows sent again
constexpr int CourierExitWaitMs = 5000;
constexpr int FirstRetryMs = 1000;
constexpr int LastRetryMs = 60000;
const QString LockName = QStringLiteral("database-delivery.lock");

struct Row {
    QString id;
    QStringList fields;
};

bool isRow(const QStringList &fields)
{
    return fields.size() == Results::ColumnCount && !QUuid(fields.at(Results::TestIdColumn)).isNull();
}

// Every row of the local results files that carries an id, oldest first; a last row without
// its line end (a write cut short) is not one yet.
QVector<Row> localRows(const QString &folder)
{
    const QByteArray header = Csv::Row(Results::HeaderFields());
    QVector<Row> rows;
    for (const QString &path : Results::ResultsFiles(folder)) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QByteArray data = f.readAll();
        if (data.startsWith(Csv::Bom))
            data.remove(0, Csv::Bom.size());
        if (!data.startsWith(header))
            continue; // an earlier format: its rows have no ids
        data.truncate(data.lastIndexOf('\n') + 1);
        QVector<QStringList> parsed;
        if (!Csv::Parse(data, parsed, nullptr, nullptr))
            continue;
        for (const QStringList &r : parsed) {
            if (isRow(r))
                rows << Row{r.at(Results::TestIdColumn), r};
        }
    }
    return rows;
}

// The delivery state: whose it is, the last row confirmed, and the rows the server refused.
struct DeliveryState {
    QString where;
    QString last;
    QStringList refused;
};

DeliveryState readState(const Target &target)
{
    QFile f(target.localFolder + u'/' + StateName);
    DeliveryState s;
    if (!f.open(QIODevice::ReadOnly))
        return s;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    if (lines.value(0) != target.where)
        return s; // another server: everything goes there too
    s.where = target.where;
    s.last = lines.value(1);
    for (qsizetype i = 2; i < lines.size(); ++i)
        s.refused << lines.at(i);
    return s;
}

void writeState(const Target &target, const DeliveryState &s)
{
    QSaveFile f(target.localFolder + u'/' + StateName);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write((target.where + u'\n' + s.last + u'\n' + s.refused.join(u'\n') + u'\n').toUtf8());
    f.commit(); // synced and renamed over the old one
}

qsizetype firstPending(const QVector<Row> &rows, const QString &last)
{
    if (last.isEmpty())
        return 0;
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        if (rows.at(i).id == last)
            return i + 1;
    }
    return 0; // not found: send them all, the table keeps each once
}

} // namespace

namespace {

// The system's own lock on a file: it goes with the process that holds it, however that ends.
class LocalLock {
public:
    explicit LocalLock(const QString &path)
    {
        fd_ = NativeFile::createExclusive(path, NativeFile::ReadWrite);
        if (fd_ < 0 && errno == EEXIST)
            fd_ = NativeFile::openExisting(path, NativeFile::ReadWrite | NativeFile::NoFollow);
        if (fd_ < 0)
            error_ = errno;
        held_ = fd_ >= 0 && NativeFile::lockExclusiveWithin(fd_, LocalLockWaitMs) == 0;
    }
    ~LocalLock()
    {
        if (fd_ >= 0)
            NativeFile::close(fd_);
    }
    LocalLock(const LocalLock &) = delete;
    LocalLock &operator=(const LocalLock &) = delete;
    bool held() const { return held_; }
    int error() const { return error_; } // why the file could not be opened; 0 when it was

private:
    int fd_ = -1;
    int error_ = 0;
    bool held_ = false;
};

// One row in; false when the way to the server failed (the run ends there).
bool send(Session &session, const Row &row, const Session::Stopped &stopped, Outcome &out)
{
    bool added = false;
    std::optional<Failure> f = session.insert(row.fields, InsertTimeoutMs, stopped, &added);
    if (f && !f->rowRefused) {
        out.error = std::move(f);
        return false;
    }
    if (f) {
        out.refused << row.id;
        if (out.refusedWhy.isEmpty())
            out.refusedWhy = f->reason;
    } else {
        ++out.delivered;
    }
    return true;
}

} // namespace

Outcome Deliver(const Target &target, const Session::Stopped &stopped, bool atStart)
{
    Outcome out;
    if (const Results::MaybeError e = Results::EnsureFolder(target.localFolder)) {
        out.error = Failure{QStringLiteral("%1: %2").arg(e->file, e->reason)};
        return out;
    }
    const QString lockPath = target.localFolder + u'/' + LockName;
    const LocalLock lock(lockPath);
    if (!lock.held()) {
        out.error = Failure{lock.error() ? QStringLiteral("%1: %2").arg(lockPath, QString::fromLocal8Bit(std::strerror(lock.error())))
                                         : QStringLiteral("другая копия программы ещё отправляет строки")};
        return out;
    }
    const QVector<Row> rows = localRows(target.localFolder);
    DeliveryState state = readState(target);
    state.where = target.where;
    qsizetype next = firstPending(rows, state.last);
    QVector<qsizetype> again; // refused before: the server (or its table) may have been put right
    for (qsizetype i = 0; atStart && i < next; ++i) {
        if (state.refused.contains(rows.at(i).id))
            again << i;
    }
    out.waiting = int(rows.size() - next);
    if (next == rows.size() && again.isEmpty() && !atStart)
        return out;

    Session session(target.uri);
    if ((out.error = session.connect(ConnectTimeoutMs, stopped)))
        return out;
    for (const qsizetype i : again) {
        const int before = out.delivered;
        if (!send(session, rows.at(i), stopped, out))
            return out;
        if (out.delivered > before) {
            state.refused.removeAll(rows.at(i).id);
            writeState(target, state);
        }
    }
    int sinceSaved = 0;
    for (; next < rows.size(); ++next) {
        const qsizetype refusedBefore = out.refused.size();
        if (!send(session, rows.at(next), stopped, out))
            break;
        // A refused row stays in the local file; the rest must not wait behind it for ever.
        const bool refused = out.refused.size() > refusedBefore;
        if (refused)
            state.refused << rows.at(next).id;
        state.last = rows.at(next).id;
        if (++sinceSaved == StateEveryRows || refused) {
            writeState(target, state);
            sinceSaved = 0;
        }
    }
    if (sinceSaved > 0)
        writeState(target, state);
    out.waiting = int(rows.size() - next);
    return out;
}

// ---------------------------------------------------------------- the courier's thread

Courier::Courier(Target target, QObject *parent)
    : QObject(parent)
    , state_(std::make_shared<State>())
{
    state_->owner = this;
    thread_ = std::thread(&Courier::run, state_, std::move(target));
}

Courier::~Courier()
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stop = true;
    state_->stopAt = Clock::now() + std::chrono::milliseconds(CourierExitWaitMs);
    state_->owner = nullptr;
    state_->wake.notify_all();
    const bool ended = state_->done.wait_for(lock, std::chrono::milliseconds(CourierExitWaitMs + 1000),
                                             [this] { return !state_->running && state_->asked == 0; });
    lock.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach(); // stuck in a call that ignores its deadline; it holds its own state
}

void Courier::deliverSoon()
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->asked;
    state_->wake.notify_all();
}

bool Courier::idle() const
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->running && state_->asked == 0;
}

void Courier::report(State &state, const Outcome &outcome)
{
    if (Courier *owner = state.owner)
        QMetaObject::invokeMethod(owner, [owner, outcome] { emit owner->finished(outcome); }, Qt::QueuedConnection);
}

void Courier::run(const std::shared_ptr<State> &state, const Target &target)
{
    const auto stopped = [&state] {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->stop && Clock::now() >= state->stopAt;
    };
    int pauseMs = 0;
    bool firstRun = true;
    bool retrying = false;
    Clock::time_point retryAt = Clock::now();
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        const auto due = [&] { return state->stop || state->asked > 0 || (retrying && Clock::now() >= retryAt); };
        if (retrying)
            state->wake.wait_until(lock, retryAt, due);
        else
            state->wake.wait(lock, due);
        if (state->stop && state->asked == 0)
            break;
        if (!due())
            continue;
        state->asked = 0;
        state->running = true;
        lock.unlock();
        const Outcome outcome = Deliver(target, stopped, std::exchange(firstRun, false));
        lock.lock();
        state->running = false;
        if (outcome.error && !outcome.error->setting) {
            pauseMs = std::clamp(pauseMs * 2, FirstRetryMs, LastRetryMs);
            const int jitter = int(QRandomGenerator::global()->bounded(pauseMs / 4 + 1));
            retrying = true;
            retryAt = Clock::now() + std::chrono::milliseconds(pauseMs * 7 / 8 + jitter);
        } else {
            pauseMs = 0;
            retrying = false;
        }
        report(*state, outcome);
        state->done.notify_all();
    }
    state->running = false;
    state->done.notify_all();
}

} // namespace Database
