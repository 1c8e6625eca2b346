#include "pgp/passphrase.h"

#include "pgp/message.h"
#include "pgp/state.h"

using namespace Qt::StringLiterals;

namespace {

PassphrasePrompt& passphrasePrompt()
{
    static PassphrasePrompt prompt;
    return prompt;
}

// Wipes the request's passphrase however the request ends, and the stored one fetched for it.
struct PassphraseScope
{
    PassphraseScope() = default;
    ~PassphraseScope()
    {
        wipeSecret(state().CurrentPassphrase);
        keyLists().forgetFetchedPassphrases();
    }
    PassphraseScope(const PassphraseScope&) = delete;
    PassphraseScope& operator=(const PassphraseScope&) = delete;
};

} // namespace

void setPassphrasePrompt(PassphrasePrompt prompt)
{
    passphrasePrompt() = std::move(prompt);
}

std::optional<Report> ObtainPassphrase()
{
    OrvaneState& s = state();
    KeyLists& lists = keyLists();
    const PassphraseScope scope;
    s.PassphraseAsked = true;
    for (int i = 0; i < lists.UserCount(); ++i) {
        if (lists.UserIds().at(i) != s.CurrentUserId)
            continue;
        const QString stored = lists.Passphrase(i);
        // "NONE" marks a user without a stored passphrase: he is asked, rather than sending the mark to PGP.
        if (stored.isEmpty() || stored == u"NONE"_s) {
            s.PassphraseAsked = true;
        } else {
            s.CurrentPassphrase = stored;
            s.PassphraseAsked = false;
        }
    }
    s.PassphraseTries = 0;
    if (s.PassphraseAsked && !(passphrasePrompt() && passphrasePrompt()()))
        return {};
    return ProcessMessage();
}
