/*
 * Sends rows to the server and reads the table back, calling libpq through the functions that pq()
 * loads. A Session keeps one non-blocking connection: connect() must succeed before insert(), a
 * refused row leaves the connection open, and any other failure closes it, so that the caller has
 * to connect again. MayDelete, DeleteTests and OpenTable each open a blocking connection of their
 * own through readerConnection. OpenTable passes its connection to a TableDevice, which turns the
 * COPY stream into results-file text as it is read.
 */
#include "store/Database.h"

#include <QDeadlineTimer>

#include "store/Csv.h"
#include "store/DatabaseSystem.h"
#include "store/Libpq.h"
#include "store/ResultsFile.h"

// The server through libpq: non-blocking calls with a deadline of our own, so that a server
// that is down, slow or cut off mid-transfer only ever costs the caller its time.
namespace Database {

namespace {

// Loaded by whichever thread first needs a server, once for the process.
const Libpq &pq()
{
    // Initialisation of a local static is thread-safe, so two threads arriving together load it
    // once. A failed load is kept as well and is not tried again before the program restarts.
    static const Libpq loaded = LoadLibpq();
    return loaded;
}

// Why no server can be reached from this process, if none can.
std::optional<Failure> libraryMissing()
{
    if (pq().problem.isEmpty())
        return std::nullopt;
    return Failure{pq().problem, false, true};
}

constexpr int PollSliceMs = 100;
constexpr int ReadConnectTimeoutS = 15;

// The deleters call into the library themselves, so a Conn or Result may hold a pointer only once
// libraryMissing() has found nothing wrong. An empty one never calls its deleter.
struct ConnDeleter {
    void operator()(PGconn *c) const { pq().PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
struct ResultDeleter {
    void operator()(PGresult *r) const { pq().PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

QString errorOf(PGconn *conn)
{
    // libpq's messages end in a line break and may span several lines; simplified() makes one line
    // of them. A null connection means libpq could not allocate it.
    return conn ? QString::fromUtf8(pq().PQerrorMessage(conn)).simplified() : QStringLiteral("нет памяти для соединения");
}

bool givenInUri(const QString &uri, const char *keyword)
{
    char *error = nullptr;
    // Parses the text only and adds neither defaults nor environment values, so the answer
    // concerns the URI alone. A malformed URI gives a null list and counts as "not given"; the
    // connection attempt then reports the error.
    PQconninfoOption *options = pq().PQconninfoParse(uri.toUtf8().constData(), &error);
    pq().PQfreemem(error);
    bool given = false;
    for (PQconninfoOption *o = options; o && o->keyword; ++o) {
        if (qstrcmp(o->keyword, keyword) == 0 && o->val && *o->val)
            given = true;
    }
    pq().PQconninfoFree(options);
    return given;
}

// The password file libpq reads unless the URI names one, when the system says it will not be used.
QString passwordFileHint(const QString &uri)
{
    return givenInUri(uri, "passfile") ? QString() : PasswordFileProblem();
}

// The keywords before the URI are defaults it may override: TLS that checks the server's
// certificate and name unless the administrator says otherwise.
struct Params {
    // The pointer arrays k and v refer to the bytes held in these two, so a Params must outlive
    // the libpq call that uses it.
    QVector<QByteArray> keys;
    QVector<QByteArray> values;
    std::vector<const char *> k;
    std::vector<const char *> v;

    Params(const QString &uri, int timeoutMs)
    {
        // An explicit sslmode in the URI or in PGSSLMODE keeps this default out; the variable is
        // checked here because a keyword passed to libpq would override it.
        if (!givenInUri(uri, "sslmode") && qEnvironmentVariableIsEmpty("PGSSLMODE"))
            add("sslmode", "verify-full");
        add("application_name", "qorv");
        // Whole seconds, at least 2: 10000 ms gives 10, while 1500 ms gives 1 and is raised to 2.
        // libpq applies it only to blocking connections; Session::connect keeps its own deadline.
        add("connect_timeout", QByteArray::number(std::max(2, timeoutMs / 1000)));
        add("keepalives", "1");
        // A silent peer is given up after about 10 + 3 * 5 = 25 seconds. This matters most to the
        // blocking readers, which have no deadline once connected.
        add("keepalives_idle", "10");
        add("keepalives_interval", "5");
        add("keepalives_count", "3");
        // In milliseconds, unlike connect_timeout.
        add("tcp_user_timeout", QByteArray::number(timeoutMs));
        // Both callers ask libpq to expand dbname, so the whole URI goes in here. It must come
        // last: where a keyword appears twice, the later value wins.
        add("dbname", uri.toUtf8());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            k.push_back(keys[i].constData());
            v.push_back(values[i].constData());
        }
        // libpq finds the end of both arrays by a null entry.
        k.push_back(nullptr);
        v.push_back(nullptr);
    }
    void add(const QByteArray &key, const QByteArray &value)
    {
        keys << key;
        values << value;
    }
};

// Until the socket is ready, the deadline passes or the caller stops: 1, 0 (time), -1 (stopped).
int waitFor(PGconn *conn, bool forWrite, const QDeadlineTimer &deadline, const Session::Stopped &stopped)
{
    for (;;) {
        // Checked before each slice, so a stop is noticed within about 100 ms however long the
        // deadline is. An empty function means the caller never stops.
        if (stopped && stopped())
            return -1;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return 0;
        // With 250 ms left the waits are 100, 100 and 50 ms. A negative remainder means a deadline
        // that never expires, which still waits slice by slice. The socket is asked for anew each
        // time because libpq may change it while connecting.
        if (WaitForSocket(pq().PQsocket(conn), forWrite, int(std::min<qint64>(left < 0 ? PollSliceMs : left, PollSliceMs))))
            return 1; // errors show in the next libpq call
    }
}

Failure timedOut(int timeoutMs, bool stoppedNow)
{
    return {stoppedNow ? QStringLiteral("программа закрывается") :
                         QStringLiteral("сервер не ответил за %1 с").arg(timeoutMs / 1000)};
}

// Builds "$1, $2, ..." with one placeholder for each name in InsertColumns. ON CONFLICT DO NOTHING
// makes a row that is already there a success that inserts nothing, which is what allows sending
// again after a lost answer.
QByteArray insertStatement()
{
    const QStringList columns = Database::InsertColumns();
    QByteArray values;
    for (qsizetype i = 1; i <= columns.size(); ++i)
        values += (i > 1 ? ", $" : "$") + QByteArray::number(i);
    return "INSERT INTO qorv.tests (" + columns.join(QStringLiteral(", ")).toLatin1() + ") VALUES (" + values
            + ") ON CONFLICT DO NOTHING";
}

// What the server said about a failed statement: the row's own fault (a value out of range, a
// text that is no date) or the way there.
Failure failureOf(PGresult *result, PGconn *conn)
{
    // Both fields are null when the error comes from libpq and not from the server. The code is
    // then empty, the row is not blamed, and the connection's own message is used.
    const char *state = pq().PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char *primary = pq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    Failure f{primary ? QString::fromUtf8(primary) : errorOf(conn)};
    const QByteArray code(state ? state : "");
    // SQLSTATE class 22 is bad data, such as 22003 for a number out of range, and class 23 a
    // broken constraint. Only these count against the row; anything else would hit the next row
    // too, so the run has to stop.
    f.rowRefused = code.startsWith("22") || code.startsWith("23");
    // A missing right is not the row's fault: rowRefused stays false and the rows wait until the
    // right is granted.
    if (code == "42501")
        f.reason = QStringLiteral("у пользователя нет права добавлять строки в qorv.tests (%1); администратору "
                                  "базы: GRANT qorv_station TO пользователь станции")
                           .arg(f.reason);
    return f;
}

} // namespace

struct Session::Impl {
    QString uri;
    Conn conn;
    // Built once per session and reused for every row.
    QByteArray statement = insertStatement();
};

Session::Session(QString uri)
    : d(std::make_unique<Impl>())
{
    d->uri = std::move(uri);
}

// Defined here because Impl is a complete type only in this file, and unique_ptr needs that to
// delete it.
Session::~Session() = default;

void Session::close() { d->conn.reset(); }

// Reports the state libpq last saw without probing the network, so a dead server shows only at the
// next exchange.
bool Session::connected() const { return d->conn && pq().PQstatus(d->conn.get()) == CONNECTION_OK; }

// Drops any earlier connection first. On each failure path the connection is closed again, so
// connected() is true only after success.
std::optional<Failure> Session::connect(int timeoutMs, const Stopped &stopped)
{
    close();
    if (auto missing = libraryMissing())
        return missing;
    const Params params(d->uri, timeoutMs);
    d->conn.reset(pq().PQconnectStartParams(params.k.data(), params.v.data(), 1));
    // A connection that is bad this early failed before any polling. The message belongs to the
    // connection, so it is copied out before close() frees it.
    if (!d->conn || pq().PQstatus(d->conn.get()) == CONNECTION_BAD) {
        Failure f{errorOf(d->conn.get()), false, true};
        close();
        return f;
    }
    const QDeadlineTimer deadline(timeoutMs);
    // libpq asks that the first wait be for writing, as if PQconnectPoll had just said so. After
    // that, its answer decides the direction of the next wait.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    for (;;) {
        if (status == PGRES_POLLING_OK)
            break;
        if (status == PGRES_POLLING_FAILED) {
            Failure f{QStringLiteral("нет соединения с сервером: ") + errorOf(d->conn.get()) + passwordFileHint(d->uri)};
            close();
            return f;
        }
        const int ready = waitFor(d->conn.get(), status == PGRES_POLLING_WRITING, deadline, stopped);
        if (ready <= 0) {
            close();
            return timedOut(timeoutMs, ready < 0);
        }
        status = pq().PQconnectPoll(d->conn.get());
    }
    // Without this PQsendQueryParams and PQflush could block on a full socket buffer, and the
    // deadline in insert() would not be looked at.
    if (pq().PQsetnonblocking(d->conn.get(), 1) != 0) {
        Failure f{errorOf(d->conn.get())};
        close();
        return f;
    }
    return std::nullopt;
}

// Returns nothing when the table holds the row, and *added tells whether this call put it there. A
// failure with rowRefused leaves the session ready for the next row.
std::optional<Failure> Session::insert(const QStringList &fields, int timeoutMs, const Stopped &stopped, bool *added)
{
    *added = false;
    if (!connected())
        return Failure{QStringLiteral("нет соединения с сервером")};
    // values points into these arrays, so they must live until the query has been handed to libpq.
    const QVector<QByteArray> params = InsertParameters(fields);
    std::vector<const char *> values;
    values.reserve(size_t(params.size()));
    for (const QByteArray &p : params)
        values.push_back(p.isNull() ? nullptr : p.constData());
    PGconn *conn = d->conn.get();
    const QDeadlineTimer deadline(timeoutMs);
    // The connection is dropped because an unfinished exchange may remain on it, and a later row
    // could otherwise receive this row's answer. The message is built before the call, while the
    // connection still exists.
    auto fail = [&](const Failure &f) {
        close();
        return f;
    };
    // No types are given, so the server takes them from the columns; no lengths are needed because
    // all values are text ending in a null byte.
    if (!pq().PQsendQueryParams(conn, d->statement.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
        return fail(Failure{errorOf(conn)});
    for (;;) {
        // 0 means everything is sent, 1 that some is still queued and a negative value that
        // sending failed.
        const int left = pq().PQflush(conn);
        if (left < 0)
            return fail(Failure{errorOf(conn)});
        if (left == 0)
            break;
        if (const int ready = waitFor(conn, true, deadline, stopped); ready <= 0)
            return fail(timedOut(timeoutMs, ready < 0));
        // Incoming data is taken in while sending, so that a server waiting to get its own output
        // through can go on reading ours.
        if (!pq().PQconsumeInput(conn))
            return fail(Failure{errorOf(conn)});
    }
    std::optional<Failure> failure;
    for (;;) {
        // PQgetResult would block while an answer is incomplete, so it is called only when
        // PQisBusy says it won't.
        while (pq().PQisBusy(conn)) {
            if (const int ready = waitFor(conn, false, deadline, stopped); ready <= 0)
                return fail(timedOut(timeoutMs, ready < 0));
            if (!pq().PQconsumeInput(conn))
                return fail(Failure{errorOf(conn)});
        }
        // Results must be fetched until a null one arrives, or libpq refuses the next statement on
        // this connection.
        const Result r(pq().PQgetResult(conn));
        if (!r)
            break;
        // The count is "1" for a new row and "0" when the conflict clause skipped one that was
        // there.
        if (pq().PQresultStatus(r.get()) == PGRES_COMMAND_OK)
            *added = qstrcmp(pq().PQcmdTuples(r.get()), "1") == 0;
        else if (!failure)
            failure = failureOf(r.get(), conn);
    }
    // A connection lost by now overrides whatever was answered, even a success: the row is sent
    // again, and the conflict clause absorbs the repeat.
    if (pq().PQstatus(conn) != CONNECTION_OK) {
        *added = false;
        // A refusal is replaced by the connection's error here, so the courier ends its run and
        // doesn't mark the row as refused.
        return fail(failure && !failure->rowRefused ? *failure : Failure{errorOf(conn)});
    }
    return failure;
}

// ---------------------------------------------------------------- the table as a results file

namespace {

// Holds one table row in memory at a time. The mark and header are queued in the constructor, so
// even an empty table reads as a valid results file.
class TableDevice : public QIODevice {
public:
    explicit TableDevice(Conn conn)
        : conn_(std::move(conn))
        , pending_(Csv::Bom + Csv::Row(Results::HeaderFields()))
    {
        QIODevice::open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    // Counts only what is left of the current row plus QIODevice's own buffer; further rows may
    // still be on the server.
    qint64 bytesAvailable() const override { return pending_.size() - taken_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Fetches only when the current row is used up. Once done_ is set the loop ends with
        // nothing pending, and the read returns 0 bytes.
        while (taken_ == pending_.size() && !done_) {
            if (!fetch())
                return -1;
        }
        // A row longer than the buffer is handed out in parts: 300 bytes read 100 at a time move
        // taken_ to 100, 200 and 300, and the next read fetches.
        const qint64 n = std::min<qint64>(maxSize, pending_.size() - taken_);
        std::memcpy(data, pending_.constData() + taken_, size_t(n));
        taken_ += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // The next row of the table, as a row of the file.
    bool fetch()
    {
        pending_.clear();
        taken_ = 0;
        char *line = nullptr;
        // The last argument 0 makes this wait for a whole row. The result is the row's length, -1
        // at the end of the data or -2 on an error.
        const int n = pq().PQgetCopyData(conn_.get(), &line, 0);
        if (n > 0) {
            // Copied first, because the buffer belongs to libpq and must be released whichever way
            // the function ends.
            QByteArray text(line, n);
            pq().PQfreemem(line);
            if (text.endsWith('\n'))
                text.chop(1);
            QStringList fields;
            if (!FieldsFromCopyLine(text, fields)) {
                setErrorString(QStringLiteral("сервер прислал строку не того вида"));
                return false;
            }
            pending_ = Csv::Row(fields);
            return true;
        }
        done_ = true;
        // A COPY that the server breaks off is reported only in this final result; without the
        // check a partial table would pass for a complete one.
        const Result r(pq().PQgetResult(conn_.get()));
        if (n == -2 || !r || pq().PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
            setErrorString(errorOf(conn_.get()));
            return false;
        }
        return true;
    }

    Conn conn_;
    QByteArray pending_;
    qsizetype taken_ = 0;
    bool done_ = false;
};

} // namespace

namespace {

// A connection of an analyst's program (blocking, with libpq's own connect timeout), or nothing.
Conn readerConnection(const QString &uri, QString *error)
{
    // The same rules as for the station's setting, so a URI with a password in it is turned down
    // before any connection is tried.
    const Setting setting = CheckSetting(uri, QStringLiteral("адрес базы данных"));
    if (!setting.problem.isEmpty()) {
        *error = setting.problem;
        return nullptr;
    }
    if (const auto missing = libraryMissing()) {
        *error = missing->reason;
        return nullptr;
    }
    // Params takes milliseconds and divides again, so connect_timeout comes out as 15 seconds.
    const Params params(uri, ReadConnectTimeoutS * 1000);
    Conn conn(pq().PQconnectdbParams(params.k.data(), params.v.data(), 1));
    if (!conn || pq().PQstatus(conn.get()) != CONNECTION_OK) {
        *error = errorOf(conn.get()) + passwordFileHint(uri);
        return nullptr;
    }
    return conn;
}

QString statementError(PGresult *r, PGconn *conn)
{
    const char *primary = pq().PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    return primary ? QString::fromUtf8(primary) : errorOf(conn);
}

} // namespace

// No value means the question could not be answered and *error says why; false is the server's own
// answer that the right is missing.
std::optional<bool> MayDelete(const QString &uri, QString *error)
{
    const Conn conn = readerConnection(uri, error);
    if (!conn)
        return std::nullopt;
    const Result r(pq().PQexec(conn.get(), "SELECT has_table_privilege('qorv.tests', 'DELETE')"));
    // A null result is handled as well: libpq reports it as a fatal error, and statementError
    // falls back to the connection's message.
    if (pq().PQresultStatus(r.get()) != PGRES_TUPLES_OK || pq().PQntuples(r.get()) != 1) {
        *error = statementError(r.get(), conn.get());
        return std::nullopt;
    }
    return qstrcmp(pq().PQgetvalue(r.get(), 0, 0), "t") == 0;
}

bool DeleteTests(const QString &uri, const QStringList &testIds, int *deleted, QString *error)
{
    *deleted = 0;
    const Conn conn = readerConnection(uri, error);
    if (!conn)
        return false;
    // One array parameter of the ids: the statement's text never holds them.
    const QByteArray ids = '{' + testIds.join(u',').toUtf8() + '}';
    // Two ids a and b become the array text "{a,b}". An empty list becomes "{}", which matches
    // nothing and succeeds with 0 deleted.
    const char *values[] = {ids.constData()};
    // One statement, so it takes effect as a whole: an id that is no uuid fails the cast and
    // nothing is deleted. Ids not in the table are passed over, and *deleted can be smaller than
    // the list.
    const Result r(pq().PQexecParams(conn.get(), "DELETE FROM qorv.tests WHERE test_id = ANY ($1::uuid[])", 1, nullptr, values,
                                nullptr, nullptr, 0));
    if (pq().PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        const char *state = pq().PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
        *error = qstrcmp(state, "42501") == 0
                ? QStringLiteral("удалять тесты из базы данных может только пользователь с ролью qorv_admin; её даёт "
                                 "администратор базы данных")
                : statementError(r.get(), conn.get());
        return false;
    }
    *deleted = QByteArray(pq().PQcmdTuples(r.get())).toInt();
    return true;
}

// Success means only that the server has begun to send. Later errors show up as failed reads on
// the device, with the reason in its errorString().
std::unique_ptr<QIODevice> OpenTable(const QString &uri, QString *error)
{
    Conn conn = readerConnection(uri, error);
    if (!conn)
        return nullptr;
    const Result r(pq().PQexec(conn.get(), CopyStatement().constData()));
    if (pq().PQresultStatus(r.get()) != PGRES_COPY_OUT) {
        *error = statementError(r.get(), conn.get());
        return nullptr;
    }
    // The device now owns the connection, which stays open until the device is destroyed.
    return std::make_unique<TableDevice>(std::move(conn));
}

} // namespace Database
