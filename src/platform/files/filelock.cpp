#include "platform/files/filelock.h"

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether the locked file is still the one the name gives: a holder removes it before it lets go.
bool isStillNamed(int fd, const QByteArray& path)
{
    struct stat opened
    { };
    struct stat named
    { };
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && opened.st_ino == named.st_ino
        && opened.st_dev == named.st_dev;
}

// Waits until something closes the file (its holder letting go, or ending), with the event loop running.
void waitForClose(int watch)
{
    QEventLoop loop;
    QSocketNotifier notifier(watch, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&loop, watch] {
        alignas(inotify_event) char events[4096];
        while (::read(watch, events, sizeof events) > 0) { }
        loop.quit();
    });
    loop.exec();
}

} // namespace

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::lock(const QString& path, QString* error)
{
    if (m_fd >= 0)
        return true;
    m_path = QFile::encodeName(path);
    for (;;) {
        const int fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = u"%1: %2"_s.arg(path, errnoText(errno));
            return false;
        }
        struct stat info
        { };
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
            ::close(fd);
            *error = u"%1 is not a file of yours"_s.arg(path);
            return false;
        }
        bool locked = false;
        int failure = 0;
        const auto tryLock = [&] {
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EINTR) {
                    failure = errno;
                    return false;
                }
            }
            locked = true;
            return true;
        };
        // A free lock is taken at once. Only a held one is watched, since closing a watch waits for the kernel's
        // grace period, tens of milliseconds; it is tried again once watched, so that a holder who let go in between
        // is not waited for.
        if (!tryLock() && failure == EWOULDBLOCK) {
            const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (watch < 0
                || ::inotify_add_watch(watch, m_path.constData(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE_SELF)
                    < 0) {
                failure = errno;
                if (watch >= 0)
                    ::close(watch);
                ::close(fd);
                // The holder let go and removed the file in between: a fresh one is taken.
                if (watch >= 0 && failure == ENOENT)
                    continue;
                *error = u"%1: %2"_s.arg(path, errnoText(failure));
                return false;
            }
            while (!tryLock() && failure == EWOULDBLOCK)
                waitForClose(watch);
            ::close(watch);
        }
        if (locked && isStillNamed(fd, m_path)) {
            m_fd = fd;
            return true;
        }
        ::close(fd);
        if (!locked) {
            *error = u"%1: %2"_s.arg(path, errnoText(failure));
            return false;
        }
        // The file was the last holder's, removed as it let go: take the lock on a fresh one.
    }
}

void FileLock::unlock()
{
    if (m_fd < 0)
        return;
    ::unlink(m_path.constData());
    ::close(m_fd);
    m_fd = -1;
}
