#include "platform/files/profiletext.h"

#include <QHashFunctions>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

QString fold(const QString& name)
{
    return name.trimmed().toCaseFolded();
}

// The length of the valid UTF-8 sequence that starts with the byte at p, a byte of 0x80 or more; 0 when it is none.
int utf8SequenceAt(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = *p;
    int more = 0;
    char32_t code = 0;
    char32_t least = 0;
    if ((c & 0xE0) == 0xC0) {
        more = 1;
        code = c & 0x1F;
        least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        more = 2;
        code = c & 0x0F;
        least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        more = 3;
        code = c & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (end - p <= more)
        return 0;
    for (int i = 1; i <= more; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return more + 1;
}

// Eight bytes at p, in whatever order: for tests that hold for each byte alike.
quint64 wordAt(const unsigned char* p)
{
    quint64 word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

constexpr quint64 EveryByte = 0x0101010101010101;

// Whether all eight bytes are printable ASCII, none a control character and none part of a longer character.
bool isPlainWord(quint64 word)
{
    // A byte below 0x20 borrows in the subtraction and so has its top bit set where the byte had none.
    return ((word | ((word - EveryByte * 0x20) & ~word)) & (EveryByte * 0x80)) == 0;
}

bool isValidUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        if (end - p >= 8 && (wordAt(p) & (EveryByte * 0x80)) == 0) {
            p += 8;
            continue;
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int length = utf8SequenceAt(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

// Windows-1252's 0x80-0x9F; its five unassigned bytes map to the C1 controls, as Windows itself maps them.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString escaped(const QString& text, bool forKey)
{
    const auto needs = [forKey](QChar c) { return (c.unicode() < 0x20 && c != u'\t') || (forKey && c == u'='); };
    if (std::none_of(text.cbegin(), text.cend(), needs))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (needs(c))
            out += u"\\x"_s + QString::number(c.unicode(), 16).rightJustified(2, u'0');
        else
            out += c;
    }
    return out;
}

// A control character in text files is one of these; any other one marks binary data.
bool isTextControl(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x1A;
}

struct ByteScan
{
    qsizetype binaryAt = -1; // the first byte of binary data
    bool utf8 = true;
    bool ascii = true; // no byte of 0x80 or more
};

// One pass over the bytes from start: where binary data begins, and whether they are UTF-8 (from the file's start,
// since its byte order mark is too).
ByteScan scanBytes(QByteArrayView bytes, qsizetype start)
{
    ByteScan scan;
    scan.utf8 = isValidUtf8(bytes.first(start));
    scan.ascii = start == 0;
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = begin + bytes.size();
    const unsigned char* p = begin + start;
    while (p < end) {
        if (end - p >= 8) {
            const quint64 word = wordAt(p);
            if (isPlainWord(word)) {
                p += 8;
                continue;
            }
            // ASCII with a line end or a tab: only its control characters need a look.
            if ((word & (EveryByte * 0x80)) == 0) {
                for (int i = 0; i < 8; ++i) {
                    if (p[i] < 0x20 && !isTextControl(p[i])) {
                        scan.binaryAt = p + i - begin;
                        return scan;
                    }
                }
                p += 8;
                continue;
            }
        }
        // The eight bytes that hold more than ASCII, one by one.
        for (const unsigned char* const stop = std::min(p + 8, end); p < stop;) {
            const unsigned char c = *p;
            if (c < 0x20 && !isTextControl(c)) {
                scan.binaryAt = p - begin;
                return scan;
            }
            if (c < 0x80) {
                ++p;
                continue;
            }
            scan.ascii = false;
            if (!scan.utf8) {
                ++p;
                continue;
            }
            const int length = utf8SequenceAt(p, end);
            scan.utf8 = length > 0;
            p += std::max(length, 1);
        }
    }
    return scan;
}

// Where the line that starts at pos ends: at its CR, LF or CR LF; the size when it has no line end. hasCr: whether
// the bytes hold a CR at all, which most files do not.
qsizetype lineBreakAt(QByteArrayView bytes, qsizetype pos, bool hasCr = true)
{
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* p = begin + pos;
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!lf)
        lf = end;
    if (hasCr) {
        if (const auto* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(lf - p))))
            return cr - begin;
    }
    return lf - begin;
}

// What a line costs the parsed text beside the bytes: a record per line, an index entry per entry, a good deal for
// each section head. A file of many tiny lines would take many times its size, so it is no settings file.
qsizetype lineCost(bool entry, bool sectionHead)
{
    return qsizetype(sizeof(qint32) * 4) + (entry ? 24 : 0) + (!entry && sectionHead ? 160 : 0);
}

qsizetype parsedCost(QByteArrayView bytes)
{
    qsizetype cost = 0;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype end = lineBreakAt(bytes, pos);
        const QByteArrayView line = bytes.sliced(pos, end - pos);
        cost += lineCost(line.contains('='), line.trimmed().startsWith('['));
        pos = end + (bytes.sliced(end).startsWith("\r\n") ? 2 : 1);
    }
    return cost;
}

// The most the parsed text of a file of that size may take beside its bytes.
qsizetype parsedCostLimit(qsizetype size)
{
    return 2 * size + (8 << 20);
}

// A key folded as ProfileText::keyOf folds it; an ASCII key, the common case, without a string of its own.
class FoldedKey
{
public:
    explicit FoldedKey(QByteArrayView key)
    {
        const QByteArrayView bytes = key.trimmed();
        if (bytes.size() <= qsizetype(std::size(m_buffer))
            && std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            for (qsizetype i = 0; i < bytes.size(); ++i) {
                const char c = bytes.at(i);
                m_buffer[i] = char16_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
            m_view = QStringView(m_buffer, bytes.size());
        } else {
            m_string = fold(profileDecode(key));
            m_view = m_string;
        }
    }
    FoldedKey(const FoldedKey&) = delete;
    FoldedKey& operator=(const FoldedKey&) = delete;

    QStringView view() const { return m_view; }

private:
    char16_t m_buffer[64];
    QString m_string;
    QStringView m_view;
};

QByteArrayView trimmedView(QByteArrayView bytes)
{
    return bytes.trimmed();
}

} // namespace

QString profileDecode(QByteArrayView bytes)
{
    if (isValidUtf8(bytes)) {
        // QString::fromUtf8() drops a leading U+FEFF, which would make a name read differently alone and in a line.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        return decoder.decode(bytes);
    }
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        *out++ = QChar(c >= 0x80 && c < 0xA0 ? Windows1252High[c - 0x80] : char16_t(c));
    }
    return text;
}

bool profileIsUtf8(QByteArrayView bytes)
{
    return isValidUtf8(bytes);
}

QString profileFoldedKey(const QString& key)
{
    return fold(profileEscapeKey(key));
}

QString profileEscapeValue(const QString& value)
{
    return escaped(value, false);
}

QString profileEscapeKey(const QString& key)
{
    return escaped(key, true);
}

bool profileCanStore(const QString& section, QString* errorMessage)
{
    QString problem;
    if (section.trimmed().isEmpty())
        problem = u"a section name must not be empty"_s;
    else if (section.contains(u'=') || section.contains(u']') || profileEscapeValue(section) != section)
        problem = u"the section name \"%1\" cannot be stored"_s.arg(profileEscapeValue(section));
    if (problem.isEmpty())
        return true;
    if (errorMessage)
        *errorMessage = problem;
    return false;
}

ProfileText ProfileText::parse(const QByteArray& bytes)
{
    ProfileText text;
    text.m_bytes = bytes;
    qsizetype pos = 0;
    if (bytes.size() > ProfileMaximumFileSize) {
        text.m_damage = u"it is too large for a settings file (%1 bytes)"_s.arg(bytes.size());
        return text;
    }
    // Editors on other systems may start the file with a byte-order mark.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        pos = 3;
    } else if ((bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) && bytes.contains('\0')) {
        text.m_damage = u"it is written in UTF-16"_s;
        return text;
    }
    const ByteScan scan = scanBytes(bytes, pos);
    if (scan.binaryAt >= 0) {
        text.m_damage
            = u"it holds binary data (byte %1 is 0x%2)"_s.arg(scan.binaryAt)
                  .arg(
                      QString::number(static_cast<unsigned char>(bytes.at(scan.binaryAt)), 16).rightJustified(2, u'0'));
        return text;
    }
    text.m_utf8 = scan.utf8;
    text.m_ascii = scan.ascii;
    const bool hasCr = bytes.contains('\r');
    // What the lines cost is added up as they are read: past the limit, the file is no settings file, and what was
    // read of it goes.
    const qsizetype costLimit = parsedCostLimit(bytes.size());
    const qsizetype start = pos;
    qsizetype cost = 0;
    bool firstLine = true;
    Section* current = nullptr;
    while (pos < bytes.size()) {
        const qsizetype end = lineBreakAt(bytes, pos, hasCr);
        Line line;
        line.start = qint32(pos);
        line.length = qint32(end - pos);
        if (end == bytes.size()) {
            pos = end;
        } else if (bytes.at(end) == '\n') {
            line.ending = Ending::Lf;
            pos = end + 1;
        } else if (end + 1 < bytes.size() && bytes.at(end + 1) == '\n') {
            line.ending = Ending::CrLf;
            pos = end + 2;
        } else {
            line.ending = Ending::Cr;
            pos = end + 1;
        }
        if (firstLine && line.ending != Ending::None)
            text.m_ending = line.ending;
        firstLine = false;

        const QByteArrayView content(bytes.constData() + line.start, line.length);
        const auto* equalsSign = static_cast<const char*>(std::memchr(content.data(), '=', size_t(content.size())));
        const qsizetype equals = equalsSign ? equalsSign - content.data() : -1;
        const QByteArrayView trimmed = equals < 0 ? trimmedView(content) : QByteArrayView();
        cost += lineCost(equals >= 0, trimmed.startsWith('['));
        if (cost > costLimit) {
            ProfileText damaged;
            damaged.m_bytes = bytes;
            damaged.m_damage = u"it holds far more lines than a settings file (%1 bytes would take %2 MB to read)"_s
                                   .arg(bytes.size())
                                   .arg(parsedCost(QByteArrayView(bytes).sliced(start)) >> 20);
            return damaged;
        }
        if (equals >= 0 && current) {
            line.equals = qint32(equals);
            current->lines.append(line);
            continue;
        }
        const qsizetype close = trimmed.lastIndexOf(']');
        if (equals < 0 && trimmed.startsWith('[') && close > 0) {
            Section section;
            section.header = line;
            section.name = fold(profileDecode(trimmed.sliced(1, close - 1)));
            text.m_sections.append(section);
            current = &text.m_sections.last();
            continue;
        }
        (current ? current->lines : text.m_preamble).append(line);
    }
    text.reindexSections();
    return text;
}

QByteArrayView ProfileText::view(const Line& line) const
{
    const QByteArray& store = line.added ? m_added : m_bytes;
    return {store.constData() + line.start, line.length};
}

QString ProfileText::keyOf(const Line& line) const
{
    return fold(profileDecode(view(line).first(line.equals)));
}

void ProfileText::buildIndex(const Section& section) const
{
    KeyIndex& index = *section.index;
    index = KeyIndex();
    index.built = true;
    for (qsizetype i = 0; i < section.lines.size(); ++i) {
        if (!section.lines.at(i).isEntry())
            continue;
        const Line& line = section.lines.at(i);
        const FoldedKey key(view(line).first(line.equals));
        const size_t hash = qHash(key.view());
        const auto first = index.keys.constFind(hash);
        if (first == index.keys.constEnd())
            index.keys.insert(hash, qint32(i));
        else if (const Line& other = section.lines.at(*first);
                 FoldedKey(view(other).first(other.equals)).view() != key.view())
            index.collided = true;
    }
}

bool ProfileText::isUtf8(QByteArrayView value) const
{
    const std::less<> before; // a total order also for a value outside the file, which < does not promise
    const bool inFile
        = !before(value.data(), m_bytes.constData()) && !before(m_bytes.constEnd(), value.data() + value.size());
    return inFile && m_utf8 ? true : isValidUtf8(value);
}

void ProfileText::reindexSections()
{
    m_sectionIndex.clear();
    for (qsizetype i = 0; i < m_sections.size(); ++i)
        m_sectionIndex.insert(qHash(m_sections.at(i).name), i);
}

qsizetype ProfileText::findSection(const QString& folded) const
{
    qsizetype found = -1;
    for (auto [it, end] = m_sectionIndex.equal_range(qHash(folded)); it != end; ++it) {
        if ((found < 0 || *it < found) && m_sections.at(*it).name == folded)
            found = *it;
    }
    return found;
}

qsizetype ProfileText::findEntry(const Section& section, const QString& folded) const
{
    const auto keyIs = [&](const Line& line) { return FoldedKey(view(line).first(line.equals)).view() == folded; };
    const KeyIndex& index = *section.index;
    if (!index.built) {
        // A short section, or a key among the first lines of a long one (a list's count), is found by reading.
        constexpr qsizetype ReadFirst = 64;
        const qsizetype read = std::min(section.lines.size(), ReadFirst);
        for (qsizetype i = 0; i < read; ++i) {
            if (section.lines.at(i).isEntry() && keyIs(section.lines.at(i)))
                return i;
        }
        if (section.lines.size() <= ReadFirst)
            return -1;
        buildIndex(section);
    }
    if (index.collided) {
        for (qsizetype i = 0; i < section.lines.size(); ++i) {
            if (section.lines.at(i).isEntry() && keyIs(section.lines.at(i)))
                return i;
        }
        return -1;
    }
    const auto found = index.keys.constFind(qHash(folded));
    if (found == index.keys.constEnd() || !keyIs(section.lines.at(*found)))
        return -1;
    return *found;
}

std::optional<QString> ProfileText::value(const QString& section, const QString& key) const
{
    const qsizetype s = findSection(fold(section));
    if (s < 0)
        return std::nullopt;
    const Section& found = m_sections.at(s);
    const qsizetype entry = findEntry(found, fold(profileEscapeKey(key)));
    if (entry < 0)
        return std::nullopt;
    const Line& line = found.lines.at(entry);
    return profileDecode(view(line).sliced(line.equals + 1));
}

qsizetype ProfileText::entryCount(const QString& section) const
{
    const qsizetype s = findSection(fold(section));
    if (s < 0)
        return 0;
    const QList<Line>& lines = m_sections.at(s).lines;
    return std::count_if(lines.cbegin(), lines.cend(), [](const Line& line) { return line.isEntry(); });
}

std::vector<QByteArrayView> ProfileText::numberedValues(const QString& section, const QString& prefix,
                                                        qsizetype count) const
{
    std::vector<QByteArrayView> values;
    const qsizetype s = findSection(fold(section));
    if (s < 0 || count <= 0)
        return values;
    const QList<Line>& lines = m_sections.at(s).lines;
    const qsizetype entries
        = std::count_if(lines.cbegin(), lines.cend(), [](const Line& line) { return line.isEntry(); });
    values.resize(std::min(count, entries));
    const QString folded = fold(profileEscapeKey(prefix));
    // The number of a key that is the prefix, a blank and the digits of a number without leading zeros; 0 otherwise.
    const auto numberOf = [&](QStringView key) -> qsizetype {
        if (!key.startsWith(folded) || key.size() < folded.size() + 2 || key.at(folded.size()) != u' '
            || key.at(folded.size() + 1) == u'0' || key.size() > folded.size() + 12)
            return 0;
        qsizetype n = 0;
        for (const QChar c : key.sliced(folded.size() + 1)) {
            if (c < u'0' || c > u'9')
                return 0;
            n = n * 10 + (c.unicode() - u'0');
        }
        return n;
    };
    // An ASCII key is read as its bytes, folded as they are compared, without a folded copy of each; -1 for a key of
    // other characters, which only its folded text decides.
    const bool asciiPrefix = std::all_of(folded.cbegin(), folded.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const QByteArray prefixBytes = asciiPrefix ? folded.toLatin1() : QByteArray();
    const char* const prefixText = prefixBytes.constData();
    const auto asciiNumberOf
        = [prefixText, length = prefixBytes.size()](const char* begin, const char* end, bool ascii) -> qsizetype {
        for (const char* p = begin; !ascii && p != end; ++p) {
            if (static_cast<unsigned char>(*p) >= 0x80)
                return -1;
        }
        const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        while (begin != end && blank(*begin))
            ++begin;
        while (end != begin && blank(end[-1]))
            --end;
        const qsizetype size = end - begin;
        if (size < length + 2 || size > length + 12 || begin[length] != ' ' || begin[length + 1] == '0')
            return 0;
        for (qsizetype i = 0; i < length; ++i) {
            const char c = begin[i];
            if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != prefixText[i])
                return 0;
        }
        qsizetype n = 0;
        for (const char* p = begin + length + 1; p != end; ++p) {
            if (*p < '0' || *p > '9')
                return 0;
            n = n * 10 + (*p - '0');
        }
        return n;
    };
    qsizetype last = 0;
    for (const Line& line : lines) {
        if (!line.isEntry())
            continue;
        const char* key = (line.added ? m_added : m_bytes).constData() + line.start;
        qsizetype n = asciiPrefix ? asciiNumberOf(key, key + line.equals, m_ascii && !line.added) : -1;
        if (n < 0)
            n = numberOf(FoldedKey(QByteArrayView(key, line.equals)).view());
        if (n < 1 || n > qsizetype(values.size()) || values[n - 1].data())
            continue;
        values[n - 1] = view(line).sliced(line.equals + 1);
        last = std::max(last, n);
    }
    values.resize(last);
    return values;
}

void ProfileText::forEachEntry(const QString& section,
                               const std::function<void(const QString&, const QString&)>& take) const
{
    const qsizetype s = findSection(fold(section));
    if (s < 0)
        return;
    for (const Line& line : m_sections.at(s).lines) {
        if (line.isEntry())
            take(keyOf(line), profileDecode(view(line).sliced(line.equals + 1)));
    }
}

ProfileText::Line ProfileText::addLine(const QByteArray& text, qsizetype equals)
{
    Line line;
    line.start = qint32(m_added.size());
    line.length = qint32(text.size());
    line.equals = qint32(equals);
    line.ending = m_ending;
    line.added = true;
    m_added += text;
    return line;
}

void ProfileText::apply(const QString& section, const QString& key, const QString& value)
{
    const QString sectionName = fold(section);
    const QString escapedKey = profileEscapeKey(key);
    const QString keyName = fold(escapedKey);
    if (value.isEmpty()) {
        // Every entry of that name goes, in every section of that name, so that no later duplicate shows through.
        for (Section& s : m_sections) {
            if (s.name != sectionName || findEntry(s, keyName) < 0)
                continue;
            s.lines.removeIf([&](const Line& line) { return line.isEntry() && keyOf(line) == keyName; });
            s.index = std::make_shared<KeyIndex>();
        }
        return;
    }
    if (key.isEmpty()) {
        if (findSection(sectionName) < 0)
            return;
        m_sections.removeIf([&sectionName](const Section& s) { return s.name == sectionName; });
        reindexSections();
        return;
    }

    qsizetype s = findSection(sectionName);
    if (s < 0) {
        Section added;
        added.header = addLine('[' + section.trimmed().toUtf8() + ']', -1);
        added.name = sectionName;
        m_sections.append(added);
        s = m_sections.size() - 1;
        m_sectionIndex.insert(qHash(sectionName), s);
    }
    Section& target = m_sections[s];
    const QByteArray encoded = profileEscapeValue(value).toUtf8();
    const qsizetype entry = findEntry(target, keyName);
    if (entry >= 0) {
        // The key keeps its bytes, whatever code page they are in.
        const Line old = target.lines.at(entry);
        Line replaced = addLine(view(old).first(old.equals + 1).toByteArray() + encoded, old.equals);
        replaced.ending = old.ending;
        target.lines[entry] = replaced;
        return;
    }
    // A new entry follows the section's last entry, ahead of the blank lines that part it from the next one; no
    // entry stands behind it, so the index stays valid.
    qsizetype at = target.lines.size();
    while (at > 0 && !target.lines.at(at - 1).isEntry())
        --at;
    const QByteArray keyText = escapedKey.trimmed().toUtf8();
    target.lines.insert(at, addLine(keyText + '=' + encoded, keyText.size()));
    // The other copies of the text keep the index of their own lines.
    if (target.index.use_count() > 1)
        target.index = std::make_shared<KeyIndex>(*target.index);
    KeyIndex& index = *target.index;
    if (!index.built)
        return;
    // findEntry() found no entry of that key, so a key already under this hash is another one.
    if (index.keys.contains(qHash(keyName)))
        index.collided = true;
    else
        index.keys.insert(qHash(keyName), qint32(at));
}

QByteArray ProfileText::bytes() const
{
    if (!m_damage.isEmpty())
        return m_bytes;
    QByteArray out;
    out.reserve(m_bytes.size() + m_added.size());
    const QByteArrayView defaultEnding = m_ending == Ending::CrLf ? "\r\n" : m_ending == Ending::Cr ? "\r" : "\n";
    bool open = false; // the last line written has no line end yet
    const auto put = [&](const Line& line) {
        if (open)
            out += defaultEnding;
        out += view(line);
        open = line.ending == Ending::None;
        if (line.ending == Ending::Lf)
            out += '\n';
        else if (line.ending == Ending::CrLf)
            out += "\r\n";
        else if (line.ending == Ending::Cr)
            out += '\r';
    };
    for (const Line& line : m_preamble)
        put(line);
    for (const Section& section : m_sections) {
        put(section.header);
        for (const Line& line : section.lines)
            put(line);
    }
    return out;
}
