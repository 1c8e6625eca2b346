/*
 * Bundles options, terminal and passphrase into one session, hands it to the handler of the chosen
 * command and returns that handler's exit code.
 */
#include "commands.h"

#include "keycommands.h"
#include "messagecommands.h"
#include "session.h"

#include <cstdio>

int runCommand(Options& options, Terminal& terminal, Passphrase& passphrase)
{
    Session session {options, terminal, passphrase, {}, {}, {}};
    switch (options.command) {
    case Command::Help:
        std::fputs(usageText(), stdout);
        return 0;
    case Command::Sign:
    case Command::Encrypt:
        return signOrEncrypt(session);
    case Command::Decrypt:
        return decrypt(session);
    case Command::KeyAdd:
        return keyAdd(session);
    case Command::KeyRemove:
        return keyRemove(session);
    case Command::KeyExtract:
        return keyExtract(session);
    case Command::KeyGenerate:
        return keyGenerate(session);
    case Command::KeySign:
        return keySign(session);
    case Command::KeyView:
        return keyView(session);
    }
    // The switch has no default, so a compiler can warn of a command left out; a value outside the
    // list fails here.
    return Failure;
}
