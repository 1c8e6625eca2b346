/*
 * Passes settings reads and writes on to the profile functions, which take the file first, and
 * queues a message for a failed write until takeSettingsWriteReports collects it.
 */
#include "keys/settings.h"

#include "platform/files/profile.h"
#include "platform/platform.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace {

int g_reportDepth = 0;
bool g_reported = false;
QList<Report> g_unsaid;

} // namespace

SettingsWriteReport::SettingsWriteReport()
{
    // Only the outermost report resets the flag; a nested one shares its single message.
    if (g_reportDepth++ == 0)
        g_reported = false;
}

SettingsWriteReport::~SettingsWriteReport()
{
    if (--g_reportDepth == 0)
        g_reported = false;
}

void reportSettingsWriteFailure(const QString& errorMessage)
{
    if (g_reported)
        return;
    // Stays false outside a report, so two failures there queue two messages, while two inside one
    // report queue one.
    g_reported = g_reportDepth > 0;
    g_unsaid.append({u"Orvane's settings were not saved. %1."_s.arg(errorMessage), MbExclamation, u"Orvane"_s});
}

QList<Report> takeSettingsWriteReports()
{
    // Empties the queue as it returns it, so no message is handed out twice.
    return std::exchange(g_unsaid, {});
}

QString ReadIniString(const QString& section, const QString& key, const QString& defaultValue, const QString& file)
{
    return profileReadString(file, section, key, defaultValue);
}

ProfileSection ReadIniSection(const QString& section, const QString& file)
{
    return profileReadSection(file, section);
}

int WriteIniString(const QString& section, const QString& key, const QString& value, const QString& file)
{
    QString error;
    if (profileWriteString(file, section, key, value, &error))
        return 1;
    reportSettingsWriteFailure(error);
    return 0;
}
