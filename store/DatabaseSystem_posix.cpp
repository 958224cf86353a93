/*
 * Fills a table of libpq functions from the shared library at run time, waits on one socket with
 * poll, and explains why a password file would be ignored. A load that fails returns a fresh table
 * whose `problem` holds the operator's message.
 */
#include "store/DatabaseSystem.h"
#include "store/Libpq.h"

#include <cerrno>
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

namespace Database {

Libpq LoadLibpq()
{
    Libpq pq;
    void *lib = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL); // never closed
    bool all = lib != nullptr;
    // After the first name that cannot be found no other is looked up, so dlerror() below still
    // speaks of that one.
    const auto bind = [lib, &all](auto &fn, const char *name) {
        if (all)
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        all = all && fn != nullptr;
    };
#define QORV_LIBPQ_BIND(name) bind(pq.name, #name);
    QORV_LIBPQ_FUNCTIONS(QORV_LIBPQ_BIND)
#undef QORV_LIBPQ_BIND
    if (!all) {
        const char *why = dlerror();
        pq = Libpq();
        pq.problem = QStringLiteral("библиотека клиента PostgreSQL (libpq.so.5) не загружается%1; установите пакет "
                                    "libpq5 и перезапустите программу")
                             .arg(why ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(why)) : QString());
    }
    return pq;
}

bool WaitForSocket(int socket, bool forWrite, int timeoutMs)
{
    pollfd p{socket, short(forWrite ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, timeoutMs);
    // POLLERR and POLLHUP count as ready too; a signal (EINTR) gives false, just as the timeout
    // does.
    return n > 0 || (n < 0 && errno != EINTR);
}

// libpq skips a password file others may read, and only says so on stderr.
QString PasswordFileProblem()
{
    const QString given = qEnvironmentVariable("PGPASSFILE");
    const QString path = given.isEmpty() ? QDir::homePath() + QStringLiteral("/.pgpass") : given;
    struct stat st {};
    // 0640 & 077 leaves 040, so the hint is given; 0600 leaves 0.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & 077) == 0)
        return {};
    return QStringLiteral(" Файл паролей %1 доступен не только вам, и пароль из него не берётся: сделайте его "
                          "доступным только вам (chmod 600 %1).")
            .arg(path);
}

} // namespace Database
