/*
 * Turns the non-waiting lock into one with a time limit by polling it.
 */
#include "store/NativeFile.h"

#include <cerrno>
#include <QDeadlineTimer>
#include <QThread>

namespace NativeFile {

int lockExclusiveWithin(int fd, int waitMs, const std::atomic<bool> *stop)
{
    QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (tryLockExclusive(fd) == 0)
            return 0;
        const int e = errno;
        if (e == EINTR)
            continue;
        // Checked after a failed attempt, so waitMs 0 still tries once.
        if (e != EWOULDBLOCK || deadline.hasExpired() || (stop && stop->load()))
            return e;
        QThread::msleep(20);
    }
}

} // namespace NativeFile
