/*
 * Builds the lines that describe a key to the user: fingerprint, long key ID, expiry, validity and
 * warnings. keyBlock puts them together, taking the expiry from expiryFor and the validity from
 * shownValidity. checkSelfSignatures finds out whether a key vouches for itself with SHA-1 alone,
 * first from the keybox and then, for keys not found there, from a gpg listing. Its answers stay
 * in a map for the rest of the run, and keyBlock reads them from there.
 */
#include "keyblock.h"

#include "keybox.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

namespace {

constexpr std::time_t Day = std::time_t {24} * 60 * 60;
constexpr std::time_t WarnBefore = 30 * Day;

std::string isoDate(std::time_t time)
{
    std::tm parts {};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// Whole calendar days, in UTC, from one time to the other.
long daysBetween(std::time_t from, std::time_t to)
{
    // Each time is cut to its day before subtracting, so date changes are counted and not spans of
    // 24 hours: from 82800 (23:00) to 90000 (01:00 the next day) is 1 - 0 = 1, though only two
    // hours pass.
    return static_cast<long>(to / Day - from / Day);
}

std::string validityText(gpgme_validity_t validity)
{
    switch (validity) {
    case GPGME_VALIDITY_ULTIMATE:
        return "ultimate (one of your own keys)";
    case GPGME_VALIDITY_FULL:
        return "full (certified by you or by keys you trust)";
    case GPGME_VALIDITY_MARGINAL:
        return "marginal (certified by keys you trust marginally)";
    case GPGME_VALIDITY_NEVER:
        return "none (marked as not to be trusted)";
    default:
        return "unknown (not certified by you or by anyone you trust)";
    }
}

// Made at the first call and shared by readKeyboxAhead and checkSelfSignatures.
KeyboxIndex& keyboxIndex()
{
    static KeyboxIndex index;
    return index;
}

// Per long key ID: whether every signature the key made on its own user IDs and subkeys uses SHA-1.
std::map<std::string, bool>& sha1OnlyKeys()
{
    static std::map<std::string, bool> keys;
    return keys;
}

std::string longKeyId(gpgme_key_t key)
{
    const std::string fingerprint = key->subkeys && key->subkeys->fpr ? key->subkeys->fpr : "";
    // The last 16 hex digits; a fingerprint of 40 digits is cut at 24. A key without a fingerprint
    // gives an empty string.
    return fingerprint.size() > 16 ? fingerprint.substr(fingerprint.size() - 16) : fingerprint;
}

// By the rule that decides whether a key is taken without asking: the first valid user ID of those the name
// stands for (of all, with no name), else the first of them.
gpgme_validity_t shownValidity(gpgme_key_t key, std::string_view name)
{
    std::vector<gpgme_user_id_t> named;
    if (!name.empty()) {
        named = userIdsNamedBy(key, name);
    } else {
        // With no name given, revoked user IDs are left out.
        for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
            if (uid->uid && !uid->revoked)
                named.push_back(uid);
        }
    }
    for (gpgme_user_id_t uid : named) {
        if (isValidUserId(uid))
            return uid->validity;
    }
    // No user ID was valid, so this only words the reason; an invalid first one is shown as
    // unknown whatever validity it carries.
    return named.empty() || named.front()->invalid ? GPGME_VALIDITY_UNKNOWN : named.front()->validity;
}

// Counts, by primary fingerprint, the self-signatures of the keys gpg lists for the patterns, and those with SHA-1.
void listSelfSignatures(const std::vector<std::string>& patterns, std::map<std::string, SelfSignatures>* counts)
{
    // The indexes into fields below count from 0, so field 5 of gpg's colon format is fields[4].
    std::vector<const char*> argv = {"gpg", "--batch", "--no-tty", "--with-colons", "--fixed-list-mode", "--list-sigs"};
    for (const std::string& pattern : patterns)
        argv.push_back(pattern.c_str());
    argv.push_back(nullptr);
    const char* gpg = gpgme_get_dirinfo("gpg-name");
    gpgme_ctx_t spawn = nullptr;
    // Returning early leaves the counts as they are, and checkSelfSignatures then records these
    // keys as not SHA-1 only.
    if (!gpg || gpgme_new(&spawn) != 0)
        return;
    Data out;
    std::string error;
    if (gpgme_set_protocol(spawn, GPGME_PROTOCOL_SPAWN) == 0 && out.inMemory(&error)
        && gpgme_op_spawn(spawn, gpg, argv.data(), nullptr, out.get(), nullptr, 0) == 0) {
        std::size_t size = 0;
        // The call consumes the data object, so release() takes it from out, whose destructor
        // would otherwise free it again. The views below point into this text and are valid until
        // gpgme_free.
        char* text = gpgme_data_release_and_get_mem(out.release(), &size);
        std::string_view lines(text ? text : "", text ? size : 0);
        std::string primary; // its long key ID
        SelfSignatures* current = nullptr;
        while (!lines.empty()) {
            const std::size_t end = lines.find('\n');
            std::string_view line = lines.substr(0, end);
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
            std::vector<std::string_view> fields;
            for (std::size_t start = 0;;) {
                const std::size_t colon = line.find(':', start);
                // Empty fields are kept so that positions hold: "a::b" gives "a", "" and "b".
                // There is at least one field even for an empty line, so fields[0] exists.
                fields.push_back(line.substr(start, colon == std::string_view::npos ? colon : colon - start));
                if (colon == std::string_view::npos)
                    break;
                start = colon + 1;
            }
            // Forgetting the previous key here keeps the signatures that follow from being counted
            // for it.
            if (fields[0] == "pub" && fields.size() > 4) {
                primary = fields[4];
                current = nullptr;
            }
            // The primary key's fingerprint follows its line, before any signature.
            if (fields[0] == "fpr" && fields.size() > 9 && !current && !primary.empty() && fields[9].ends_with(primary))
                current = &(*counts)[std::string(fields[9])];
            // Only signatures whose issuer is the primary key itself count; certifications by
            // other people's keys are passed over.
            if (fields[0] != "sig" || fields.size() < 16 || !current || fields[4] != primary)
                continue;
            // User ID certifications (0x10-0x13), subkey bindings (0x18) and direct-key signatures (0x1f).
            const std::string_view type = fields[10].substr(0, 2);
            // Field 11 is the class in hex with a letter after it, as in "13x", so two characters
            // are compared. Revocations, such as class 30, are not counted.
            if (type != "10" && type != "11" && type != "12" && type != "13" && type != "18" && type != "1f")
                continue;
            ++current->count;
            // Hash algorithm 2 is SHA-1 in OpenPGP.
            if (fields[15] == "2")
                ++current->sha1;
        }
        gpgme_free(text);
    }
    gpgme_release(spawn);
}

} // namespace

void readKeyboxAhead()
{
    // Calling this early is optional, since checkSelfSignatures starts the index itself.
    keyboxIndex().start(gnupgHome());
}

void checkSelfSignatures(const std::vector<gpgme_key_t>& keys)
{
    std::set<std::string> wanted;
    for (gpgme_key_t key : keys) {
        // Keys with a recorded answer are skipped, and the set drops duplicates, so calling again
        // for the same keys costs neither a keybox lookup nor a run of gpg.
        if (key && key->subkeys && key->subkeys->fpr && !sha1OnlyKeys().contains(longKeyId(key)))
            wanted.insert(key->subkeys->fpr);
    }
    if (wanted.empty())
        return;
    // GpgME does not tell a signature's hash algorithm. The key's own packets do, in the keybox gpg read it from,
    // without a run of gpg; for a key kept elsewhere gpg's colon listing tells, in the 16th field.
    std::map<std::string, SelfSignatures> counts;
    readKeyboxAhead();
    keyboxIndex().selfSignatures(wanted, &counts);
    std::vector<std::string> patterns;
    for (const std::string& fingerprint : wanted) {
        // Whatever the keybox did not answer goes to gpg in a single run.
        if (!counts.contains(fingerprint))
            patterns.push_back("0x" + fingerprint);
    }
    if (!patterns.empty())
        listSelfSignatures(patterns, &counts);
    for (gpgme_key_t key : keys) {
        if (!key || !key->subkeys || !key->subkeys->fpr || sha1OnlyKeys().contains(longKeyId(key)))
            continue;
        const auto found = counts.find(key->subkeys->fpr);
        // Three self-signatures with three SHA-1 give true, three with two give false. The count
        // must be above zero, or a key about which nothing was found would pass as 0 == 0 and be
        // warned about.
        sha1OnlyKeys()[longKeyId(key)]
            = found != counts.end() && found->second.count > 0 && found->second.sha1 == found->second.count;
    }
}

std::string groupedFingerprint(const std::string& fingerprint)
{
    std::string grouped;
    for (std::size_t i = 0; i < fingerprint.size(); i += 4) {
        // The gap is wider in the middle: 40 digits make ten groups, with two spaces before the
        // sixth, at i = 20.
        if (i)
            grouped += i == fingerprint.size() / 2 ? "  " : " ";
        grouped += fingerprint.substr(i, 4);
    }
    return grouped;
}

// When the key stops serving this use, 0 meaning never. The first subkey in GpgME's list is the
// primary key, whose expiry ends everything.
std::time_t expiryFor(gpgme_key_t key, KeyUse use)
{
    if (!key->subkeys)
        return 0;
    auto expires = static_cast<std::time_t>(key->subkeys->expires);
    gpgme_subkey_t newest = nullptr;
    for (gpgme_subkey_t subkey = key->subkeys->next; subkey; subkey = subkey->next) {
        const bool serves
            = (use == KeyUse::Sign && subkey->can_sign) || (use == KeyUse::Encrypt && subkey->can_encrypt);
        if (!serves || subkey->revoked || subkey->expired || subkey->disabled || subkey->invalid)
            continue;
        // The most recently created usable subkey decides; of two with the same time the one
        // listed first stays.
        if (!newest || subkey->timestamp > newest->timestamp)
            newest = subkey;
    }
    if (newest && newest->expires) {
        const auto subkeyExpires = static_cast<std::time_t>(newest->expires);
        // The earlier date wins, but 0 must not count as the earliest: primary 2000 and subkey
        // 1500 give 1500, and so do primary 0 and subkey 1500.
        expires = expires ? std::min(expires, subkeyExpires) : subkeyExpires;
    }
    return expires;
}

std::string expiryText(std::time_t expires, std::time_t now)
{
    if (expires == 0)
        return "does not expire";
    const long days = daysBetween(now, expires);
    // Seconds decide whether the key has expired, calendar days only the wording: one that ran out
    // an hour ago on the same date reads "expired ..., today". Here days is zero or negative,
    // hence the sign change.
    if (expires <= now)
        return "expired " + isoDate(expires)
            + (days == 0 ? ", today" : ", " + std::to_string(-days) + (days == -1 ? " day ago" : " days ago"));
    return "expires " + isoDate(expires)
        + (days == 0 ? ", today" : ", in " + std::to_string(days) + (days == 1 ? " day" : " days"));
}

std::vector<std::string> keyBlock(gpgme_key_t key, KeyUse use, std::string_view name)
{
    std::vector<std::string> lines = describeKey(key);
    if (!key->subkeys || !key->subkeys->fpr)
        return lines;
    std::string fingerprint = key->subkeys->fpr;
    for (char& c : fingerprint) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    }
    lines.push_back("Key fingerprint = " + groupedFingerprint(printable(fingerprint)));
    lines.push_back("Long key ID: "
                    + printable(fingerprint.size() > 16 ? fingerprint.substr(fingerprint.size() - 16) : fingerprint));
    // Taken once, so that the expiry line and the warning cannot disagree.
    const std::time_t now = std::time(nullptr);
    const std::time_t expires = expiryFor(key, use);
    std::string expiry = expiryText(expires, now);
    // Relies on expiryText starting with a lower-case ASCII letter, as its texts do.
    expiry[0] = static_cast<char>(expiry[0] - 'a' + 'A');
    lines.push_back(expiry + ".");
    lines.push_back("Validity: " + validityText(shownValidity(key, name)));
    // A key that has already expired or has no expiry (0) fails the first test and gets no such
    // warning.
    if (expires > now && expires - now <= WarnBefore) {
        lines.push_back("WARNING: This key " + expiryText(expires, now) + ".");
        lines.emplace_back("Its owner should extend it: after that day it can no longer be used.");
    }
    // Must come before the lookup below: operator[] would enter false for a key not yet checked,
    // and later checks would take that as its answer.
    checkSelfSignatures({key});
    if (sha1OnlyKeys()[longKeyId(key)]) {
        lines.emplace_back("WARNING: This key certifies its own user IDs with SHA-1 only, which");
        lines.emplace_back("current versions of GnuPG and other OpenPGP programs stop accepting.");
        lines.emplace_back("Its owner should renew its self-signatures.");
    }
    return lines;
}
