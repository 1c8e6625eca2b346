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

QStringList PgpCommand::arguments() const
{
    QStringList result;
    for (const PgpToken& token : tokens) {
        if (token.kind == PgpToken::Kind::Quoted || (token.kind == PgpToken::Kind::Plain && !token.value.isEmpty()))
            result.append(token.value);
    }
    return result;
}

std::optional<QString> PgpCommand::passphrase() const
{
    for (const PgpToken& token : tokens) {
        if (token.kind == PgpToken::Kind::Passphrase)
            return token.value;
    }
    return std::nullopt;
}
