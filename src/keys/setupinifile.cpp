#include "keys/setupinifile.h"

#include "keys/listing.h"
#include "keys/settings.h"
#include "platform/profile.h"
#include "state.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A count beyond any real key ring comes from a damaged file; it must not exhaust the memory.
constexpr int MaximumListCount = 1000000;

// The whole section in one read of the file; entry n read as ReadIniString would read it.
QStringList readList(const QString& section, const QString& countKey, const QString& entryPrefix)
{
    const ProfileSection entries = ReadIniSection(section, state().IniPath);
    const int count = std::clamp(profileNumber(entries.value(countKey, u"0"_s)), 0, MaximumListCount);
    QStringList ids;
    ids.reserve(count);
    for (int n = 1; n <= count; ++n)
        ids.append(entries.value(entryPrefix + profileNumberText(n), u"NONE"_s));
    return ids;
}

} // namespace

bool SetUpIniFile(const QString& path, const std::function<void(bool busy)>& showBusy)
{
    if (!QFileInfo::exists(path)) {
        if (!profileCreateEmpty(path))
            return false;
        if (showBusy)
            showBusy(true);
        const bool listed = ListSecretRing() && ListPublicRing();
        if (showBusy)
            showBusy(false);
        if (!listed) {
            // The next start tries the first start again instead of loading an empty list.
            QFile::remove(path);
            return false;
        }
        return true;
    }

    // Each passphrase is fetched from the store when it is used, not all of them at every start.
    keyLists().setUsers(readList(u"ListOfUsers"_s, u"NumberOfUsers"_s, u"User#"_s), &LoadStoredPassphrase);
    keyLists().setRecipients(readList(u"ListOfRecs"_s, u"NumberOfRecs"_s, u"REC#"_s));
    return true;
}
