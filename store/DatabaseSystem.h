#pragma once
// What the database session asks of the system beneath libpq.
#include <QString>

namespace Database {

// Until the socket can be read (or written), an error shows on it, or `timeoutMs` passes;
// true unless the time passed first.
bool WaitForSocket(int socket, bool forWrite, int timeoutMs);

// Why the password file libpq reads by default (PGPASSFILE, else the system's own place) will
// not be used although it exists, with what to do; empty when nothing stands in its way.
QString PasswordFileProblem();

} // namespace Database
