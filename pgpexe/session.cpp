/*
 * Does the groundwork between a command and GnuPG: it sets up contexts, turns names into keys,
 * picks the signer and clears pass phrases from the agent's cache. A name is tried on the keys
 * prefetched into the Session, then on the ring, and the user decides when several keys remain.
 * Secret keys are sought through the grips the agent holds, with a test of the whole ring to fall
 * back on. The listing mode is state of the GPGME context, so listEach works with whatever was set
 * last.
 */
#include "session.h"

#include "ahead.h"
#include "keyblock.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

int fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", safeText(message).c_str());
    std::fflush(stderr);
    return Failure;
}

void sayLines(Terminal& terminal, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        terminal.say(line);
}

std::vector<std::string> givenArguments(const Options& options)
{
    std::vector<std::string> given;
    for (const std::string& argument : options.arguments) {
        if (!argument.empty())
            given.push_back(argument);
    }
    return given;
}

bool makeContext(Session& session, Context* context, std::string* error)
{
    if (!context->create(error))
        return false;
    session.passphrase.attach(context->get());
    if (gpgme_error_t err = gpgme_set_ctx_flag(context->get(), "no-symkey-cache", "1")) {
        *error = "Cannot start GnuPG: " + errorText(err) + ".";
        return false;
    }
    return true;
}

std::string operationError(Session& session, const char* what, gpgme_error_t err)
{
    // The order matters: after a failed prompt GnuPG is only told of a cancel, so the stored
    // reason comes first. rejected() is asked beside the code because the operation may end with
    // another error after a pass phrase was refused.
    if (!session.passphrase.failure().empty())
        return session.passphrase.failure();
    gpgme_err_code_t code = gpgme_err_code(err);
    if (session.passphrase.rejected() || code == GPG_ERR_BAD_PASSPHRASE)
        return "Bad pass phrase; nothing was done.";
    if (code == GPG_ERR_NO_SECKEY)
        return std::string(what) + " failed: the secret key is not available.";
    return std::string(what) + " failed: " + errorText(err) + ".";
}

namespace {

// Shows the candidates one by one and takes the first that gets a yes; otherwise *key stays as it
// was. Batch mode refuses before any key is shown, and its advice fits the case: keys that share a
// key ID are told apart by user ID, keys that share a user ID by key ID.
bool chooseAmong(Session& session, const std::string& userId, const std::vector<Key>& keys, bool exact, Key* key,
                 std::string* error)
{
    const std::string shown = givenUserId(userId);
    const std::string count = std::to_string(keys.size());
    if (isKeyIdText(userId)) {
        const std::string what = "Key ID '" + shown + "' is ambiguous: " + count + " keys have it";
        if (session.terminal.batchMode()) {
            *error = what + "; give the user ID.";
            return false;
        }
        session.terminal.say(what + ".");
    } else if (session.terminal.batchMode()) {
        *error = "User ID '" + shown + "' is ambiguous: " + count
            + (exact ? " keys have it; give the key ID."
                     : " keys contain it and none has it exactly; give the whole user ID or the key ID.");
        return false;
    } else {
        session.terminal.say("User ID '" + shown + "' is ambiguous: " + count
                             + (exact ? " keys have it." : " keys contain it."));
    }
    for (const Key& candidate : keys) {
        sayLines(session.terminal, keyBlock(candidate.get(), KeyUse::Any, userId));
        bool yes = false;
        if (!session.terminal.askYesNo("Use this key (y/N)? ", &yes, error))
            return false;
        if (yes) {
            *key = candidate;
            return true;
        }
    }
    *error = "No key chosen for user ID '" + shown + "'; nothing was done.";
    return false;
}

} // namespace

// Goes to the ring only for a key ID or when no prefetched key has the name exactly. A single
// match is returned without a question, and several go to chooseAmong.
bool findKey(Session& session, const Context& context, const std::string& userId, KeyUse use, bool secret,
             const char* what, Key* key, std::string* error)
{
    std::vector<Key> candidates;
    for (const Key& key : session.exactKeys) {
        if (!secret || key->secret)
            candidates.push_back(key);
    }
    // A key ID is always looked up in the whole ring: the keys fetched for other names may hold only one of its keys.
    if ((isKeyIdText(userId) || !matchKeys(candidates, userId, use, false).exact)
        && !candidateKeys(context, userId, secret, &candidates, error, secret ? agentHeldGrips(session) : nullptr))
        return false;
    // Every key that has the user ID exactly: a key made to carry another's user ID must not be taken for his by ring
    // order.
    KeyMatch match = matchKeys(candidates, userId, use, true);
    std::set<std::string> seen; // a key that two names prefetched is one key
    // Prefetching two names of one key stores that key twice. The second value of insert tells
    // whether the fingerprint is new, so the first copy stays and later ones go; otherwise the
    // user would have to choose between a key and itself.
    std::erase_if(match.keys, [&](const Key& found) { return !seen.insert(found->subkeys->fpr).second; });
    if (match.keys.empty()) {
        // Matched again for any use: a hit means that the key is there but cannot do this job, so
        // the message can say why instead of "not found".
        KeyMatch unusable = matchKeys(candidates, userId, KeyUse::Any, false);
        if (!unusable.keys.empty())
            *error = std::string(what) + " for user ID '" + givenUserId(userId) + "' "
                + whyUnusable(unusable.keys.front().get(), use) + ".";
        else
            *error = std::string(what) + " for user ID '" + givenUserId(userId) + "' not found.";
        return false;
    }
    if (match.keys.size() == 1) {
        *key = match.keys.front();
        return true;
    }
    return chooseAmong(session, userId, match.keys, match.exact, key, error);
}

// When no user ID that the name selects is valid, the result is not valid, even if the key carries
// a valid one beside them. acceptRecipient relies on this to warn about the name that was given. A
// name that selects none gets the primary user ID, also marked as not valid.
NamedUserId namedUserId(gpgme_key_t key, std::string_view name)
{
    const std::vector<gpgme_user_id_t> named = userIdsNamedBy(key, name);
    for (gpgme_user_id_t uid : named) {
        if (isValidUserId(uid))
            return {printable(uid->uid), true};
    }
    return {named.empty() ? primaryUserId(key) : printable(named.front()->uid), false};
}

NamedUserId signerUserId(gpgme_key_t key)
{
    for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
        if (isValidUserId(uid))
            return {printable(uid->uid), true};
    }
    return {primaryUserId(key), false};
}

std::string notCertifiedWarning(const std::string& userId)
{
    return "WARNING: Because this public key is not certified with a trusted signature, it is not known with high "
           "confidence that this public key actually belongs to: \""
        + userId + "\".";
}

bool acceptRecipient(Session& session, const Key& key, const std::string& name, std::string* error)
{
    const NamedUserId named = namedUserId(key.get(), name);
    if (named.valid)
        return true;
    session.terminal.say(notCertifiedWarning(named.userId));
    bool yes = false;
    if (!session.terminal.askYesNo("Are you sure you want to use this public key (y/N)? ", &yes, error))
        return false;
    if (!yes) {
        *error = "Key for '" + givenUserId(name) + "' not used; nothing was encrypted.";
        return false;
    }
    return true;
}

// Puts all names into one listing and appends what it finds to session.exactKeys. Empty names and
// key IDs are passed over, as findKey looks up a key ID in the ring in any case. A name without a
// result is no failure here, because findKey asks again for it.
bool prefetchExactKeys(Session& session, const Context& context, const std::vector<std::string>& userIds,
                       std::string* error)
{
    std::vector<std::string> patterns;
    for (const std::string& userId : userIds) {
        if (!userId.empty() && !isKeyIdText(userId)) {
            // Built by insert: GCC 12 takes "=" + text for an overlapping copy (-Wrestrict).
            std::string pattern = unprintable(userId);
            pattern.insert(0, 1, '=');
            patterns.push_back(std::move(pattern));
        }
    }
    // The array points into the strings of patterns, so patterns must not change until the listing
    // has started. The extra place is for the null by which GPGME finds the end.
    std::vector<const char*> patternArray;
    patternArray.reserve(patterns.size() + 1);
    for (const std::string& pattern : patterns)
        patternArray.push_back(pattern.c_str());
    patternArray.push_back(nullptr);
    if (patterns.empty())
        return true;
    const std::set<std::string>* held = agentHeldGrips(session);
    gpgme_set_keylist_mode(context.get(),
                           GPGME_KEYLIST_MODE_LOCAL | GPGME_KEYLIST_MODE_WITH_KEYGRIP
                               | (held ? 0 : GPGME_KEYLIST_MODE_WITH_SECRET));
    gpgme_error_t err = gpgme_op_keylist_ext_start(context.get(), patternArray.data(), 0, 0);
    while (!err) {
        gpgme_key_t key = nullptr;
        err = gpgme_op_keylist_next(context.get(), &key);
        if (!err && held)
            markSecretParts(key, *held);
        if (!err)
            session.exactKeys.emplace_back(key);
    }
    gpgme_op_keylist_end(context.get());
    // The loop is left through an error code, and EOF is the regular one. A name that GnuPG
    // refuses as invalid is let pass as well, since findKey still looks that name up itself.
    if (gpgme_err_code(err) != GPG_ERR_EOF && gpgme_err_code(err) != GPG_ERR_INV_NAME) {
        *error = "Cannot read the key ring: " + errorText(err) + ".";
        return false;
    }
    return true;
}

const std::set<std::string>* agentHeldGrips(Session& session)
{
    // Only a successful answer is kept; after a failure the next call asks the agent again. The
    // pointer returned leads into the session and must not outlive it.
    if (!session.heldGrips) {
        std::set<std::string> grips;
        std::string error;
        if (!session.agent.connectRunning() || !session.agent.heldGrips(&grips, &error))
            return nullptr;
        session.heldGrips = std::move(grips);
    }
    return &*session.heldGrips;
}

bool findKeys(Session& session, const Context& context, const std::string& userId, std::vector<Key>* keys,
              std::string* error)
{
    std::vector<Key> candidates;
    if (!candidateKeys(context, userId, false, &candidates, error))
        return false;
    KeyMatch match = matchKeys(candidates, userId, KeyUse::Any, true);
    if (match.keys.empty()) {
        *error = "Key not found for user ID '" + givenUserId(userId) + "'.";
        return false;
    }
    if (match.exact || match.keys.size() == 1) {
        *keys = match.keys;
        return true;
    }
    Key chosen;
    if (!chooseAmong(session, userId, match.keys, false, &chosen, error))
        return false;
    *keys = {chosen};
    return true;
}

bool findSigner(Session& session, const Context& context, Key* signer, std::string* error)
{
    const std::optional<std::string>& userId = session.options.userId;
    if (userId && !userId->empty()) {
        if (!findKey(session, context, *userId, KeyUse::Sign, true, "Secret key", signer, error))
            return false;
    } else {
        // GnuPG's default key, named here so that its cached pass phrase can be dealt with.
        gpgme_set_keylist_mode(context.get(), GPGME_KEYLIST_MODE_LOCAL | GPGME_KEYLIST_MODE_WITH_KEYGRIP);
        if (!forEachSecretKey(
                context,
                [&](gpgme_key_t key) {
                    // forEachSecretKey offers no way to stop, so later keys are passed over here.
                    // *signer has to be empty on entry, or it would be kept as the answer. The
                    // extra reference is for the new Key, because the listing gives up its own.
                    if (!*signer && isUsable(key, KeyUse::Sign)) {
                        gpgme_key_ref(key);
                        *signer = Key(key);
                    }
                },
                error))
            return false;
        if (!*signer) {
            *error = "No secret key that can sign was found.";
            return false;
        }
    }
    // gpgme_signers_add appends to a list, so a signer left from before would sign as well.
    gpgme_signers_clear(context.get());
    if (gpgme_error_t err = gpgme_signers_add(context.get(), signer->get())) {
        *error = "Cannot use the key of '" + primaryUserId(signer->get()) + "': " + errorText(err) + ".";
        return false;
    }
    return true;
}

namespace {

// Lists the keys that the patterns name, or the whole ring when there are none, and hands each to
// use. The Key made in the loop drops its reference after the call, so use has to take one of its
// own with gpgme_key_ref to keep a key. The caller sets the listing mode beforehand.
bool listEach(const Context& context, const std::vector<std::string>& patterns, bool secret,
              const std::function<void(gpgme_key_t)>& use, std::string* error)
{
    std::vector<const char*> patternArray;
    patternArray.reserve(patterns.size() + 1);
    for (const std::string& pattern : patterns)
        patternArray.push_back(pattern.c_str());
    patternArray.push_back(nullptr);
    gpgme_error_t err = patterns.empty() ? gpgme_op_keylist_start(context.get(), nullptr, secret ? 1 : 0)
                                         : gpgme_op_keylist_ext_start(context.get(), patternArray.data(), secret, 0);
    while (!err) {
        gpgme_key_t key = nullptr;
        err = gpgme_op_keylist_next(context.get(), &key);
        if (!err) {
            Key held(key);
            use(held.get());
        }
    }
    gpgme_op_keylist_end(context.get());
    if (gpgme_err_code(err) != GPG_ERR_EOF) {
        *error = "Cannot read the key ring: " + errorText(err) + ".";
        return false;
    }
    return true;
}

// The fingerprints of the keys the user trusts ultimately: his own keys, as a rule, so the likeliest holders of the
// agent's grips. GnuPG reads them from its trust database without going through the ring.
std::vector<std::string> askOwnKeyFingerprints()
{
    std::vector<std::string> fingerprints;
    const char* gpg = gpgme_get_dirinfo("gpg-name");
    std::string out;
    // Lines are taken whatever gpg's exit status: a warning of its own about the home does not make them wrong.
    if (!gpg || runTool({gpg, "--batch", "--no-tty", "--export-ownertrust"}, &out, true) < 0)
        return fingerprints;
    std::string_view lines(out);
    while (!lines.empty()) {
        std::size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        // For "A:6:" and a line feed, end is 4 and 5 characters go. On a last line without a line
        // feed end is npos, and npos + 1 wraps to 0: nothing would be removed and the loop would
        // not end, hence the full size instead.
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        // "FINGERPRINT:6:" where 6 is ultimate trust
        if (std::size_t colon = line.find(':'); colon != std::string_view::npos && line.substr(colon) == ":6:")
            fingerprints.emplace_back("0x" + std::string(line.substr(0, colon)));
    }
    return fingerprints;
}

Ahead<std::vector<std::string>>& ownKeysAsked()
{
    static Ahead<std::vector<std::string>> asked;
    return asked;
}

// What askOwnKeysAhead asked, else asked now; an answer is taken once, so a later listing sees keys made meanwhile.
std::vector<std::string> ownKeyFingerprints()
{
    std::optional<std::vector<std::string>> asked = ownKeysAsked().take();
    return asked ? std::move(*asked) : askOwnKeyFingerprints();
}

// The keys that carry the grips the agent holds, in ring order where `ordered`. A lookup by grip makes GnuPG
// compute the grips of every key, so the user's own keys are tried first by fingerprint, and for each grip left one
// lookup crosses off all grips of the key it finds. False when that would take more lookups than a test of every key.
bool heldKeys(const Context& context, std::vector<Key>* keys, bool* ordered, std::string* error)
{
    constexpr int MostLookups = 8;
    Agent agent;
    std::set<std::string> left;
    if (!agent.connect(error) || !agent.heldGrips(&left, error))
        return false;
    *ordered = true;
    // An agent that holds no secret keys is a complete answer: true with no keys, which spares the
    // test of the whole ring.
    if (left.empty())
        return true;
    const gpgme_keylist_mode_t mode = gpgme_get_keylist_mode(context.get());
    gpgme_set_keylist_mode(context.get(), GPGME_KEYLIST_MODE_LOCAL | GPGME_KEYLIST_MODE_WITH_KEYGRIP);
    // A key is taken only if it carries a grip that is still open, and then all its grips are
    // struck off, so the same key met again adds no second entry.
    auto take = [&](gpgme_key_t key) {
        std::set<std::string> carried = keyGrips(key);
        if (std::none_of(carried.begin(), carried.end(), [&](const std::string& grip) { return left.contains(grip); }))
            return;
        for (const std::string& grip : carried)
            left.erase(grip);
        gpgme_key_ref(key);
        keys->emplace_back(key);
    };
    bool complete = true;
    if (std::vector<std::string> own = ownKeyFingerprints(); !own.empty())
        complete = listEach(context, own, false, take, error);
    for (int lookups = 0; complete && !left.empty(); ++lookups) {
        if (lookups == MostLookups) {
            complete = false;
            break;
        }
        const std::string grip = *left.begin();
        left.erase(left.begin());
        const std::size_t before = keys->size();
        complete = listEach(context, {"&" + grip}, false, take, error);
        if (keys->size() > before)
            *ordered = false;
    }
    // The caller's mode has to be back before the return, because forEachSecretKey may list again
    // with it, after a failure or to restore the ring order.
    gpgme_set_keylist_mode(context.get(), mode);
    return complete;
}

} // namespace

void askOwnKeysAhead()
{
    // Without a trust database there is no key of the user's own to tell, and gpg would make one.
    const std::string home = gnupgHome();
    struct stat info
    { };
    if (home.empty() || stat((home + "/trustdb.gpg").c_str(), &info) != 0)
        return;
    ownKeysAsked().start(askOwnKeyFingerprints);
}

bool forEachSecretKey(const Context& context, const std::function<void(gpgme_key_t)>& use, std::string* error)
{
    // A GnuPG home that is not there yet (a new user's first start) holds no keys; asking the agent would only
    // make gpgconf fail to start one there, loudly.
    const std::string home = gnupgHome();
    struct stat info
    { };
    if (!home.empty() && stat(home.c_str(), &info) != 0 && errno == ENOENT)
        return true;
    std::vector<Key> keys;
    bool ordered = true;
    std::string why;
    // heldKeys does not call use itself, so a search broken off half way has handed on nothing and
    // the full listing can start afresh. The reason in why is dropped, as that listing reports its
    // own errors.
    if (!heldKeys(context, &keys, &ordered, &why))
        return listEach(context, {}, true, use, error); // every key tested for a secret part, as GnuPG does
    // ordered is still true when no key was found, so an empty list ends here. Past this point
    // there is at least one fingerprint; with none, listEach would go through the entire ring.
    if (ordered) {
        for (const Key& key : keys)
            use(key.get());
        return true;
    }
    // By fingerprint GnuPG finds them at once, in the order of the ring.
    std::vector<std::string> fingerprints;
    fingerprints.reserve(keys.size());
    for (const Key& key : keys)
        fingerprints.push_back(std::string("0x") + key->subkeys->fpr);
    return listEach(context, fingerprints, false, use, error);
}

std::set<std::string> keyGrips(gpgme_key_t key)
{
    std::set<std::string> grips;
    for (gpgme_subkey_t subkey = key->subkeys; subkey; subkey = subkey->next) {
        // GPGME fills keygrip only when the listing mode asked for it, so a key listed without
        // GPGME_KEYLIST_MODE_WITH_KEYGRIP can give an empty set.
        if (subkey->keygrip)
            grips.insert(subkey->keygrip);
    }
    return grips;
}

// Splits the cached grips in two: those of keys the run will use are forgotten at once, the others
// are noted in m_othersCached for forgetAfter to leave alone. With A and B cached and only A in
// use, A is forgotten and B noted.
bool CachedPassphrases::forgetBefore(const std::function<bool(std::set<std::string>*, std::string*)>& usedGrips,
                                     std::string* error)
{
    std::set<std::string> cached;
    if (!m_agent.connect(error) || !m_agent.cachedGrips(&cached, error))
        return false;
    if (cached.empty())
        return true;
    std::set<std::string> used;
    if (!usedGrips(&used, error))
        return false;
    for (const std::string& grip : cached) {
        if (!used.contains(grip))
            m_othersCached.insert(grip);
        else if (!m_agent.forget(grip, error))
            return false;
    }
    return true;
}

// Forgets each cached grip that forgetBefore did not note, which takes in what the run itself
// brought into the cache: with B noted and A cached again, only A goes. forgetBefore has to come
// first, as this does not connect by itself and without the notes would drop the entries of
// unrelated keys too.
bool CachedPassphrases::forgetAfter(std::string* error)
{
    std::set<std::string> cached;
    if (!m_agent.cachedGrips(&cached, error))
        return false;
    for (const std::string& grip : cached) {
        if (!m_othersCached.contains(grip) && !m_agent.forget(grip, error))
            return false;
    }
    return true;
}

FdGuard::~FdGuard()
{
    // A negative number stands for no descriptor, so a guard may be made from the result of an
    // open that failed.
    if (m_fd >= 0)
        close(m_fd);
}
