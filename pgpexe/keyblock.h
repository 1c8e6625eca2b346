#pragma once

#include "keys.h"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// The fingerprint in groups of four, as GnuPG prints it.
std::string groupedFingerprint(const std::string& fingerprint);

// When the key stops serving this use: the earlier of the primary key's expiry and that of the newest subkey
// GnuPG would take for it; 0 when neither expires.
std::time_t expiryFor(gpgme_key_t key, KeyUse use);
// "expires 2027-01-02, in 7 days", "does not expire", "expired 2026-01-02, 3 days ago".
std::string expiryText(std::time_t expires, std::time_t now);

// Starts reading the keybox in the background, for the key blocks that a command shows once it has found its keys.
void readKeyboxAhead();

// Finds out, in one run of gpg for all of them, which of the keys sign their own user IDs with SHA-1 only; keyBlock
// asks for each key it was not told about.
void checkSelfSignatures(const std::vector<gpgme_key_t>& keys);

// What decides whether a key may be used, shown before it is: the user IDs, size, key IDs, full fingerprint,
// expiry and validity (of the user IDs the name given for it stands for, else of all), and a warning when it expires
// within 30 days or signs its own user IDs with SHA-1 only.
std::vector<std::string> keyBlock(gpgme_key_t key, KeyUse use, std::string_view name = {});
