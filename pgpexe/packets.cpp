#include "packets.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

constexpr std::size_t StartSize = 65536;

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decodes base64 text, ignoring blanks; false on any other character.
bool decodeBase64(std::string_view text, std::string* bytes)
{
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=')
            break;
        int value = base64Value(c);
        if (value < 0)
            return false;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes->push_back(static_cast<char>(bits >> 16));
            bytes->push_back(static_cast<char>(bits >> 8));
            bytes->push_back(static_cast<char>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        bytes->push_back(static_cast<char>(bits >> 4));
    } else if (count == 3) {
        bytes->push_back(static_cast<char>(bits >> 10));
        bytes->push_back(static_cast<char>(bits >> 2));
    } else if (count == 1) {
        return false;
    }
    return true;
}

bool readAll(int fd, std::size_t limit, std::string* content)
{
    content->clear();
    char buffer[65536];
    off_t offset = 0;
    while (content->size() < limit) {
        ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        content->append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return true;
}

struct Block
{
    std::string_view body; // the base64 lines
    std::string_view checksum; // the text after '=', empty when there is none
};

// The armoured blocks of the text, the cleartext of a signed message left out.
std::vector<Block> armouredBlocks(std::string_view text)
{
    std::vector<Block> blocks;
    std::size_t position = 0;
    for (;;) {
        std::size_t begin = text.find("-----BEGIN PGP ", position);
        if (begin == std::string_view::npos)
            return blocks;
        if (begin > 0 && text[begin - 1] != '\n') {
            position = begin + 1; // not at a line start: quoted in a signed text
            continue;
        }
        std::size_t lineEnd = text.find('\n', begin);
        if (lineEnd == std::string_view::npos)
            return blocks;
        if (text.substr(begin, lineEnd - begin).starts_with("-----BEGIN PGP SIGNED MESSAGE-----")) {
            position = lineEnd;
            continue;
        }
        // Armour headers end at the first empty line.
        std::size_t bodyStart = lineEnd + 1;
        while (bodyStart < text.size()) {
            std::size_t next = text.find('\n', bodyStart);
            std::string_view line = text.substr(bodyStart, next == std::string_view::npos ? next : next - bodyStart);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            bodyStart = next == std::string_view::npos ? text.size() : next + 1;
            if (line.empty() || line.find(':') == std::string_view::npos)
                break;
        }
        std::size_t end = text.find("-----END PGP ", bodyStart);
        std::string_view body = text.substr(bodyStart, end == std::string_view::npos ? end : end - bodyStart);
        Block block {body, {}};
        // The checksum is the line that starts with '=' just before the end.
        std::size_t line = 0;
        while (line < body.size()) {
            std::size_t next = body.find('\n', line);
            std::string_view current = body.substr(line, next == std::string_view::npos ? next : next - line);
            if (current.starts_with('=')) {
                block.body = body.substr(0, line);
                block.checksum = current.substr(1);
                while (!block.checksum.empty() && (block.checksum.back() == '\r' || block.checksum.back() == ' '))
                    block.checksum.remove_suffix(1);
                break;
            }
            if (next == std::string_view::npos)
                break;
            line = next + 1;
        }
        blocks.push_back(block);
        if (end == std::string_view::npos)
            return blocks;
        position = end + 1;
    }
}

bool readLength(std::string_view data, std::size_t* position, std::size_t* length)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    std::size_t at = *position;
    if (at >= data.size())
        return false;
    unsigned char tagByte = byte(at);
    if (tagByte & 0x40) {
        if (at + 1 >= data.size())
            return false;
        unsigned char first = byte(at + 1);
        if (first < 192) {
            *length = first;
            *position = at + 2;
        } else if (first < 224) {
            if (at + 2 >= data.size())
                return false;
            *length = ((first - 192u) << 8) + byte(at + 2) + 192u;
            *position = at + 3;
        } else if (first == 255) {
            if (at + 5 >= data.size())
                return false;
            *length = (std::size_t(byte(at + 2)) << 24) | (std::size_t(byte(at + 3)) << 16)
                | (std::size_t(byte(at + 4)) << 8) | byte(at + 5);
            *position = at + 6;
        } else {
            return false; // a partial length, which session key packets never have
        }
        return true;
    }
    int type = tagByte & 3;
    if (type == 3)
        return false;
    std::size_t size = type == 0 ? 1 : type == 1 ? 2 : 4;
    if (at + size >= data.size())
        return false;
    *length = 0;
    for (std::size_t i = 0; i < size; ++i)
        *length = (*length << 8) | byte(at + 1 + i);
    *position = at + 1 + size;
    return true;
}

} // namespace

bool recipientKeyIds(int fd, std::vector<std::string>* keyIds)
{
    keyIds->clear();
    std::string start;
    if (!readAll(fd, StartSize, &start))
        return false;
    std::string packets;
    std::size_t begin = start.find("-----BEGIN PGP MESSAGE-----");
    if (begin != std::string::npos) {
        std::vector<Block> blocks = armouredBlocks(std::string_view(start).substr(begin));
        if (blocks.empty())
            return false;
        // The start of the file may end in the middle of a base64 group: decode whole lines only.
        std::string_view body = blocks.front().body;
        if (std::size_t lastLine = body.rfind('\n'); start.size() >= StartSize && lastLine != std::string_view::npos)
            body = body.substr(0, lastLine);
        std::string clean;
        for (char c : body) {
            if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
                clean += c;
        }
        clean.resize(clean.size() - clean.size() % 4);
        if (!decodeBase64(clean, &packets))
            return false;
    } else {
        packets = start;
    }
    std::size_t position = 0;
    while (position < packets.size()) {
        const auto tagByte = static_cast<unsigned char>(packets[position]);
        if (!(tagByte & 0x80))
            return false;
        int tag = tagByte & 0x40 ? tagByte & 0x3f : (tagByte >> 2) & 0x0f;
        if (tag != 1 && tag != 3 && tag != 10)
            return true; // the session keys come first; the encrypted data follows
        std::size_t length = 0;
        if (!readLength(packets, &position, &length) || position + length > packets.size())
            return false;
        std::string_view body = std::string_view(packets).substr(position, length);
        position += length;
        if (tag == 1) {
            if (body.size() < 9 || body[0] != 3)
                return false;
            char hex[17];
            for (std::size_t i = 0; i < 8; ++i)
                std::snprintf(hex + 2 * i, 3, "%02X", static_cast<unsigned char>(body[1 + i]));
            keyIds->emplace_back(hex, 16);
        }
    }
    return false;
}

namespace {

// Checks armoured blocks as the file streams past, line by line, so that a file of any size costs no more memory than
// a small one; the rules are those of armouredBlocks.
class ArmourScan
{
public:
    void take(std::string_view chunk)
    {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                endLine();
                continue;
            }
            if ((m_state == State::Outside || m_state == State::Checksum) && m_prefix.size() == 64) {
                // Only the start of such a line tells anything: on to its end.
                std::size_t end = chunk.find('\n', i);
                m_lineLength += (end == std::string_view::npos ? chunk.size() : end) - i;
                i = (end == std::string_view::npos ? chunk.size() : end) - 1;
                continue;
            }
            if (m_lineLength++ == 0)
                m_first = c;
            if (m_prefix.size() < 64)
                m_prefix += c;
            if (m_state == State::Headers && c == ':')
                m_colon = true;
            else if (m_state == State::Body && m_first != '-' && m_first != '=')
                decode(c);
            else if (m_state == State::Body && m_first == '=' && m_lineLength > 1 && m_checksum.size() < 16)
                m_checksum += c;
        }
    }

    Armour finish()
    {
        if (m_lineLength > 0)
            endLine();
        if (m_state != State::Outside)
            endBlock();
        return m_blocks == 0 ? Armour::None : m_damaged ? Armour::Damaged : Armour::Intact;
    }
    int blocks() const { return m_blocks; }

private:
    enum class State
    {
        Outside,
        Headers,
        Body,
        Checksum // after the checksum line, up to the end line
    };

    void decode(char c)
    {
        if (m_padded || c == ' ' || c == '\t' || c == '\r')
            return;
        if (c == '=') {
            m_padded = true;
            return;
        }
        int value = base64Value(c);
        if (value < 0) {
            m_damaged = true;
            return;
        }
        m_bits = (m_bits << 6) | static_cast<std::uint32_t>(value);
        if (++m_count == 4) {
            addByte(m_bits >> 16);
            addByte(m_bits >> 8);
            addByte(m_bits);
            m_bits = 0;
            m_count = 0;
        }
    }

    void addByte(std::uint32_t byte)
    {
        m_crc ^= (byte & 0xff) << 16;
        for (int i = 0; i < 8; ++i) {
            m_crc <<= 1;
            if (m_crc & 0x1000000)
                m_crc ^= 0x1864cfb;
        }
    }

    void endLine()
    {
        std::string_view line = m_prefix;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        switch (m_state) {
        case State::Outside:
            if (line.starts_with("-----BEGIN PGP ") && !line.starts_with("-----BEGIN PGP SIGNED MESSAGE-----")) {
                m_state = State::Headers;
                m_bits = 0;
                m_crc = 0xb704ce;
                m_count = 0;
                m_padded = false;
                m_checksum.clear();
            }
            break;
        case State::Headers:
            if (line.empty() || !m_colon)
                m_state = State::Body; // armour headers end at the first line that is none
            break;
        case State::Body:
            if (m_first == '=')
                m_state = State::Checksum;
            else if (m_first == '-' && line.starts_with("-----END PGP "))
                endBlock();
            else if (m_first == '-')
                m_damaged = true;
            break;
        case State::Checksum:
            if (line.starts_with("-----END PGP "))
                endBlock();
            break;
        }
        m_prefix.clear();
        m_lineLength = 0;
        m_colon = false;
        m_first = 0;
    }

    void endBlock()
    {
        ++m_blocks;
        if (m_count == 1)
            m_damaged = true;
        else if (m_count == 2)
            addByte(m_bits >> 4);
        else if (m_count == 3) {
            addByte(m_bits >> 10);
            addByte(m_bits >> 2);
        }
        std::string_view checksum = m_checksum;
        while (!checksum.empty() && (checksum.back() == '\r' || checksum.back() == ' '))
            checksum.remove_suffix(1);
        if (!checksum.empty()) {
            std::string sum;
            if (checksum.size() != 4 || !decodeBase64(checksum, &sum) || sum.size() != 3
                || (m_crc & 0xffffff)
                    != ((std::uint32_t(static_cast<unsigned char>(sum[0])) << 16)
                        | (std::uint32_t(static_cast<unsigned char>(sum[1])) << 8)
                        | static_cast<unsigned char>(sum[2])))
                m_damaged = true;
        }
        m_state = State::Outside;
    }

    State m_state = State::Outside;
    std::string m_prefix; // the start of the line, enough to tell what it is
    std::size_t m_lineLength = 0;
    char m_first = 0;
    bool m_colon = false;
    std::uint32_t m_bits = 0;
    int m_count = 0;
    bool m_padded = false;
    std::uint32_t m_crc = 0xb704ce;
    std::string m_checksum;
    int m_blocks = 0;
    bool m_damaged = false;
};

} // namespace

namespace {

bool scanArmour(int fd, ArmourScan* scan, Armour* armour)
{
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0)
            return false;
        if (got == 0) {
            *armour = scan->finish();
            return true;
        }
        scan->take(std::string_view(buffer, static_cast<std::size_t>(got)));
        offset += got;
    }
}

} // namespace

Armour checkArmour(int fd)
{
    ArmourScan scan;
    Armour armour = Armour::None;
    return scanArmour(fd, &scan, &armour) ? armour : Armour::None;
}

int armouredBlocks(int fd)
{
    ArmourScan scan;
    Armour armour = Armour::None;
    return scanArmour(fd, &scan, &armour) ? scan.blocks() : -1;
}

namespace {

// A new-format length at *at: the body's length, and whether it is one part of a body of partial lengths; *at moves
// past the length. False when the data ends inside it.
bool newFormatLength(std::string_view data, std::size_t* at, std::size_t* length, bool* partial)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    const std::size_t from = *at;
    if (from >= data.size())
        return false;
    const unsigned char first = byte(from);
    *partial = false;
    if (first < 192) {
        *length = first;
        *at = from + 1;
    } else if (first < 224) {
        if (from + 1 >= data.size())
            return false;
        *length = ((first - 192u) << 8) + byte(from + 1) + 192u;
        *at = from + 2;
    } else if (first == 255) {
        if (from + 4 >= data.size())
            return false;
        *length = (std::size_t(byte(from + 1)) << 24) | (std::size_t(byte(from + 2)) << 16)
            | (std::size_t(byte(from + 3)) << 8) | byte(from + 4);
        *at = from + 5;
    } else {
        *length = std::size_t(1) << (first & 0x1f);
        *partial = true;
        *at = from + 1;
    }
    return true;
}

// The header of the packet at *position: its tag and the length of its body, partial lengths summed up; *position
// moves past the whole packet. False when the data ends inside the packet or its header cannot be read.
bool nextPacket(std::string_view data, std::size_t* position, int* tag)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    std::size_t at = *position;
    if (at >= data.size() || !(byte(at) & 0x80))
        return false;
    const unsigned char tagByte = byte(at++);
    if (!(tagByte & 0x40)) {
        *tag = (tagByte >> 2) & 0x0f;
        const int type = tagByte & 3;
        if (type == 3) {
            *position = data.size(); // to the end of the data, as old PGP wrote literal and compressed data
            return true;
        }
        const std::size_t size = type == 0 ? 1 : type == 1 ? 2 : 4;
        if (at + size > data.size())
            return false;
        std::size_t length = 0;
        for (std::size_t i = 0; i < size; ++i)
            length = (length << 8) | byte(at + i);
        at += size;
        if (length > data.size() - at)
            return false;
        *position = at + length;
        return true;
    }
    *tag = tagByte & 0x3f;
    for (;;) {
        std::size_t length = 0;
        bool partial = false;
        if (!newFormatLength(data, &at, &length, &partial))
            return false;
        if (length > data.size() - at)
            return false;
        at += length;
        if (!partial)
            break;
    }
    *position = at;
    return true;
}

// The packet data of a file: the decoded armoured blocks one after the other, or the file itself when it is binary.
// For the start of a file (`start`), the part of the last block that it holds whole.
bool packetData(const std::string& content, bool start, std::vector<std::string>* streams)
{
    if (!content.empty() && (static_cast<unsigned char>(content[0]) & 0x80)) {
        streams->push_back(content);
        return true;
    }
    for (const Block& block : armouredBlocks(content)) {
        std::string body;
        for (char c : block.body) {
            if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
                body += c;
        }
        if (start && block.checksum.empty())
            body.resize(body.size() - body.size() % 4);
        std::string bytes;
        if (!decodeBase64(body, &bytes))
            return false;
        streams->push_back(std::move(bytes));
    }
    return true;
}

} // namespace

bool packetsComplete(int fd)
{
    constexpr std::size_t Limit = std::size_t(256) << 20;
    std::string content;
    if (!readAll(fd, Limit + 1, &content))
        return false;
    if (content.size() > Limit)
        return true; // too big to hold; GnuPG's own reading decides
    std::vector<std::string> streams;
    if (!packetData(content, false, &streams))
        return false;
    for (const std::string& stream : streams) {
        std::size_t position = 0;
        int tag = 0;
        while (position < stream.size()) {
            if (!nextPacket(stream, &position, &tag))
                return false;
        }
    }
    return true;
}

bool isOldLayoutSigned(int fd)
{
    std::string start;
    if (!readAll(fd, StartSize, &start))
        return false;
    std::vector<std::string> streams;
    if (!packetData(start, true, &streams) || streams.empty())
        return false;
    // A cut start still shows the first packets' headers; the data of the last one may lie beyond it.
    const std::string& packets = streams.front();
    std::size_t position = 0;
    int signatures = 0;
    while (position < packets.size()) {
        int tag = 0;
        const std::size_t at = position;
        const bool whole = nextPacket(packets, &position, &tag);
        if (tag == 10 && whole)
            continue; // a marker packet says nothing
        if (tag == 2 && whole) {
            ++signatures;
            continue;
        }
        // The literal data right after the signatures; its header is enough.
        return signatures > 0 && tag == 11 && at < packets.size();
    }
    return false;
}

namespace {

// The packet at *position with a length of its own (no partial lengths, which key blocks never have): its tag and
// body; *position moves past it.
bool wholePacket(std::string_view data, std::size_t* position, int* tag, std::string_view* body)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    std::size_t at = *position;
    if (at >= data.size() || !(byte(at) & 0x80))
        return false;
    const unsigned char tagByte = byte(at++);
    std::size_t length = 0;
    if (!(tagByte & 0x40)) {
        *tag = (tagByte >> 2) & 0x0f;
        const int type = tagByte & 3;
        if (type == 3)
            return false;
        const std::size_t size = type == 0 ? 1 : type == 1 ? 2 : 4;
        if (size > data.size() - at)
            return false;
        for (std::size_t i = 0; i < size; ++i)
            length = (length << 8) | byte(at + i);
        at += size;
    } else {
        *tag = tagByte & 0x3f;
        bool partial = false;
        if (!newFormatLength(data, &at, &length, &partial) || partial)
            return false;
    }
    if (length > data.size() - at)
        return false;
    *body = data.substr(at, length);
    *position = at + length;
    return true;
}

// The issuer's key ID in a run of signature subpackets: the issuer subpacket, else the end of the issuer's
// fingerprint (as GnuPG takes it); empty when there is neither.
std::string_view issuerIn(std::string_view subpackets)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(subpackets[i]); };
    std::string_view fromFingerprint;
    for (std::size_t at = 0; at < subpackets.size();) {
        std::size_t length = byte(at);
        if (length < 192) {
            at += 1;
        } else if (length < 255) {
            if (at + 1 >= subpackets.size())
                break;
            length = ((length - 192) << 8) + byte(at + 1) + 192;
            at += 2;
        } else {
            if (4 >= subpackets.size() - at)
                break;
            length = (std::size_t(byte(at + 1)) << 24) | (std::size_t(byte(at + 2)) << 16)
                | (std::size_t(byte(at + 3)) << 8) | byte(at + 4);
            at += 5;
        }
        if (length == 0 || length > subpackets.size() - at)
            break;
        const int type = byte(at) & 0x7f;
        const std::string_view value = subpackets.substr(at + 1, length - 1);
        if (type == 16 && value.size() == 8)
            return value;
        if (type == 33 && value.size() == 21 && value[0] == 4 && fromFingerprint.empty())
            fromFingerprint = value.substr(13);
        at += length;
    }
    return fromFingerprint;
}

} // namespace

bool countSelfSignatures(std::string_view keyBlock, std::string_view primaryKeyId, SelfSignatures* counts)
{
    constexpr int Sha1 = 2;
    for (std::size_t position = 0; position < keyBlock.size();) {
        int tag = 0;
        std::string_view body;
        if (!wholePacket(keyBlock, &position, &tag, &body))
            return false;
        if (tag != 2 || body.empty())
            continue;
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(body[i]); };
        int type = -1;
        int hash = -1;
        std::string_view issuer;
        if (body[0] == 3 && body.size() >= 17 && body[1] == 5) {
            type = byte(2);
            issuer = body.substr(7, 8);
            hash = byte(16);
        } else if (body[0] == 4 && body.size() >= 6) {
            type = byte(1);
            hash = byte(3);
            const std::size_t hashed = (std::size_t(byte(4)) << 8) | byte(5);
            if (hashed + 8 > body.size())
                continue;
            const std::size_t unhashed = (std::size_t(byte(6 + hashed)) << 8) | byte(7 + hashed);
            // The hashed subpackets first: an issuer there is what the signature itself says.
            issuer = issuerIn(body.substr(6, hashed));
            if (issuer.empty() && unhashed <= body.size() - 8 - hashed)
                issuer = issuerIn(body.substr(8 + hashed, unhashed));
        }
        // User ID certifications (0x10-0x13), subkey bindings (0x18) and direct-key signatures (0x1f).
        const bool self = (type >= 0x10 && type <= 0x13) || type == 0x18 || type == 0x1f;
        if (!self || issuer != primaryKeyId)
            continue;
        ++counts->count;
        if (hash == Sha1)
            ++counts->sha1;
    }
    return true;
}
