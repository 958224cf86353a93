#include "store/DatabaseSystem.h"

#include <winsock2.h>

namespace Database {

bool WaitForSocket(int socket, bool forWrite, int timeoutMs)
{
    WSAPOLLFD p{};
    p.fd = SOCKET(socket);
    p.events = forWrite ? POLLWRNORM : POLLRDNORM;
    return WSAPoll(&p, 1, timeoutMs) != 0; // SOCKET_ERROR too: the next libpq call names it
}

// libpq on Windows reads %APPDATA%\postgresql\pgpass.conf (or PGPASSFILE) whatever its rights:
// that folder is the user's own profile, so there is nothing it would refuse.
QString PasswordFileProblem() { return {}; }

} // namespace Database
