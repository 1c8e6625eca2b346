#include "pgp/command.h"

using namespace Qt::StringLiterals;

PgpToken plainToken(const QString& value)
{
    return {PgpToken::Kind::Plain, value};
}

PgpToken quotedToken(const QString& value)
{
    return {PgpToken::Kind::Quoted, value};
}

PgpToken passphraseToken(const QString& value)
{
    return {PgpToken::Kind::Passphrase, value};
}

QString fileArgument(const QString& name)
{
    return name.startsWith(u'-') || name.startsWith(u'+') ? u"./"_s + name : name;
}

QString PgpCommand::text() const
{
    QString result = pif;
    for (const PgpToken& token : tokens) {
        result += u' ';
        switch (token.kind) {
        case PgpToken::Kind::Plain:
            result += token.value;
            break;
        case PgpToken::Kind::Quoted:
            result += u'"' + token.value + u'"';
            break;
        case PgpToken::Kind::Passphrase:
            result += u"-z \""_s + token.value + u'"';
            break;
        }
    }
    return result;
}

namespace {

// What PGP reads as an option of its own: a file name gets "./" before it (fileArgument), a user ID cannot.
bool readAsOption(const QString& value)
{
    return value.size() > 1 && (value.startsWith(u'-') || value.startsWith(u'+'));
}

} // namespace

QStringList PgpCommand::arguments() const
{
    QStringList inOrder;
    QStringList options; // with the value of each -u, which is never read as an option
    QStringList operands;
    bool misread = false;
    bool valueNext = false;
    for (const PgpToken& token : tokens) {
        if (token.kind == PgpToken::Kind::Passphrase || (token.kind == PgpToken::Kind::Plain && token.value.isEmpty()))
            continue;
        inOrder.append(token.value);
        if (valueNext || (token.kind == PgpToken::Kind::Plain && readAsOption(token.value))) {
            options.append(token.value);
            valueNext = !valueNext && token.value == u"-u"_s;
            continue;
        }
        misread = misread || readAsOption(token.value);
        operands.append(token.value);
    }
    // A user ID such as "-z" or "+force", on a key anyone may make, would change the command: then the options
    // come first and "--" ends them.
    if (!misread)
        return inOrder;
    return options + QStringList {u"--"_s} + operands;
}

std::optional<QString> PgpCommand::passphrase() const
{
    for (const PgpToken& token : tokens) {
        if (token.kind == PgpToken::Kind::Passphrase)
            return token.value;
    }
    return std::nullopt;
}
