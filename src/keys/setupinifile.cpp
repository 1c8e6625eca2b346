#include "keys/setupinifile.h"

#include "keys/keyrings.h"
#include "keys/listing.h"
#include "keys/settings.h"
#include "keys/storedpassphrases.h"
#include "pgp/state.h"
#include "platform/files/profile.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// What an entry the file does not hold reads as.
const QString NoEntry = u"NONE"_s;

struct StoredList
{
    TextList ids;
    int count = 0; // as the file states it
};

// A list as the file holds it: it ends at the last entry the file really has, so a damaged count costs nothing.
StoredList readList(const QString& section, const QString& countKey, const QString& entryPrefix)
{
    const QString& iniPath = state().IniPath;
    StoredList list;
    list.count = std::max(0, profileNumber(ReadIniString(section, countKey, u"0"_s, iniPath)));
    list.ids = profileNumberedList(iniPath, section, entryPrefix, list.count, NoEntry);
    return list;
}

// Both rings; the public one only when the secret one was listed.
RingListing listBothRings()
{
    RingListing both = ListSecretRing();
    if (!both.listed)
        return both;
    RingListing listing = ListPublicRing();
    listing.reports = both.reports + listing.reports;
    return listing;
}

} // namespace

IniSetUp SetUpIniFile(const QString& path, const std::function<void(bool busy)>& showBusy)
{
    IniSetUp setUp;
    const auto missing = [&path] { return !QFileInfo::exists(path) && !QFileInfo(path).isSymLink(); };
    if (missing()) {
        if (showBusy)
            showBusy(true);
        // A second instance started at the same moment waits here; the first one's file is then used.
        const ListingLock lock;
        if (!lock.isHeld()) {
            if (showBusy)
                showBusy(false);
            setUp.reports.append(*lock.failure());
            return setUp;
        }
        if (missing()) {
            bool done = false;
            {
                // Both listings go into the file in one write at the end: a first start that is cut off leaves
                // no file, and the next start is a first start again.
                ProfileStaging staging(path);
                const RingListing listing = listBothRings();
                setUp.reports.append(listing.reports);
                done = listing.listed && staging.commit();
            }
            if (showBusy)
                showBusy(false);
            setUp.done = done;
            return setUp;
        }
        if (showBusy)
            showBusy(false);
    }

    const ProfileStatus status = profileStatus(path);
    if (status.state == ProfileState::Unreadable) {
        setUp.reports.append({u"Orvane could not read its settings, so the lists of user IDs and recipients are "
                              "empty. %1."_s.arg(status.errorMessage),
                              MbExclamation, u"Orvane"_s});
        keyLists().setUsers({}, QStringList());
        keyLists().setRecipients({});
        setUp.done = true;
        return setUp;
    }

    // Keys made or imported elsewhere since the lists were written: list both rings again, as on a first start.
    if (keyRingsChangedSince(QFileInfo(path).lastModified(), state().PgpPath)) {
        if (showBusy)
            showBusy(true);
        RingListing listing {true, false, {}};
        {
            // Another instance may have listed them while this one waited.
            const ListingLock lock;
            if (!lock.isHeld())
                listing = {false, true, {*lock.failure()}};
            else if (keyRingsChangedSince(QFileInfo(path).lastModified(), state().PgpPath))
                listing = listBothRings();
        }
        if (showBusy)
            showBusy(false);
        setUp.reports.append(listing.reports);
        if (listing.listed) {
            setUp.done = true;
            return setUp;
        }
        // A PGP that could not be started, or a lock another instance kept, is in the reports already, with why.
        if (!listing.explained)
            setUp.reports.append({listingFailedMessage(), MbExclamation, u"Orvane"_s});
    }

    // Each passphrase is fetched from the store when it is used, not all of them at every start; an entry the
    // file does not hold has none.
    const StoredList users = readList(u"ListOfUsers"_s, u"NumberOfUsers"_s, u"User#"_s);
    keyLists().setUsers(
        users.ids, [](const QString& userId) { return userId == NoEntry ? NoEntry : LoadStoredPassphrase(userId); });
    const StoredList recipients = readList(u"ListOfRecs"_s, u"NumberOfRecs"_s, u"REC#"_s);
    keyLists().setRecipients(recipients.ids);

    QStringList cut;
    if (users.ids.size() < users.count)
        cut.append(u"user IDs ends after %1 of its %2 entries"_s.arg(users.ids.size()).arg(users.count));
    if (recipients.ids.size() < recipients.count)
        cut.append(u"recipients ends after %1 of its %2 entries"_s.arg(recipients.ids.size()).arg(recipients.count));
    if (!cut.isEmpty()) {
        setUp.reports.append({u"The settings file %1 is damaged: its list of %2. Open the setup dialogs to list "
                              "the key rings again."_s.arg(path, cut.join(u"; its list of "_s)),
                              MbExclamation, u"Orvane"_s});
    }
    setUp.done = true;
    return setUp;
}
