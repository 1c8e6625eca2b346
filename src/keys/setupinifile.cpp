#include "keys/setupinifile.h"

#include "forms/orvane.h"
#include "forms/wait.h"
#include "keys/listing.h"
#include "keys/settings.h"
#include "platform/dropdownlist.h"
#include "platform/profile.h"
#include "state.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A count beyond any real key ring comes from a damaged file; it must not exhaust the memory.
constexpr int MaximumListCount = 1000000;

QStringList readList(const QString& section, const QString& countKey, const QString& entryPrefix, int* count)
{
    const QString& iniPath = state().IniPath;
    *count = std::clamp(profileNumber(ReadIniString(section, countKey, u"0"_s, iniPath)), 0, MaximumListCount);
    QStringList ids;
    for (int n = 1; n <= *count; ++n)
        ids.append(ReadIniString(section, entryPrefix + profileNumberText(n), u"NONE"_s, iniPath));
    return ids;
}

} // namespace

bool SetUpIniFile(const QString& path)
{
    OrvaneState& s = state();
    frmOrvane* main = frmOrvane::loaded();
    if (!QFileInfo::exists(path)) {
        if (!profileCreateEmpty(path))
            return false;
        frmWait::Show();
        const bool listed = ListSecretRing() && ListPublicRing();
        frmWait::Close();
        if (!listed) {
            // The next start tries the first start again instead of loading an empty list.
            QFile::remove(path);
            return false;
        }
        return true;
    }

    int userCount = 0;
    s.UserIds = readList(u"ListOfUsers"_s, u"NumberOfUsers"_s, u"User#"_s, &userCount);
    s.UserCount = userCount;
    s.Passphrases.clear();
    for (const QString& id : std::as_const(s.UserIds))
        s.Passphrases.append(LoadStoredPassphrase(id));
    if (main && !s.UserIds.isEmpty())
        main->cboUserName->fill(s.UserIds);

    int recipientCount = 0;
    s.RecipientIds = readList(u"ListOfRecs"_s, u"NumberOfRecs"_s, u"REC#"_s, &recipientCount);
    s.RecipientCount = recipientCount;
    if (main && !s.RecipientIds.isEmpty())
        main->cboRecName->fill(s.RecipientIds);
    return true;
}
