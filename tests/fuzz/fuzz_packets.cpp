#include "fuzzcheck.h"
#include "keybox.h"
#include "packets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The readers take a descriptor, as orvane-pgp hands them the file it opened.
int fileOf(const std::string& content)
{
    const int fd = memfd_create("packets", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    return fd;
}

// The fingerprints in the key tables of what may be keybox blobs, so that their key blocks are read as well.
std::set<std::string> blobFingerprints(std::string_view data)
{
    std::set<std::string> fingerprints;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    for (std::size_t at = 0; data.size() - at >= 40;) {
        const std::size_t length = (std::size_t(byte(at)) << 24) | (std::size_t(byte(at + 1)) << 16)
            | (std::size_t(byte(at + 2)) << 8) | byte(at + 3);
        std::string hex;
        for (std::size_t i = 20; i < 40; ++i) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", byte(at + i));
            hex += digits;
        }
        fingerprints.insert(hex);
        if (length < 6 || length > data.size() - at)
            break;
        at += length;
    }
    return fingerprints;
}

} // namespace

// orvane-pgp's packet readers on any file, binary or armoured: they never read beyond it, and a binary file of whole
// packets twice over is whole too. A keybox whose blobs come twice
// holds each key's self-signatures twice.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    const int fd = fileOf(content);
    if (fd < 0)
        return 0;
    const bool whole = packetsComplete(fd);
    isOldLayoutSigned(fd);
    checkArmour(fd);
    armouredBlocks(fd);
    std::vector<std::string> keyIds;
    recipientKeyIds(fd, &keyIds);
    close(fd);
    SelfSignatures counts;
    if (countSelfSignatures(content, std::string_view(content).substr(0, 8), &counts))
        FUZZ_CHECK(counts.sha1 <= counts.count);
    // A keybox with its blobs stored twice holds each key's self-signatures twice, as gpg lists them.
    const std::set<std::string> fingerprints = blobFingerprints(content);
    std::map<std::string, SelfSignatures> once;
    const bool known = keyboxSelfSignatures(content, fingerprints, &once);
    // Read from a file in pieces, blobs that straddle them or outgrow them included, it says the same.
    std::map<std::string, SelfSignatures> fromFile;
    const int keybox = fileOf(content);
    if (keybox >= 0) {
        FUZZ_CHECK(keyboxFileSelfSignatures(keybox, fingerprints, &fromFile) == known);
        close(keybox);
        FUZZ_CHECK(!known || fromFile.size() == once.size());
        for (const auto& [fingerprint, each] : fromFile) {
            const auto same = once.find(fingerprint);
            FUZZ_CHECK(same != once.end() && same->second.count == each.count && same->second.sha1 == each.sha1);
        }
    }
    if (known) {
        const std::size_t header
            = (std::size_t(data[0]) << 24) | (std::size_t(data[1]) << 16) | (std::size_t(data[2]) << 8) | data[3];
        std::map<std::string, SelfSignatures> twice;
        FUZZ_CHECK(keyboxSelfSignatures(content + content.substr(header), fingerprints, &twice));
        FUZZ_CHECK(twice.size() == once.size());
        for (const auto& [fingerprint, each] : once) {
            FUZZ_CHECK(each.sha1 <= each.count);
            FUZZ_CHECK(twice[fingerprint].count == 2 * each.count && twice[fingerprint].sha1 == 2 * each.sha1);
        }
    }
    if (whole && size > 0 && (data[0] & 0x80)) {
        const int twice = fileOf(content + content);
        if (twice >= 0) {
            FUZZ_CHECK(packetsComplete(twice));
            close(twice);
        }
    }
    return 0;
}
