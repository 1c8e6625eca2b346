#pragma once

#include "agent.h"
#include "gpg.h"
#include "keys.h"
#include "options.h"
#include "passphrase.h"
#include "terminal.h"

#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

constexpr int Failure = 1;
constexpr int SignatureFailure = 3;

// What every command works with: its options, the terminal and the pass phrase for GnuPG.
struct Session
{
    Options& options;
    Terminal& terminal;
    Passphrase& passphrase;
    std::vector<Key> exactKeys; // the keys that prefetchExactKeys found
    std::optional<std::set<std::string>> heldGrips; // the secret keys the agent holds, once asked
    Agent agent; // the run's one connection to gpg-agent
};

// The grips of the secret keys the agent holds, asked once a run; null where an agent would have to be started
// first, which gpg's own listing then does.
const std::set<std::string>* agentHeldGrips(Session& session);

int fail(const std::string& message); // prints the reason, gives the failure exit code
void sayLines(Terminal& terminal, const std::vector<std::string>& lines);

// The positional arguments less the empty ones, which stand for values that were not given.
std::vector<std::string> givenArguments(const Options& options);

// A GnuPG context that asks this session for pass phrases and never takes a symmetric one from the agent's cache.
bool makeContext(Session& session, Context* context, std::string* error);

// Turns GnuPG's refusal into the line the user reads; a rejected or missing pass phrase is named as such.
std::string operationError(Session& session, const char* what, gpgme_error_t err);

// The key a user ID names, looked up by name: an exact user ID first, then the keys that contain it. A text that
// several keys have exactly, or several contain and none equals, is ambiguous: the user picks one, +batchmode refuses.
// `what` names the key in messages ("Secret key", "Recipient's public key").
bool findKey(Session& session, const Context& context, const std::string& userId, KeyUse use, bool secret,
             const char* what, Key* key, std::string* error);
// Validity belongs to a user ID, not to a key: a key that carries one certified user ID may carry any other beside it.
struct NamedUserId
{
    std::string userId; // printable
    bool valid = false;
};
// The user ID that `name` selects on the key (as findKey matched it): a valid one where the name matches one, else
// the first it matches. A key ID names the key as a whole: its first valid user ID, else its primary one.
NamedUserId namedUserId(gpgme_key_t key, std::string_view name);
// The user ID a signature by the key is shown as: its first valid user ID, else its primary one.
NamedUserId signerUserId(gpgme_key_t key);
// Classic PGP's warning for a user ID that is not valid.
std::string notCertifiedWarning(const std::string& userId);
// Encrypting to a user ID that is not valid takes the user's yes; +batchmode refuses.
bool acceptRecipient(Session& session, const Key& key, const std::string& name, std::string* error);

// Looks up the keys with exactly these user IDs in one pass over the ring, secret parts marked, for findKey to take
// before it asks GnuPG again; each name costs GnuPG a pass over the ring, which adds up in a big one.
bool prefetchExactKeys(Session& session, const Context& context, const std::vector<std::string>& userIds,
                       std::string* error);
// The key that signs: -u's, else the first secret key that can sign; made the context's signer.
bool findSigner(Session& session, const Context& context, Key* signer, std::string* error);
// Every key userId names exactly (all of them), else the one chosen among those that contain it.
bool findKeys(Session& session, const Context& context, const std::string& userId, std::vector<Key>* keys,
              std::string* error);

// The secret keys in ring order. Only the keys whose grips the agent holds are listed (testing every public key
// for a secret part is what makes a big ring slow); the whole secret ring is tested where the agent cannot say.
bool forEachSecretKey(const Context& context, const std::function<void(gpgme_key_t)>& use, std::string* error);
// Has gpg tell the user's own keys beside the command's first steps, for forEachSecretKey to take.
void askOwnKeysAhead();

// Keeps the agent's cache of the keys a run uses free of pass phrases: before the operation, so that a given pass
// phrase is checked whatever the agent remembers, and after it, so that it does not stay behind.
class CachedPassphrases
{
public:
    explicit CachedPassphrases(Agent& agent)
        : m_agent(agent)
    { }
    // usedGrips gives the grips of the keys the run will use; it is asked only when the agent caches anything.
    bool forgetBefore(const std::function<bool(std::set<std::string>*, std::string*)>& usedGrips, std::string* error);
    bool forgetAfter(std::string* error);

private:
    Agent& m_agent;
    std::set<std::string> m_othersCached;
};

std::set<std::string> keyGrips(gpgme_key_t key);

// Closes a descriptor when the command is done with it.
class FdGuard
{
public:
    explicit FdGuard(int fd)
        : m_fd(fd)
    { }
    ~FdGuard();
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;

private:
    int m_fd;
};

// Runs an operation again while the user retypes a rejected pass phrase; its data start over each time.
template <typename Operation> gpgme_error_t withRetries(Session& session, Data& in, int outputFd, Operation operation)
{
    for (;;) {
        gpgme_error_t err = operation();
        if (gpgme_err_code(err) != GPG_ERR_BAD_PASSPHRASE || !session.passphrase.retryAfterRejection())
            return err;
        if (!in.rewind() || (outputFd >= 0 && (ftruncate(outputFd, 0) != 0 || lseek(outputFd, 0, SEEK_SET) != 0)))
            return err;
    }
}
