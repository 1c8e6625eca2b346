#include "commands.h"

#include "files.h"
#include "gpg.h"
#include "keys.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int Failure = 1;
constexpr int SignatureFailure = 3;

struct Session
{
    Options& options;
    Terminal& terminal;
    Passphrase& passphrase;
};

int fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    return Failure;
}

// Closes a descriptor when the command is done with it.
class FdGuard
{
public:
    explicit FdGuard(int fd)
        : m_fd(fd)
    { }
    ~FdGuard()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;

private:
    int m_fd;
};

// The positional arguments less the empty ones, which stand for values that were not given.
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
    return true;
}

// gpg-agent keeps a right pass phrase for a while and would then let a wrong one pass unchecked: a pass phrase
// given for this run must be the one that unlocks the key, so the agent forgets the key's cached one first.
void forgetCachedPassphrases(Session& session)
{
    if (!session.passphrase.given())
        return;
    Context lookup;
    std::string error;
    if (!lookup.create(&error))
        return;
    gpgme_set_keylist_mode(lookup.get(), GPGME_KEYLIST_MODE_LOCAL | GPGME_KEYLIST_MODE_WITH_KEYGRIP);
    std::vector<Key> keys;
    if (!listKeys(lookup, true, &keys, &error))
        return;
    if (session.options.userId && !session.options.userId->empty()) {
        std::vector<Key> named = findKeys(keys, *session.options.userId, KeyUse::Any, true);
        if (!named.empty())
            keys = std::move(named);
    }
    gpgme_ctx_t agent = nullptr;
    if (gpgme_new(&agent) != 0)
        return;
    if (gpgme_set_protocol(agent, GPGME_PROTOCOL_ASSUAN) == 0) {
        for (const Key& key : keys) {
            for (gpgme_subkey_t subkey = key.get()->subkeys; subkey; subkey = subkey->next) {
                if (!subkey->keygrip)
                    continue;
                const std::string command = std::string("CLEAR_PASSPHRASE --mode=normal ") + subkey->keygrip;
                gpgme_error_t status = 0;
                gpgme_op_assuan_transact_ext(agent, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, &status);
            }
        }
    }
    gpgme_release(agent);
}

// Turns GnuPG's refusal into the line the user reads; a rejected or missing pass phrase is named as such.
std::string operationError(Session& session, const char* what, gpgme_error_t err)
{
    if (!session.passphrase.failure().empty())
        return session.passphrase.failure();
    gpgme_err_code_t code = gpgme_err_code(err);
    if (session.passphrase.rejected() || code == GPG_ERR_BAD_PASSPHRASE)
        return "Bad pass phrase; nothing was done.";
    if (code == GPG_ERR_NO_SECKEY)
        return std::string(what) + " failed: the secret key is not available.";
    return std::string(what) + " failed: " + errorText(err) + ".";
}

// Runs an operation again while the user retypes a rejected pass phrase; its data start over each time.
template <typename Operation> gpgme_error_t withRetries(Session& session, Data& in, int outputFd, Operation operation)
{
    for (;;) {
        gpgme_error_t err = operation();
        if (gpgme_err_code(err) != GPG_ERR_BAD_PASSPHRASE || !session.passphrase.retryAfterRejection())
            return err;
        if (!in.rewind() || ftruncate(outputFd, 0) != 0 || lseek(outputFd, 0, SEEK_SET) != 0)
            return err;
    }
}

void sayLines(Terminal& terminal, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        terminal.say(line);
}

bool findSigner(Session& session, const Context& context, std::string* error)
{
    if (!session.options.userId || session.options.userId->empty())
        return true; // GnuPG's default key signs
    std::vector<Key> keys;
    if (!listKeys(context, true, &keys, error))
        return false;
    std::vector<Key> found = findKeys(keys, *session.options.userId, KeyUse::Sign, false);
    if (found.empty()) {
        *error = "Secret key for user ID '" + *session.options.userId + "' not found.";
        return false;
    }
    gpgme_signers_clear(context.get());
    if (gpgme_error_t err = gpgme_signers_add(context.get(), found.front().get())) {
        *error = "Cannot use the key of '" + *session.options.userId + "': " + errorText(err) + ".";
        return false;
    }
    return true;
}

bool findRecipients(Session& session, const Context& context, std::vector<Key>* recipients, std::string* error)
{
    std::vector<std::string> names = givenArguments(session.options);
    names.erase(names.begin()); // the file
    if (names.empty()) {
        std::string name;
        session.terminal.say("A user ID is required to select the recipient's public key.");
        if (!session.terminal.askLine("Enter the recipient's user ID: ", &name, error))
            return false;
        if (name.empty()) {
            *error = "No recipient given; nothing was encrypted.";
            return false;
        }
        names.push_back(name);
    }
    std::vector<Key> keys;
    if (!listKeys(context, false, &keys, error))
        return false;
    for (const std::string& name : names) {
        std::vector<Key> found = findKeys(keys, name, KeyUse::Encrypt, false);
        if (found.empty()) {
            *error = "Recipient's public key not found for user ID '" + name + "'.";
            return false;
        }
        Key key = found.front();
        if (!isTrusted(key.get())) {
            session.terminal.say("WARNING: Because this public key is not certified with a trusted signature, it is");
            session.terminal.say("not known with high confidence that this public key actually belongs to: \""
                                 + primaryUserId(key.get()) + "\".");
            bool yes = false;
            if (!session.terminal.askYesNo("Are you sure you want to use this public key (y/N)? ", &yes, error))
                return false;
            if (!yes) {
                *error = "Key for '" + name + "' not used; nothing was encrypted.";
                return false;
            }
        }
        recipients->push_back(key);
    }
    return true;
}

int signOrEncrypt(Session& session)
{
    const Options& options = session.options;
    bool encrypt = options.command == Command::Encrypt;
    std::vector<std::string> arguments = givenArguments(options);
    if (arguments.empty())
        return fail(encrypt ? "No file to encrypt given." : "No file to sign given.");
    if (!encrypt && arguments.size() > 1)
        return fail("Unexpected argument '" + arguments[1] + "'.");
    const std::string& input = arguments.front();

    std::string error;
    int inputFd = -1;
    if (!openInput(input, &inputFd, &error))
        return fail(error);
    FdGuard inputGuard(inputFd);

    Context context;
    if (!makeContext(session, &context, &error))
        return fail(error);
    if (options.sign)
        forgetCachedPassphrases(session);
    gpgme_set_armor(context.get(), options.armor ? 1 : 0);
    gpgme_set_textmode(context.get(), options.textMode ? 1 : 0);
    if (options.sign && !findSigner(session, context, &error))
        return fail(error);
    std::vector<Key> recipients;
    if (encrypt && !findRecipients(session, context, &recipients, &error))
        return fail(error);

    std::string outputName = withExtension(input, options.armor ? ".asc" : ".pgp");
    if (sameFile(input, outputName))
        return fail("Cannot write the output of '" + input + "': it would replace the input itself.");
    OutputFile output;
    if (!output.open(outputName, session.terminal, &error))
        return fail(error);
    Data in;
    Data out;
    if (!in.fromFd(inputFd, &error) || !out.fromFd(output.fd(), &error))
        return fail(error);

    gpgme_error_t err;
    if (encrypt) {
        std::vector<gpgme_key_t> keyArray;
        keyArray.reserve(recipients.size() + 1);
        for (const Key& key : recipients)
            keyArray.push_back(key.get());
        keyArray.push_back(nullptr);
        // The user has accepted every key that is not certified, so GnuPG need not ask again.
        auto flags = GPGME_ENCRYPT_ALWAYS_TRUST;
        err = withRetries(session, in, output.fd(), [&] {
            return options.sign ? gpgme_op_encrypt_sign(context.get(), keyArray.data(), flags, in.get(), out.get())
                                : gpgme_op_encrypt(context.get(), keyArray.data(), flags, in.get(), out.get());
        });
        gpgme_encrypt_result_t result = gpgme_op_encrypt_result(context.get());
        if (!err && result && result->invalid_recipients)
            err = result->invalid_recipients->reason;
    } else {
        gpgme_sig_mode_t mode = options.armor && options.textMode ? GPGME_SIG_MODE_CLEAR : GPGME_SIG_MODE_NORMAL;
        err = withRetries(session, in, output.fd(),
                          [&] { return gpgme_op_sign(context.get(), in.get(), out.get(), mode); });
    }
    if (!err && options.sign) {
        gpgme_sign_result_t result = gpgme_op_sign_result(context.get());
        if (!result || !result->signatures)
            err = result && result->invalid_signers ? result->invalid_signers->reason : gpg_error(GPG_ERR_GENERAL);
    }
    if (err)
        return fail(operationError(session, encrypt ? "Encryption" : "Signing", err));
    if (!output.commit(&error))
        return fail(error);

    if (encrypt)
        session.terminal.say("Ciphertext file: " + outputName);
    else if (options.armor && options.textMode)
        session.terminal.say("Clear signature file: " + outputName);
    else
        session.terminal.say("Signature file: " + outputName);
    if (options.wipe) {
        if (!wipeFile(input, &error))
            return fail(error);
        session.terminal.say("File '" + input + "' wiped out.");
    }
    return 0;
}

struct SignatureReport
{
    std::string fingerprint;
    gpgme_error_t status;
    gpgme_validity_t validity;
    unsigned long timestamp;
};

// Says whose each signature is and whether it holds; gives false when one does not.
bool reportSignatures(Session& session, const std::vector<SignatureReport>& signatures)
{
    Context lookup;
    std::string error;
    bool haveLookup = lookup.create(&error);
    bool allGood = true;
    for (const SignatureReport& signature : signatures) {
        Key signer = haveLookup ? keyByFingerprint(lookup, signature.fingerprint.c_str(), false) : Key();
        std::string user = signer ? primaryUserId(signer.get()) : std::string();
        std::string keyId = signature.fingerprint.size() > 8
            ? signature.fingerprint.substr(signature.fingerprint.size() - 8)
            : signature.fingerprint;
        char made[64] = "";
        auto time = static_cast<std::time_t>(signature.timestamp);
        std::tm parts {};
        gmtime_r(&time, &parts);
        std::strftime(made, sizeof made, "Signature made %Y/%m/%d %H:%M GMT", &parts);
        switch (gpgme_err_code(signature.status)) {
        case GPG_ERR_CERT_REVOKED:
            std::fprintf(stderr, "Signature from user \"%s\" made with a REVOKED key: it cannot be trusted.\n",
                         user.c_str());
            allGood = false;
            break;
        case GPG_ERR_NO_ERROR:
        case GPG_ERR_SIG_EXPIRED:
        case GPG_ERR_KEY_EXPIRED:
            session.terminal.say("Good signature from user \"" + user + "\".");
            session.terminal.say(std::string(made) + " using key ID " + keyId);
            if (gpgme_err_code(signature.status) != GPG_ERR_NO_ERROR)
                session.terminal.say("WARNING: " + errorText(signature.status) + ".");
            if (signer && signature.validity < GPGME_VALIDITY_MARGINAL && !isTrusted(signer.get())) {
                session.terminal.say("WARNING: Because this public key is not certified with a trusted signature,");
                session.terminal.say("it is not known with high confidence that this public key actually belongs to: \""
                                     + user + "\".");
            }
            break;
        case GPG_ERR_BAD_SIGNATURE:
            session.terminal.say("WARNING: Bad signature, doesn't match file contents!");
            std::fprintf(stderr, "Bad signature from user \"%s\".\n", user.c_str());
            allGood = false;
            break;
        case GPG_ERR_NO_PUBKEY:
            std::fprintf(stderr, "Can't check the signature: public key with key ID %s not found.\n", keyId.c_str());
            allGood = false;
            break;
        default:
            std::fprintf(stderr, "Can't check the signature: %s.\n", errorText(signature.status).c_str());
            allGood = false;
            break;
        }
    }
    std::fflush(stderr);
    return allGood;
}

int decrypt(Session& session)
{
    std::vector<std::string> arguments = givenArguments(session.options);
    if (arguments.empty())
        return fail("No file given.");
    if (arguments.size() > 1)
        return fail("Unexpected argument '" + arguments[1] + "'.");
    const std::string& input = arguments.front();
    if (!hasExtension(input))
        return fail("Cannot name the output of '" + input + "': the name has no extension to remove.");
    std::string outputName = withoutExtension(input);

    std::string error;
    int inputFd = -1;
    if (!openInput(input, &inputFd, &error))
        return fail(error);
    FdGuard inputGuard(inputFd);
    Data in;
    if (!in.fromFd(inputFd, &error))
        return fail(error);
    gpgme_data_type_t type = gpgme_data_identify(in.get(), 0);
    if (!in.rewind())
        return fail("Cannot read '" + input + "'.");
    if (type == GPGME_DATA_TYPE_PGP_KEY)
        return fail("'" + input + "' holds keys, not a message; add them with -ka.");
    if (type == GPGME_DATA_TYPE_INVALID || type == GPGME_DATA_TYPE_UNKNOWN)
        return fail("'" + input + "' is not an encrypted or signed message.");

    Context context;
    if (!makeContext(session, &context, &error))
        return fail(error);
    forgetCachedPassphrases(session);
    OutputFile output;
    if (!output.open(outputName, session.terminal, &error))
        return fail(error);
    Data out;
    if (!out.fromFd(output.fd(), &error))
        return fail(error);

    bool encrypted = type == GPGME_DATA_TYPE_PGP_ENCRYPTED;
    gpgme_error_t err = withRetries(session, in, output.fd(), [&] {
        return encrypted ? gpgme_op_decrypt_verify(context.get(), in.get(), out.get())
                         : gpgme_op_verify(context.get(), in.get(), nullptr, out.get());
    });
    if (gpgme_err_code(err) == GPG_ERR_NO_DATA)
        return fail("'" + input + "' is not an encrypted or signed message.");
    if (err) {
        if (gpgme_err_code(err) == GPG_ERR_NO_SECKEY)
            return fail("You do not have the secret key needed to decrypt '" + input + "'.");
        return fail(operationError(session, encrypted ? "Decryption" : "Verification", err));
    }
    std::vector<SignatureReport> signatures;
    if (gpgme_verify_result_t result = gpgme_op_verify_result(context.get())) {
        for (gpgme_signature_t signature = result->signatures; signature; signature = signature->next)
            signatures.push_back(
                {signature->fpr ? signature->fpr : "", signature->status, signature->validity, signature->timestamp});
    }
    if (!output.commit(&error))
        return fail(error);
    bool good = true;
    if (signatures.empty())
        session.terminal.say("The message carries no signature.");
    else
        good = reportSignatures(session, signatures);
    session.terminal.say("Plaintext filename: " + outputName);
    return good ? 0 : SignatureFailure;
}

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
    if (gpgme_error_t err = gpgme_op_import(context.get(), in.get()))
        return fail(operationError(session, "Adding the keys", err));
    gpgme_import_result_t result = gpgme_op_import_result(context.get());
    if (!result || result->considered == 0)
        return fail("No keys found in '" + file + "'.");

    Context lookup;
    bool haveLookup = lookup.create(&error);
    for (gpgme_import_status_t status = result->imports; status; status = status->next) {
        if (status->result || !(status->status & GPGME_IMPORT_NEW))
            continue;
        Key key = haveLookup ? keyByFingerprint(lookup, status->fpr, false) : Key();
        if (key) {
            session.terminal.say("New key:");
            sayLines(session.terminal, listingLines(key.get(), false));
        }
    }
    bool changed = result->imported || result->new_user_ids || result->new_sub_keys || result->new_signatures
        || result->new_revocations || result->secret_imported;
    if (!changed) {
        session.terminal.say("No new keys or signatures in '" + file + "'.");
    } else {
        session.terminal.say("Keys added: " + std::to_string(result->imported)
                             + ", new user IDs: " + std::to_string(result->new_user_ids)
                             + ", new subkeys: " + std::to_string(result->new_sub_keys)
                             + ", new signatures: " + std::to_string(result->new_signatures)
                             + ", secret keys added: " + std::to_string(result->secret_imported) + ".");
    }
    if (result->not_imported)
        return fail(std::to_string(result->not_imported) + " of the keys in '" + file + "' could not be added.");
    return 0;
}

bool hasSecretKey(const Context& context, gpgme_key_t key)
{
    return key->subkeys && keyByFingerprint(context, key->subkeys->fpr, true);
}

// The keys that the command's user ID names; false with a reason when there are none.
bool keysForUserId(Session& session, bool everyExactMatch, Context* context, std::vector<Key>* found,
                   std::string* error)
{
    const std::vector<std::string> arguments = givenArguments(session.options);
    if (arguments.empty()) {
        *error = "No user ID given.";
        return false;
    }
    const std::string& userId = arguments.front();
    std::vector<Key> keys;
    if (!makeContext(session, context, error) || !listKeys(*context, false, &keys, error))
        return false;
    *found = findKeys(keys, userId, KeyUse::Any, everyExactMatch);
    if (found->empty()) {
        *error = "Key not found for user ID '" + userId + "'.";
        return false;
    }
    return true;
}

int keyRemove(Session& session)
{
    std::string error;
    Context context;
    std::vector<Key> found;
    if (!keysForUserId(session, true, &context, &found, &error))
        return fail(error);
    int declined = 0;
    for (const Key& key : found) {
        sayLines(session.terminal, describeKey(key.get()));
        bool yes = false;
        if (!session.terminal.askYesNo("Are you sure you want this key removed (y/N)? ", &yes, &error))
            return fail(error);
        if (!yes) {
            session.terminal.say("Key not removed.");
            ++declined;
            continue;
        }
        bool secret = hasSecretKey(context, key.get());
        if (gpgme_error_t err
            = gpgme_op_delete_ext(context.get(), key.get(), GPGME_DELETE_ALLOW_SECRET | GPGME_DELETE_FORCE))
            return fail(operationError(session, "Removing the key", err));
        session.terminal.say(secret ? "Secret and public key removed from the key rings."
                                    : "Key removed from the key ring.");
    }
    if (declined)
        return fail(declined == 1 ? "One key was not removed." : std::to_string(declined) + " keys were not removed.");
    return 0;
}

int keyExtract(Session& session)
{
    const std::vector<std::string> arguments = givenArguments(session.options);
    std::string error;
    Context context;
    std::vector<Key> found;
    if (!keysForUserId(session, false, &context, &found, &error))
        return fail(error);
    const Key& key = found.front();
    sayLines(session.terminal, describeKey(key.get()));

    std::string fileName = arguments.size() > 1 ? arguments[1] : std::string();
    if (fileName.empty()) {
        if (!session.terminal.askLine("Extract the above key into which file? ", &fileName, &error))
            return fail(error);
        if (fileName.empty())
            return fail("No file name given; nothing extracted.");
    }
    if (!hasExtension(fileName))
        fileName += ".asc";
    OutputFile output;
    if (!output.open(fileName, session.terminal, &error))
        return fail(error);
    Data out;
    if (!out.fromFd(output.fd(), &error))
        return fail(error);
    gpgme_set_armor(context.get(), 1);
    gpgme_key_t keyArray[] = {key.get(), nullptr};
    if (gpgme_error_t err = gpgme_op_export_keys(context.get(), keyArray, 0, out.get()))
        return fail(operationError(session, "Extracting the key", err));
    if (!output.commit(&error))
        return fail(error);
    session.terminal.say("Key extracted to file '" + fileName + "'.");
    return 0;
}

struct KeyType
{
    const char* name;
    const char* primary;
    const char* subkey;
};

constexpr KeyType KeyTypes[] = {
    {"Curve 25519 (Ed25519 signing key, Cv25519 encryption subkey)", "ed25519", "cv25519"},
    {"RSA 3072 bits", "rsa3072", "rsa3072"},
    {"RSA 4096 bits", "rsa4096", "rsa4096"},
};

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
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string answer;
        if (!terminal.askLine("Choose 1, 2 or 3, or Enter for 1: ", &answer, error))
            return false;
        if (answer.empty())
            answer = "1";
        if (parseKeyType(answer, type))
            return true;
        terminal.say("Please answer 1, 2 or 3.");
    }
    *error = "No key type chosen; no key was made.";
    return false;
}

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
    if (!session.passphrase.given()) {
        Secret secret;
        if (!askNewPassphrase(terminal, &secret, &error))
            return fail(error);
        session.passphrase.setGiven(std::move(secret));
    }
    bool unprotected = session.passphrase.value().empty();
    if (unprotected)
        terminal.say("WARNING: the secret key will not be protected by a pass phrase.");

    Context context;
    if (!makeContext(session, &context, &error))
        return fail(error);
    terminal.say("Generating a " + std::string(type->name) + " key pair for \"" + userId + "\".");
    terminal.say("Making the signing key...");
    unsigned int common = GPGME_CREATE_NOEXPIRE | (unprotected ? GPGME_CREATE_NOPASSWD : 0u);
    if (gpgme_error_t err = gpgme_op_createkey(context.get(), userId.c_str(), type->primary, 0, 0, nullptr,
                                               GPGME_CREATE_SIGN | GPGME_CREATE_CERT | common))
        return fail(operationError(session, "Key generation", err));
    gpgme_genkey_result_t result = gpgme_op_genkey_result(context.get());
    std::string fingerprint = result && result->fpr ? result->fpr : "";
    Key key = keyByFingerprint(context, fingerprint.c_str(), true);
    if (!key)
        return fail("Key generation failed: the new key cannot be found.");
    terminal.say("Adding the encryption subkey...");
    if (gpgme_error_t err
        = gpgme_op_createsubkey(context.get(), key.get(), type->subkey, 0, 0, GPGME_CREATE_ENCR | common)) {
        std::string message = operationError(session, "Adding the encryption subkey", err);
        // A signing key alone is of no use here; take it away again.
        gpgme_op_delete_ext(context.get(), key.get(), GPGME_DELETE_ALLOW_SECRET | GPGME_DELETE_FORCE);
        return fail(message);
    }
    terminal.say("Key generation completed.");
    if (Key made = keyByFingerprint(context, fingerprint.c_str(), true))
        sayLines(terminal, listingLines(made.get(), true));
    return 0;
}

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

int keyView(Session& session)
{
    bool secret = false;
    std::string filter;
    for (const std::string& argument : givenArguments(session.options)) {
        bool ringIsSecret = false;
        if (isRingName(argument, &ringIsSecret))
            secret = ringIsSecret;
        else if (filter.empty())
            filter = argument;
    }
    std::string error;
    Context context;
    std::vector<Key> keys;
    if (!makeContext(session, &context, &error) || !listKeys(context, secret, &keys, &error))
        return fail(error);
    std::string text = "\nType bits/keyID    Date       User ID\n";
    int count = 0;
    for (const Key& key : keys) {
        if (!filter.empty() && findKeys({key}, filter, KeyUse::Any, false).empty())
            continue;
        std::vector<std::string> lines = listingLines(key.get(), secret);
        if (lines.empty())
            continue; // every user ID revoked: nothing to choose by
        for (const std::string& line : lines)
            text += line + "\n";
        ++count;
    }
    text += count == 1 ? "1 matching key found.\n" : std::to_string(count) + " matching keys found.\n";
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return fail("Cannot write the key listing.");
    return 0;
}

} // namespace

int runCommand(Options& options, Terminal& terminal, Passphrase& passphrase)
{
    Session session {options, terminal, passphrase};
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
    case Command::KeyView:
        return keyView(session);
    }
    return Failure;
}
