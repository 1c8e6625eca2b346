#include "pgp/workfiles.h"

#include "pgp/state.h"
#include "platform/platform.h"
#include "platform/process/endsignals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

const QString RecordPrefix = u"~prwork."_s;
// A record names two files; anything much larger was not written by us.
constexpr qint64 MaximumRecordSize = 65536;

struct Request
{
    QStringList files;
    QStringList directories;
    QByteArray recordPath;
    int recordFd = -1;
};

Request g_request;

bool isWorkFileName(const QString& path)
{
    static const QRegularExpression name(u"^~pr[0-9]{1,5}(\\.txt|\\.asc)?$"_s);
    return QDir::isAbsolutePath(path) && name.match(QFileInfo(path).fileName()).hasMatch();
}

bool isWorkDirectoryName(const QString& path)
{
    static const QRegularExpression name(u"^~orvane\\.[A-Za-z0-9]{6}$"_s);
    return QDir::isAbsolutePath(path) && name.match(QFileInfo(QDir::cleanPath(path)).fileName()).hasMatch();
}

bool isDirectoryOfOurs(const QByteArray& path)
{
    struct stat info
    { };
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

bool isRegularFileOfOurs(const QByteArray& path)
{
    struct stat info
    { };
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid();
}

// What a crash removes: the files and, once they are gone, the record has nothing left to name.
void updateCrashList()
{
    QStringList paths = g_request.files + g_request.directories;
    if (g_request.recordFd >= 0)
        paths.append(QFile::decodeName(g_request.recordPath));
    setCrashRemovedFiles(paths);
}

void dropRecord()
{
    if (g_request.recordFd < 0)
        return;
    ::unlink(g_request.recordPath.constData());
    ::close(g_request.recordFd);
    g_request.recordFd = -1;
}

void removeRequestFiles()
{
    for (const QString& name : std::as_const(g_request.files))
        ::unlink(QFile::encodeName(name).constData());
    g_request.files.clear();
    for (const QString& name : std::as_const(g_request.directories))
        ::rmdir(QFile::encodeName(name).constData());
    g_request.directories.clear();
    dropRecord();
    updateCrashList();
}

// Cleans up after the run whose record this is, unless it still runs (it holds the lock) or is not ours.
void cleanRecord(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info
    { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()
        || info.st_size > MaximumRecordSize || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    QFile file;
    if (file.open(fd, QIODevice::ReadOnly)) {
        const QStringList names = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (const QString& name : names) {
            const QByteArray encoded = QFile::encodeName(name);
            if (isWorkFileName(name) && isRegularFileOfOurs(encoded))
                ::unlink(encoded.constData());
            else if (isWorkDirectoryName(name) && isDirectoryOfOurs(encoded))
                ::rmdir(encoded.constData());
        }
    }
    ::unlink(path.constData());
    ::close(fd);
}

// Opens this run's record, locked for as long as it lives. Without one the request still runs: only the
// clean-up after a kill is lost.
bool openRecord()
{
    if (g_request.recordFd >= 0)
        return true;
    const QString pgpPath = state().PgpPath;
    if (pgpPath.isEmpty())
        return false;
    g_request.recordPath = QFile::encodeName(pgpPath + RecordPrefix + QString::number(::getpid()));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd
            = ::open(g_request.recordPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST)
                return false;
            // A dead run's, which had our process number.
            cleanRecord(g_request.recordPath);
            continue;
        }
        // Another start may have taken the fresh record for a dead one before the lock was on it.
        struct stat opened
        { };
        struct stat named
        { };
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0
            && ::stat(g_request.recordPath.constData(), &named) == 0 && opened.st_ino == named.st_ino
            && opened.st_dev == named.st_dev) {
            g_request.recordFd = fd;
            return true;
        }
        ::close(fd);
    }
    return false;
}

void writeRecord()
{
    if (!openRecord())
        return;
    // Absolute: a later start may run in another directory.
    QStringList absolute;
    for (const QString& name : g_request.files + g_request.directories)
        absolute.append(QDir::cleanPath(QFileInfo(name).absoluteFilePath()));
    const QByteArray bytes = absolute.join(u'\n').toUtf8() + '\n';
    if (::ftruncate(g_request.recordFd, 0) != 0)
        return;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(g_request.recordFd, bytes.constData() + done,
                                   static_cast<size_t>(bytes.size() - done), static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
    // After a power loss the record must be there wherever the plaintext is.
    ::fdatasync(g_request.recordFd);
}

} // namespace

WorkFiles::WorkFiles()
{
    static const bool registered = (addEndProgramHook(EndStep::RemoveFiles, removeRequestFiles), true);
    Q_UNUSED(registered);
}

WorkFiles::~WorkFiles()
{
    removeRequestFiles();
}

void WorkFiles::add(const QString& name)
{
    g_request.files.append(name);
    writeRecord();
    updateCrashList();
}

void WorkFiles::addDirectory(const QString& name)
{
    g_request.directories.append(QDir::cleanPath(name));
    writeRecord();
    updateCrashList();
}

void forgetWorkFiles()
{
    g_request.files.clear();
    g_request.directories.clear();
    dropRecord();
    updateCrashList();
}

void removeDeadRunsWorkFiles(const QString& pgpPath)
{
    const QStringList records = QDir(pgpPath).entryList(
        {RecordPrefix + u'*'}, QDir::Files | QDir::System | QDir::Hidden | QDir::CaseSensitive);
    for (const QString& record : records)
        cleanRecord(QFile::encodeName(pgpPath + record));
}
