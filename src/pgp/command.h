#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One item of a PGP command line.
struct PgpToken
{
    enum class Kind
    {
        Plain, // written as is (options, file names); empty means only its blanks remain
        Quoted, // user IDs and recipients: written in double quotes, one argument even when empty
        Passphrase, // written as -z and the quoted passphrase; never an argument of the child
    };
    Kind kind = Kind::Plain;
    QString value;
};

PgpToken plainToken(const QString& value);
PgpToken quotedToken(const QString& value);
PgpToken passphraseToken(const QString& value);

// A file name PGP cannot take for an option: one that starts with '-' or '+' gets "./" before it.
QString fileArgument(const QString& name);

// A PGP command: the PIF that runs it and its items. The process is always started from the items,
// never from the text.
struct PgpCommand
{
    QString pif; // "PGP1.PIF", "PGP2.PIF" or "~PRKEYS.PIF"
    QList<PgpToken> tokens;

    /** The command tail: the PIF name, then each item after one blank ("~PRKEYS.PIF" alone has none). */
    QString text() const;
    /** The child's arguments: empty plain items dropped, quoted items unquoted, no passphrase. When a quoted item
     *  would be read as an option, the options come first and "--" stands before the rest. */
    QStringList arguments() const;
    std::optional<QString> passphrase() const;
};
