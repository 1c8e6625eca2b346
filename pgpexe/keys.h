#pragma once

#include "gpg.h"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

enum class KeyUse
{
    Any,
    Sign,
    Encrypt
};

// PGP's rule: a key with exactly this user ID wins (all such keys when allExact), else the first key one of whose
// user IDs contains the text without regard to case. "0x" and hexadecimal digits name a key by its key ID.
std::vector<Key> findKeys(const std::vector<Key>& keys, std::string_view userId, KeyUse use, bool allExact);

bool isUsable(gpgme_key_t key, KeyUse use);
std::vector<std::string> activeUserIds(gpgme_key_t key); // the user IDs that are not revoked, primary first
std::string primaryUserId(gpgme_key_t key);
std::string shortKeyId(gpgme_key_t key); // the last 8 hexadecimal digits of the fingerprint
std::string formatDate(std::time_t time); // YYYY/MM/DD, in UTC
bool isTrusted(gpgme_key_t key); // some user ID at least marginally valid

// The lines of a key in the key-ring listing: type, size, key ID and date in 30 columns, then the user IDs.
std::vector<std::string> listingLines(gpgme_key_t key, bool secret);
// "Key for user ID: ..." and "255-bit key, key ID ..., created ...", as shown before a question about a key.
std::vector<std::string> describeKey(gpgme_key_t key);
