/*
 * Carries out the commands that work on the key ring: adding, removing, extracting, generating,
 * certifying and listing keys through GPGME. Each command takes its arguments from the session,
 * asks at the terminal for what is missing, makes a context, shows the key concerned and acts only
 * then; any failure leaves through fail with its text. Commands that use a pass phrase bracket the
 * GPGME call with forgetBefore and forgetAfter of a CachedPassphrases. Results that GPGME hands
 * out belong to the context and last until its next operation, so they are copied or used before
 * the context is used again.
 */
#include "keycommands.h"

#include "files.h"
#include "keyblock.h"
#include "packets.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Looks in the secret key ring by the fingerprint of the primary key, which GPGME lists as the
// first subkey. The key passed in may come from a public listing or from a file, so its own secret
// flag would not say what the user's ring holds.
bool hasSecretKey(const Context& context, gpgme_key_t key)
{
    return key->subkeys && keyByFingerprint(context, key->subkeys->fpr, true);
}

// One choice of the menu: the text shown to the user, and the algorithm names handed to GPGME for
// the primary key and for the encryption subkey.
struct KeyType
{
    const char* name;
    const char* primary;
    const char* subkey;
};

// The order matters: askKeyType numbers the entries from 1 in this order, and parseKeyType maps
// those numbers back to fixed indexes. A new entry needs a branch there and a change to the
// prompts that speak of 1, 2 or 3.
constexpr KeyType KeyTypes[] = {
    {"Curve 25519 (Ed25519 signing key, Cv25519 encryption subkey)", "ed25519", "cv25519"},
    {"RSA 3072 bits", "rsa3072", "rsa3072"},
    {"RSA 4096 bits", "rsa4096", "rsa4096"},
};

// Takes a menu number, a bare size or an algorithm name, in exactly this spelling: "3", "4096" and
// "rsa4096" all give the third entry, while "RSA4096" is refused. On false, *type is left as it
// was.
bool parseKeyType(const std::string& text, const KeyType** type)
{
    if (text == "1" || text == "25519" || text == "ed25519")
        *type = &KeyTypes[0];
    else if (text == "2" || text == "3072" || text == "rsa3072")
        *type = &KeyTypes[1];
    else if (text == "3" || text == "4096" || text == "rsa4096")
        *type = &KeyTypes[2];
    else
        return false;
    return true;
}

bool askKeyType(Terminal& terminal, const KeyType** type, std::string* error)
{
    terminal.say("Choose the type of your key:");
    for (std::size_t i = 0; i < std::size(KeyTypes); ++i)
        terminal.say("  " + std::to_string(i + 1) + ") " + KeyTypes[i].name);
    // Only an answer that is not understood uses up an attempt; when askLine itself fails, its
    // error goes back at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string answer;
        if (!terminal.askLine("Choose 1, 2 or 3, or Enter for 1: ", &answer, error))
            return false;
        // Enter becomes "1" and goes through the same parser as a typed answer.
        if (answer.empty())
            answer.assign(1, '1');
        if (parseKeyType(answer, type))
            return true;
        terminal.say("Please answer 1, 2 or 3.");
    }
    *error = "No key type chosen; no key was made.";
    return false;
}

// Any text that is not empty passes: the form described to the user is advice and is not checked
// here.
bool askUserId(Terminal& terminal, std::string* userId, std::string* error)
{
    terminal.say("You need a user ID for your public key. The desired form for this user ID is your name,");
    terminal.say("followed by your E-mail address enclosed in <angle brackets>, if you have an E-mail address.");
    terminal.say("For example:  John Q. Smith <jqsmith@example.org>");
    if (!terminal.askLine("Enter a user ID for your public key: ", userId, error))
        return false;
    if (userId->empty()) {
        *error = "No user ID given; no key was made.";
        return false;
    }
    return true;
}

// Reads the pass phrase twice, up to three times over, until both agree. Two empty answers agree
// as well: keyGenerate takes that as the wish for an unprotected key. After the third mismatch the
// last entry is cleared, so the caller is not left with a pass phrase nobody confirmed.
bool askNewPassphrase(Terminal& terminal, Secret* secret, std::string* error)
{
    terminal.say("You need a pass phrase to protect your secret key. It can be any sentence or phrase and");
    terminal.say("may have many words, spaces, punctuation, or any other printable characters.");
    for (int attempt = 0; attempt < 3; ++attempt) {
        Secret again;
        if (!terminal.askSecret("Enter pass phrase: ", secret, error)
            || !terminal.askSecret("Enter same pass phrase again: ", &again, error))
            return false;
        if (secret->equals(again))
            return true;
        terminal.say("Error: Pass phrases were different. Try again.");
    }
    secret->clear();
    *error = "The pass phrases did not match; no key was made.";
    return false;
}

constexpr unsigned long SecondsPerDay = 24UL * 60 * 60;
constexpr unsigned long DefaultValidityDays = 2UL * 365; // GnuPG's own default

// "2y", "18m", "6w", "10d" or a number of days, as GnuPG takes them; "0" for a key that does not expire.
bool parseValidity(const std::string& text, unsigned long* seconds)
{
    // The limit on length also keeps the arithmetic in range: six digits give at most 999999,
    // which std::stoul takes without throwing, and 999999 * 365 still fits into 32 bits.
    if (text.empty() || text.size() > 6)
        return false;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    // At least one digit, and at most one character after the digits: "10d" has two digits and one
    // unit, while "2yy", "y" and "-1" are refused.
    if (digits == 0 || digits + 1 < text.size())
        return false;
    const unsigned long count = std::stoul(text.substr(0, digits));
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "2Y" reads as "2y". A
    // number without a unit counts days.
    const char unit = digits < text.size() ? static_cast<char>(text[digits] | 0x20) : 'd';
    // Months count 30 days and years 365: "18m" is 540 days or 46656000 seconds, "2y" is 730 days.
    // An unknown unit gives 0 and is refused by the next check, which also lets "100y" (36500
    // days) through but not "101y" (36865).
    const unsigned long days = unit == 'd' ? 1 : unit == 'w' ? 7 : unit == 'm' ? 30 : unit == 'y' ? 365 : 0;
    // A key's expiry is counted in 32-bit seconds from its creation: a hundred years is well inside.
    if (days == 0 || count * days > 100UL * 365)
        return false;
    *seconds = count * days * SecondsPerDay;
    return true;
}

// The default is stored before anything is asked: batch mode returns with it, and so does a plain
// Enter. parseValidity writes only when it succeeds, so a refused answer does not disturb the
// default either.
bool askValidity(Terminal& terminal, unsigned long* seconds, std::string* error)
{
    *seconds = DefaultValidityDays * SecondsPerDay;
    if (terminal.batchMode())
        return true;
    terminal.say("How long should the key be valid? A key that expires stops being used");
    terminal.say("should you lose it; you can extend it before that day as often as you like.");
    terminal.say("Give days, or weeks, months or years with w, m or y (10d, 6w, 18m, 2y);");
    terminal.say("0 for a key that does not expire.");
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string answer;
        if (!terminal.askLine("Key is valid for? (Enter for 2y) ", &answer, error))
            return false;
        if (answer.empty() || parseValidity(answer, seconds))
            return true;
        terminal.say("Please answer like 2y, 18m, 6w or 10d, or 0 for never, up to 100 years.");
    }
    *error = "No validity period chosen; no key was made.";
    return false;
}

// Tells an argument of keyView that names a ring from one that names a key. Only the start of the
// last path component counts, in either case: "old/SECRING.PGP" means the secret ring,
// "pubring.kbx" the public one. For any other argument *secret stays as it was, which lets the
// caller keep an earlier choice.
bool isRingName(const std::string& argument, bool* secret)
{
    std::size_t slash = argument.rfind('/');
    std::string base = slash == std::string::npos ? argument : argument.substr(slash + 1);
    for (char& c : base) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (base.starts_with("secring")) {
        *secret = true;
        return true;
    }
    if (base.starts_with("pubring")) {
        *secret = false;
        return true;
    }
    return false;
}

// A key file from someone else that holds a secret key would make his key one of the user's own, to sign with and
// to decrypt for; it is added only when the user says so for each one.
bool acceptSecretKeys(Session& session, const Context& context, const std::string& file, Data& in, std::string* error)
{
    // This listing reads the keys from the file's data without importing them, so the questions
    // below come before the ring has changed.
    std::vector<Key> secretKeys;
    gpgme_error_t err = gpgme_op_keylist_from_data_start(context.get(), in.get(), 0);
    while (!err) {
        gpgme_key_t key = nullptr;
        err = gpgme_op_keylist_next(context.get(), &key);
        // Each key from the listing comes with a reference that must be given back: Key takes it
        // over for a secret key, and the others are released here.
        if (!err && key->secret)
            secretKeys.emplace_back(key);
        else if (!err)
            gpgme_key_unref(key);
    }
    gpgme_op_keylist_end(context.get());
    // The listing has used up the data, and keyAdd imports from the same object: without going
    // back to the start the import would find nothing.
    if (!in.rewind()) {
        *error = "Cannot read '" + file + "'.";
        return false;
    }
    // One "no" refuses the whole file, public keys included, even after a "yes" to an earlier key.
    for (const Key& key : secretKeys) {
        if (hasSecretKey(context, key.get()))
            continue; // already the user's own
        session.terminal.say("File '" + file + "' holds a secret key:");
        sayLines(session.terminal, describeKey(key.get()));
        session.terminal.say("Added, it becomes one of your own keys, to sign with and to decrypt for.");
        bool yes = false;
        if (!session.terminal.askYesNo("Add this secret key to your secret key ring (y/N)? ", &yes, error))
            return false;
        if (!yes) {
            *error = "Secret key not added; nothing was added from '" + file + "'.";
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// The keys GnuPG looked at while it imported: a revocation certificate names its key nowhere else.
gpgme_error_t onImportStatus(void* opaque, const char* keyword, const char* args)
{
    // `opaque` is the vector that keyAdd registered together with this callback; it must live
    // until the import has ended.
    auto* considered = static_cast<std::vector<std::string>*>(opaque);
    std::string_view word = keyword ? keyword : "";
    std::string_view rest = args ? args : "";
    if (word == "KEY_CONSIDERED") {
        // The fingerprint is the first word of the arguments. The same key may be reported more
        // than once during an import, so it is kept only once and later shown only once.
        std::string fingerprint(rest.substr(0, rest.find(' ')));
        if (std::find(considered->begin(), considered->end(), fingerprint) == considered->end())
            considered->push_back(std::move(fingerprint));
    }
    return 0;
}

// Reads the key from the ring again, so that what is shown is its state after the import. A key
// that cannot be found is passed over in silence: the import itself has already been done.
void sayKey(Session& session, const Context& lookup, const char* what, const std::string& fingerprint)
{
    if (Key key = keyByFingerprint(lookup, fingerprint.c_str(), false)) {
        session.terminal.say(what);
        sayLines(session.terminal, listingLines(key.get(), false));
    }
}

} // namespace

// Checks the file for secret keys and for completeness first, imports it in one operation, then
// shows what changed, the counts and at last whatever could not be taken.
int keyAdd(Session& session)
{
    std::vector<std::string> arguments = givenArguments(session.options);
    if (arguments.empty())
        return fail("No key file given.");
    const std::string& file = arguments.front();
    std::string error;
    int fd = -1;
    if (!openInput(file, &fd, &error))
        return fail(error);
    FdGuard guard(fd);
    Context context;
    Data in;
    if (!makeContext(session, &context, &error) || !in.fromFd(fd, &error))
        return fail(error);
    session.terminal.say("Looking for new keys in '" + file + "'...");
    if (!acceptSecretKeys(session, context, file, in, &error))
        return fail(error);
    // GnuPG adds what comes before the place where a file is cut short and says nothing of the rest.
    const bool whole = packetsComplete(fd);
    std::vector<std::string> considered;
    // Without this flag GPGME passes only some status lines to the callback, and KEY_CONSIDERED
    // would not arrive. Flag and callback must both be set before the import starts.
    gpgme_set_ctx_flag(context.get(), "full-status", "1");
    gpgme_set_status_cb(context.get(), onImportStatus, &considered);
    if (gpgme_error_t err = gpgme_op_import(context.get(), in.get()))
        return fail(operationError(session, "Adding the keys", err));
    gpgme_import_result_t result = gpgme_op_import_result(context.get());
    // Nothing in the file was even looked at as a key. Keys of version 3 are counted apart, so a
    // file with only those goes on to the report at the end.
    if (!result || (result->considered == 0 && result->skipped_v3_keys == 0)) {
        if (!whole)
            return fail("'" + file + "' is cut short or damaged: no key could be read from it.");
        return fail("No keys found in '" + file + "'.");
    }

    // The lookups need a context of their own: another operation on `context` would invalidate
    // `result`, which is read down to the end of the command. Should this one fail, the keys are
    // not shown, but the counts still are.
    Context lookup;
    const bool haveLookup = lookup.create(&error);
    for (gpgme_import_status_t status = haveLookup ? result->imports : nullptr; status; status = status->next) {
        // An entry with an error stands for a key that was not imported; it is covered by the
        // not_imported count below.
        if (status->result || !status->fpr)
            continue;
        // A new key brings its user IDs with it, so the test for a new key comes first and such a
        // key is shown once, not twice.
        if (status->status & GPGME_IMPORT_NEW)
            sayKey(session, lookup, "New key:", status->fpr);
        else if (status->status & GPGME_IMPORT_UID)
            sayKey(session, lookup, "New user IDs on this key:", status->fpr);
    }
    if (result->new_revocations && haveLookup) {
        for (const std::string& fingerprint : considered) {
            Key key = keyByFingerprint(lookup, fingerprint.c_str(), false);
            if (key && key->revoked)
                sayKey(session, lookup, "This key is now revoked:", fingerprint);
        }
    }
    bool changed = result->imported || result->new_user_ids || result->new_sub_keys || result->new_signatures
        || result->new_revocations || result->secret_imported;
    if (!changed && (result->skipped_v3_keys || !whole)) {
        session.terminal.say("Nothing was added from '" + file + "'."); // not "no new keys": some were never read
    } else if (!changed) {
        session.terminal.say("No new keys or signatures in '" + file + "'.");
    } else {
        session.terminal.say("Keys added: " + std::to_string(result->imported)
                             + ", new user IDs: " + std::to_string(result->new_user_ids)
                             + ", new subkeys: " + std::to_string(result->new_sub_keys)
                             + ", new signatures: " + std::to_string(result->new_signatures)
                             + ", revocations: " + std::to_string(result->new_revocations)
                             + ", secret keys added: " + std::to_string(result->secret_imported) + ".");
    }
    // The problems are reported after the counts, each with its own message. What was imported
    // stays in the ring even when the command ends with the status of a failure.
    int status = 0;
    if (result->skipped_v3_keys)
        status = fail(std::to_string(result->skipped_v3_keys) + " PGP 2.x "
                      + (result->skipped_v3_keys == 1 ? "key" : "keys") + " (version 3) in '" + file
                      + "' not added: GnuPG no longer takes keys of that kind.");
    if (result->not_imported)
        status = fail(std::to_string(result->not_imported) + " of the keys in '" + file + "' could not be added.");
    if (!whole)
        status = fail("The rest of '" + file + "' could not be read: it is cut short or damaged.");
    return status;
}

// The name may stand for several keys, and each is shown and confirmed by itself. Refusing one
// moves on to the next, while a failed question or removal ends the command, with the keys removed
// before it gone.
int keyRemove(Session& session)
{
    const std::vector<std::string> arguments = givenArguments(session.options);
    if (arguments.empty())
        return fail("No user ID given.");
    std::string error;
    Context context;
    std::vector<Key> found;
    if (!makeContext(session, &context, &error) || !findKeys(session, context, arguments.front(), &found, &error))
        return fail(error);
    int declined = 0;
    for (const Key& key : found) {
        sayLines(session.terminal, keyBlock(key.get(), KeyUse::Any, arguments.front()));
        bool yes = false;
        if (!session.terminal.askYesNo("Are you sure you want this key removed (y/N)? ", &yes, &error))
            return fail(error);
        // The secret ring is asked only after a first "yes". The second question overwrites the
        // same `yes`, so a "no" there keeps the whole key, the public part too.
        bool secret = yes && hasSecretKey(context, key.get());
        if (secret) {
            session.terminal.say("This key has a secret part. A removed secret key cannot be recovered, and messages");
            session.terminal.say("encrypted to it can no longer be read.");
            if (!session.terminal.askYesNo("Do you really want to remove the secret key too (y/N)? ", &yes, &error))
                return fail(error);
        }
        if (!yes) {
            session.terminal.say("Key not removed.");
            ++declined;
            continue;
        }
        // GPGME refuses to delete a key that has a secret part unless ALLOW_SECRET is given, and
        // FORCE leaves out the further confirmation, since the user has just answered here.
        if (gpgme_error_t err
            = gpgme_op_delete_ext(context.get(), key.get(), GPGME_DELETE_ALLOW_SECRET | GPGME_DELETE_FORCE))
            return fail(operationError(session, "Removing the key", err));
        session.terminal.say(secret ? "Secret and public key removed from the key rings."
                                    : "Key removed from the key ring.");
    }
    // Keys that the user kept make the command end through fail, even when others were removed.
    if (declined)
        return fail(declined == 1 ? "One key was not removed." : std::to_string(declined) + " keys were not removed.");
    return 0;
}

namespace {

// The key that a key command's first argument names, in a context of the command's own.
bool findNamedKey(Session& session, const std::vector<std::string>& arguments, Context* context, Key* key,
                  std::string* error)
{
    // The context is the caller's, since keyExtract and keySign go on to use it for the operation
    // itself.
    if (arguments.empty()) {
        *error = "No user ID given.";
        return false;
    }
    return makeContext(session, context, error)
        && findKey(session, *context, arguments.front(), KeyUse::Any, false, "Key", key, error);
}

} // namespace

int keyExtract(Session& session)
{
    const std::vector<std::string> arguments = givenArguments(session.options);
    std::string error;
    Context context;
    Key key;
    if (!findNamedKey(session, arguments, &context, &key, &error))
        return fail(error);
    sayLines(session.terminal, keyBlock(key.get(), KeyUse::Any, arguments.front()));

    std::string fileName = arguments.size() > 1 ? arguments[1] : std::string();
    if (fileName.empty()) {
        if (!session.terminal.askLine("Extract the above key into which file? ", &fileName, &error))
            return fail(error);
        if (fileName.empty())
            return fail("No file name given; nothing extracted.");
    }
    // Holds for a name typed in and for one given as an argument; the extension fits the armored
    // text that is asked for below.
    if (!hasExtension(fileName))
        fileName += ".asc";
    OutputFile output;
    if (!output.open(fileName, session.terminal, &error))
        return fail(error);
    Data out;
    if (!out.fromFd(output.fd(), &error))
        return fail(error);
    gpgme_set_armor(context.get(), 1);
    // GPGME takes the keys as an array that ends with a null pointer.
    gpgme_key_t keyArray[] = {key.get(), nullptr};
    if (gpgme_error_t err = gpgme_op_export_keys(context.get(), keyArray, 0, out.get()))
        return fail(operationError(session, "Extracting the key", err));
    // Reached only when the export succeeded: every earlier return leaves the output uncommitted.
    if (!output.commit(&error))
        return fail(error);
    session.terminal.say("Key extracted to file '" + fileName + "'.");
    return 0;
}

// Settles type, user ID, pass phrase and validity before anything is created, so a refusal up to
// there leaves no key behind. Then it makes the primary key and the encryption subkey in two
// operations.
int keyGenerate(Session& session)
{
    Terminal& terminal = session.terminal;
    std::vector<std::string> arguments = givenArguments(session.options);
    std::string error;
    const KeyType* type = nullptr;
    if (!arguments.empty()) {
        if (!parseKeyType(arguments[0], &type))
            return fail("Unknown key type '" + arguments[0]
                        + "'; choose 1 (Curve 25519), 2 (RSA 3072) or 3 (RSA 4096).");
    } else if (!askKeyType(terminal, &type, &error)) {
        return fail(error);
    }
    std::string userId = arguments.size() > 1 ? arguments[1] : std::string();
    if (userId.empty() && !askUserId(terminal, &userId, &error))
        return fail(error);
    // A pass phrase that the session already has is taken as it is; otherwise the new one is put
    // there, and the code below reads it from the session in both cases.
    if (!session.passphrase.given()) {
        Secret secret;
        if (!askNewPassphrase(terminal, &secret, &error))
            return fail(error);
        session.passphrase.setGiven(std::move(secret));
    }
    bool unprotected = session.passphrase.value().empty();
    if (unprotected)
        terminal.say("WARNING: the secret key will not be protected by a pass phrase.");
    unsigned long validity = 0;
    if (!askValidity(terminal, &validity, &error))
        return fail(error);

    Context context;
    if (!makeContext(session, &context, &error))
        return fail(error);
    CachedPassphrases cache(session.agent);
    // There is no key yet whose grips could be named, so the callback leaves the set empty and
    // reports success; keySign fills it.
    if (!cache.forgetBefore([](std::set<std::string>*, std::string*) { return true; }, &error))
        return fail(error);
    terminal.say("Generating a " + std::string(type->name) + " key pair for \"" + userId + "\".");
    terminal.say("Making the signing key...");
    // To GPGME a validity of 0 alone means its default period, not "never": a key without an end
    // needs the NOEXPIRE flag. The flags go to the subkey as well, so both parts agree on expiry
    // and protection.
    unsigned int common = (validity ? 0u : GPGME_CREATE_NOEXPIRE) | (unprotected ? GPGME_CREATE_NOPASSWD : 0u);
    if (gpgme_error_t err = gpgme_op_createkey(context.get(), userId.c_str(), type->primary, 0, validity, nullptr,
                                               GPGME_CREATE_SIGN | GPGME_CREATE_CERT | common))
        return fail(operationError(session, "Key generation", err));
    gpgme_genkey_result_t result = gpgme_op_genkey_result(context.get());
    // Copied at once, because the lookup on the next line uses the same context and may invalidate
    // the result.
    std::string fingerprint = result && result->fpr ? result->fpr : "";
    Key key = keyByFingerprint(context, fingerprint.c_str(), true);
    if (!key)
        return fail("Key generation failed: the new key cannot be found.");
    terminal.say("Adding the encryption subkey...");
    // The subkey ends with the key, not a few seconds after it.
    if (const std::time_t now = std::time(nullptr); validity && key->subkeys->expires > now)
        validity = static_cast<unsigned long>(key->subkeys->expires - now);
    // GPGME counts the validity from the making of the subkey. For a key of 864000 seconds whose
    // subkey follows 4 seconds later, the step above leaves 863996, and both end at the same
    // moment.
    if (gpgme_error_t err
        = gpgme_op_createsubkey(context.get(), key.get(), type->subkey, 0, validity, GPGME_CREATE_ENCR | common)) {
        // The message is put together before the removal, which is another operation on the same
        // context.
        std::string message = operationError(session, "Adding the encryption subkey", err);
        // A signing key alone is of no use here; take it away again.
        gpgme_op_delete_ext(context.get(), key.get(), GPGME_DELETE_ALLOW_SECRET | GPGME_DELETE_FORCE);
        return fail(message);
    }
    if (!cache.forgetAfter(&error))
        return fail(error);
    terminal.say("Key generation completed.");
    // `key` was read before the subkey existed, so the key is looked up again to list both parts.
    if (Key made = keyByFingerprint(context, fingerprint.c_str(), true))
        sayLines(terminal, listingLines(made.get(), true));
    terminal.say("Key fingerprint = " + groupedFingerprint(fingerprint));
    if (Key made = keyByFingerprint(context, fingerprint.c_str(), false); made && made->subkeys->expires) {
        terminal.say("This key " + expiryText(static_cast<std::time_t>(made->subkeys->expires), std::time(nullptr))
                     + ".");
        terminal.say("Before that day, extend it and its encryption subkey by two years with");
        // Two commands are needed: the first form changes only the primary key, the one with '*'
        // only the subkeys. The quotes keep the shell from expanding the star.
        terminal.say("  gpg --quick-set-expire " + fingerprint + " 2y");
        terminal.say("  gpg --quick-set-expire " + fingerprint + " 2y '*'");
        terminal.say("and give your correspondents the key again.");
    } else {
        terminal.say("This key does not expire.");
    }
    const std::string home = gnupgHome();
    const std::string certificate = home + "/openpgp-revocs.d/" + fingerprint + ".rev";
    // gpg stores the certificate under the key's full fingerprint when it makes a key. The file is
    // looked for, so that the user is told of it only when it is there.
    if (!home.empty() && access(certificate.c_str(), F_OK) == 0) {
        terminal.say("A revocation certificate for this key is in '" + certificate + "'.");
        terminal.say("Keep a copy of it safe and apart from the key: it revokes the key should the secret key be lost");
        terminal.say("or fall into the wrong hands.");
    } else {
        terminal.say("GnuPG made no revocation certificate for this key; make one with gpg --gen-revoke and keep it");
        terminal.say("safe.");
    }
    return 0;
}

// Shows the key to certify and the key that signs, asks once, then certifies. Revoked, expired and
// invalid keys and the signer's own key are turned away before the question.
int keySign(Session& session)
{
    const std::vector<std::string> arguments = givenArguments(session.options);
    std::string error;
    Context context;
    Key key;
    if (!findNamedKey(session, arguments, &context, &key, &error))
        return fail(error);
    if (key->revoked || key->expired || key->invalid)
        return fail("Key for user ID '" + printable(arguments.front()) + "' " + whyUnusable(key.get(), KeyUse::Any)
                    + "; it cannot be certified.");
    Key signer;
    if (!findSigner(session, context, &signer, &error))
        return fail(error);
    // Comparing through a string_view compares the text of the fingerprints; two plain pointers
    // would compare addresses.
    if (std::string_view(signer->subkeys->fpr) == key->subkeys->fpr)
        return fail("That is your own key: it needs no certification.");
    // Has to come before the two calls of keyBlock below: asked about both keys together, gpg runs
    // once instead of once for each.
    checkSelfSignatures({key.get(), signer.get()});
    session.terminal.say("");
    session.terminal.say("Key to certify:");
    sayLines(session.terminal, keyBlock(key.get(), KeyUse::Any, arguments.front()));
    session.terminal.say("");
    session.terminal.say("Certifying with your key:");
    sayLines(session.terminal, keyBlock(signer.get(), KeyUse::Sign, session.options.userId.value_or(std::string())));
    session.terminal.say("Certify a key only when you have checked its fingerprint with its owner,");
    session.terminal.say("face to face or on the telephone: your certification tells GnuPG, and");
    session.terminal.say("everyone who trusts you, that the key is his.");
    bool yes = false;
    if (!session.terminal.askYesNo("Are you sure you want to certify this key (y/N)? ", &yes, &error))
        return fail(error);
    if (!yes)
        return fail("Key not certified.");
    CachedPassphrases cache(session.agent);
    if (!cache.forgetBefore(
            [&](std::set<std::string>* grips, std::string*) {
                *grips = keyGrips(signer.get());
                return true;
            },
            &error))
        return fail(error);
    gpgme_error_t err;
    // Goes round again only for a wrong pass phrase, and only while the session allows another
    // try; any other outcome, success included, leaves the loop with its code in `err`.
    for (;;) {
        // The null pointer certifies all user IDs of the key, not one of them. Without the flag
        // for a local signature, the certification can be exported with the key.
        err = gpgme_op_keysign(context.get(), key.get(), nullptr, 0, 0);
        if (gpgme_err_code(err) != GPG_ERR_BAD_PASSPHRASE || !session.passphrase.retryAfterRejection())
            break;
    }
    // Runs before `err` is looked at, so that it also happens when certifying failed.
    if (!cache.forgetAfter(&error))
        return fail(error);
    if (err)
        return fail(operationError(session, "Certifying the key", err));
    // `key` still holds the validity from before the certification, so the key is read afresh. The
    // closing line appears only if the user ID that the given name stands for has become valid.
    Key certified = keyByFingerprint(context, key->subkeys->fpr, false);
    session.terminal.say("Key certified with the key of \"" + primaryUserId(signer.get()) + "\".");
    if (certified && namedUserId(certified.get(), arguments.front()).valid)
        session.terminal.say("It is now valid: encrypting to it asks no more.");
    return 0;
}

int keyView(Session& session)
{
    bool secret = false;
    std::string filter;
    // Arguments may come in any order: a ring name picks the ring, the last one winning, and the
    // first other argument is the filter. Further ones are ignored.
    for (const std::string& argument : givenArguments(session.options)) {
        bool ringIsSecret = false;
        if (isRingName(argument, &ringIsSecret))
            secret = ringIsSecret;
        else if (filter.empty())
            filter = argument;
    }
    std::string error;
    if (secret)
        askOwnKeysAhead(); // while gpg is asked for its version, which the first context waits for
    Context context;
    if (!makeContext(session, &context, &error))
        return fail(error);
    // Each key's lines go out as the key arrives, so a big ring costs no more memory than a small one.
    static char buffer[1 << 16];
    // The buffer is static because stdout goes on using it after this function has returned.
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    std::fputs("\nType bits/keyID    Date       User ID\n", stdout);
    int count = 0;
    auto show = [&](gpgme_key_t key) {
        if (!filter.empty()) {
            // Key gives back a reference when it is destroyed, but the one in hand belongs to
            // whoever called `show`. Without this extra reference the key would be released twice.
            gpgme_key_ref(key);
            if (matchKeys({Key(key)}, filter, KeyUse::Any, false).keys.empty())
                return;
        }
        std::vector<std::string> lines = listingLines(key, secret);
        if (lines.empty())
            return;
        for (const std::string& line : lines) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        }
        ++count;
    };
    if (secret) {
        if (!forEachSecretKey(context, show, &error))
            return fail(error);
    } else {
        // No pattern is given, so gpg lists the whole ring, and `show` applies the filter to each
        // key.
        gpgme_error_t err = gpgme_op_keylist_start(context.get(), nullptr, 0);
        while (!err) {
            gpgme_key_t key = nullptr;
            err = gpgme_op_keylist_next(context.get(), &key);
            if (!err) {
                show(key);
                gpgme_key_unref(key);
            }
        }
        gpgme_op_keylist_end(context.get());
        // End of file is how a complete listing ends. Any other code means that it broke off, and
        // the count would be of only part of the ring.
        if (gpgme_err_code(err) != GPG_ERR_EOF)
            return fail("Cannot read the key ring: " + errorText(err) + ".");
    }
    std::fputs(count == 1 ? "1 matching key found.\n" : (std::to_string(count) + " matching keys found.\n").c_str(),
               stdout);
    // With full buffering, a write error such as a full disk may show only at this flush; ferror
    // catches one that happened earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail("Cannot write the key listing.");
    return 0;
}
