#include "platform/files/profile.h"

#include "platform/files/filestamp.h"
#include "platform/files/profiletext.h"
#include "platform/process/fdio.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

struct Loaded
{
    ProfileState state = ProfileState::Missing;
    QString reason; // for an unreadable file
    ProfileText text;
};

struct CachedFile
{
    FileStamp stamp;
    Loaded loaded;
};

QMutex cacheMutex;
QHash<QString, CachedFile> cache;
QHash<QString, ProfileText> staged;

QString cacheKey(const QString& file)
{
    return QFileInfo(file).absoluteFilePath();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

QString kindProblem(mode_t mode)
{
    return S_ISDIR(mode) ? u"it is a directory"_s : u"it is not a regular file"_s;
}

Loaded unreadable(const QString& reason)
{
    return Loaded {ProfileState::Unreadable, reason, {}};
}

bool readAll(int fd, off_t sizeHint, QByteArray* bytes, int* error)
{
    // Read straight into the text's own memory, one byte more than the file holds so that its end shows at once.
    // (Reserved first: a resize alone would allocate for growth, up to twice the file.)
    bytes->reserve(qsizetype(std::max<off_t>(sizeHint, 0)) + 1);
    bytes->resize(bytes->capacity());
    qsizetype used = 0;
    for (;;) {
        if (used == bytes->size())
            bytes->resize(used + 65536);
        const ssize_t n = ::read(fd, bytes->data() + used, size_t(bytes->size() - used));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            bytes->clear();
            return false;
        }
        used += n;
        // A file that grows while it is read is cut, and found too large.
        if (used > ProfileMaximumFileSize)
            break;
    }
    bytes->resize(used);
    return true;
}

// The parsed file serves the reads of one piece of work (a start, a listing, a dialog); once the event loop
// runs again it is dropped, so that a long list is not kept twice, parsed here and in the lists themselves.
void dropCacheWhenIdle()
{
    static bool scheduled = false; // guarded by cacheMutex
    if (scheduled || !QCoreApplication::instance())
        return;
    scheduled = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        QMutexLocker lock(&cacheMutex);
        cache.clear();
        scheduled = false;
        // The parsed lines lay between the texts the lists keep; without this their memory stays ours.
        ::malloc_trim(0);
    });
}

// The parsed file, from the cache while the file is unchanged.
Loaded load(const QString& file)
{
    const QString key = cacheKey(file);
    if (const auto found = staged.constFind(key); found != staged.constEnd())
        return Loaded {ProfileState::Readable, {}, *found};
    const QByteArray path = QFile::encodeName(file);
    struct stat info
    { };
    if (::stat(path.constData(), &info) != 0) {
        cache.remove(key);
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return unreadable(systemError(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        cache.remove(key);
        return unreadable(kindProblem(info.st_mode));
    }
    const auto cached = cache.constFind(key);
    if (cached != cache.constEnd() && cached->stamp == fileStamp(info))
        return cached->loaded;

    cache.remove(key);
    // Whatever took the file's place since, a FIFO must not stop the start.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Loaded {} : unreadable(systemError(errno));
    struct stat opened
    { };
    QByteArray bytes;
    int error = 0;
    Loaded result;
    if (::fstat(fd, &opened) != 0) {
        result = unreadable(systemError(errno));
    } else if (!S_ISREG(opened.st_mode)) {
        result = unreadable(kindProblem(opened.st_mode));
    } else if (opened.st_size > ProfileMaximumFileSize) {
        result = unreadable(u"it is too large for a settings file (%1 bytes)"_s.arg(opened.st_size));
    } else if (!readAll(fd, opened.st_size, &bytes, &error)) {
        result = unreadable(systemError(error));
    } else {
        result.state = ProfileState::Readable;
        result.text = ProfileText::parse(bytes);
        if (!result.text.damage().isEmpty())
            result = unreadable(result.text.damage());
    }
    ::close(fd);
    // The file may have changed while it was read; the next read then reads it again.
    struct stat after
    { };
    if (result.state == ProfileState::Readable && ::stat(path.constData(), &after) == 0
        && fileStamp(after) == fileStamp(opened)) {
        cache.insert(key, CachedFile {fileStamp(opened), result});
        dropCacheWhenIdle();
    }
    return result;
}

void syncDirectory(const QByteArray& directory)
{
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Writes a temporary file beside the target and renames it over the target, so that the file is either the old
// one or the new one, never a part.
bool save(const QString& file, const ProfileText& text, QString* errorMessage)
{
    const QString key = cacheKey(file);
    if (staged.contains(key)) {
        staged.insert(key, text);
        return true;
    }
    const auto fail = [&](const QString& reason) {
        if (errorMessage)
            *errorMessage = u"Cannot write %1: %2"_s.arg(file, reason);
        cache.remove(key);
        return false;
    };

    QString target = file;
    // A settings file linked from elsewhere stays a link: the write goes to the file it names.
    if (QFileInfo(file).isSymLink()) {
        const QString resolved = QFileInfo(file).canonicalFilePath();
        if (!resolved.isEmpty())
            target = resolved;
    }
    const QByteArray path = QFile::encodeName(target);
    struct stat old
    { };
    const bool existed = ::stat(path.constData(), &old) == 0;
    if (!existed && errno != ENOENT)
        return fail(systemError(errno));
    if (existed && !S_ISREG(old.st_mode))
        return fail(kindProblem(old.st_mode));
    // A file its owner made read-only is not replaced behind his back.
    if (existed && ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0)
        return fail(systemError(errno));

    const QFileInfo targetInfo(target);
    const QByteArray directory = QFile::encodeName(targetInfo.absolutePath());
    QByteArray temporary = directory + "/." + QFile::encodeName(targetInfo.fileName()) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return fail(systemError(errno));
    const auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return fail(systemError(error));
    };
    if (::fchmod(fd, existed ? (old.st_mode & 07777) : 0600) != 0)
        return abandon(errno);
    if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)::fchown(fd, old.st_uid, old.st_gid);
    const QByteArray bytes = text.bytes();
    if (!writeAll(fd, bytes))
        return abandon(errno);
    int error = 0;
    if (::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        error = errno;
        ::unlink(temporary.constData());
        return fail(systemError(error));
    }
    if (::rename(temporary.constData(), path.constData()) != 0) {
        error = errno;
        ::unlink(temporary.constData());
        return fail(systemError(error));
    }
    syncDirectory(directory);

    // The next read parses what the disk holds; meanwhile the memory holds one copy of the file, not two.
    cache.remove(key);
    return true;
}

std::optional<QString> cut(std::optional<QString> value)
{
    if (value && value->size() > ProfileMaximumValueLength) {
        qsizetype length = ProfileMaximumValueLength;
        if (value->at(length - 1).isHighSurrogate())
            --length;
        value->truncate(length);
    }
    return value;
}

} // namespace

ProfileStatus profileStatus(const QString& file)
{
    QMutexLocker lock(&cacheMutex);
    const Loaded loaded = load(file);
    ProfileStatus status;
    status.state = loaded.state;
    if (loaded.state == ProfileState::Unreadable)
        status.errorMessage = u"Cannot read %1: %2"_s.arg(file, loaded.reason);
    return status;
}

std::optional<QString> profileFind(const QString& file, const QString& section, const QString& key)
{
    QMutexLocker lock(&cacheMutex);
    const Loaded loaded = load(file);
    if (loaded.state != ProfileState::Readable)
        return std::nullopt;
    return cut(loaded.text.value(section, key));
}

QString profileReadString(const QString& file, const QString& section, const QString& key, const QString& defaultValue)
{
    return profileFind(file, section, key).value_or(defaultValue);
}

QString ProfileSection::value(const QString& key, const QString& defaultValue) const
{
    const auto found = m_values.constFind(profileFoldedKey(key));
    return found == m_values.constEnd() ? defaultValue : *found;
}

ProfileSection profileReadSection(const QString& file, const QString& section)
{
    QMutexLocker lock(&cacheMutex);
    ProfileSection result;
    const Loaded loaded = load(file);
    if (loaded.state != ProfileState::Readable)
        return result;
    loaded.text.forEachEntry(section, [&result](const QString& key, const QString& value) {
        if (!result.m_values.contains(key))
            result.m_values.insert(key, *cut(value));
    });
    return result;
}

qsizetype profileEntryCount(const QString& file, const QString& section)
{
    QMutexLocker lock(&cacheMutex);
    const Loaded loaded = load(file);
    return loaded.state == ProfileState::Readable ? loaded.text.entryCount(section) : 0;
}

QList<std::optional<QString>> profileFindNumbered(const QString& file, const QString& section, const QString& prefix,
                                                  int count)
{
    QMutexLocker lock(&cacheMutex);
    const Loaded loaded = load(file);
    QList<std::optional<QString>> values;
    if (loaded.state != ProfileState::Readable)
        return values;
    const std::vector<QByteArrayView> found = loaded.text.numberedValues(section, prefix, count);
    values.reserve(qsizetype(found.size()));
    for (const QByteArrayView value : found)
        values.append(value.data() ? cut(profileDecode(value)) : std::nullopt);
    return values;
}

TextList profileNumberedList(const QString& file, const QString& section, const QString& prefix, int count,
                             const QString& absent)
{
    QMutexLocker lock(&cacheMutex);
    const Loaded loaded = load(file);
    TextList list;
    if (loaded.state != ProfileState::Readable)
        return list;
    std::vector<QByteArrayView> texts = loaded.text.numberedValues(section, prefix, count);
    const QByteArray absentUtf8 = absent.toUtf8();
    QList<QByteArray> converted; // what the texts of values that are not UTF-8, or too long, point into
    for (QByteArrayView& value : texts) {
        if (!value.data())
            value = absentUtf8;
        // UTF-8 that cannot be longer than a value may be goes into the list as it is, decoded by nobody.
        else if (value.size() > ProfileMaximumValueLength || !loaded.text.isUtf8(value))
            value = converted.emplace_back(cut(profileDecode(value))->toUtf8());
    }
    return TextList(texts);
}

bool profileWriteString(const QString& file, const QString& section, const QString& key, const QString& value,
                        QString* errorMessage)
{
    return profileWriteEntries(file, section, {{key, value}}, errorMessage);
}

bool profileWriteEntries(const QString& file, const QString& section, const QList<QPair<QString, QString>>& entries,
                         QString* errorMessage)
{
    if (!profileCanStore(section, errorMessage))
        return false;
    QMutexLocker lock(&cacheMutex);
    Loaded loaded = load(file);
    // What could not be read may hold what its owner needs: it is left as it is.
    if (loaded.state == ProfileState::Unreadable) {
        if (errorMessage)
            *errorMessage = u"Cannot write %1: %2"_s.arg(file, loaded.reason);
        return false;
    }
    // Without the cache's share, the changes go into this copy without copying it first.
    cache.remove(cacheKey(file));
    for (const auto& [key, value] : entries)
        loaded.text.apply(section, key, value);
    return save(file, loaded.text, errorMessage);
}

bool profileCreateEmpty(const QString& file, QString* errorMessage)
{
    QMutexLocker lock(&cacheMutex);
    return save(file, ProfileText::parse({}), errorMessage);
}

ProfileStaging::ProfileStaging(const QString& file)
    : m_file(file)
{
    QMutexLocker lock(&cacheMutex);
    const Loaded loaded = load(file);
    staged.insert(cacheKey(file), loaded.state == ProfileState::Readable ? loaded.text : ProfileText::parse({}));
}

ProfileStaging::~ProfileStaging()
{
    if (!m_active)
        return;
    QMutexLocker lock(&cacheMutex);
    staged.remove(cacheKey(m_file));
}

bool ProfileStaging::commit(QString* errorMessage)
{
    QMutexLocker lock(&cacheMutex);
    const ProfileText text = staged.take(cacheKey(m_file));
    m_active = false;
    return save(m_file, text, errorMessage);
}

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
        if (number > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -number : number);
}

QString profileNumberText(int n)
{
    return n >= 0 ? u' ' + QString::number(n) : QString::number(n);
}

void profileForgetCache()
{
    QMutexLocker lock(&cacheMutex);
    cache.clear();
}
