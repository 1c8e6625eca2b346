#pragma once

#include "packets.h"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The self-signatures of keys, read from the keybox file that GnuPG keeps its public keys in (pubring.kbx), by the
// fingerprint of each primary key (40 hexadecimal digits in capitals). A key that is not in it is left out of
// *found. False when the file is not a keybox of a kind known here.
bool keyboxSelfSignatures(std::string_view keybox, const std::set<std::string>& fingerprints,
                          std::map<std::string, SelfSignatures>* found);

// The same from a keybox file, from its start, read in pieces as the home's keybox is read.
bool keyboxFileSelfSignatures(int fd, const std::set<std::string>& fingerprints,
                              std::map<std::string, SelfSignatures>* found);

// The blobs of the home's keybox by the fingerprints of their primary keys, read in the background while gpg starts
// and looks up the keys: the self-signatures of the keys then shown cost no more than reading their own blobs.
class KeyboxIndex
{
public:
    KeyboxIndex() = default;
    ~KeyboxIndex();
    KeyboxIndex(const KeyboxIndex&) = delete;
    KeyboxIndex& operator=(const KeyboxIndex&) = delete;

    // Nothing is read where gpg may take its keys from elsewhere: no keybox, other key rings named in gpg's settings,
    // or the keybox daemon.
    void start(const std::string& home);
    // As keyboxSelfSignatures, from the keybox as it was when it was read; waits for that reading to end. False,
    // with nothing found, where nothing was read.
    bool selfSignatures(const std::set<std::string>& fingerprints, std::map<std::string, SelfSignatures>* found);

private:
    struct IndexedBlob
    {
        std::array<char, 20> primary {}; // its fingerprint
        off_t at = 0;
        std::uint32_t length = 0;
    };

    std::thread m_reader;
    int m_fd = -1;
    bool m_known = false;
    std::vector<IndexedBlob> m_blobs;
};
