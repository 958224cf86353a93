#pragma once
// A district's PostgreSQL server, the other place a station's rows can go (see
// packaging/postgresql/qorv.sql): the setting, the row as the table's typed columns, a session
// that inserts rows, and the table read back as the bytes of a results file. Every statement
// is a fixed text with parameters; nothing from a row or a setting ever becomes SQL.
#include <functional>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Database {

inline const QString Variable = QStringLiteral("QORV_DATABASE");
inline const QString Key = QStringLiteral("Database");

// Whether `text` is a connection URI (postgresql://… or postgres://…), not a file's name.
bool IsUri(const QString &text);

struct Setting {
    QString uri;     // usable as it is; empty: no database (or `problem` says why not)
    QString problem; // a setting that cannot be used, in Russian, with what to do
    QString from;    // where it came from, as the operator is to hear it
    QString where;   // user@host:port/database, no secret: for messages and the delivery state
};

// The environment's QORV_DATABASE over Database= in the settings file.
Setting ReadSetting();
// The same checks on a given URI. A password written in it is refused: it belongs in the
// password file or is replaced by the station's certificate.
Setting CheckSetting(const QString &uri, const QString &from);

// The row of the results file (its 202 fields as written) as the insert's parameters, in
// the order of InsertColumns(); a null QByteArray is SQL NULL.
QVector<QByteArray> InsertParameters(const QStringList &fields);
QStringList InsertColumns();
// One line of the table as COPY … TO STDOUT gives it (text format, no line end), back into the
// results file's 202 fields; false when it is not such a line.
bool FieldsFromCopyLine(const QByteArray &line, QStringList &fields);
// The statement behind it.
QByteArray CopyStatement();

struct Failure {
    QString reason;          // in the server's or the system's words (Russian where ours)
    bool rowRefused = false; // the server refused this row's contents; others may still go
    bool setting = false;    // the URI itself cannot work (bad syntax, a password file open to all)
};

// One connection to the server. Every call gives up after its time or as soon as `stopped`
// says so, closing the connection: a server that hangs never holds the caller longer.
class Session {
public:
    using Stopped = std::function<bool()>;
    explicit Session(QString uri);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    std::optional<Failure> connect(int timeoutMs, const Stopped &stopped);
    // The row, unless the table has it already (`added` false then).
    std::optional<Failure> insert(const QStringList &fields, int timeoutMs, const Stopped &stopped, bool *added);
    void close();
    bool connected() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The table as a results file (BOM, header, one row per test, by station in the order the
// server received them), streamed with COPY as it is read. Nothing when the server cannot
// be reached: `error` says why.
std::unique_ptr<QIODevice> OpenTable(const QString &uri, QString *error);

// Whether the URI's user may delete tests from the table (a member of qorv_admin); nothing when
// the server cannot say (`error` says why).
std::optional<bool> MayDelete(const QString &uri, QString *error);
// Deletes the tests `testIds` from the table (the server records each deletion); false with
// `error` when nothing could be deleted. `deleted`: how many rows went.
bool DeleteTests(const QString &uri, const QStringList &testIds, int *deleted, QString *error);

} // namespace Database
