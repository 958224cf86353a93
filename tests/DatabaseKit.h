/*
 * Runs a throwaway database server for tests and hands out the connection strings, files and psql
 * calls to reach it. Free functions pick the port and run outside programs; PgServer chains them
 * in start(), where each step builds on what the earlier ones left on disk or in the cluster. A
 * failed command travels as a null QString from Run, which the steps turn into false. One
 * temporary folder holds the cluster, another the clients' keys.
 */
#pragma once
// A real PostgreSQL 15 server of the test's own: initdb and pg_ctl in a temporary folder, a
// free port on 127.0.0.1, TLS with a certificate authority made here with openssl (the server's
// certificate for localhost, a client certificate for the station role), the shipped
// packaging/postgresql/qorv.sql applied, and the login roles a district would make: `station`
// (qorv_station, by certificate), `reader` (qorv_reader, by password from a password file) and
// `admin` (the cluster's owner). Run as root, the server runs as the system's postgres user.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace Kit {

inline const QString PgBin = QStringLiteral("/usr/lib/postgresql/15/bin");

// Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back. The
// result is 0 when a call fails.
inline int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// A command's output, or a null string (with `error` set) when it fails.
inline QString Run(const QString &program, const QStringList &args, QString *error = nullptr,
                   const QString &workDir = {}, int timeoutMs = 120000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // libpq takes defaults from PG* variables, so a PGHOST or PGSSLMODE in the developer's shell
    // would alter these connections. PGPASSFILE stays, as it can point psql to the reader's
    // password file.
    for (const QString &key : env.keys()) {
        if (key.startsWith(QLatin1String("PG")) && key != QLatin1String("PGPASSFILE"))
            env.remove(key);
    }
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = program + u' ' + args.join(u' ') + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardError())
                    + QString::fromUtf8(p.readAllStandardOutput());
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Null means failure to callers, so a success that printed nothing, such as CREATE DATABASE
    // under psql -q, must become an empty but non-null string.
    return out.isNull() ? QStringLiteral("") : out;
}

class PgServer {
public:
    // The body runs before the members are destroyed, so the server is told to stop before its
    // folder is removed. Immediate mode will do, since the data is thrown away.
    ~PgServer() { stop(true); }

    bool start(QString *error)
    {
        if (!server_.isValid() || !client_.isValid())
            return fail(error, QStringLiteral("no temporary folder"));
        port_ = FreePort();
        // The order is fixed: initCluster copies the certificates and writes port_ into the
        // configuration, and makeRoles joins its logins to qorv_station and qorv_reader, which the
        // kit's own statements do not create, so the shipped SQL runs first.
        return makeCertificates(error) && initCluster(error) && startServer(error) && prepareDatabase(QStringLiteral("qorv"), error)
                && makeRoles(error);
    }

    // The server stopped: `immediate` as by a power cut (no shutdown checkpoint).
    bool stop(bool immediate = false)
    {
        if (!running_)
            return true;
        running_ = false;
        // -w waits for the shutdown to end. After immediate mode the next startServer goes through
        // crash recovery.
        return !asServer(PgBin + QStringLiteral("/pg_ctl"),
                         {QStringLiteral("stop"), QStringLiteral("-w"), QStringLiteral("-D"), data(), QStringLiteral("-m"),
                          immediate ? QStringLiteral("immediate") : QStringLiteral("fast")})
                        .isNull();
    }
    bool startServer(QString *error = nullptr)
    {
        // Also brings back a stopped server on the same data and port, so URIs given out earlier
        // stay valid.
        const QString out = asServer(PgBin + QStringLiteral("/pg_ctl"),
                                     {QStringLiteral("start"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                                      QStringLiteral("-D"), data(), QStringLiteral("-l"), server_.path() + QStringLiteral("/log")},
                                     error);
        running_ = !out.isNull();
        return running_;
    }

    // A database of its own for a test, with the shipped SQL applied.
    bool prepareDatabase(const QString &name, QString *error)
    {
        // The name goes in unquoted, so PostgreSQL folds it to lower case, while applySql connects
        // with it as given: `Lab1` would be created as lab1 and then not found. Pass lower-case
        // identifiers.
        return !admin(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name), error).isNull()
                && !applySql(name, error).isNull();
    }
    QString applySql(const QString &db, QString *error = nullptr) const
    {
        return psql(adminConn(db), {QStringLiteral("-f"), qEnvironmentVariable("QORV_SOURCE_DIR") + QStringLiteral("/packaging/postgresql/qorv.sql")}, error);
    }

    // psql as the administrator, unaligned, one value per line.
    QString admin(const QString &db, const QString &sql, QString *error = nullptr) const
    {
        return psql(adminConn(db), {QStringLiteral("-c"), sql}, error);
    }
    // psql as the station role, with its certificate.
    QString asStation(const QString &db, const QString &sql, QString *error = nullptr) const
    {
        return psql(QStringLiteral("host=localhost port=%1 dbname=%2 user=station sslmode=verify-full sslrootcert=%3 sslcert=%4 sslkey=%5")
                            .arg(port_).arg(db, ca(), stationCert(), stationKey()),
                    {QStringLiteral("-c"), sql}, error);
    }

    int port() const { return port_; }
    QString ca() const { return client_.path() + QStringLiteral("/ca.crt"); }
    QString stationCert() const { return client_.path() + QStringLiteral("/station.crt"); }
    QString stationKey() const { return client_.path() + QStringLiteral("/station.key"); }
    QString passwordFile() const { return client_.path() + QStringLiteral("/pgpass"); }
    QString log() const { return server_.path() + QStringLiteral("/log"); }
    // CREATE ROLE and the password file both take it from here. It must hold no single quote,
    // which would end the SQL literal, and no colon or backslash, which the file wants escaped.
    static QString readerPassword() { return QStringLiteral("чтение-7Q"); }

    // The station's URI, as a district's administrator would hand it out (TLS verify-full by default).
    QString stationUri(const QString &db, int port = 0) const
    {
        return QStringLiteral("postgresql://station@localhost:%1/%2?sslrootcert=%3&sslcert=%4&sslkey=%5")
                .arg(port ? port : port_).arg(db, ca(), stationCert(), stationKey());
    }
    QString readerUri(const QString &db) const
    {
        // No password is in the URI: libpq looks it up in the password file when PGPASSFILE names
        // passwordFile().
        return QStringLiteral("postgresql://reader@localhost:%1/%2?sslrootcert=%3").arg(port_).arg(db, ca());
    }

private:
    static bool fail(QString *error, const QString &what)
    {
        if (error)
            *error = what;
        return false;
    }
    QString data() const { return server_.path() + QStringLiteral("/data"); }
    QString adminConn(const QString &db) const
    {
        return QStringLiteral("host=localhost port=%1 dbname=%2 user=admin sslmode=verify-full sslrootcert=%3").arg(port_).arg(db, ca());
    }
    static QString psql(const QString &conn, QStringList args, QString *error)
    {
        // -X skips the user's psqlrc, and -A with -t leaves bare values. Without ON_ERROR_STOP a
        // script given by -f would run on past an error and psql would still return 0.
        args = QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                           QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), conn}
                + args;
        return Run(PgBin + QStringLiteral("/psql"), args, error);
    }

    // The server's programs as the postgres user when this test runs as root (initdb refuses root).
    QString asServer(const QString &program, const QStringList &args, QString *error = nullptr) const
    {
        // The working folder is the server's own, since the postgres user may not be allowed into
        // the one the test was started in.
        if (::geteuid() != 0)
            return Run(program, args, error, server_.path());
        return Run(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args,
                   error, server_.path());
    }

    bool openssl(const QStringList &args, QString *error) const
    {
        return !Run(QStringLiteral("openssl"), args, error, client_.path()).isNull();
    }
    // Leaves the key, request and certificate in client_, where ca.key and ca.crt must already be.
    // The extensions go in at signing, from a file, as `x509 -req` does not by itself carry them
    // over from the request.
    bool signedCertificate(const QString &name, const QString &subject, const QString &extensions, QString *error) const
    {
        const QString ext = client_.path() + u'/' + name + QStringLiteral(".ext");
        QFile f(ext);
        if (!f.open(QIODevice::WriteOnly))
            return fail(error, ext);
        f.write(extensions.toUtf8());
        f.close();
        // -nodes leaves the key without a passphrase, which nobody could type here. The owner-only
        // mode at the end is needed because libpq refuses a private key that others can read.
        return openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                        QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".csr"),
                        QStringLiteral("-subj"), subject},
                       error)
                && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                            QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                            QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-out"),
                            name + QStringLiteral(".crt"), QStringLiteral("-extfile"), ext},
                           error)
                && QFile::setPermissions(client_.path() + u'/' + name + QStringLiteral(".key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    bool makeCertificates(QString *error) const
    {
        // The authority comes first, as both signings read its files. The server's names must
        // include localhost, which verify-full checks; the station's CN must equal its role name,
        // which the cert method compares.
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                        QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.crt"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=QORV test CA")},
                       error)
                && signedCertificate(QStringLiteral("server"), QStringLiteral("/CN=localhost"),
                                     QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1\n"), error)
                && signedCertificate(QStringLiteral("station"), QStringLiteral("/CN=station"),
                                     QStringLiteral("extendedKeyUsage=clientAuth\n"), error);
    }

    bool initCluster(QString *error)
    {
        for (const QString &name : {QStringLiteral("server.crt"), QStringLiteral("server.key"), QStringLiteral("ca.crt")}) {
            if (!QFile::copy(client_.path() + u'/' + name, server_.path() + u'/' + name))
                return fail(error, QStringLiteral("copy ") + name);
        }
        QFile::setPermissions(server_.path() + QStringLiteral("/server.key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The temporary folder is open to its owner alone, so as root it has to be handed over
        // before initdb runs as postgres.
        if (::geteuid() == 0 && Run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres:"), server_.path()}, error).isNull())
            return false;
        if (asServer(PgBin + QStringLiteral("/initdb"),
                     {QStringLiteral("-D"), data(), QStringLiteral("-U"), QStringLiteral("admin"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                      QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--auth=reject")},
                     error)
                    .isNull())
            return false;
        const QString s = server_.path();
        const QByteArray conf = QStringLiteral("listen_addresses = '127.0.0.1'\nport = %1\nunix_socket_directories = ''\n"
                                               "ssl = on\nssl_cert_file = '%2/server.crt'\nssl_key_file = '%2/server.key'\n"
                                               "ssl_ca_file = '%2/ca.crt'\nmax_connections = 120\nshared_buffers = 32MB\n")
                                        .arg(port_).arg(s).toUtf8();
        // The first matching line decides, so the catch-all certificate line must stay last; above
        // the reader's it would demand a certificate. With hostssl lines alone, an unencrypted
        // connection finds no match and is refused.
        const QByteArray hba = "hostssl all admin 127.0.0.1/32 trust\n"
                               "hostssl all reader 127.0.0.1/32 scram-sha-256\n"
                               "hostssl all all 127.0.0.1/32 cert\n";
        return appendAsServer(data() + QStringLiteral("/postgresql.conf"), conf, error)
                && appendAsServer(data() + QStringLiteral("/pg_hba.conf"), hba, error, true);
    }
    // Writes as the test's own user; root can open the postgres user's files, and an existing file
    // keeps its owner when appended to or truncated.
    static bool appendAsServer(const QString &path, const QByteArray &text, QString *error, bool replace = false)
    {
        QFile f(path);
        if (!f.open(replace ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::Append))
            return fail(error, path);
        return f.write(text) == text.size();
    }

    bool makeRoles(QString *error) const
    {
        // psql sends one -c string as a single transaction, so either both roles are made or
        // neither. Roles belong to the whole cluster, so databases prepared later know them too.
        if (admin(QStringLiteral("postgres"),
                  QStringLiteral("CREATE ROLE station LOGIN IN ROLE qorv_station; "
                                 "CREATE ROLE reader LOGIN PASSWORD '%1' IN ROLE qorv_reader")
                          .arg(readerPassword()),
                  error)
                    .isNull())
            return false;
        QFile f(passwordFile());
        if (!f.open(QIODevice::WriteOnly))
            return fail(error, passwordFile());
        // Narrowed before the password goes in; libpq ignores a password file that group or others
        // can read.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        f.write(QStringLiteral("localhost:%1:*:reader:%2\n").arg(port_).arg(readerPassword()).toUtf8());
        return true;
    }

    QTemporaryDir server_{QDir::tempPath() + QStringLiteral("/qorv-pg-XXXXXX")};
    QTemporaryDir client_;
    int port_ = 0;
    bool running_ = false;
};

} // namespace Kit
