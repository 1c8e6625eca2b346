/*
 * Builds a token list for each key command and runs it through runKeyCommand, which gives PGP a
 * maximized window. Where a file is involved, its dialog comes first. An empty user ID or a
 * cancelled dialog returns a default RunOutcome before PGP is reached, and file results are
 * cleared up front so that no old path survives such a return.
 */
#include "keys/keyops.h"

#include "keys/settings.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "platform/process/launcher.h"
#include "platform/widgets/filedialogcontrol.h"

#include <QDir>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

RunOutcome runKeyCommand(const QList<PgpToken>& tokens)
{
    return RunPgp(PgpCommand {u"PGP1.PIF"_s, tokens}, ShowMaximized);
}

// cora.asc for "Cora Correspondent <cora@example.org>": the mail box's name, else the name, in letters and digits.
QString keyFileName(const QString& userId)
{
    // Captures what stands between "<" and "@"; a user ID without that shape is used whole.
    static const QRegularExpression mailBox(u"<([^@<>]+)@"_s);
    const QRegularExpressionMatch match = mailBox.match(userId);
    QString name = match.hasMatch() ? match.captured(1) : userId;
    name = name.toLower();
    // Each run of other characters becomes one hyphen: "Jo Ann (work)" gives "jo-ann-work-.asc".
    name.replace(QRegularExpression(u"[^a-z0-9._-]+"_s), u"-"_s);
    // A leading dot would hide the file and a leading hyphen could pass for an option. This may
    // strip the name to nothing, hence the fallback "key" below.
    while (name.startsWith(u'-') || name.startsWith(u'.'))
        name.remove(0, 1);
    return (name.isEmpty() ? u"key"_s : name.left(64)) + u".asc"_s;
}

} // namespace

RunOutcome AddKeyFile(FileDialogControl& dialog, QString* keyFile)
{
    if (keyFile)
        keyFile->clear();
    // Armoured keys first; binary key files are keys as well.
    dialog.Filter = u"Key Files (*.asc)|*.asc|Binary Key Files (*.gpg;*.pgp;*.key)|*.gpg;*.pgp;*.key"_s;
    dialog.FilterIndex = 1;
    dialog.DefaultExt = u"ASC"_s;
    const QString chosen = dialog.showOpen();
    if (chosen.isEmpty())
        return {};
    if (keyFile)
        *keyFile = chosen;
    return runKeyCommand({plainToken(u"-ka"_s), quotedToken(fileArgument(chosen))});
}

RunOutcome RemoveKey(const QString& userId)
{
    if (userId.isEmpty())
        return {};
    return runKeyCommand({plainToken(u"-kr"_s), quotedToken(userId)});
}

RunOutcome ExtractKey(const QString& userId, QString* file)
{
    if (file)
        file->clear();
    if (userId.isEmpty())
        return {};
    // Kept between uses, so the next key lands in the folder the last one went to.
    static FileDialogControl dialog;
    dialog.Filter = u"Key Files (*.asc)|*.asc"_s;
    dialog.FilterIndex = 1;
    dialog.DefaultExt = u"ASC"_s;
    // Read before FileName is overwritten with the new suggestion, since the old value is what
    // tells the last folder; the first use starts in the home directory.
    const QString folder = dialog.FileName.isEmpty() ? QDir::homePath() : QFileInfo(dialog.FileName).absolutePath();
    dialog.FileName = QDir(folder).filePath(keyFileName(userId));
    const QString chosen = dialog.showSave();
    if (chosen.isEmpty())
        return {};
    if (file)
        *file = chosen;
    return runKeyCommand({plainToken(u"-kx"_s), quotedToken(userId), plainToken(fileArgument(chosen))});
}

RunOutcome CertifyKey(const QString& recipient, const QString& signerId)
{
    if (recipient.isEmpty())
        return {};
    QList<PgpToken> tokens {plainToken(u"-ks"_s), quotedToken(recipient)};
    if (!signerId.isEmpty()) {
        KeyLists& lists = keyLists();
        for (int i = 0; i < lists.UserCount(); ++i) {
            // The search ends at the first entry that has both the signer's ID and a usable
            // passphrase, so a matching entry marked "NONE" doesn't stop it.
            const QString stored = lists.Passphrase(i);
            // "NONE" marks a user without a stored passphrase: PGP asks for it in its window.
            if (lists.UserIds().at(i) == signerId && !stored.isEmpty() && stored != u"NONE"_s) {
                tokens.append(passphraseToken(stored));
                break;
            }
        }
        // Added with or without a stored passphrase, so PGP uses the chosen signer even when it
        // has to ask.
        tokens.append({plainToken(u"-u"_s), quotedToken(signerId)});
    }
    // The outcome is held in a variable because the passphrase tokens must last through the run
    // and be wiped before returning.
    RunOutcome run = runKeyCommand(tokens);
    for (PgpToken& token : tokens) {
        if (token.kind == PgpToken::Kind::Passphrase)
            wipeSecret(token.value);
    }
    return run;
}

RunOutcome GenerateKeyPair()
{
    return runKeyCommand({plainToken(u"-kg"_s), plainToken(u"+nomanual"_s)});
}
