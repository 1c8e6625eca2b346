#pragma once

#include <QString>

// The desktop's protected secret store (Secret Service or KWallet through QtKeychain). Entries live under the
// service "Orvane", each keyed by the exact key text; the plaintext fallback is never used.

enum class CredentialOutcome
{
    Done, // read: the entry was found; write and remove: the store did it
    NotFound, // the store was reached and holds no entry of that key
    Unreachable, // no store answered, or it refused or failed the request
};

struct CredentialResult
{
    CredentialOutcome outcome = CredentialOutcome::Unreachable;
    QString secret; // read only
    QString errorMessage; // never holds the secret
    bool noStore = false; // unreachable because no store is on the session bus at all: none has ever held anything
};

// Each call waits for the store with the windows still painted. A read gives up after a few seconds; a write or
// a removal waits for the store's answer however long it takes, so that its outcome is the store's own.
CredentialResult readCredential(const QString& key);
CredentialResult writeCredential(const QString& key, const QString& secret);
CredentialResult removeCredential(const QString& key);

// Forgets that the store left a job unanswered a moment ago (a fresh state).
void forgetStoreSilence();
