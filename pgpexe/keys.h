#pragma once

#include "gpg.h"

#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <vector>

enum class KeyUse
{
    Any,
    Sign,
    Encrypt
};

// Text from a key or a message as it may be shown: control characters, bytes that are not UTF-8, invisible and
// direction-changing characters and the backslash as \xNN, byte by byte, so that nothing such a text holds can move
// the cursor, fake a line or read as another text, and each shown text stands for exactly one.
std::string printable(std::string_view text);
// The bytes a printable text stands for: each \xNN back to its byte.
std::string unprintable(std::string_view text);
// A user ID given by the user, in the form the listing shows: what is compared with printable(uid).
std::string givenUserId(std::string_view text);
// A line of ours that may hold printable parts, made safe to show: as printable, but a backslash stays one.
std::string safeText(std::string_view text);

struct KeyMatch
{
    std::vector<Key> keys;
    bool exact = false; // by the whole user ID, or by a key ID that only one key has; not by a part of a user ID
};

// "0x" and 8 to 40 hexadecimal digits: a key ID, or a fingerprint; or a whole fingerprint (32 or 40 digits) alone.
bool isKeyIdText(std::string_view text);
// The hexadecimal digits of a key ID text.
std::string_view keyIdDigits(std::string_view text);

// PGP's rule, on user IDs as they are shown: the keys with exactly this user ID (all of them when allExact, else the
// first), else every key one of whose user IDs contains the text without regard to case. A key ID names every key
// that has it. Revoked user IDs of a key that is not revoked never match.
KeyMatch matchKeys(const std::vector<Key>& keys, std::string_view userId, KeyUse use, bool allExact);
// The keys that may match userId, asked of GnuPG by name rather than by listing a whole ring. With secret, only
// those with a secret part: the grips in `held` when given (those the agent holds), else as gpg finds them.
bool candidateKeys(const Context& context, std::string_view userId, bool secret, std::vector<Key>* keys,
                   std::string* error, const std::set<std::string>* held = nullptr);
// Marks the key's secret parts as GnuPG's own listing does: each subkey whose grip is held, and the key with it.
void markSecretParts(gpgme_key_t key, const std::set<std::string>& held);

bool isUsable(gpgme_key_t key, KeyUse use);
std::string whyUnusable(gpgme_key_t key, KeyUse use); // "has expired", "has been revoked", ...
std::vector<std::string> activeUserIds(gpgme_key_t key); // the printable user IDs that are not revoked, primary first
std::string primaryUserId(gpgme_key_t key);
std::string shortKeyId(gpgme_key_t key); // the last 8 hexadecimal digits of the fingerprint
std::string formatDate(std::time_t time); // YYYY/MM/DD, in UTC
bool isValidUserId(gpgme_user_id_t uid); // at least marginally valid, neither revoked nor invalid
// The user IDs of the key that the name stands for under matchKeys' rule: those equal to it, else those that contain
// it; every user ID that is not revoked for a key ID.
std::vector<gpgme_user_id_t> userIdsNamedBy(gpgme_key_t key, std::string_view name);

// What the user-ID column of a revoked key's line holds.
inline constexpr const char* RevokedKeyMark = "*** KEY REVOKED ***";
// The lines of a key in the key-ring listing: type, size, key ID and date in 30 columns, then the user IDs; a key
// without a user ID has its 30 columns alone.
std::vector<std::string> listingLines(gpgme_key_t key, bool secret);
// "Key for user ID: ..." and "255-bit key, key ID ..., created ...", as shown before a question about a key.
std::vector<std::string> describeKey(gpgme_key_t key);
