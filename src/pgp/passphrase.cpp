#include "pgp/passphrase.h"

#include "forms/passwd.h"
#include "pgp/message.h"
#include "state.h"

using namespace Qt::StringLiterals;

void ObtainPassphrase()
{
    OrvaneState& s = state();
    s.PassphraseAsked = true;
    for (int i = 0; i < s.UserCount && i < s.UserIds.size(); ++i) {
        if (s.UserIds.at(i) != s.CurrentUserId)
            continue;
        const QString stored = i < s.Passphrases.size() ? s.Passphrases.at(i) : QString();
        // "NONE" marks a user without a stored passphrase: he is asked, rather than sending the mark to PGP.
        if (stored.isEmpty() || stored == u"NONE"_s) {
            s.PassphraseAsked = true;
        } else {
            s.CurrentPassphrase = stored;
            s.PassphraseAsked = false;
        }
    }
    s.PassphraseTries = 0;
    if (s.PassphraseAsked) {
        if (!frmAskPassphrase::Ask())
            return;
        frmAskPassphrase::Unload();
    }
    ProcessMessage();
}
