#include "fuzzcheck.h"
#include "packets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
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

} // namespace

// orvane-pgp's packet readers on any file, binary or armoured: they never read beyond it, and a binary file of whole
// packets twice over is whole too.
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
    if (whole && size > 0 && (data[0] & 0x80)) {
        const int twice = fileOf(content + content);
        if (twice >= 0) {
            FUZZ_CHECK(packetsComplete(twice));
            close(twice);
        }
    }
    return 0;
}
