#include "pgp/fileexists.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool FileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    // Non-blocking: a FIFO in the file's place must not hang the caller until someone writes to it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    { };
    // Only a regular file is one PGP can read as a whole: not a directory, a FIFO or a device.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}
