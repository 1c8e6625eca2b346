/*
 * Writes a whole buffer to a descriptor, resuming after each short write.
 */
#include "platform/process/fdio.h"

#include <unistd.h>

#include <cerrno>

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            // A write of 0 bytes sets no errno, so a reason is supplied.
            errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}
