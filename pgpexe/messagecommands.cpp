#include "messagecommands.h"

#include "files.h"
#include "keyblock.h"
#include "packets.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

bool findRecipients(Session& session, const Context& context, std::vector<Key>* recipients,
                    std::vector<std::string>* names, std::string* error)
{
    *names = givenArguments(session.options);
    names->erase(names->begin()); // the file
    if (names->empty()) {
        std::string name;
        session.terminal.say("A user ID is required to select the recipient's public key.");
        if (!session.terminal.askLine("Enter the recipient's user ID: ", &name, error))
            return false;
        if (name.empty()) {
            *error = "No recipient given; nothing was encrypted.";
            return false;
        }
        names->push_back(name);
    }
    for (const std::string& name : *names) {
        Key key;
        if (!findKey(session, context, name, KeyUse::Encrypt, false, "Recipient's public key", &key, error))
            return false;
        recipients->push_back(key);
    }
    return true;
}

// Shows each key the command uses, and asks about each recipient that is not certified.
bool showKeys(Session& session, const Key& signer, const std::vector<Key>& recipients,
              const std::vector<std::string>& names, std::string* error)
{
    std::vector<gpgme_key_t> keys;
    if (signer)
        keys.push_back(signer.get());
    for (const Key& key : recipients)
        keys.push_back(key.get());
    checkSelfSignatures(keys);
    if (signer) {
        session.terminal.say("");
        session.terminal.say("Signing with:");
        sayLines(session.terminal,
                 keyBlock(signer.get(), KeyUse::Sign, session.options.userId.value_or(std::string())));
    }
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        session.terminal.say("");
        session.terminal.say("Recipient's public key:");
        sayLines(session.terminal, keyBlock(recipients[i].get(), KeyUse::Encrypt, names[i]));
        if (!acceptRecipient(session, recipients[i], names[i], error))
            return false;
    }
    return true;
}

// The message is for its author as well: his own key (the signer, else the -u key) joins the recipients, so that
// he can read what he wrote once the plaintext is gone.
bool addOwnKey(Session& session, const Context& context, const Key& signer, std::vector<Key>* recipients, bool* toSelf,
               std::string* error)
{
    *toSelf = false;
    Key own = signer;
    if (!own) {
        const std::optional<std::string>& userId = session.options.userId;
        if (!userId || userId->empty())
            return true;
        if (!findKey(session, context, *userId, KeyUse::Encrypt, true, "Secret key", &own, error))
            return false;
    }
    if (!isUsable(own.get(), KeyUse::Encrypt)) {
        session.terminal.say("Warning: your key \"" + primaryUserId(own.get())
                             + "\" cannot encrypt, so the message is not encrypted to you as well.");
        return true;
    }
    *toSelf = true;
    const std::string fingerprint = own.get()->fpr ? own.get()->fpr : "";
    for (const Key& key : *recipients) {
        if (key.get()->fpr && fingerprint == key.get()->fpr)
            return true;
    }
    recipients->push_back(own);
    return true;
}

// Opens the file a message command works on, its first argument; a command on one file refuses any more.
bool openGivenFile(const std::vector<std::string>& arguments, const char* noneGiven, bool oneOnly, int* fd,
                   std::string* error)
{
    if (arguments.empty()) {
        *error = noneGiven;
        return false;
    }
    if (oneOnly && arguments.size() > 1) {
        *error = "Unexpected argument '" + arguments[1] + "'.";
        return false;
    }
    return openInput(arguments.front(), fd, error);
}

} // namespace

int signOrEncrypt(Session& session)
{
    const Options& options = session.options;
    bool encrypt = options.command == Command::Encrypt;
    std::vector<std::string> arguments = givenArguments(options);
    std::string error;
    int inputFd = -1;
    if (!openGivenFile(arguments, encrypt ? "No file to encrypt given." : "No file to sign given.", !encrypt, &inputFd,
                       &error))
        return fail(error);
    FdGuard inputGuard(inputFd);
    const std::string& input = arguments.front();
    // Asked while gpg is still being asked for its version, which the first context waits for.
    agentHeldGrips(session);
    if (options.sign && (!options.userId || options.userId->empty()))
        askOwnKeysAhead();

    Context context;
    if (!makeContext(session, &context, &error))
        return fail(error);
    gpgme_set_armor(context.get(), options.armor ? 1 : 0);
    gpgme_set_textmode(context.get(), options.textMode ? 1 : 0);
    Key signer;
    std::vector<std::string> names(arguments.begin() + 1, arguments.end());
    if ((options.sign || (encrypt && options.encryptToSelf)) && options.userId)
        names.push_back(*options.userId);
    if (encrypt && !prefetchExactKeys(session, context, names, &error))
        return fail(error);
    if (options.sign && !findSigner(session, context, &signer, &error))
        return fail(error);
    std::vector<Key> recipients;
    std::vector<std::string> recipientNames;
    if (encrypt && !findRecipients(session, context, &recipients, &recipientNames, &error))
        return fail(error);
    if (!showKeys(session, signer, recipients, recipientNames, &error))
        return fail(error);
    bool toSelf = false;
    if (encrypt && options.encryptToSelf && !addOwnKey(session, context, signer, &recipients, &toSelf, &error))
        return fail(error);

    std::string outputName = withExtension(input, options.armor ? ".asc" : ".pgp");
    if (sameFile(input, outputName))
        return fail("Cannot write the output of '" + input + "': it would replace the input itself.");
    OutputFile output;
    if (!output.open(outputName, session.terminal, &error))
        return fail(error);
    Data in;
    Data out;
    if (!in.fromFd(inputFd, &error) || !out.toFile(output.fd(), &error))
        return fail(error);
    CachedPassphrases cache(session.agent);
    if (options.sign
        && !cache.forgetBefore(
            [&](std::set<std::string>* grips, std::string*) {
                *grips = keyGrips(signer.get());
                return true;
            },
            &error))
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
    if (options.sign && !cache.forgetAfter(&error))
        return fail(error);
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
    // Wiping a plaintext that its author meant to be able to read again, from a message he cannot read, would lose it.
    if (options.wipe && encrypt && options.encryptToSelf && options.userId && !toSelf) {
        session.terminal.say("File '" + input
                             + "' is kept: the message is not encrypted to you as well, so without "
                               "it you could not read your own text again.");
    } else if (options.wipe) {
        if (!wipeFile(input, &error))
            return fail(error);
        session.terminal.say("File '" + input + "' wiped out.");
    }
    return 0;
}

namespace {

// What GnuPG said while it worked, beyond what GpgME's results hold.
struct StatusLog
{
    bool unreadable = false; // a packet that could not be read, or a signature expected and missing
    bool changed = false; // the integrity check failed
    bool decrypted = false; // the text came out, whatever followed it
    bool unprotected = false; // encrypted without integrity protection (old PGP, --rfc2440): it could be changed unseen
    std::map<std::string, std::string> signers; // long key ID to the signer's user ID, as gpg named him
};

// gpg writes the user ID in a status line with %XX for some bytes.
std::string percentDecoded(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

gpgme_error_t onStatus(void* opaque, const char* keyword, const char* args)
{
    auto* log = static_cast<StatusLog*>(opaque);
    std::string_view word = keyword ? keyword : "";
    std::string_view rest = args ? args : "";
    if (word == "GOODSIG" || word == "EXPSIG" || word == "EXPKEYSIG" || word == "REVKEYSIG" || word == "BADSIG") {
        if (std::size_t blank = rest.find(' '); blank != std::string_view::npos)
            log->signers[std::string(rest.substr(0, blank))] = percentDecoded(rest.substr(blank + 1));
    }
    if (word == "NODATA" || word == "UNEXPECTED")
        log->unreadable = true;
    else if (word == "BADMDC")
        log->changed = true;
    else if (word == "PLAINTEXT" || word == "DECRYPTION_OKAY")
        log->decrypted = true;
    else if (word == "DECRYPTION_INFO") {
        // "MDC-METHOD SYM-ALGO [AEAD-ALGO]": neither a modification detection code nor AEAD protects the text.
        std::string_view mdc = rest.substr(0, rest.find(' '));
        std::size_t aeadAt = rest.rfind(' ');
        std::string_view aead = aeadAt != std::string_view::npos && rest.find(' ') != aeadAt ? rest.substr(aeadAt + 1)
                                                                                             : std::string_view("0");
        log->unprotected = mdc == "0" && aead == "0";
    }
    return 0;
}

enum class Verdict
{
    Good,
    Unchecked, // the text may be genuine and the user needs it to decide, but nothing vouches for it
    Bad // a bad signature, a revoked signer, or one that cannot be read: the text is withheld
};

struct SignatureReport
{
    std::string fingerprint;
    gpgme_error_t status;
    gpgme_validity_t validity;
    unsigned long timestamp;
    unsigned long expires;
    gpgme_hash_algo_t hash;
};

std::vector<SignatureReport> signaturesOf(const Context& context)
{
    std::vector<SignatureReport> signatures;
    if (gpgme_verify_result_t result = gpgme_op_verify_result(context.get())) {
        for (gpgme_signature_t signature = result->signatures; signature; signature = signature->next)
            signatures.push_back({signature->fpr ? signature->fpr : "", signature->status, signature->validity,
                                  signature->timestamp, signature->exp_timestamp, signature->hash_algo});
    }
    return signatures;
}

// What one signature proves, decided apart from the words that say it.
struct SignatureVerdict
{
    enum class Kind
    {
        Good,
        NotValidForUser, // good, but no user ID of the key is valid: whose it is, is not known
        KeyExpired, // good, made while the key was valid
        Expired, // past the signature's own expiry: it no longer vouches for the text
        UnknownSigner,
        RevokedSigner,
        Bad,
        WeakDigest, // MD5, which no longer proves anything
        Unreadable
    };
    Kind kind;
    std::string userId; // printable: the valid user ID where the key has one
    std::string keyId;
    gpgme_error_t status;
};

SignatureVerdict judgeSignature(const SignatureReport& signature, const Key& signer, const StatusLog& log)
{
    using Kind = SignatureVerdict::Kind;
    SignatureVerdict verdict {Kind::Unreadable, {}, {}, signature.status};
    NamedUserId named;
    if (signer) {
        named = signerUserId(signer.get());
    } else {
        const std::string& fingerprint = signature.fingerprint;
        auto byGpg = log.signers.find(fingerprint.size() > 16 ? fingerprint.substr(fingerprint.size() - 16) : "");
        if (byGpg != log.signers.end())
            named = {printable(byGpg->second), signature.validity >= GPGME_VALIDITY_MARGINAL};
    }
    verdict.userId = named.userId;
    verdict.keyId
        = printable(signature.fingerprint.size() > 8 ? signature.fingerprint.substr(signature.fingerprint.size() - 8)
                                                     : signature.fingerprint);
    switch (gpgme_err_code(signature.status)) {
    case GPG_ERR_NO_ERROR:
        verdict.kind = named.valid ? Kind::Good : Kind::NotValidForUser;
        break;
    case GPG_ERR_KEY_EXPIRED:
        verdict.kind = named.valid ? Kind::KeyExpired : Kind::NotValidForUser;
        break;
    case GPG_ERR_SIG_EXPIRED:
        verdict.kind = Kind::Expired;
        break;
    case GPG_ERR_CERT_REVOKED:
        verdict.kind = Kind::RevokedSigner;
        break;
    case GPG_ERR_BAD_SIGNATURE:
        verdict.kind = Kind::Bad;
        break;
    case GPG_ERR_NO_PUBKEY:
        verdict.kind = Kind::UnknownSigner;
        break;
    default:
        verdict.kind = signature.hash == GPGME_MD_MD5 ? Kind::WeakDigest : Kind::Unreadable;
        break;
    }
    return verdict;
}

Verdict outcomeOf(SignatureVerdict::Kind kind)
{
    using Kind = SignatureVerdict::Kind;
    switch (kind) {
    case Kind::Good:
    case Kind::NotValidForUser:
    case Kind::KeyExpired:
        return Verdict::Good;
    case Kind::Expired:
    case Kind::UnknownSigner:
        return Verdict::Unchecked;
    case Kind::RevokedSigner:
    case Kind::Bad:
    case Kind::WeakDigest:
    case Kind::Unreadable:
        return Verdict::Bad;
    }
    return Verdict::Bad;
}

std::string madeLine(unsigned long timestamp, const std::string& keyId)
{
    char made[64] = "";
    auto time = static_cast<std::time_t>(timestamp);
    std::tm parts {};
    gmtime_r(&time, &parts);
    std::strftime(made, sizeof made, "Signature made %Y/%m/%d %H:%M GMT", &parts);
    return std::string(made) + " using key ID " + keyId;
}

void sayVerdict(Session& session, const SignatureVerdict& verdict, const SignatureReport& signature)
{
    using Kind = SignatureVerdict::Kind;
    const std::string user = "\"" + verdict.userId + "\"";
    // Its parts are printable already.
    auto toError = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    switch (verdict.kind) {
    case Kind::Good:
    case Kind::NotValidForUser:
    case Kind::KeyExpired:
        session.terminal.say("Good signature from user " + user + ".");
        session.terminal.say(madeLine(signature.timestamp, verdict.keyId));
        if (verdict.kind == Kind::KeyExpired || gpgme_err_code(verdict.status) == GPG_ERR_KEY_EXPIRED)
            session.terminal.say("WARNING: " + errorText(verdict.status) + ".");
        if (verdict.kind == Kind::NotValidForUser)
            session.terminal.say(notCertifiedWarning(verdict.userId));
        break;
    case Kind::Expired:
        session.terminal.say("Expired signature from user " + user + ".");
        session.terminal.say(madeLine(signature.timestamp, verdict.keyId));
        toError("The signature expired on " + formatDate(static_cast<std::time_t>(signature.expires))
                + ": it no longer vouches for the text.");
        break;
    case Kind::RevokedSigner:
        toError("Signature from user " + user + " made with a REVOKED key: it cannot be trusted.");
        break;
    case Kind::Bad:
        session.terminal.say("WARNING: Bad signature, doesn't match file contents!");
        toError("Bad signature from user " + user + ".");
        break;
    case Kind::UnknownSigner:
        toError("Can't check the signature: public key with key ID " + verdict.keyId + " not found.");
        break;
    case Kind::WeakDigest:
        toError("The signature of key ID " + verdict.keyId
                + " uses MD5, which is no longer accepted: it proves nothing about the text.");
        break;
    case Kind::Unreadable:
        toError("The signature is damaged: no signature could be read (" + errorText(verdict.status) + ").");
        break;
    }
}

// Says whose each signature is and whether it holds; the worst of them decides.
Verdict reportSignatures(Session& session, const std::vector<SignatureReport>& signatures, const StatusLog& log)
{
    Context lookup;
    std::string error;
    const bool haveLookup = lookup.create(&error);
    Verdict overall = Verdict::Good;
    for (const SignatureReport& signature : signatures) {
        // Only a signature that GnuPG could check names a key worth looking up.
        const gpgme_err_code_t code = gpgme_err_code(signature.status);
        const bool checked = code == GPG_ERR_NO_ERROR || code == GPG_ERR_KEY_EXPIRED || code == GPG_ERR_SIG_EXPIRED
            || code == GPG_ERR_CERT_REVOKED || code == GPG_ERR_BAD_SIGNATURE;
        const Key signer = checked && haveLookup && signature.fingerprint.size() >= 32
            ? keyByFingerprint(lookup, signature.fingerprint.c_str(), false)
            : Key();
        const SignatureVerdict verdict = judgeSignature(signature, signer, log);
        sayVerdict(session, verdict, signature);
        const Verdict outcome = outcomeOf(verdict.kind);
        if (static_cast<int>(outcome) > static_cast<int>(overall))
            overall = outcome;
    }
    std::fflush(stderr);
    return overall;
}

// Why a message could not be read, for the user: damaged armour and a failed integrity check each say so.
std::string unreadableReason(const std::string& input, int inputFd, const StatusLog& log, bool encrypted)
{
    if (log.changed)
        return "'" + input + "' has been changed (integrity check failed); nothing was written.";
    if (encrypted && log.unprotected)
        return "'" + input
            + "' is not integrity protected: a change to it could not be seen, so it is not decrypted; "
              "nothing was written.";
    if (checkArmour(inputFd) == Armour::Damaged)
        return "'" + input + "' is damaged (CRC error); nothing was written.";
    if (encrypted && !log.decrypted)
        return "'" + input + "' is damaged: it cannot be decrypted; nothing was written.";
    return "'" + input + "' is damaged: no signature could be read; nothing was written.";
}

int verifyDetached(Session& session, const std::string& input, int inputFd, Data& signature)
{
    std::string error;
    std::string signedName = hasExtension(input) ? withoutExtension(input) : std::string();
    session.terminal.say("File '" + input + "' has a signature, but with no text.");
    if (!signedName.empty() && access(signedName.c_str(), F_OK) == 0) {
        session.terminal.say("Text is assumed to be in file '" + signedName + "'.");
    } else {
        if (!session.terminal.askLine("Please enter filename of material that signature applies to: ", &signedName,
                                      &error))
            return fail(error);
        if (signedName.empty())
            return fail("No file given; the signature was not checked.");
    }
    int textFd = -1;
    if (!openInput(signedName, &textFd, &error))
        return fail(error);
    FdGuard textGuard(textFd);
    Context context;
    Data text;
    if (!makeContext(session, &context, &error) || !text.fromFd(textFd, &error))
        return fail(error);
    gpgme_error_t err = gpgme_op_verify(context.get(), signature.get(), text.get(), nullptr);
    std::vector<SignatureReport> signatures = signaturesOf(context);
    if (err || signatures.empty()) {
        StatusLog log;
        return fail(unreadableReason(input, inputFd, log, false));
    }
    Verdict verdict = reportSignatures(session, signatures, StatusLog());
    session.terminal.say("Signed file: " + signedName);
    return verdict == Verdict::Good ? 0 : SignatureFailure;
}

// True when the message is literal data alone, compressed or not (what gpg --store makes): it never claimed a
// signature. A signed message holds a one-pass or signature packet beside its literal data, which gpg's packet listing
// shows whether or not the signature itself can be read.
bool isLiteralDataOnly(int inputFd, Data& in)
{
    // GnuPG reads the first armoured block only: literal data beside another message is no plain text alone.
    if (armouredBlocks(inputFd) > 1)
        return false;
    const char* gpg = gpgme_get_dirinfo("gpg-name");
    gpgme_ctx_t spawn = nullptr;
    if (!gpg || !in.rewind() || gpgme_new(&spawn) != 0)
        return false;
    Data out;
    Data errors;
    std::string error;
    const char* argv[] = {"gpg", "--batch", "--no-tty", "--list-only", "--list-packets", nullptr};
    bool literalOnly = false;
    if (gpgme_set_protocol(spawn, GPGME_PROTOCOL_SPAWN) == 0 && out.inMemory(&error) && errors.inMemory(&error)
        && gpgme_op_spawn(spawn, gpg, argv, in.get(), out.get(), errors.get(), 0) == 0) {
        std::size_t size = 0;
        char* text = gpgme_data_release_and_get_mem(out.release(), &size);
        std::string_view lines(text ? text : "", text ? size : 0);
        int literals = 0;
        bool other = false;
        while (!lines.empty()) {
            std::size_t end = lines.find('\n');
            std::string_view line = lines.substr(0, end);
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
            if (!line.starts_with(':'))
                continue; // offsets and the fields of the packet above
            if (line.starts_with(":literal data packet:"))
                ++literals;
            else if (!line.starts_with(":compressed packet:") && !line.starts_with(":marker packet:"))
                other = true;
        }
        gpgme_free(text);
        literalOnly = literals == 1 && !other;
    }
    gpgme_release(spawn);
    return literalOnly;
}

// The grips of the secret keys an encrypted message is for; every cached one where it does not say.
bool recipientGrips(const Context& context, int inputFd, std::set<std::string>* grips, std::string* error)
{
    std::vector<std::string> keyIds;
    bool named = recipientKeyIds(inputFd, &keyIds);
    for (const std::string& keyId : keyIds) {
        if (keyId == "0000000000000000")
            named = false; // a hidden recipient: any of the keys may be tried
    }
    if (!named) {
        Agent agent;
        return agent.connect(error) && agent.cachedGrips(grips, error);
    }
    for (const std::string& keyId : keyIds) {
        std::vector<Key> keys;
        if (!candidateKeys(context, "0x" + keyId, true, &keys, error))
            return false;
        for (const Key& key : keys) {
            for (gpgme_subkey_t subkey = key->subkeys; subkey; subkey = subkey->next) {
                std::string_view fingerprint = subkey->fpr ? subkey->fpr : "";
                if (subkey->keygrip && fingerprint.ends_with(keyId))
                    grips->insert(subkey->keygrip);
            }
        }
    }
    return true;
}

} // namespace

int decrypt(Session& session)
{
    std::vector<std::string> arguments = givenArguments(session.options);
    std::string error;
    int inputFd = -1;
    if (!openGivenFile(arguments, "No file given.", true, &inputFd, &error))
        return fail(error);
    FdGuard inputGuard(inputFd);
    const std::string& input = arguments.front();
    Data in;
    if (!in.fromFd(inputFd, &error))
        return fail(error);
    gpgme_data_type_t type = gpgme_data_identify(in.get(), 0);
    if (!in.rewind())
        return fail("Cannot read '" + input + "'.");
    // PGP 2.x put the signature in front of the text it signs, with nothing to announce it: only the packets tell.
    const bool oldLayout
        = (type == GPGME_DATA_TYPE_PGP_SIGNATURE || type == GPGME_DATA_TYPE_INVALID || type == GPGME_DATA_TYPE_UNKNOWN)
        && isOldLayoutSigned(inputFd);
    if (oldLayout)
        type = GPGME_DATA_TYPE_PGP_SIGNED;
    if (type == GPGME_DATA_TYPE_PGP_SIGNATURE)
        return verifyDetached(session, input, inputFd, in);
    if (!hasExtension(input))
        return fail("Cannot name the output of '" + input + "': the name has no extension to remove.");
    std::string outputName = withoutExtension(input);
    if (type == GPGME_DATA_TYPE_PGP_KEY)
        return fail("'" + input + "' holds keys, not a message; add them with -ka.");
    // GpgME takes uncompressed literal data for data of no known kind.
    const bool bareLiteral
        = (type == GPGME_DATA_TYPE_INVALID || type == GPGME_DATA_TYPE_UNKNOWN) && isLiteralDataOnly(inputFd, in);
    if (!in.rewind())
        return fail("Cannot read '" + input + "'.");
    if (!bareLiteral && (type == GPGME_DATA_TYPE_INVALID || type == GPGME_DATA_TYPE_UNKNOWN)) {
        if (checkArmour(inputFd) == Armour::Damaged)
            return fail("'" + input + "' is damaged (CRC error); nothing was written.");
        return fail("'" + input + "' is not an encrypted or signed message.");
    }

    Context context;
    if (!makeContext(session, &context, &error))
        return fail(error);
    StatusLog log;
    gpgme_set_ctx_flag(context.get(), "full-status", "1");
    gpgme_set_status_cb(context.get(), onStatus, &log);
    bool encrypted = type == GPGME_DATA_TYPE_PGP_ENCRYPTED;
    CachedPassphrases cache(session.agent);
    if (encrypted
        && !cache.forgetBefore(
            [&](std::set<std::string>* grips, std::string* why) {
                Context lookup;
                return lookup.create(why) && recipientGrips(lookup, inputFd, grips, why);
            },
            &error))
        return fail(error);
    OutputFile output;
    if (!output.open(outputName, session.terminal, &error))
        return fail(error);
    Data out;
    if (!out.toFile(output.fd(), &error))
        return fail(error);

    gpgme_error_t err = withRetries(session, in, output.fd(), [&] {
        return encrypted ? gpgme_op_decrypt_verify(context.get(), in.get(), out.get())
                         : gpgme_op_verify(context.get(), in.get(), nullptr, out.get());
    });
    if (encrypted && !cache.forgetAfter(&error))
        return fail(error);
    if (err) {
        gpgme_err_code_t code = gpgme_err_code(err);
        if (code == GPG_ERR_NO_SECKEY)
            return fail("You do not have the secret key needed to decrypt '" + input + "'.");
        if (code == GPG_ERR_BAD_PASSPHRASE || session.passphrase.rejected() || !session.passphrase.failure().empty())
            return fail(operationError(session, encrypted ? "Decryption" : "Verification", err));
        if (code == GPG_ERR_NO_DATA || code == GPG_ERR_BAD_DATA || code == GPG_ERR_DECRYPT_FAILED || log.changed
            || log.unreadable)
            return fail(unreadableReason(input, inputFd, log, encrypted));
        return fail(operationError(session, encrypted ? "Decryption" : "Verification", err));
    }
    std::vector<SignatureReport> signatures = signaturesOf(context);
    // A signed message whose signature cannot be read is no message with no signature: it is damaged or forged.
    // Literal data alone (gpg --store) never claimed a signature: it is plain text in a packet, and says so.
    const bool literalOnly
        = !encrypted && signatures.empty() && !log.changed && !log.unreadable && isLiteralDataOnly(inputFd, in);
    if (log.changed || log.unreadable || (!encrypted && signatures.empty() && !literalOnly))
        return fail(unreadableReason(input, inputFd, log, false));
    Verdict verdict = Verdict::Good;
    if (literalOnly)
        session.terminal.say("The message is neither signed nor encrypted: it carries no signature.");
    else if (signatures.empty())
        session.terminal.say("The message carries no signature.");
    else
        verdict = reportSignatures(session, signatures, log);
    if (verdict == Verdict::Bad) {
        fail("Nothing was written: the signature does not hold.");
        return SignatureFailure;
    }
    if (!output.commit(&error))
        return fail(error);
    session.terminal.say("Plaintext filename: " + outputName);
    return verdict == Verdict::Good ? 0 : SignatureFailure;
}
