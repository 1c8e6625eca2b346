/*
 * Reads environment variables as QStrings, and stands a symbolic link in for a directory whose
 * bytes Qt's file name decoding cannot carry. environmentDirectory tests the round trip and, on a
 * mismatch, puts a link into this process's own directory, which linkDirectory makes on first need
 * after clearing leftovers. removeLinks runs as an end hook and at static destruction; it empties
 * the shared state, so a second run finds nothing to do.
 */
#include "platform/process/environment.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

QByteArray g_linkDirectory;
QList<QByteArray> g_links;

void removeLinks()
{
    for (const QByteArray& link : std::as_const(g_links))
        ::unlink(link.constData());
    g_links.clear();
    if (!g_linkDirectory.isEmpty())
        ::rmdir(g_linkDirectory.constData());
    g_linkDirectory.clear();
}

struct LinkCleanup
{
    ~LinkCleanup() { removeLinks(); }
};

// A run that was killed could not remove its links: the next one removes those of runs that ended, of this user.
void removeLinksOfEndedRuns(const QByteArray& base)
{
    DIR* directory = ::opendir(base.constData());
    if (!directory)
        return;
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith("orvane-path-"))
            continue;
        // The prefix is 12 characters long: "orvane-path-4711-ab12Cd" leaves "4711" and "ab12Cd".
        const QList<QByteArray> parts = name.sliced(12).split('-');
        bool isNumber = false;
        const pid_t pid = parts.size() == 2 ? pid_t(parts.at(0).toInt(&isNumber)) : 0;
        const QByteArray path = base + '/' + name;
        struct stat info
        { };
        // The number is checked first, because kill with 0 or a negative pid addresses process
        // groups. EPERM also means the process exists. lstat keeps a symbolic link from passing as
        // a directory.
        if (!isNumber || pid <= 0 || (::kill(pid, 0) == 0 || errno == EPERM) || ::lstat(path.constData(), &info) != 0
            || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        const QDir links(QFile::decodeName(path));
        for (const QString& link : links.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            ::unlink(QFile::encodeName(links.filePath(link)).constData());
        ::rmdir(path.constData());
    }
    ::closedir(directory);
}

QByteArray linkDirectory()
{
    if (!g_linkDirectory.isEmpty())
        return g_linkDirectory;
    // Built after the two globals, so its destructor runs while they still exist.
    static LinkCleanup cleanup;
    static const bool registered = (addEndProgramHook(EndStep::RemoveLinks, removeLinks), true);
    Q_UNUSED(registered);
    QByteArray base = qgetenv("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir(QFile::decodeName(base)).exists())
        base = "/tmp";
    removeLinksOfEndedRuns(base);
    QByteArray pattern = base + "/orvane-path-" + QByteArray::number(::getpid()) + "-XXXXXX";
    // On failure the name stays empty: the caller falls back to the decoded text, and the next
    // call tries again.
    if (::mkdtemp(pattern.data()))
        g_linkDirectory = pattern;
    return g_linkDirectory;
}

} // namespace

QString environmentValue(const char* name)
{
    return qEnvironmentVariable(name);
}

QString environmentDirectory(const char* name)
{
    QByteArray value = qgetenv(name);
    QString text = QFile::decodeName(value);
    if (QFile::encodeName(text) == value)
        return text;
    while (value.endsWith(' '))
        value.chop(1);
    const QByteArray directory = linkDirectory();
    if (directory.isEmpty())
        return text;
    // The count grows with each link made, so asking twice for one variable gives name.0, then
    // name.1.
    const QByteArray link = directory + '/' + name + '.' + QByteArray::number(g_links.size());
    if (::symlink(value.constData(), link.constData()) != 0)
        return text;
    g_links.append(link);
    return QFile::decodeName(link);
}
