/*
 * Decides whether other users could alter a path. checkPath resolves links and walks upward, judge
 * rates each step by owner and mode bits, and the first step that fails ends the walk as an
 * OwnershipFault. isOwnedSafely turns that fault into a message with a command to type;
 * checkWorkDirectory passes it on and also reports a shared directory.
 */
#include "platform/files/ownership.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    // An account without an entry, or a failed lookup, still gives the message something to show:
    // the number.
    return QString::number(uid);
}

// Debian's ssh accepts a group-writable file when the group is the user's private one.
bool isPrivateGroup(gid_t gid)
{
    std::vector<char> buffer(16384);
    passwd user {};
    passwd* foundUser = nullptr;
    // Only the user's primary group can qualify, and a failed lookup counts as not private.
    if (::getpwuid_r(::getuid(), &user, buffer.data(), buffer.size(), &foundUser) != 0 || !foundUser
        || foundUser->pw_gid != gid)
        return false;
    const QByteArray name(foundUser->pw_name);
    std::vector<char> groupBuffer(65536);
    group entry {};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &found) != 0 || !found)
        return false;
    // The list may be empty or name the user himself; one other name makes the group shared.
    for (char** member = found->gr_mem; member && *member; ++member) {
        if (name != *member)
            return false;
    }
    return true;
}

enum class Verdict
{
    Safe,
    ForeignOwner,
    Writable,
};

Verdict judge(const struct stat& info, bool above)
{
    const uid_t me = ::getuid();
    if (info.st_uid != me && info.st_uid != 0)
        return Verdict::ForeignOwner;
    // This has to come before the write tests: root's /tmp with mode 1777 passes here when above
    // is set, and is Writable through S_IWOTH when it is not.
    if (above && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) && info.st_uid == 0)
        return Verdict::Safe;
    if (info.st_mode & S_IWOTH)
        return Verdict::Writable;
    if ((info.st_mode & S_IWGRP) && !isPrivateGroup(info.st_gid))
        return Verdict::Writable;
    return Verdict::Safe;
}

} // namespace

QString shellWord(const QString& path)
{
    // A leading ~ would be expanded by the shell.
    bool plain = !path.isEmpty() && !path.startsWith(u'~');
    for (const QChar c : path) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !QStringView(u"/._-~+").contains(c))
            plain = false;
    }
    if (plain)
        return path;
    QString quoted = path;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped one and reopens it: it's becomes 'it'\''s'.
    quoted.replace(u'\'', u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}

namespace {

// The path with every link resolved, as bytes: a name that is not UTF-8 must reach the same file.
QByteArray resolved(const QByteArray& path)
{
    char* real = ::realpath(path.constData(), nullptr);
    // When realpath fails, as for a missing file, the path is only made absolute and tidied as
    // text, so the walk still has a name to report.
    if (!real)
        return QFile::encodeName(QDir::cleanPath(QFileInfo(QFile::decodeName(path)).absoluteFilePath()));
    QByteArray result(real);
    std::free(real);
    return result;
}

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // "/a/b" gives "/a", and "/a" gives "/", where the walk ends.
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// Walks from the path up to the home directory (or the root), judging each step. A sticky directory of
// root's is accepted above the path's own directory, and at the path itself when stickyItself is set.
OwnershipFault checkPath(const QString& path, bool stickyItself)
{
    const QByteArray real = resolved(QFile::encodeName(path));
    const QByteArray home = resolved(QFile::encodeName(QDir::homePath()));
    // The added slash keeps /home/me2 from counting as inside /home/me. A home of "/" needs no
    // stop of its own.
    const bool underHome = home.size() > 1 && (real == home || real.startsWith(home + '/'));

    QByteArray current = real;
    // The path and the directory that holds it are judged strictly; a sticky directory further up keeps
    // others from replacing what is in it.
    int level = 0;
    bool strictParent = true;
    for (;;) {
        const QString shown = QFile::decodeName(current);
        struct stat info
        { };
        if (::stat(current.constData(), &info) != 0)
            return {OwnershipFault::Kind::Unreadable, shown, {}, QString::fromLocal8Bit(std::strerror(errno))};
        if (level == 0)
            strictParent = !S_ISDIR(info.st_mode);
        // For a file, levels 0 and 1 are strict: /tmp/key fails at /tmp, but /tmp/x/key may pass
        // it at level 2. For a directory only level 0 is strict, so /tmp/work may pass /tmp at
        // level 1.
        const bool above = level > (strictParent ? 1 : 0) || (level == 0 && stickyItself);
        switch (judge(info, above)) {
        case Verdict::Safe:
            break;
        case Verdict::ForeignOwner:
            return {OwnershipFault::Kind::ForeignOwner, shown, userName(info.st_uid), {}};
        case Verdict::Writable:
            return {OwnershipFault::Kind::Writable, shown, userName(info.st_uid), {}};
        }
        // Tested after judging, so the home directory or the root is itself judged before the walk
        // ends.
        if (current == "/" || (underHome && current == home))
            return {};
        current = parentOf(current);
        ++level;
    }
}

} // namespace

// problem is written only when the result is false, and must then point to a string.
bool isOwnedSafely(const QString& path, QString* problem)
{
    const OwnershipFault fault = checkPath(path, false);
    switch (fault.kind) {
    case OwnershipFault::Kind::None:
        return true;
    case OwnershipFault::Kind::Unreadable:
        *problem = u"Orvane cannot check who owns %1: %2."_s.arg(fault.path, fault.reason);
        break;
    case OwnershipFault::Kind::ForeignOwner:
        *problem = u"Orvane will not run PGP through %1: it belongs to the user %2, not to you. Use a PGP "
                   "directory of your own, or have it given to you (chown %3 %4)."_s.arg(
                       fault.path, fault.owner, userName(::getuid()), shellWord(fault.path));
        break;
    case OwnershipFault::Kind::Writable:
        *problem = u"Orvane will not run PGP through %1: other users can write to it. Make it writable by "
                   "you alone (chmod go-w %2) and try again."_s.arg(fault.path, shellWord(fault.path));
        break;
    }
    return false;
}

// Judging the directory again without the sticky allowance tells the two cases apart: /tmp passes
// the walk but is Writable here, so shared becomes true. After a fault shared is false.
OwnershipFault checkWorkDirectory(const QString& path, bool* shared)
{
    OwnershipFault fault = checkPath(path, true);
    struct stat info
    { };
    *shared = fault.kind == OwnershipFault::Kind::None && ::stat(QFile::encodeName(path).constData(), &info) == 0
        && judge(info, false) != Verdict::Safe;
    return fault;
}
