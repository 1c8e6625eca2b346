#pragma once

#include <string>
#include <string_view>
#include <vector>

// The key IDs (16 hexadecimal digits in capitals; all zeros for a hidden recipient) of the public-key encrypted
// session keys that an encrypted message starts with, read from its first bytes. False when they cannot be read.
bool recipientKeyIds(int fd, std::vector<std::string>* keyIds);

enum class Armour
{
    None, // binary, or no armour found
    Intact,
    Damaged // a checksum that does not match, or characters that are no base64
};

// Checks every armoured block of the file against its checksum.
Armour checkArmour(int fd);

// How many armoured blocks the file holds, the cleartext of a signed message left out; -1 when it cannot be read.
int armouredBlocks(int fd);

// Whether every packet of the file (binary, or in each armoured block) is whole: false when the file ends inside
// one, or its armour cannot be decoded.
bool packetsComplete(int fd);

// Whether the file is a signed message in PGP 2.x's layout: signature packets, then the literal data, with no
// one-pass signature packet in front (which GnuPG does not recognise as a signed message).
bool isOldLayoutSigned(int fd);

// The signatures a key makes on its own user IDs and subkeys (certifications, bindings, direct-key signatures),
// and how many of them use SHA-1.
struct SelfSignatures
{
    int count = 0;
    int sha1 = 0;
};

// Adds up the self-signatures of one transferable public key, whose primary key has the long key ID given (8
// bytes). False when the key block is not whole packets.
bool countSelfSignatures(std::string_view keyBlock, std::string_view primaryKeyId, SelfSignatures* counts);
