/*
 * Reads and writes INI-style profile files while keeping comments, blank lines, order and spelling
 * of the lines it does not change. parse() turns the text into a Document, the edit functions
 * change its lines, and serialize() joins them again for save(). Reads and writes both go through
 * load(), which reuses a cached Document as long as the file's stamp is the same. The public
 * functions take cacheMutex before they touch the cache, and the helpers rely on that. Sections
 * and keys are compared in folded form, and the first of several duplicates is the one read.
 */
#include "platform/profile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <malloc.h>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// One line of the file. An entry keeps its original text, so that untouched lines are written back unchanged.
struct Line
{
    QString text;
    QString key; // folded; meaningful for entries only
    qsizetype equals = -1; // position of the first '=', -1 for lines that are not entries

    bool isEntry() const { return equals >= 0; }
    QString value() const { return text.mid(equals + 1); }
};

// A header line and the lines below it up to the next header. The keys hash holds positions in
// lines, so whatever shifts entries must call reindex() afterwards.
struct Section
{
    QString header;
    QString name; // folded
    QList<Line> lines;
    QHash<QString, qsizetype> keys; // the first entry of each key

    void reindex()
    {
        keys.clear();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).isEntry() && !keys.contains(lines.at(i).key))
                keys.insert(lines.at(i).key, i);
        }
    }
};

// The whole file in order. sectionIndex holds positions in sections and must be rebuilt when a
// section is removed; appending one leaves the existing positions valid.
struct Document
{
    QList<Line> preamble; // lines before the first section
    QList<Section> sections;
    QHash<QString, qsizetype> sectionIndex; // the first section of each name
    bool crlf = false;

    void reindex()
    {
        sectionIndex.clear();
        for (qsizetype i = 0; i < sections.size(); ++i) {
            if (!sectionIndex.contains(sections.at(i).name))
                sectionIndex.insert(sections.at(i).name, i);
        }
    }
};

// Makes names comparable: " PubRing " and "pubring" fold to the same text. Hash lookups need
// folded names, as the indexes hold nothing else.
QString fold(const QString& name)
{
    return name.trimmed().toCaseFolded();
}

Document parse(const QByteArray& bytes)
{
    Document doc;
    QString text = QString::fromUtf8(bytes);
    // Editors on other systems may start the file with a byte-order mark.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // The first line break decides for the whole file: in "a\r\nb\n" the CRLF is at 1 and the
    // first '\n' at 2, so CRLF is used. Without contains(), a text beginning with a bare '\n'
    // would match too, since a failed search gives -1 and 0 - 1 is also -1.
    doc.crlf = text.contains(u"\r\n"_s) && text.indexOf(u"\r\n"_s) == text.indexOf(u'\n') - 1;
    QStringList lines = text.split(u'\n');
    // The break that ends the last line yields an empty piece after it; kept, it would add a blank
    // line at each save.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    Section* current = nullptr;
    for (QString& raw : lines) {
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        Line line {raw, {}, raw.indexOf(u'=')};
        // Inside a section every line with '=' is an entry, even one like ";Key=1"; its key is
        // ";key", so a lookup of "key" does not find it.
        if (line.isEntry() && current) {
            line.key = fold(raw.left(line.equals));
            current->lines.append(line);
            continue;
        }
        // Reached by lines without '=' and by all lines ahead of the first section. Resetting
        // equals makes the latter plain text, kept but never found as entries.
        line.equals = -1;
        const QString trimmed = raw.trimmed();
        const qsizetype close = trimmed.lastIndexOf(u']');
        if (trimmed.startsWith(u'[') && close > 0 && !raw.contains(u'=')) {
            // For "[PGP]" the bracket is at 4, so mid(1, 3) gives "PGP". The header keeps its
            // original text for writing.
            doc.sections.append(Section {raw, fold(trimmed.mid(1, close - 1)), {}, {}});
            // Taken anew after each append, because growing the list may move the sections.
            current = &doc.sections.last();
            continue;
        }
        (current ? current->lines : doc.preamble).append(line);
    }
    for (Section& section : doc.sections)
        section.reindex();
    doc.reindex();
    return doc;
}

// Ends each line, the last included, with the document's one kind of line break; mixed line ends
// therefore become uniform.
QByteArray serialize(const Document& doc)
{
    const QString end = doc.crlf ? u"\r\n"_s : u"\n"_s;
    QString text;
    for (const Line& line : doc.preamble)
        text += line.text + end;
    for (const Section& section : doc.sections) {
        text += section.header + end;
        for (const Line& line : section.lines)
            text += line.text + end;
    }
    return text.toUtf8();
}

// A lone '\r' counts too: at the end of a line parse() would strip it as part of the line break.
bool hasLineBreak(const QString& text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

// Names that could not be read back as written are refused rather than written.
bool validate(const QString& section, const QString& key, const QString& value, QString* errorMessage)
{
    // The key "a=b" with the value "c" would be stored as "a=b=c" and read back as key "a" with
    // the value "b=c", hence the ban on '=' in keys.
    QString problem;
    if (section.trimmed().isEmpty())
        problem = u"a section name must not be empty"_s;
    else if (hasLineBreak(section) || section.contains(u'=') || section.contains(u']'))
        problem = u"the section name \"%1\" cannot be stored"_s.arg(section);
    else if (hasLineBreak(key) || key.contains(u'='))
        problem = u"the key \"%1\" cannot be stored"_s.arg(key);
    else if (hasLineBreak(value))
        problem = u"a value must not hold a line break"_s;
    if (problem.isEmpty())
        return true;
    if (errorMessage)
        *errorMessage = problem;
    return false;
}

void removeEntry(Document& doc, const QString& sectionName, const QString& key)
{
    if (!doc.sectionIndex.contains(sectionName))
        return;
    // Every entry of that name goes, in every section of that name, so that no later duplicate shows through.
    for (Section& section : doc.sections) {
        if (section.name != sectionName || !section.keys.contains(key))
            continue;
        // Removal shifts the lines that follow, so the positions are rebuilt next. The section's
        // header stays even when no entry is left.
        section.lines.removeIf([&key](const Line& line) { return line.isEntry() && line.key == key; });
        section.reindex();
    }
}

// Drops each section of that name with all its lines, comments included; a duplicate left behind
// would otherwise become the one that reads find.
void removeSection(Document& doc, const QString& sectionName)
{
    if (!doc.sectionIndex.contains(sectionName))
        return;
    doc.sections.removeIf([&sectionName](const Section& section) { return section.name == sectionName; });
    doc.reindex();
}

// Changes the entry that a read would find, the first of that key in the first section of that
// name, or adds it. The text parameters carry the caller's spelling for new lines, while
// sectionName and key must already be folded.
void setEntry(Document& doc, const QString& sectionText, const QString& sectionName, const QString& keyText,
              const QString& key, const QString& value)
{
    auto found = doc.sectionIndex.constFind(sectionName);
    if (found == doc.sectionIndex.constEnd()) {
        doc.sections.append(Section {u'[' + sectionText.trimmed() + u']', sectionName, {}, {}});
        found = doc.sectionIndex.insert(sectionName, doc.sections.size() - 1);
    }
    Section& section = doc.sections[*found];
    const auto entry = section.keys.constFind(key);
    if (entry != section.keys.constEnd()) {
        Line& line = section.lines[*entry];
        // Everything up to '=' is kept: "Key = old" set to "new" becomes "Key =new". The '=' does
        // not move, so line.equals stays right.
        line.text = line.text.left(line.equals + 1) + value;
        return;
    }
    // A new entry follows the section's last entry, ahead of the blank lines that part it from the next one.
    qsizetype at = section.lines.size();
    // With the lines "A=1", "B=2" and a blank one, at goes from 3 to 2. Only lines that are not
    // entries move down, so the positions already in keys remain valid. A section without entries
    // gets its first one directly below the header.
    while (at > 0 && !section.lines.at(at - 1).isEntry())
        --at;
    const QString trimmedKey = keyText.trimmed();
    section.lines.insert(at, Line {trimmedKey + u'=' + value, key, trimmedKey.size()});
    section.keys.insert(key, at);
}

void apply(Document& doc, const QString& section, const QString& key, const QString& value)
{
    const QString sectionName = fold(section);
    if (value.isEmpty())
        removeEntry(doc, sectionName, fold(key));
    else if (key.isEmpty())
        removeSection(doc, sectionName);
    else
        setEntry(doc, section, sectionName, key, fold(key), value);
}

// Tells one state of a file from another: device and inode change when the file is replaced by a
// rename, size and modification time when it is edited in place.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};

    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// Gives nothing for a path that cannot be examined or is not a regular file, and load() then
// treats it as having no content to read.
std::optional<FileStamp> stampOf(const QString& path)
{
    struct stat info
    { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

struct CachedFile
{
    FileStamp stamp;
    Document doc;
};

// Guards cache and the scheduled flag below. It is not recursive: load(), save() and
// dropCacheWhenIdle() expect the caller to hold it and must not lock it themselves.
QMutex cacheMutex;
QHash<QString, CachedFile> cache;

// Relative and absolute spellings of a path share one entry; symbolic links are not resolved.
QString cacheKey(const QString& file)
{
    return QFileInfo(file).absoluteFilePath();
}

// The parsed file serves the reads of one piece of work (a start, a listing, a dialog); once the event loop
// runs again it is dropped, so that a long list is not kept twice, parsed here and in the lists themselves.
void dropCacheWhenIdle()
{
    static bool scheduled = false; // guarded by cacheMutex
    // One pending timer is enough for any number of loads. Without an application object there is
    // no event loop to wait for, and the cache simply stays.
    if (scheduled || !QCoreApplication::instance())
        return;
    scheduled = true;
    // Runs later from the event loop and takes the lock itself; called directly here, under the
    // caller's lock, it would deadlock.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        QMutexLocker lock(&cacheMutex);
        cache.clear();
        scheduled = false;
        // The parsed lines lay between the texts the lists keep; without this their memory stays ours.
        ::malloc_trim(0);
    });
}

// The parsed file, from the cache while the file is unchanged; nullopt when there is no readable file.
std::optional<Document> load(const QString& file)
{
    const QString key = cacheKey(file);
    // Taken before the read and compared with a second stamp after it: only if both agree do the
    // bytes surely belong to this state of the file.
    const std::optional<FileStamp> stamp = stampOf(file);
    if (!stamp) {
        cache.remove(key);
        return std::nullopt;
    }
    const auto cached = cache.constFind(key);
    if (cached != cache.constEnd() && cached->stamp == *stamp)
        return cached->doc;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        cache.remove(key);
        return std::nullopt;
    }
    const QByteArray bytes = in.readAll();
    // The file may have changed while it was read; the next read then parses it again.
    const std::optional<FileStamp> after = stampOf(file);
    Document doc = parse(bytes);
    if (after && *after == *stamp) {
        cache.insert(key, CachedFile {*stamp, doc});
        dropCacheWhenIdle();
    } else
        cache.remove(key);
    return doc;
}

// Makes the rename itself durable, since syncing a file does not cover its directory entry.
// Failure is ignored, as the new content is already in place by then.
void syncDirectoryOf(const QString& file)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Replaces the file as a whole: QSaveFile writes a temporary file and renames it over the old one
// in commit(), so a failure before that leaves the old content intact.
bool save(const QString& file, const Document& doc, QString* errorMessage)
{
    const auto fail = [&](const QString& reason) {
        if (errorMessage)
            *errorMessage = u"Cannot write %1: %2"_s.arg(file, reason);
        // After a failed write the next read must go back to the disk.
        cache.remove(cacheKey(file));
        return false;
    };
    const bool existed = QFileInfo::exists(file);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());
    // A new file is limited to its owner before the first byte is written.
    if (!existed && !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(out.errorString());
    const QByteArray bytes = serialize(doc);
    // flush() hands the buffered bytes to the system; fsync() below could not reach them while
    // they are still in the object.
    if (out.write(bytes) != bytes.size() || !out.flush())
        return fail(out.errorString());
    // Synced ahead of the rename, so that a crash cannot leave the file's name on data that never
    // reached the disk.
    if (::fsync(out.handle()) != 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));
    if (!out.commit())
        return fail(out.errorString());
    syncDirectoryOf(file);
    // The stamp has to be taken after commit(), because the rename brings a new inode. Storing doc
    // with it spares the next read a parse.
    if (const std::optional<FileStamp> stamp = stampOf(file)) {
        cache.insert(cacheKey(file), CachedFile {*stamp, doc});
        dropCacheWhenIdle();
    }
    return true;
}

// A read returns at most the longest value, never half of a surrogate pair.
QString cutValue(QString value)
{
    if (value.size() > ProfileMaximumValueLength) {
        qsizetype length = ProfileMaximumValueLength;
        // If the last unit that fits is the first half of a pair, its second half would be cut
        // off, so the text ends one unit earlier.
        if (value.at(length - 1).isHighSurrogate())
            --length;
        value.truncate(length);
    }
    return value;
}

} // namespace

// The default stands in for a missing file, section or key, but not for an entry that is present
// and empty, which gives an empty text. Only the first section of that name is searched.
QString profileReadString(const QString& file, const QString& section, const QString& key, const QString& defaultValue)
{
    QMutexLocker lock(&cacheMutex);
    const std::optional<Document> doc = load(file);
    if (!doc)
        return defaultValue;
    const auto found = doc->sectionIndex.constFind(fold(section));
    if (found == doc->sectionIndex.constEnd())
        return defaultValue;
    const Section& s = doc->sections.at(*found);
    const auto entry = s.keys.constFind(fold(key));
    if (entry == s.keys.constEnd())
        return defaultValue;
    return cutValue(s.lines.at(*entry).value());
}

QString ProfileSection::value(const QString& key, const QString& defaultValue) const
{
    const auto found = m_values.constFind(fold(key));
    return found == m_values.constEnd() ? defaultValue : *found;
}

// Takes the lock and loads once for the whole section, so all values come from the same state of
// the file. Keys are stored folded, as ProfileSection::value() looks them up; a missing file or
// section gives an empty result.
ProfileSection profileReadSection(const QString& file, const QString& section)
{
    QMutexLocker lock(&cacheMutex);
    ProfileSection result;
    const std::optional<Document> doc = load(file);
    if (!doc)
        return result;
    const auto found = doc->sectionIndex.constFind(fold(section));
    if (found == doc->sectionIndex.constEnd())
        return result;
    const Section& s = doc->sections.at(*found);
    result.m_values.reserve(s.keys.size());
    for (auto entry = s.keys.constBegin(); entry != s.keys.constEnd(); ++entry)
        result.m_values.insert(entry.key(), cutValue(s.lines.at(entry.value()).value()));
    return result;
}

bool profileWriteString(const QString& file, const QString& section, const QString& key, const QString& value,
                        QString* errorMessage)
{
    return profileWriteEntries(file, section, {{key, value}}, errorMessage);
}

bool profileWriteEntries(const QString& file, const QString& section, const QList<QPair<QString, QString>>& entries,
                         QString* errorMessage)
{
    // All entries are checked before the first is applied, so one bad entry means that nothing is
    // written.
    for (const auto& [key, value] : entries) {
        if (!validate(section, key, value, errorMessage))
            return false;
    }
    QMutexLocker lock(&cacheMutex);
    Document doc = load(file).value_or(Document {});
    // Applied in order to one document and saved once; for a repeated key the later value wins.
    for (const auto& [key, value] : entries)
        apply(doc, section, key, value);
    return save(file, doc, errorMessage);
}

// Writes a file of no bytes, replacing whatever content was there.
bool profileCreateEmpty(const QString& file, QString* errorMessage)
{
    QMutexLocker lock(&cacheMutex);
    return save(file, Document {}, errorMessage);
}

// Reads a leading decimal number and ignores what follows: "  -12abc" gives -12, and a text
// without digits gives 0.
int profileNumber(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == u' ' || text.at(i) == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    qint64 number = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        number = number * 10 + (text.at(i).unicode() - u'0');
        // Tested after each digit, so the 64-bit number cannot overflow. "-2147483648" also leaves
        // here, with INT_MIN as the right result.
        if (number > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -number : number);
}

// A blank takes the place of the minus sign: 5 becomes " 5" and -5 becomes "-5". profileNumber()
// skips that blank when reading it back.
QString profileNumberText(int n)
{
    return n >= 0 ? u' ' + QString::number(n) : QString::number(n);
}

// Forces the next read to parse the file again even if its stamp has not changed.
void profileForgetCache()
{
    QMutexLocker lock(&cacheMutex);
    cache.clear();
}
