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

QStringList readList(const QString& section, const QString& countKey, const QString& entryPrefix)
{
    const QString& iniPath = state().IniPath;
    const int count = std::clamp(profileNumber(ReadIniString(section, countKey, u"0"_s, iniPath)), 0, MaximumListCount);
    QStringList ids;
    for (int n = 1; n <= count; ++n)
        ids.append(ReadIniString(section, entryPrefix + profileNumberText(n), u"NONE"_s, iniPath));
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

    const QStringList userIds = readList(u"ListOfUsers"_s, u"NumberOfUsers"_s, u"User#"_s);
    QStringList passphrases;
    passphrases.reserve(userIds.size());
    for (const QString& id : userIds)
        passphrases.append(LoadStoredPassphrase(id));
    keyLists().setUsers(userIds, passphrases);
    keyLists().setRecipients(readList(u"ListOfRecs"_s, u"NumberOfRecs"_s, u"REC#"_s));
    return true;
}
