#include "store/DatabaseSystem.h"

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

namespace Database {

bool WaitForSocket(int socket, bool forWrite, int timeoutMs)
{
    pollfd p{socket, short(forWrite ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, timeoutMs);
    return n > 0 || (n < 0 && errno != EINTR);
}

// libpq skips a password file others may read, and only says so on stderr.
QString PasswordFileProblem()
{
    const QString given = qEnvironmentVariable("PGPASSFILE");
    const QString path = given.isEmpty() ? QDir::homePath() + QStringLiteral("/.pgpass") : given;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & 077) == 0)
        return {};
    return QStringLiteral(" Файл паролей %1 доступен не только вам, и пароль из него не берётся: сделайте его "
                          "доступным только вам (chmod 600 %1).")
            .arg(path);
}

} // namespace Database
