#include "keys/startup.h"

#include "keys/settings.h"
#include "keys/setupinifile.h"
#include "pgp/fileexists.h"
#include "pgp/state.h"
#include "pgp/workfiles.h"
#include "platform/files/ownership.h"
#include "platform/process/environment.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// ClearClipboard: whole seconds, 0 for never; what is missing or not a number is the default, and a time beyond
// what a timer holds is capped at about 24 days.
int clearClipboardSeconds(const QString& value)
{
    constexpr int Default = 120;
    constexpr int Longest = 2000000;
    bool ok = false;
    const qlonglong seconds = value.trimmed().toLongLong(&ok);
    if (!ok || seconds < 0)
        return Default;
    return static_cast<int>(std::min<qlonglong>(seconds, Longest));
}

} // namespace

std::optional<Report> FindPgpDirectory()
{
    OrvaneState& s = state();
    s.PgpPath = environmentDirectory("PGPPATH");
    if (s.PgpPath.isEmpty()) {
        s.PgpPath = environmentValue("HOME") + u"/.pgp/"_s;
        return Report {u"You should add the PGPPATH environment variable to your AUTOEXEC.BAT. It would look "
                       "something like this: SET PGPPATH=C:\\PGP"_s,
                       MbInformation, u"PGP Setup"_s};
    }
    while (s.PgpPath.endsWith(u' '))
        s.PgpPath.chop(1);
    if (!s.PgpPath.endsWith(u'/'))
        s.PgpPath += u'/';
    return {};
}

std::optional<Report> CheckPgpDirectory()
{
    const QString& pgpPath = state().PgpPath;
    // PGP runs with the user's keys and passphrases: from a directory another user can change, his commands would.
    // Such a directory is named first, with its fix: the orvane command puts no PGP.EXE into it.
    QString unsafe;
    if (QFileInfo(pgpPath).isDir() && !isOwnedSafely(pgpPath, &unsafe))
        return Report {unsafe, MbStop, u"PGP Halted"_s};
    if (!FileExists(pgpPath + u"PGP.EXE"_s)) {
        return Report {u"Orvane couldn't find the Pretty Good Privacy PGP.EXE! Be sure to set your PGPPATH "
                       "environment variable to indicate the directory containing PGP.EXE."_s,
                       MbStop, u"PGP Halted"_s};
    }
    if (!isOwnedSafely(pgpPath, &unsafe) || !isOwnedSafely(pgpPath + u"PGP.EXE"_s, &unsafe))
        return Report {unsafe, MbStop, u"PGP Halted"_s};
    // What a run killed outright left in plaintext goes now, before anything else is done.
    removeDeadRunsWorkFiles(pgpPath);
    return {};
}

SettingsStart SetUpSettings(const std::function<void(bool busy)>& showBusy)
{
    OrvaneState& s = state();
    s.IniPath = s.PgpPath + u"ORVANE.ini"_s;
    IniSetUp setUp = SetUpIniFile(s.IniPath, showBusy);
    SettingsStart start {std::move(setUp.reports), {}};
    if (!setUp.done)
        start.failure = Report {u"Unable to SetUp Initialization File."_s, MbStop, u"Orvane Error"_s};
    return start;
}

void ReadDefaults()
{
    OrvaneState& s = state();
    if (ReadIniString(u"Defaults"_s, u"PassphraseWarning"_s, u"TRUE"_s, s.IniPath) == u"TRUE"_s)
        s.ShowPassphraseWarning = true;
    s.ClearClipboardSeconds = clearClipboardSeconds(ReadIniString(u"Defaults"_s, u"ClearClipboard"_s, {}, s.IniPath));
}
