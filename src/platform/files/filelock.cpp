#include "platform/files/filelock.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// Waits until something closes the file (its holder letting go, or ending) or the time is up, with the event loop
// running.
void waitForClose(int watch, const QDeadlineTimer& deadline)
{
    QEventLoop loop;
    QSocketNotifier notifier(watch, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&loop, watch] {
        alignas(inotify_event) char events[4096];
        while (::read(watch, events, sizeof events) > 0) { }
        loop.quit();
    });
    QTimer timeUp;
    timeUp.setSingleShot(true);
    QObject::connect(&timeUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeUp.start(std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration()));
    loop.exec();
}

// Who holds the flock on the file, as the kernel lists it ("1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"); 0
// when it names nobody.
long long lockHolder(int fd)
{
    struct stat info
    { };
    QFile locks(u"/proc/locks"_s);
    if (::fstat(fd, &info) != 0 || !locks.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray file = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') + ':' + QByteArray::number(info.st_ino);
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A waiter's line has "->" in the second field.
        if (fields.size() >= 6 && fields.at(1) == "FLOCK" && fields.at(3) == "WRITE" && fields.at(5) == file)
            return fields.at(4).toLongLong();
    }
    return 0;
}

} // namespace

FileLock::~FileLock()
{
    unlock();
}

FileLock::Attempt FileLock::lock(const QString& path, std::chrono::milliseconds patience)
{
    if (m_fd >= 0)
        return {Outcome::Locked, {}, 0};
    m_path = QFile::encodeName(path);
    const QDeadlineTimer deadline(patience);
    const auto unusable = [](const QString& why) { return Attempt {Outcome::Unusable, why, 0}; };
    for (;;) {
        const int fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return unusable(u"%1: %2"_s.arg(path, errnoText(errno)));
        struct stat info
        { };
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
            ::close(fd);
            return unusable(u"%1 is not a file of yours"_s.arg(path));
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
                return unusable(u"%1: %2"_s.arg(path, errnoText(failure)));
            }
            while (!tryLock() && failure == EWOULDBLOCK && !deadline.hasExpired())
                waitForClose(watch, deadline);
            ::close(watch);
        }
        if (locked && isStillNamed(fd, m_path)) {
            m_fd = fd;
            return {Outcome::Locked, {}, 0};
        }
        if (!locked) {
            Attempt attempt = failure == EWOULDBLOCK ? Attempt {Outcome::Held, {}, lockHolder(fd)}
                                                     : unusable(u"%1: %2"_s.arg(path, errnoText(failure)));
            ::close(fd);
            return attempt;
        }
        ::close(fd);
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
