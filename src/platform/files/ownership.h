#pragma once

#include <QString>

/**
 * Whether a file or directory that Orvane runs PGP from is the user's own (ssh's rule for ~/.ssh): it and
 * every directory above it, up to the home directory (or the root when it lies outside), belong to the user
 * or to root and nobody else can write to them. A group of the user's own, with no other member, counts as
 * his; a sticky directory of root's above (such as /tmp) keeps others from replacing what is in it. False
 * with a message that names the path and the fix.
 */
bool isOwnedSafely(const QString& path, QString* problem);

/** Where the ownership rule fails: the path it fails at and why; Kind::None when it holds. */
struct OwnershipFault
{
    enum class Kind
    {
        None,
        Unreadable,
        ForeignOwner,
        Writable,
    };
    Kind kind = Kind::None;
    QString path;
    QString owner;
    QString reason;
};

/**
 * The same rule for a directory of work files, which may itself be a sticky directory of root's such as
 * /tmp: others can make names there but cannot rename or remove ours. shared is set when others can make
 * names in it.
 */
OwnershipFault checkWorkDirectory(const QString& path, bool* shared);

/** A path as a shell would need it typed (the listing batch line, a fix in a message): as is when it is plain, else in
 * single quotes. */
QString shellWord(const QString& path);
