/*
 * Finds OpenPGP keys through GPGME by key ID or user ID and turns their names, IDs and dates into
 * text for display. A lookup has two stages: candidateKeys asks GnuPG for a broad list, and
 * matchKeys narrows it by stricter rules and by the use the key is wanted for. User IDs are
 * compared in their escaped form, so a name copied from a listing finds its key, escapes included.
 * Each listing sets the key list mode of the Context it is given, and that mode stays set
 * afterwards.
 */
#include "keys.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// Works without the locale and leaves bytes from 0x80 up alone, so UTF-8 sequences stay whole and
// letters outside ASCII compare by exact bytes.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An empty part is found in any text, because the inner loop ends at once with i equal to its
// size; matchKeys turns an empty name away before it gets here.
bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    if (part.size() > text.size())
        return false;
    for (std::size_t start = 0; start + part.size() <= text.size(); ++start) {
        std::size_t i = 0;
        while (i < part.size() && lowerAscii(text[start + i]) == lowerAscii(part[i]))
            ++i;
        if (i == part.size())
            return true;
    }
    return false;
}

bool isFingerprintLength(std::size_t digits)
{
    return digits == 32 || digits == 40;
}

// Compares the tail of each subkey's fingerprint, so 8 digits match the last 8 of 40. The ID of a
// subkey names the whole key, and a subkey without a fingerprint matches nothing.
bool matchesKeyId(gpgme_key_t key, std::string_view text)
{
    std::string_view wanted = keyIdDigits(text);
    for (gpgme_subkey_t subkey = key->subkeys; subkey; subkey = subkey->next) {
        std::string_view fingerprint = subkey->fpr ? subkey->fpr : "";
        // A whole fingerprint names its key only, never one whose longer fingerprint happens to end in it.
        if (isFingerprintLength(wanted.size()) && fingerprint.size() != wanted.size())
            continue;
        if (fingerprint.size() >= wanted.size()
            && containsIgnoringCase(fingerprint.substr(fingerprint.size() - wanted.size()), wanted))
            return true;
    }
    return false;
}

// One and the same subkey must be both in force and capable: a revoked encryption subkey does not
// count because a valid signing subkey stands beside it. KeyUse::Any would yield false here, which
// is why isUsable answers it first.
bool hasUsableSubkey(gpgme_key_t key, KeyUse use)
{
    for (gpgme_subkey_t subkey = key->subkeys; subkey; subkey = subkey->next) {
        if (subkey->revoked || subkey->expired || subkey->disabled || subkey->invalid)
            continue;
        if ((use == KeyUse::Sign && subkey->can_sign) || (use == KeyUse::Encrypt && subkey->can_encrypt))
            return true;
    }
    return false;
}

// The length of the UTF-8 sequence at text[i] that may be shown as it is; 0 for a byte to escape.
std::size_t showableSequence(std::string_view text, std::size_t i)
{
    // Plain char may be signed, and bytes from 0x80 up would then fail the range tests below.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x20 || c == 0x7f)
        return 0;
    if (c < 0x80)
        return 1;
    // Bytes 80 to c1 and f5 to ff cannot begin a valid sequence and get length 0.
    std::size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    // A sequence cut off by the end of the text is escaped; this test also keeps the reads below
    // within the text.
    if (length == 0 || i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
    }
    unsigned char next = byte(i + 1);
    if ((c == 0xe0 && next < 0xa0) || (c == 0xed && next >= 0xa0) || (c == 0xf0 && next < 0x90)
        || (c == 0xf4 && next >= 0x90))
        return 0; // overlong, a surrogate, or beyond Unicode
    if (c == 0xc2 && next < 0xa0)
        return 0; // a C1 control character, which terminals obey as well
    if (length == 3) {
        // Invisible and direction-changing characters make a text read as another one wherever it is laid out.
        const unsigned char last = byte(i + 2);
        // For example, U+202E, which reverses the text after it, is e2 80 ae and falls in the
        // second range.
        if (c == 0xe2 && next == 0x80 && ((last >= 0x8b && last <= 0x8f) || (last >= 0xa8 && last <= 0xae)))
            return 0; // U+200B-U+200F, U+2028-U+202E
        if (c == 0xe2 && next == 0x81 && last >= 0xa6 && last <= 0xa9)
            return 0; // U+2066-U+2069
        if (c == 0xef && next == 0xbb && last == 0xbf)
            return 0; // U+FEFF
    }
    return length;
}

// A revoked key shows all its user IDs revoked; they still name it, so that it can be told why it cannot be used.
bool isNamedBy(gpgme_key_t key, gpgme_user_id_t uid)
{
    return uid->uid && (!uid->revoked || key->revoked);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Runs one listing and replaces the contents of keys. No match is a success with an empty list;
// after a failure keys may still hold those read before the error. With secret set, only keys with
// a secret part are kept, known from held if given and otherwise from GnuPG.
bool listInto(const Context& context, const std::string& pattern, bool secret, std::vector<Key>* keys,
              std::string* error, const std::set<std::string>* held)
{
    keys->clear();
    // The public ring with the secret parts marked names the same keys as a listing of the secret ring, and GnuPG
    // answers it sooner (7 ms against 10 ms in a ring of 10,000 keys). Marked by the agent's grips, gpg need not ask
    // the agent at all, which saves it a session of its own there (3 ms).
    gpgme_set_keylist_mode(context.get(),
                           GPGME_KEYLIST_MODE_LOCAL | GPGME_KEYLIST_MODE_WITH_KEYGRIP
                               | (secret && !held ? GPGME_KEYLIST_MODE_WITH_SECRET : 0));
    // The 0 asks for the public ring even when secret keys are wanted; the loop below does that
    // filtering.
    gpgme_error_t err = gpgme_op_keylist_start(context.get(), pattern.c_str(), 0);
    while (!err) {
        gpgme_key_t key = nullptr;
        err = gpgme_op_keylist_next(context.get(), &key);
        // Has to come before the filter, which reads the key->secret flag set here.
        if (!err && secret && held)
            markSecretParts(key, *held);
        if (!err && (!secret || key->secret))
            keys->emplace_back(key);
        else if (!err)
            gpgme_key_unref(key);
    }
    // Its own result is dropped, so err still tells why the loop ended; GPG_ERR_EOF is the normal
    // end.
    gpgme_op_keylist_end(context.get());
    // GnuPG answers a pattern it cannot read as a name like one that names no key.
    if (gpgme_err_code(err) != GPG_ERR_EOF && gpgme_err_code(err) != GPG_ERR_INV_NAME) {
        *error = "Cannot read the key ring: " + errorText(err) + ".";
        return false;
    }
    return true;
}

} // namespace

// Decides whether a text is looked up as a key ID or as a name. With 0x, 8 to 40 digits will do;
// without it only the length of a whole fingerprint counts, so a bare "12345678" is searched for
// as a name.
bool isKeyIdText(std::string_view text)
{
    const bool prefixed = text.starts_with("0x") || text.starts_with("0X");
    std::string_view digits = prefixed ? text.substr(2) : text;
    if (prefixed ? digits.size() < 8 || digits.size() > 40 : !isFingerprintLength(digits.size()))
        return false;
    for (char c : digits) {
        if (!std::strchr("0123456789abcdefABCDEF", c))
            return false;
    }
    return true;
}

// Only strips the prefix and checks nothing, so isKeyIdText should have accepted the text first.
// The result points into the caller's characters.
std::string_view keyIdDigits(std::string_view text)
{
    return text.starts_with("0x") || text.starts_with("0X") ? text.substr(2) : text;
}

namespace {

// Writes each byte that may not be shown as \x and two hex digits. With backslash set, a backslash
// becomes \x5c too, which lets unprintable restore the exact bytes.
std::string escaped(std::string_view text, bool backslash)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = showableSequence(text, i);
        if (backslash && text[i] == '\\')
            length = 0;
        if (length) {
            shown.append(text.substr(i, length));
            i += length;
            continue;
        }
        // A C1 control character takes two bytes, so c2 85 becomes \xc2\x85 in one go. If no
        // continuation byte follows c2, only c2 is escaped and the next byte is judged on its own.
        length = static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() ? 2 : 1;
        if (length == 2 && (static_cast<unsigned char>(text[i + 1]) & 0xc0) != 0x80)
            length = 1;
        for (std::size_t k = 0; k < length; ++k) {
            char hex[8];
            // Without the cast a negative char would be widened and print as ffffffe9 instead of
            // e9.
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i + k]));
            shown += hex;
        }
        i += length;
    }
    return shown;
}

} // namespace

std::string printable(std::string_view text)
{
    return escaped(text, true);
}

// Backslashes stay as they are, so a literal \x1b and an escaped byte 1b look alike. That makes
// the result fit for display but not for comparing names or turning back into bytes.
std::string safeText(std::string_view text)
{
    return escaped(text, false);
}

// Brings a name to the form printable gives a key's user ID. A final byte e9 and the typed text
// \xe9 both come out as \xe9, so either finds the same key.
std::string givenUserId(std::string_view text)
{
    return printable(unprintable(text));
}

// Reverses printable in a single pass: \x5cx41 becomes the text \x41 and is not decoded again to
// A. An incomplete escape such as \x4 is copied unchanged.
std::string unprintable(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hexValue(text[i + 2]) >= 0
            && hexValue(text[i + 3]) >= 0) {
            bytes += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            // Skips three of the four characters; the loop's own step takes the last.
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// KeyUse::Any lets revoked and expired keys through as well, so that they can be found and shown.
bool isUsable(gpgme_key_t key, KeyUse use)
{
    if (use == KeyUse::Any)
        return true;
    if (key->revoked || key->expired || key->disabled || key->invalid)
        return false;
    return hasUsableSubkey(key, use);
}

// Meant for a key that isUsable has refused; a good signing key would still be told "cannot sign".
// The order sets the priority: a key both revoked and expired is reported as revoked.
std::string whyUnusable(gpgme_key_t key, KeyUse use)
{
    if (key->revoked)
        return "has been revoked";
    if (key->expired)
        return "has expired";
    if (key->disabled)
        return "is disabled";
    if (key->invalid)
        return "is not valid";
    for (gpgme_subkey_t subkey = key->subkeys; subkey; subkey = subkey->next) {
        bool wanted = use == KeyUse::Sign ? subkey->can_sign : subkey->can_encrypt;
        if (wanted && subkey->revoked)
            return use == KeyUse::Sign ? "has a revoked signing key only" : "has a revoked encryption key only";
        if (wanted && subkey->expired)
            return use == KeyUse::Sign ? "has an expired signing key only" : "has an expired encryption key only";
    }
    return use == KeyUse::Sign ? "cannot sign" : "cannot encrypt";
}

// Tries a key ID first, then a whole user ID, then a part of one, and later ways are not tried
// once a user ID matches in full. With allExact false the first full match ends the search; with
// it true all keys of that name are returned.
KeyMatch matchKeys(const std::vector<Key>& keys, std::string_view userId, KeyUse use, bool allExact)
{
    KeyMatch match;
    if (userId.empty())
        return match;
    if (isKeyIdText(userId)) {
        // Every key that has it: another key may carry the same subkey, bound by a signature of its own.
        std::set<std::string> seen;
        for (const Key& key : keys) {
            // The insert stands last so that only keys that pass the other tests are recorded. It
            // drops a key listed twice, by the fingerprint of its first subkey.
            if (isUsable(key.get(), use) && matchesKeyId(key.get(), userId) && seen.insert(key->subkeys->fpr).second)
                match.keys.push_back(key);
        }
        // Two different keys sharing the ID are both returned, but exact is then false.
        match.exact = match.keys.size() == 1;
        return match;
    }
    const std::string wanted = givenUserId(userId);
    for (const Key& key : keys) {
        if (!isUsable(key.get(), use))
            continue;
        for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
            // Whole names are compared with case, unlike the partial search below.
            if (isNamedBy(key.get(), uid) && wanted == printable(uid->uid)) {
                match.keys.push_back(key);
                break;
            }
        }
        if (!match.keys.empty() && !allExact)
            break;
    }
    if (!match.keys.empty()) {
        match.exact = true;
        return match;
    }
    for (const Key& key : keys) {
        if (!isUsable(key.get(), use))
            continue;
        for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
            if (isNamedBy(key.get(), uid) && containsIgnoringCase(printable(uid->uid), wanted)) {
                match.keys.push_back(key);
                // A key with several matching user IDs is entered once.
                break;
            }
        }
    }
    return match;
}

// Changes the GPGME key object itself. One held subkey is enough to mark the whole key secret, and
// marks already set are not cleared.
void markSecretParts(gpgme_key_t key, const std::set<std::string>& held)
{
    for (gpgme_subkey_t subkey = key->subkeys; subkey; subkey = subkey->next) {
        if (subkey->keygrip && held.contains(subkey->keygrip)) {
            subkey->secret = 1;
            key->secret = 1;
        }
    }
}

// The list may be wider than asked for: 0x with 12 digits is looked up by its last 8, and
// matchKeys then compares all 12. An empty userId gives no keys and counts as success.
bool candidateKeys(const Context& context, std::string_view userId, bool secret, std::vector<Key>* keys,
                   std::string* error, const std::set<std::string>* held)
{
    keys->clear();
    if (userId.empty())
        return true;
    if (isKeyIdText(userId)) {
        // GnuPG takes 8 or 16 digits or a whole fingerprint; any other length is looked up by its last 8 or 16.
        std::string_view digits = keyIdDigits(userId);
        if (!isFingerprintLength(digits.size()))
            digits = digits.substr(digits.size() - (digits.size() >= 16 ? 16 : 8));
        return listInto(context, "0x" + std::string(digits), secret, keys, error, held);
    }
    // GnuPG compares the raw bytes of a user ID, so escapes in the given name are undone first.
    const std::string bytes = unprintable(userId);
    // GnuPG reads "=" as a whole user ID and "*" as a part of one. The second, wider listing
    // replaces the first and is made only if no whole name matched.
    if (!listInto(context, "=" + bytes, secret, keys, error, held))
        return false;
    // With KeyUse::Any, a revoked or expired key of exactly this name also ends the search, and
    // partial matches are not fetched.
    if (matchKeys(*keys, userId, KeyUse::Any, false).exact)
        return true;
    return listInto(context, "*" + bytes, secret, keys, error, held);
}

std::vector<std::string> activeUserIds(gpgme_key_t key)
{
    std::vector<std::string> ids;
    for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
        if (!uid->revoked && uid->uid)
            ids.push_back(printable(uid->uid));
    }
    return ids;
}

// When every user ID is revoked the first one is used anyway, so a revoked key can still be named;
// a key without any gives an empty text.
std::string primaryUserId(gpgme_key_t key)
{
    std::vector<std::string> ids = activeUserIds(key);
    if (!ids.empty())
        return ids.front();
    return key->uids && key->uids->uid ? printable(key->uids->uid) : "";
}

std::string shortKeyId(gpgme_key_t key)
{
    std::string fingerprint = key->subkeys && key->subkeys->fpr ? key->subkeys->fpr : "";
    if (fingerprint.size() > 8)
        fingerprint = fingerprint.substr(fingerprint.size() - 8);
    for (char& c : fingerprint) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return fingerprint;
}

// Uses UTC, so a key shows the same date in every time zone.
std::string formatDate(std::time_t time)
{
    std::tm parts {};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d", &parts);
    return text;
}

bool isValidUserId(gpgme_user_id_t uid)
{
    // GPGME orders its validity levels, so this admits marginal, full and ultimate and refuses
    // unknown, undefined and never.
    return uid->uid && !uid->revoked && !uid->invalid && uid->validity >= GPGME_VALIDITY_MARGINAL;
}

// The returned pointers belong to key and may be used only as long as it is held. A key ID names
// no particular user ID, so it yields all that are not revoked.
std::vector<gpgme_user_id_t> userIdsNamedBy(gpgme_key_t key, std::string_view name)
{
    std::vector<gpgme_user_id_t> named;
    if (isKeyIdText(name)) {
        for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
            if (uid->uid && !uid->revoked)
                named.push_back(uid);
        }
        return named;
    }
    const std::string wanted = givenUserId(name);
    // The second pass, by part of the name, runs only if the first found no equal user ID.
    for (bool exact : {true, false}) {
        for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
            if (isNamedBy(key, uid)
                && (exact ? wanted == printable(uid->uid) : containsIgnoringCase(printable(uid->uid), wanted)))
                named.push_back(uid);
        }
        if (!named.empty())
            break;
    }
    return named;
}

std::vector<std::string> listingLines(gpgme_key_t key, bool secret)
{
    std::vector<std::string> lines;
    if (!key->subkeys)
        return lines;
    // Type, bits and blanks take 9 columns, so the user ID starts at column 31 even for a key of 10,000 bits or more.
    const std::string bits = std::to_string(key->subkeys->length);
    // A 2048-bit key gets 2 blanks and a 256-bit key 3, so that "pub", blanks and bits come to 9
    // columns.
    const std::size_t blanks = bits.size() < 5 ? 6 - bits.size() : 1;
    const std::string head = std::string(secret ? "sec" : "pub") + std::string(blanks, ' ') + bits + "/"
        + shortKeyId(key) + " " + formatDate(static_cast<std::time_t>(key->subkeys->timestamp)) + " ";
    // A revoked key is listed as classic PGP lists it, its user IDs below the mark, so that it is seen but never
    // taken for a key to use.
    std::vector<std::string> ids;
    // GnuPG shows the user IDs of a revoked key as revoked, and activeUserIds would leave them
    // out, so they are read directly here.
    if (key->revoked) {
        ids.emplace_back(RevokedKeyMark);
        for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
            if (uid->uid)
                ids.push_back(printable(uid->uid));
        }
    } else {
        ids = activeUserIds(key);
    }
    // A key without user IDs still gets its line.
    lines.push_back(head + (ids.empty() ? std::string() : ids.front()));
    // 30 is the width of head: 9 columns, a slash, 8 digits of key ID, a blank, 10 of date and a
    // blank.
    for (std::size_t i = 1; i < ids.size(); ++i)
        lines.push_back(std::string(30, ' ') + ids[i]);
    return lines;
}

std::vector<std::string> describeKey(gpgme_key_t key)
{
    std::vector<std::string> lines;
    std::vector<std::string> ids = activeUserIds(key);
    lines.push_back("Key for user ID: " + primaryUserId(key));
    // Starts at 1 because primaryUserId has already given the first active ID; the 17 blanks match
    // the width of the label above.
    for (std::size_t i = 1; i < ids.size(); ++i)
        lines.push_back("                 " + ids[i]);
    if (key->subkeys) {
        lines.push_back(std::to_string(key->subkeys->length) + "-bit key, key ID " + shortKeyId(key) + ", created "
                        + formatDate(static_cast<std::time_t>(key->subkeys->timestamp)));
    }
    return lines;
}
