#include "keys/keyops.h"

#include "pgp/runner.h"
#include "platform/filedialogcontrol.h"
#include "platform/launcher.h"

using namespace Qt::StringLiterals;

namespace {

void runKeyCommand(const QString& option, const QString& argument)
{
    RunPgp(PgpCommand {u"PGP1.PIF"_s, {plainToken(option), quotedToken(argument)}}, ShowMaximized);
}

} // namespace

bool AddKeyFile(FileDialogControl& dialog)
{
    // Armoured keys first; binary key files are keys as well.
    dialog.Filter = u"Key Files (*.asc)|*.asc|Binary Key Files (*.gpg;*.pgp;*.key)|*.gpg;*.pgp;*.key"_s;
    dialog.FilterIndex = 1;
    dialog.DefaultExt = u"ASC"_s;
    const QString keyFile = dialog.showOpen();
    if (keyFile.isEmpty())
        return false;
    runKeyCommand(u"-ka"_s, fileArgument(keyFile));
    return true;
}

void RemoveKey(const QString& userId)
{
    if (!userId.isEmpty())
        runKeyCommand(u"-kr"_s, userId);
}

void ExtractKey(const QString& userId)
{
    if (!userId.isEmpty())
        runKeyCommand(u"-kx"_s, userId);
}

void GenerateKeyPair()
{
    RunPgp(PgpCommand {u"PGP1.PIF"_s, {plainToken(u"-kg"_s), plainToken(u"+nomanual"_s)}}, ShowMaximized);
}
