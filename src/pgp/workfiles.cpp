#include "pgp/workfiles.h"

#include "pgp/state.h"
#include "platform/desktop/clipboard.h"
#include "platform/files/ownership.h"
#include "platform/platform.h"
#include "platform/process/endsignals.h"
#include "platform/process/environment.h"
#include "platform/process/fdio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

namespace {

quint32 (*g_numberSource)() = nullptr;

QString withoutTrailingBlanks(QString text)
{
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool pathExists(const QString& path)
{
    struct stat info
    { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString workFileName(const QString& directory)
{
    const quint32 number = (g_numberSource ? g_numberSource() : QRandomGenerator::global()->generate()) % 100000U;
    return directory + u"~pr"_s + QString::number(number) + u".txt"_s;
}

// Creates the clipboard work file in the directory, owner-only and never through an existing name or link.
// Another number is drawn while the name, or the name PGP will write its output to, is taken.
bool createWorkFile(const QString& text, CryptOperation operation, const QString& directory, QString* fileName,
                    QString* error)
{
    // PGP's text ends in a line end; one that is there already is not doubled, so the text comes back exactly.
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = workFileName(directory);
        if (pathExists(ResultFileName(name, operation)))
            continue;
        const int fd
            = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *error = errnoText(errno);
            return false;
        }
        const bool written = writeAll(fd, bytes);
        const int writeError = errno;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(QFile::encodeName(name).constData());
            *error = errnoText(written ? errno : writeError);
            return false;
        }
        *fileName = name;
        return true;
    }
    *error = u"every name tried was taken"_s;
    return false;
}

// Where others can make names, the work files go into a directory of ours made inside it: nobody else can
// then hold the work file's name or its result's, or swap either.
bool makePrivateDirectory(const QString& directory, QString* made, QString* error)
{
    QByteArray pattern = QFile::encodeName(directory + u"~orvane.XXXXXX"_s);
    if (!::mkdtemp(pattern.data())) {
        *error = errnoText(errno);
        return false;
    }
    *made = QFile::decodeName(pattern) + u'/';
    return true;
}

// Why the work directory is not safe for plaintext, and how to fix it; empty when it is (or cannot be
// checked, which creating the work file then reports).
QString unsafeWorkDirectory(const QString& directory, bool* shared)
{
    const OwnershipFault fault = checkWorkDirectory(directory, shared);
    switch (fault.kind) {
    case OwnershipFault::Kind::None:
    case OwnershipFault::Kind::Unreadable:
        return {};
    case OwnershipFault::Kind::ForeignOwner:
        return u"Orvane will not put the clipboard's text into %1: %2 belongs to the user %3, who could change "
               "the text before PGP reads it. Set your TEMP environment variable to a directory of your own and "
               "try again."_s.arg(directory, fault.path, fault.owner);
    case OwnershipFault::Kind::Writable:
        return u"Orvane will not put the clipboard's text into %1: other users can rename files in %2, and so "
               "change the text before PGP reads it. Make it writable by you alone (chmod go-w %3), or set your "
               "TEMP environment variable to a directory of your own, and try again."_s.arg(directory, fault.path,
                                                                                            shellWord(fault.path));
    }
    return {};
}

// Far more text than anyone copies; a small compressed message may expand to gigabytes, which the clipboard (and
// this process, holding it twice while it decodes) cannot take.
constexpr qint64 ClipboardTextLimit = qint64(64) << 20;

} // namespace

QString WorkDirectory()
{
    QString directory = environmentValue("TEMP");
    if (directory.isEmpty())
        directory = environmentValue("TMPDIR");
    // The user's own directory in memory: plaintext there is nobody else's to see and never reaches a disk.
    if (directory.isEmpty())
        directory = environmentValue("XDG_RUNTIME_DIR");
    if (directory.isEmpty())
        return u"/tmp/"_s;
    directory = withoutTrailingBlanks(directory);
    if (!directory.endsWith(u'/'))
        directory += u'/';
    return directory;
}

QString MakeTempFileName()
{
    return workFileName(WorkDirectory());
}

void setWorkFileNumberSource(quint32 (*source)())
{
    g_numberSource = source;
}

QString ResultFileName(const QString& inputFileName, CryptOperation operation)
{
    const QString base = inputFileName.left(inputFileName.size() - 4);
    return operation == CryptOperation::Decrypt ? base : base + u".asc"_s;
}

std::optional<Report> prepareClipboardWorkFile(CryptOperation operation, WorkFiles& files, QString* inputFile)
{
    bool shared = false;
    if (const QString unsafe = unsafeWorkDirectory(WorkDirectory(), &shared); !unsafe.isEmpty())
        return Report {unsafe, MbStop, u"PGP Halted"_s};
    QString directory = WorkDirectory();
    QString error;
    bool created = !shared || makePrivateDirectory(WorkDirectory(), &directory, &error);
    if (shared && created)
        files.addDirectory(directory);
    created = created && createWorkFile(clipboardText(), operation, directory, inputFile, &error);
    if (!created) {
        return Report {u"Orvane couldn't create its work file in %1 (%2). Be sure that your TEMP environment variable "
                       "names a directory you can write to."_s.arg(WorkDirectory(), error),
                       MbStop, u"PGP Halted"_s};
    }
    files.add(*inputFile);
    files.add(ResultFileName(*inputFile, operation));
    return {};
}

// Only a regular file of ours is read: a link or another user's file planted there is ignored.
ResultRead readResultFile(const QString& name, QString* text, QString* error)
{
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP ? ResultRead::Missing
                                                 : (*error = errnoText(errno), ResultRead::Failed);
    struct stat info
    { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return ResultRead::Missing;
    }
    if (info.st_size > ClipboardTextLimit) {
        ::close(fd);
        *error = u"it is %1 MB, and the clipboard takes at most %2 MB; save the text to a file and process the "
                 "file instead"_s.arg(info.st_size >> 20)
                     .arg(ClipboardTextLimit >> 20);
        return ResultRead::Failed;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return ResultRead::Failed;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFile::NoError) {
        *error = file.errorString();
        return ResultRead::Failed;
    }
    *text = QString::fromUtf8(bytes);
    return ResultRead::Read;
}

void removeWorkFile(const QString& name)
{
    if (!name.isEmpty())
        ::unlink(QFile::encodeName(name).constData());
}
