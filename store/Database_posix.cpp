/*
 * Sends result rows to a PostgreSQL table and reads that table back as a CSV stream, calling libpq
 * through pointers looked up at run time. A Session connects and inserts through waitFor, which
 * watches the socket, a deadline and the caller's stop request. A timeout, a stop or a broken
 * connection closes the session, so connect() has to succeed again before the next insert().
 * OpenTable uses blocking calls instead and hands its connection to a TableDevice, which turns
 * COPY lines into CSV rows as they are read.
 */
#include "store/Database.h"

#include <cerrno>
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <libpq-fe.h>

#include "store/Csv.h"
#include "store/ResultsFile.h"

// The server through libpq: non-blocking calls with a deadline of our own, so that a server
// that is down, slow or cut off mid-transfer only ever costs the caller its time.
namespace Database {

namespace {

// libpq, opened when a server is first needed: a station with no database never loads it, nor
// the TLS, Kerberos and LDAP libraries it brings (some 5 MB of memory, and time at every start).
struct Pq {
    decltype(&PQfinish) finish = nullptr;
    decltype(&PQerrorMessage) errorMessage = nullptr;
    decltype(&PQconninfoParse) conninfoParse = nullptr;
    decltype(&PQconninfoFree) conninfoFree = nullptr;
    decltype(&PQfreemem) freemem = nullptr;
    decltype(&PQsocket) socket = nullptr;
    decltype(&PQstatus) status = nullptr;
    decltype(&PQconnectStartParams) connectStartParams = nullptr;
    decltype(&PQconnectPoll) connectPoll = nullptr;
    decltype(&PQconnectdbParams) connectdbParams = nullptr;
    decltype(&PQsetnonblocking) setnonblocking = nullptr;
    decltype(&PQsendQueryParams) sendQueryParams = nullptr;
    decltype(&PQflush) flush = nullptr;
    decltype(&PQconsumeInput) consumeInput = nullptr;
    decltype(&PQisBusy) isBusy = nullptr;
    decltype(&PQgetResult) getResult = nullptr;
    decltype(&PQresultStatus) resultStatus = nullptr;
    decltype(&PQresultErrorField) resultErrorField = nullptr;
    decltype(&PQcmdTuples) cmdTuples = nullptr;
    decltype(&PQclear) clear = nullptr;
    decltype(&PQexec) exec = nullptr;
    decltype(&PQgetCopyData) getCopyData = nullptr;
    QString problem; // why it could not be loaded

    // Stops at the first missing symbol and leaves the later pointers null, so after a failure the
    // table must not be called through; load() marks that case in `problem`.
    bool bindAll(void *lib)
    {
        const auto bind = [lib](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        return bind(finish, "PQfinish") && bind(errorMessage, "PQerrorMessage") && bind(conninfoParse, "PQconninfoParse")
            && bind(conninfoFree, "PQconninfoFree") && bind(freemem, "PQfreemem") && bind(socket, "PQsocket")
            && bind(status, "PQstatus") && bind(connectStartParams, "PQconnectStartParams")
            && bind(connectPoll, "PQconnectPoll") && bind(connectdbParams, "PQconnectdbParams")
            && bind(setnonblocking, "PQsetnonblocking") && bind(sendQueryParams, "PQsendQueryParams")
            && bind(flush, "PQflush") && bind(consumeInput, "PQconsumeInput") && bind(isBusy, "PQisBusy")
            && bind(getResult, "PQgetResult") && bind(resultStatus, "PQresultStatus")
            && bind(resultErrorField, "PQresultErrorField") && bind(cmdTuples, "PQcmdTuples") && bind(clear, "PQclear")
            && bind(exec, "PQexec") && bind(getCopyData, "PQgetCopyData");
    }

    // Opened once for the process (by whichever thread comes first) and never closed.
    static Pq load()
    {
        Pq pq;
        void *lib = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!lib || !pq.bindAll(lib)) {
            const char *why = dlerror();
            pq.problem = QStringLiteral("библиотека клиента PostgreSQL (libpq.so.5) не загружается%1; установите "
                                        "пакет libpq5 и перезапустите программу")
                                 .arg(why ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(why)) : QString());
        }
        return pq;
    }
};

// The static is initialised once, and threads that arrive meanwhile wait for it. A failed load is
// kept as well, so a library installed later is found only after a restart.
const Pq &pq()
{
    static const Pq loaded = Pq::load();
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

struct ConnDeleter {
    void operator()(PGconn *c) const { pq().finish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
struct ResultDeleter {
    void operator()(PGresult *r) const { pq().clear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

QString errorOf(PGconn *conn)
{
    // libpq's messages end in a line break and may span several lines; simplified() folds them
    // into one. A null connection means libpq could not allocate it.
    return conn ? QString::fromUtf8(pq().errorMessage(conn)).simplified() : QStringLiteral("нет памяти для соединения");
}

// libpq parses the URI itself, so its forms and percent-encoding are read just as they will be
// when connecting. An empty value counts as not given, and a URI that does not parse gives null
// options and so false.
bool givenInUri(const QString &uri, const char *keyword)
{
    char *error = nullptr;
    PQconninfoOption *options = pq().conninfoParse(uri.toUtf8().constData(), &error);
    pq().freemem(error);
    bool given = false;
    for (PQconninfoOption *o = options; o && o->keyword; ++o) {
        if (qstrcmp(o->keyword, keyword) == 0 && o->val && *o->val)
            given = true;
    }
    pq().conninfoFree(options);
    return given;
}

// libpq skips a password file others may read, and only says so on stderr.
QString passwordFileHint(const QString &uri)
{
    // A passfile named in the URI outranks both places looked at below, so their rights would say
    // nothing about this connection.
    if (givenInUri(uri, "passfile"))
        return {};
    const QString given = qEnvironmentVariable("PGPASSFILE");
    const QString path = given.isEmpty() ? QDir::homePath() + QStringLiteral("/.pgpass") : given;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & 077) == 0)
        return {};
    return QStringLiteral(" Файл паролей %1 доступен не только вам, и пароль из него не берётся: сделайте его "
                          "доступным только вам (chmod 600 %1).")
            .arg(path);
}

// The keywords before the URI are defaults it may override: TLS that checks the server's
// certificate and name unless the administrator says otherwise.
struct Params {
    // These arrays own the text that `k` and `v` point into, so a Params has to stay alive through
    // the libpq call that receives them.
    QVector<QByteArray> keys;
    QVector<QByteArray> values;
    std::vector<const char *> k;
    std::vector<const char *> v;

    Params(const QString &uri, int timeoutMs)
    {
        // The environment is checked here because a keyword passed in the arrays outranks it.
        if (!givenInUri(uri, "sslmode") && qEnvironmentVariableIsEmpty("PGSSLMODE"))
            add("sslmode", "verify-full");
        add("application_name", "qorv");
        // Whole seconds, at least 2: 1500 ms gives 1, raised to 2. A zero would make libpq wait
        // without limit.
        add("connect_timeout", QByteArray::number(std::max(2, timeoutMs / 1000)));
        add("keepalives", "1");
        // A silent peer is probed after 10 s and then every 5 s; three unanswered probes end the
        // connection after about 25 s.
        add("keepalives_idle", "10");
        add("keepalives_interval", "5");
        add("keepalives_count", "3");
        add("tcp_user_timeout", QByteArray::number(timeoutMs));
        // libpq expands the URI found here because the callers pass 1 for expand_dbname. It has to
        // stay last: a keyword added after it would override the URI.
        add("dbname", uri.toUtf8());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            k.push_back(keys[i].constData());
            v.push_back(values[i].constData());
        }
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
        if (stopped && stopped())
            return -1;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return 0;
        // The descriptor is asked for here and not kept by the callers, since connectPoll may move
        // on to another socket.
        pollfd p{pq().socket(conn), short(forWrite ? POLLOUT : POLLIN), 0};
        // Short slices let a stop request be noticed within about 100 ms: with 250 ms left the
        // polls last at most 100, 100 and 50. A negative `left` is a deadline that never expires.
        const int n = ::poll(&p, 1, int(std::min<qint64>(left < 0 ? PollSliceMs : left, PollSliceMs)));
        if (n > 0 || (n < 0 && errno != EINTR))
            return 1; // errors show in the next libpq call
    }
}

Failure timedOut(int timeoutMs, bool stoppedNow)
{
    return {stoppedNow ? QStringLiteral("программа закрывается") :
                         QStringLiteral("сервер не ответил за %1 с").arg(timeoutMs / 1000)};
}

// One placeholder per column: three columns give $1, $2, $3. The parameters insert() sends must
// match InsertColumns() in number and order.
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
    const char *state = pq().resultErrorField(result, PG_DIAG_SQLSTATE);
    const char *primary = pq().resultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    Failure f{primary ? QString::fromUtf8(primary) : errorOf(conn)};
    const QByteArray code(state ? state : "");
    // SQLSTATE class 22 is a data exception (22003, a number out of range) and 23 a broken
    // constraint. Other codes, 42501 among them, leave rowRefused false.
    f.rowRefused = code.startsWith("22") || code.startsWith("23");
    if (code == "42501")
        f.reason = QStringLiteral("у пользователя нет права добавлять строки в qorv.tests (%1); администратору "
                                  "базы: GRANT qorv_station TO пользователь станции")
                           .arg(f.reason);
    return f;
}

} // namespace

bool Supported() { return true; }

struct Session::Impl {
    QString uri;
    Conn conn;
    QByteArray statement = insertStatement();
};

Session::Session(QString uri)
    : d(std::make_unique<Impl>())
{
    d->uri = std::move(uri);
}

Session::~Session() = default;

void Session::close() { d->conn.reset(); }

// Without a connection the null test answers alone and the library is not loaded. The status is
// what libpq last noticed; a server gone since then shows only at a later call.
bool Session::connected() const { return d->conn && pq().status(d->conn.get()) == CONNECTION_OK; }

// connectPoll says what the handshake needs next and waitFor waits for it, with one deadline for
// all the rounds. Any failure leaves the session closed.
std::optional<Failure> Session::connect(int timeoutMs, const Stopped &stopped)
{
    close();
    if (auto missing = libraryMissing())
        return missing;
    const Params params(d->uri, timeoutMs);
    d->conn.reset(pq().connectStartParams(params.k.data(), params.v.data(), 1));
    if (!d->conn || pq().status(d->conn.get()) == CONNECTION_BAD) {
        Failure f{errorOf(d->conn.get()), false, true};
        close();
        return f;
    }
    const QDeadlineTimer deadline(timeoutMs);
    // libpq asks that the first wait be for writing, before connectPoll has been called at all.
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
        status = pq().connectPoll(d->conn.get());
    }
    // Without this, sending could block on a full socket buffer and overrun the deadline.
    if (pq().setnonblocking(d->conn.get(), 1) != 0) {
        Failure f{errorOf(d->conn.get())};
        close();
        return f;
    }
    return std::nullopt;
}

// Sends one row, then reads the answer to its end. No failure with `*added` false means that ON
// CONFLICT skipped the row. An error the server reports for the statement leaves a working
// connection open for the next row.
std::optional<Failure> Session::insert(const QStringList &fields, int timeoutMs, const Stopped &stopped, bool *added)
{
    *added = false;
    if (!connected())
        return Failure{QStringLiteral("нет соединения с сервером")};
    // `values` points into `params`, which must outlive the send. A null QByteArray becomes SQL
    // NULL, an empty one an empty string.
    const QVector<QByteArray> params = InsertParameters(fields);
    std::vector<const char *> values;
    values.reserve(size_t(params.size()));
    for (const QByteArray &p : params)
        values.push_back(p.isNull() ? nullptr : p.constData());
    PGconn *conn = d->conn.get();
    const QDeadlineTimer deadline(timeoutMs);
    // The Failure is built before this body runs, so errorOf(conn) has read its text by the time
    // close() frees the connection.
    auto fail = [&](const Failure &f) {
        close();
        return f;
    };
    if (!pq().sendQueryParams(conn, d->statement.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
        return fail(Failure{errorOf(conn)});
    for (;;) {
        const int left = pq().flush(conn);
        if (left < 0)
            return fail(Failure{errorOf(conn)});
        if (left == 0)
            break;
        if (const int ready = waitFor(conn, true, deadline, stopped); ready <= 0)
            return fail(timedOut(timeoutMs, ready < 0));
        // Taking in what the server has sent keeps both sides from waiting on each other with full
        // buffers.
        if (!pq().consumeInput(conn))
            return fail(Failure{errorOf(conn)});
    }
    std::optional<Failure> failure;
    // Results must be fetched until null, or libpq refuses the next command on this connection.
    // isBusy() goes first because getResult() would otherwise block past the deadline. Of several
    // failures the first is kept.
    for (;;) {
        while (pq().isBusy(conn)) {
            if (const int ready = waitFor(conn, false, deadline, stopped); ready <= 0)
                return fail(timedOut(timeoutMs, ready < 0));
            if (!pq().consumeInput(conn))
                return fail(Failure{errorOf(conn)});
        }
        const Result r(pq().getResult(conn));
        if (!r)
            break;
        // The count comes as text: "1" for a stored row, "0" for one skipped as a conflict.
        if (pq().resultStatus(r.get()) == PGRES_COMMAND_OK)
            *added = qstrcmp(pq().cmdTuples(r.get()), "1") == 0;
        else if (!failure)
            failure = failureOf(r.get(), conn);
    }
    // If the connection is lost too, a refusal of the row gives way to the connection's error, so
    // the caller does not see rowRefused set.
    if (pq().status(conn) != CONNECTION_OK) {
        *added = false;
        return fail(failure && !failure->rowRefused ? *failure : Failure{errorOf(conn)});
    }
    return failure;
}

// ---------------------------------------------------------------- the table as a results file

namespace {

// Streams the table in the form of a results file: byte order mark and header first, then a CSV
// row for each COPY line. It owns the connection, which must already be in the COPY OUT state.
class TableDevice : public QIODevice {
public:
    explicit TableDevice(Conn conn)
        : conn_(std::move(conn))
        , pending_(Csv::Bom + Csv::Row(Results::HeaderFields()))
    {
        QIODevice::open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return pending_.size() - taken_ + QIODevice::bytesAvailable(); }

protected:
    // Fetches only when the current row is used up, and returns at most what is left of it: a
    // 120-byte row read 50 bytes at a time comes out as 50, 50 and 20.
    qint64 readData(char *data, qint64 maxSize) override
    {
        while (taken_ == pending_.size() && !done_) {
            if (!fetch())
                return -1;
        }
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
        // The last argument, 0, makes the call wait for a whole row. -1 marks the end of the data
        // and -2 an error.
        const int n = pq().getCopyData(conn_.get(), &line, 0);
        if (n > 0) {
            QByteArray text(line, n);
            pq().freemem(line);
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
        // The end of the data does not prove success: the closing result tells whether the server
        // completed the COPY or broke it off.
        const Result r(pq().getResult(conn_.get()));
        if (n == -2 || !r || pq().resultStatus(r.get()) != PGRES_COMMAND_OK) {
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

// Returns null with the reason in `*error`, or a device that keeps the connection open until the
// caller destroys it. libraryMissing() has to come before Params, which already calls libpq to
// parse the URI.
std::unique_ptr<QIODevice> OpenTable(const QString &uri, QString *error)
{
    const Setting setting = CheckSetting(uri, QStringLiteral("адрес в командной строке"));
    if (!setting.problem.isEmpty()) {
        *error = setting.problem;
        return nullptr;
    }
    if (const auto missing = libraryMissing()) {
        *error = missing->reason;
        return nullptr;
    }
    const Params params(uri, ReadConnectTimeoutS * 1000);
    Conn conn(pq().connectdbParams(params.k.data(), params.v.data(), 1));
    if (!conn || pq().status(conn.get()) != CONNECTION_OK) {
        *error = errorOf(conn.get()) + passwordFileHint(uri);
        return nullptr;
    }
    const Result r(pq().exec(conn.get(), CopyStatement().constData()));
    // A null result is covered: libpq reports it as PGRES_FATAL_ERROR with null fields, and
    // errorOf() then supplies the text.
    if (pq().resultStatus(r.get()) != PGRES_COPY_OUT) {
        const char *primary = pq().resultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
        *error = primary ? QString::fromUtf8(primary) : errorOf(conn.get());
        return nullptr;
    }
    return std::make_unique<TableDevice>(std::move(conn));
}

} // namespace Database
