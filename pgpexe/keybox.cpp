#include "keybox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

std::uint32_t u32(std::string_view data, std::size_t at)
{
    return (std::uint32_t(static_cast<unsigned char>(data[at])) << 24)
        | (std::uint32_t(static_cast<unsigned char>(data[at + 1])) << 16)
        | (std::uint32_t(static_cast<unsigned char>(data[at + 2])) << 8) | static_cast<unsigned char>(data[at + 3]);
}

std::uint16_t u16(std::string_view data, std::size_t at)
{
    return static_cast<std::uint16_t>((static_cast<unsigned char>(data[at]) << 8)
                                      | static_cast<unsigned char>(data[at + 1]));
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The fingerprints asked about, as the keybox stores them (20 bytes), each with its text.
using Wanted = std::map<std::string, std::string, std::less<>>;

Wanted wantedFingerprints(const std::set<std::string>& fingerprints)
{
    Wanted wanted;
    for (const std::string& text : fingerprints) {
        std::string bytes;
        for (std::size_t i = 0; text.size() == 40 && i < text.size(); i += 2) {
            const int high = hexValue(text[i]);
            const int low = hexValue(text[i + 1]);
            if (high < 0 || low < 0)
                break;
            bytes += static_cast<char>(high * 16 + low);
        }
        if (bytes.size() == 20)
            wanted.emplace(std::move(bytes), text);
    }
    return wanted;
}

// Whether a gpg settings file may make gpg read keys from anywhere but the home's keybox; true when it cannot be
// read, since then nobody can tell.
bool namesOtherRings(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        struct stat info
        { };
        return stat(path.c_str(), &info) == 0;
    }
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string option;
        words >> option;
        if (option.starts_with("--"))
            option.erase(0, 2);
        option = option.substr(0, option.find('='));
        if (option == "keyring" || option == "primary-keyring" || option == "no-default-keyring"
            || option == "use-keyboxd")
            return true;
    }
    return !file.eof();
}

// gpg's own settings (gpg.conf and its versioned forms), and the settings it shares with the keybox daemon.
bool settingsNameOtherRings(const std::string& home)
{
    DIR* directory = opendir(home.c_str());
    if (!directory)
        return true;
    bool other = false;
    while (dirent* entry = readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name == "gpg.conf" || name.starts_with("gpg.conf-") || name == "common.conf")
            other = other || namesOtherRings(home + "/" + std::string(name));
    }
    closedir(directory);
    return other || namesOtherRings("/etc/gnupg/gpg.conf") || namesOtherRings("/etc/gnupg/common.conf");
}

enum class Blob
{
    Skipped, // deleted, fetched for one search only, or a certificate of gpgsm's
    Key,
    Unknown // not a keybox of a layout known here
};

// What a blob after the first holds; for a key, the fingerprint of its primary key (20 bytes, whose last 8 are its
// key ID) and its key block.
Blob classify(std::string_view blob, std::string_view* primary, std::string_view* keyBlock)
{
    constexpr char OpenPgp = 2;
    constexpr int Ephemeral = 2; // a key fetched for one search, which gpg's listings pass over
    constexpr std::size_t KeyTable = 20;
    if (blob.size() < 6 || blob[4] != OpenPgp)
        return Blob::Skipped;
    if (blob[5] != 1 || blob.size() < KeyTable)
        return Blob::Unknown; // a layout of another GnuPG, whose key table may differ
    if (u16(blob, 6) & Ephemeral)
        return Blob::Skipped;
    const std::uint32_t keyBlockAt = u32(blob, 8);
    const std::uint32_t keyBlockLength = u32(blob, 12);
    const std::uint16_t keys = u16(blob, 16);
    const std::uint16_t keyInfo = u16(blob, 18);
    if (keys == 0 || keyInfo < 28 || KeyTable + std::size_t(keyInfo) > blob.size() || keyBlockAt > blob.size()
        || keyBlockLength > blob.size() - keyBlockAt)
        return Blob::Unknown;
    // The primary key comes first in the table.
    *primary = blob.substr(KeyTable, 20);
    *keyBlock = blob.substr(keyBlockAt, keyBlockLength);
    return Blob::Key;
}

// Counts the self-signatures of the blob's key where its primary key is one of those asked about; false for a blob
// of a layout not known here.
bool takeBlob(std::string_view blob, const Wanted& wanted, std::map<std::string, SelfSignatures>* found)
{
    std::string_view primary;
    std::string_view keyBlock;
    const Blob kind = classify(blob, &primary, &keyBlock);
    if (kind != Blob::Key)
        return kind == Blob::Skipped;
    const auto fingerprint = wanted.find(primary);
    // A key stored twice is listed twice by gpg, each time with its signatures.
    return fingerprint == wanted.end()
        || countSelfSignatures(keyBlock, primary.substr(12), &(*found)[fingerprint->second]);
}

// The first blob says what the file is: type 1 and the magic "KBXf".
bool isKeyboxHeader(std::string_view blob)
{
    return blob.size() >= 12 && blob[4] == 1 && blob.substr(8, 4) == "KBXf";
}

constexpr std::uint32_t MostBlob = 16 << 20;

} // namespace

bool keyboxSelfSignatures(std::string_view keybox, const std::set<std::string>& fingerprints,
                          std::map<std::string, SelfSignatures>* found)
{
    const Wanted wanted = wantedFingerprints(fingerprints);
    for (std::size_t at = 0; at < keybox.size();) {
        const std::uint32_t length = keybox.size() - at >= 4 ? u32(keybox, at) : 0;
        if (length < 6 || length > keybox.size() - at || length > MostBlob)
            return false;
        const std::string_view blob = keybox.substr(at, length);
        if (at == 0 ? !isKeyboxHeader(blob) : !takeBlob(blob, wanted, found))
            return false;
        at += length;
    }
    return !keybox.empty();
}

namespace {

// The home's keybox, opened for reading; -1 where gpg may take its keys from elsewhere or there is none.
int openKeybox(const std::string& home)
{
    if (home.empty() || settingsNameOtherRings(home))
        return -1;
    // gpg writes a changed keybox beside the old one and renames it into place: the file opened is one whole state.
    const int fd = open((home + "/pubring.kbx").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info
    { };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// Hands each blob after the first to `take` (blob, offset in the file); false when the file is no keybox of a
// layout known here, cannot be read, or `take` refuses a blob.
template <typename Take> bool eachBlob(int fd, const Take& take)
{
    // Read in pieces, blob by blob: the memory stays small in a ring of any size, and a piece that stays in the
    // processor's cache costs half the time of a bigger one to copy.
    std::size_t capacity = 128 << 10;
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t begin = 0; // the first byte of the blob not yet taken
    std::size_t end = 0;
    off_t offset = 0; // of the buffer's first byte in the file
    bool first = true;
    for (bool ended = false;;) {
        const std::string_view pending(buffer.get() + begin, end - begin);
        const std::uint32_t length = pending.size() >= 4 ? u32(pending, 0) : 0;
        if (pending.size() >= 4 && (length < 6 || length > MostBlob))
            return false;
        if (pending.size() >= 4 && pending.size() >= length) {
            const std::string_view blob = pending.substr(0, length);
            if (first ? !isKeyboxHeader(blob) : !take(blob, offset + static_cast<off_t>(begin)))
                return false;
            first = false;
            begin += length;
            continue;
        }
        if (ended)
            return pending.empty() && !first;
        if (length > capacity) {
            auto wider = std::make_unique_for_overwrite<char[]>(length);
            std::memcpy(wider.get(), pending.data(), pending.size());
            buffer = std::move(wider);
            capacity = length;
        } else {
            std::memmove(buffer.get(), pending.data(), pending.size());
        }
        offset += static_cast<off_t>(begin);
        end = pending.size();
        begin = 0;
        const ssize_t got = ::read(fd, buffer.get() + end, capacity - end);
        if (got < 0 && errno != EINTR)
            return false;
        if (got > 0)
            end += static_cast<std::size_t>(got);
        ended = got == 0;
    }
}

} // namespace

bool keyboxFileSelfSignatures(int fd, const std::set<std::string>& fingerprints,
                              std::map<std::string, SelfSignatures>* found)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return false;
    const Wanted wanted = wantedFingerprints(fingerprints);
    std::map<std::string, SelfSignatures> read;
    if (!eachBlob(fd, [&](std::string_view blob, off_t) { return takeBlob(blob, wanted, &read); }))
        return false;
    *found = std::move(read);
    return true;
}

KeyboxIndex::~KeyboxIndex()
{
    if (m_reader.joinable())
        m_reader.join();
    if (m_fd >= 0)
        close(m_fd);
}

void KeyboxIndex::start(const std::string& home)
{
    if (m_reader.joinable() || m_fd >= 0)
        return;
    m_reader = std::thread([this, home] {
        m_fd = openKeybox(home);
        m_known = m_fd >= 0 && eachBlob(m_fd, [this](std::string_view blob, off_t at) {
                      std::string_view primary;
                      std::string_view keyBlock;
                      const Blob kind = classify(blob, &primary, &keyBlock);
                      if (kind == Blob::Key) {
                          IndexedBlob& indexed = m_blobs.emplace_back();
                          std::memcpy(indexed.primary.data(), primary.data(), indexed.primary.size());
                          indexed.at = at;
                          indexed.length = static_cast<std::uint32_t>(blob.size());
                      }
                      return kind != Blob::Unknown;
                  });
    });
}

bool KeyboxIndex::selfSignatures(const std::set<std::string>& fingerprints,
                                 std::map<std::string, SelfSignatures>* found)
{
    if (m_reader.joinable())
        m_reader.join();
    if (!m_known)
        return false;
    const Wanted wanted = wantedFingerprints(fingerprints);
    std::vector<std::array<char, 20>> asked;
    for (const auto& [bytes, text] : wanted) {
        std::array<char, 20>& each = asked.emplace_back();
        std::memcpy(each.data(), bytes.data(), each.size());
    }
    std::map<std::string, SelfSignatures> read;
    std::string blob;
    for (const IndexedBlob& indexed : m_blobs) {
        if (std::find(asked.begin(), asked.end(), indexed.primary) == asked.end())
            continue;
        // From the file as it was indexed: the descriptor holds that state even after gpg replaced the file.
        blob.resize(indexed.length);
        if (pread(m_fd, blob.data(), blob.size(), indexed.at) != static_cast<ssize_t>(blob.size())
            || !takeBlob(blob, wanted, &read))
            return false;
    }
    *found = std::move(read);
    return true;
}
