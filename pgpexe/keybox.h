#pragma once

#include "packets.h"

#include <map>
#include <set>
#include <string>
#include <string_view>

// The self-signatures of keys, read from the keybox file that GnuPG keeps its public keys in (pubring.kbx), by the
// fingerprint of each primary key (40 hexadecimal digits in capitals). A key that is not in it is left out of
// *found. False when the file is not a keybox of a kind known here.
bool keyboxSelfSignatures(std::string_view keybox, const std::set<std::string>& fingerprints,
                          std::map<std::string, SelfSignatures>* found);

// The same from a GnuPG home's keybox; false, with nothing found, where gpg may take its keys from elsewhere: no
// keybox, other key rings named in gpg's settings, or the keybox daemon.
bool homeSelfSignatures(const std::string& home, const std::set<std::string>& fingerprints,
                        std::map<std::string, SelfSignatures>* found);
