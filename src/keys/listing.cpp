#include "keys/listing.h"

#include "keys/settings.h"
#include "keys/storedpassphrases.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "platform/files/filelock.h"
#include "platform/files/ownership.h"
#include "platform/files/profile.h"
#include "platform/files/profiletext.h"
#include "platform/process/fdio.h"
#include "platform/process/launcher.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString ListingHeader = u"Type bits/keyID    Date       User ID"_s;
constexpr qsizetype UserIdColumn = 30; // the user ID starts at character position 31

FileLock g_listingLock;
int g_listingLockDepth = 0;
// Listing a ring of 10,000 keys takes about 0.4 s (bench_listing): an instance that holds the lock this long hangs.
constexpr std::chrono::milliseconds DefaultPatience = std::chrono::seconds(10);
std::chrono::milliseconds g_listingLockPatience = DefaultPatience;

struct Ring
{
    QString listCommand;
    QString section;
    QString countKey;
    QString entryPrefix;
};

// The batch file is run as the user: it is made anew, never written through a name someone else put there
// (a link to another file, a FIFO, a planted batch of his).
bool writeBatchFile(const QString& path, const QString& line)
{
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return false;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, line.toUtf8() + '\n');
    return ::close(fd) == 0 && written;
}

// PGP's listing, read only from a regular file of ours and never waiting on a FIFO put in its place.
bool readListingFile(const QString& path, QByteArray* bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    *bytes = file.readAll();
    return file.error() == QFile::NoError;
}

// Runs the listing and parses its output; the temporary files are gone afterwards whatever happened. Why PGP could
// not be started, or the lock not be taken, goes to startFailure.
bool listRing(const Ring& ring, KeyListing* listing, std::optional<Report>* startFailure)
{
    const ListingLock lock;
    if (!lock.isHeld()) {
        *startFailure = lock.failure();
        return false;
    }
    const QString& pgpPath = state().PgpPath;
    const QString batchPath = pgpPath + u"~prkeys.bat"_s;
    const QString outputPath = pgpPath + u"~prkeys.txt"_s;
    // An old output must not pass for this run's.
    QFile::remove(outputPath);

    bool ok = writeBatchFile(batchPath,
                             shellWord(pgpPath + u"PGP.EXE"_s) + u' ' + ring.listCommand + shellWord(outputPath));
    if (ok) {
        const RunOutcome run = RunPgp(PgpCommand {u"~PRKEYS.PIF"_s, {}}, ShowMinimized);
        *startFailure = run.startFailure;
        QByteArray bytes;
        ok = readListingFile(outputPath, &bytes);
        if (ok) {
            *listing = parseKeyListing(QString::fromUtf8(bytes));
            ok = listing->outcome != KeyListing::Outcome::CutShort;
            // A user ID is kept as the settings file holds it, so that it is the same after the next start.
            for (QString& id : listing->ids)
                id = profileEscapeValue(id);
        }
    }
    QFile::remove(batchPath);
    QFile::remove(outputPath);
    return ok;
}

// The user IDs of the last complete listing, as the settings file keeps them.
QStringList listedIds(const Ring& ring)
{
    const QString& iniPath = state().IniPath;
    const int count = std::max(0, profileNumber(ReadIniString(ring.section, ring.countKey, u"0"_s, iniPath)));
    QStringList ids;
    for (const std::optional<QString>& id : profileFindNumbered(iniPath, ring.section, ring.entryPrefix, count)) {
        if (id)
            ids.append(*id);
    }
    return ids;
}

void writeListSection(const Ring& ring, const QStringList& ids)
{
    QList<QPair<QString, QString>> entries;
    entries.reserve(ids.size() + 1);
    entries.append({ring.countKey, profileNumberText(static_cast<int>(ids.size()))});
    for (qsizetype i = 0; i < ids.size(); ++i)
        entries.append({ring.entryPrefix + profileNumberText(static_cast<int>(i + 1)), ids.at(i)});
    QString error;
    if (!profileWriteEntries(state().IniPath, ring.section, entries, &error))
        reportSettingsWriteFailure(error);
}

// Lists a ring into listing: whether it was listed, and why PGP could not be started or the lock not be taken where
// that failed.
RingListing startListing(const Ring& ring, KeyListing* listing)
{
    RingListing result;
    std::optional<Report> startFailure;
    result.listed = listRing(ring, listing, &startFailure);
    if (startFailure) {
        result.explained = true;
        result.reports.append(*startFailure);
    }
    return result;
}

} // namespace

namespace {

// The type, size, key ID and date of a key line, which fill its first 30 columns.
bool isKeyHead(QStringView head)
{
    static const QRegularExpression pattern(u"^(pub|sec) +[0-9]+/[0-9A-F]{8} [0-9]{4}/[0-9]{2}/[0-9]{2} $"_s);
    return head.size() == UserIdColumn && pattern.match(head).hasMatch();
}

// A key without a user ID (or a last user ID that is empty) leaves its line at 30 columns: nothing to list, and no
// end of the list.
bool isLineWithoutUserId(const QString& line)
{
    return line.size() == UserIdColumn && (line.trimmed().isEmpty() || isKeyHead(line));
}

// A revoked key is listed with this mark and its user IDs below it, none of them to be chosen.
bool isRevokedKeyLine(const QString& line)
{
    return line.size() > UserIdColumn && isKeyHead(QStringView(line).left(UserIdColumn))
        && QStringView(line).mid(UserIdColumn) == u"*** KEY REVOKED ***";
}

bool isInvisible(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x200B && u <= 0x200F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x2028
        || u == 0x2029 || u == 0xFEFF;
}

// Invisible and direction-changing characters as \xNN, byte by byte of their UTF-8, as PGP.EXE shows and takes
// them back: laid out raw, they make a user ID read as another one. All of them lie in the BMP, three bytes each.
QString invisibleEscaped(const QString& id)
{
    if (std::none_of(id.cbegin(), id.cend(), isInvisible))
        return id;
    QString out;
    for (const QChar c : id) {
        if (!isInvisible(c)) {
            out += c;
            continue;
        }
        const char16_t u = c.unicode();
        for (const unsigned byte : {0xE0u | (u >> 12), 0x80u | ((u >> 6) & 0x3Fu), 0x80u | (u & 0x3Fu)})
            out += u"\\x"_s + QString::number(byte, 16).rightJustified(2, u'0');
    }
    return out;
}

} // namespace

ListingLock::ListingLock()
{
    if (g_listingLockDepth == 0) {
        const FileLock::Attempt attempt = g_listingLock.lock(state().PgpPath + u"~prkeys.lck"_s, patience());
        if (attempt.outcome == FileLock::Outcome::Held) {
            const qint64 seconds = std::chrono::ceil<std::chrono::seconds>(patience()).count();
            const QString process = attempt.holder > 0 ? u" (process %1)"_s.arg(attempt.holder) : QString();
            m_failure = Report {u"Another Orvane is listing the key rings and has not finished in %1 seconds, so this "
                                "one did not list them. Close the other Orvane, or end it%2 if it does not respond, "
                                "then try again."_s.arg(QString::number(seconds), process),
                                MbExclamation, u"Orvane"_s};
            return;
        }
        if (attempt.outcome == FileLock::Outcome::Unusable) {
            m_failure = Report {u"Orvane couldn't use the lock file that keeps two Orvanes from listing the key "
                                "rings at the same time, so it did not list them. %1. Be sure that your PGP "
                                "directory is yours alone and that you may write there."_s.arg(attempt.error),
                                MbExclamation, u"Orvane"_s};
            return;
        }
    }
    ++g_listingLockDepth;
    m_held = true;
}

std::chrono::milliseconds ListingLock::patience()
{
    return g_listingLockPatience;
}

void ListingLock::setPatience(std::chrono::milliseconds patience)
{
    g_listingLockPatience = patience;
}

ListingLock::~ListingLock()
{
    if (m_held && --g_listingLockDepth == 0)
        g_listingLock.unlock();
}

KeyListing parseKeyListing(const QString& text)
{
    QStringList lines = text.split(u'\n');
    // A final line end does not start another line.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }

    KeyListing listing;
    qsizetype i = 0;
    while (i < lines.size() && (lines.at(i).isEmpty() || lines.at(i) == ListingHeader))
        ++i;
    bool inRevokedKey = false;
    for (; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (isRevokedKeyLine(line)) {
            inRevokedKey = true;
            continue;
        }
        if (inRevokedKey && line.size() > UserIdColumn && QStringView(line).left(UserIdColumn).trimmed().isEmpty())
            continue; // a user ID of the revoked key
        inRevokedKey = false;
        if (isLineWithoutUserId(line))
            continue;
        if (line.size() <= UserIdColumn) {
            // Keys that offer no user ID (revoked, or without one) leave nothing to choose: as a ring without keys.
            listing.outcome = listing.ids.isEmpty() ? KeyListing::Outcome::NoKeys : KeyListing::Outcome::Keys;
            return listing;
        }
        listing.ids.append(invisibleEscaped(line.mid(UserIdColumn)));
    }
    listing.ids.clear();
    return listing; // a key line was the last line: cut short
}

QString listingFailedMessage()
{
    return u"Orvane couldn't read PGP's key listing, so the lists were left as they were. Be sure that PGP.EXE and "
           "~PRKEYS.PIF are in your PGP directory and that you may write there."_s;
}

RingListing ListSecretRing()
{
    const Ring ring {u"-kv secring.pgp > "_s, u"ListOfUsers"_s, u"NumberOfUsers"_s, u"User#"_s};
    const SettingsWriteReport report;
    const QStringList before = listedIds(ring);
    KeyListing listing;
    RingListing result = startListing(ring, &listing);
    if (!result.listed)
        return result;
    if (listing.outcome == KeyListing::Outcome::NoKeys) {
        keyLists().setUsers({}, QStringList());
        WriteIniString(ring.section, ring.countKey, profileNumberText(0), state().IniPath);
    } else {
        writeListSection(ring, listing.ids);
        keyLists().setUsers(listing.ids, &LoadStoredPassphrase);
    }
    result.reports.append(takeSettingsWriteReports());
    // A passphrase kept for a user ID that is gone would be handed to the next key made with that user ID.
    const QSet<QString> after(listing.ids.cbegin(), listing.ids.cend());
    QStringList gone;
    for (const QString& id : before) {
        if (!after.contains(id) && !gone.contains(id))
            gone.append(id);
    }
    if (!gone.isEmpty())
        result.reports.append(ForgetStoredPassphrases(gone));
    return result;
}

RingListing ListPublicRing()
{
    const Ring ring {u"-kv pubring.pgp > "_s, u"ListOfRecs"_s, u"NumberOfRecs"_s, u"REC#"_s};
    const SettingsWriteReport report;
    KeyListing listing;
    RingListing result = startListing(ring, &listing);
    if (!result.listed)
        return result;
    if (listing.outcome == KeyListing::Outcome::NoKeys) {
        keyLists().setRecipients({});
        WriteIniString(ring.section, ring.countKey, profileNumberText(0), state().IniPath);
    } else {
        writeListSection(ring, listing.ids);
        keyLists().setRecipients(listing.ids);
    }
    result.reports.append(takeSettingsWriteReports());
    return result;
}
