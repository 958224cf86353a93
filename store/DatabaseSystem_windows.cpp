#include "store/DatabaseSystem.h"
#include "store/Libpq.h"

#include <winsock2.h>

namespace Database {

Libpq LoadLibpq()
{
    Libpq pq;
#define QORV_LIBPQ_LINKED(name) pq.name = &::name;
    QORV_LIBPQ_FUNCTIONS(QORV_LIBPQ_LINKED)
#undef QORV_LIBPQ_LINKED
    return pq;
}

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
