#pragma once

#include "platform/files/profile.h"
#include "platform/platform.h"

#include <QList>
#include <QString>

// The settings file's values: the value of key in section of file, or defaultValue when the file, the section
// or the key is missing; at most 254 characters.
QString ReadIniString(const QString& section, const QString& key, const QString& defaultValue, const QString& file);

// A whole section of the settings file in one read.
ProfileSection ReadIniSection(const QString& section, const QString& file);

// Writes an entry; an empty value removes the entry, otherwise an empty key removes the whole section.
// Nonzero on success; a failure is kept for the window to say (reportSettingsWriteFailure).
int WriteIniString(const QString& section, const QString& key, const QString& value, const QString& file);

// While one lives, failed writes of the settings file are reported once: the first is kept as an "Orvane" box
// naming the file and the reason, later ones stay quiet until the outermost report ends. A listing and a setup
// dialog each hold one; a failure outside any is kept on its own.
class SettingsWriteReport
{
public:
    SettingsWriteReport();
    ~SettingsWriteReport();
    SettingsWriteReport(const SettingsWriteReport&) = delete;
    SettingsWriteReport& operator=(const SettingsWriteReport&) = delete;
};

// Keeps a failed write (errorMessage names the file and the reason) for the user, as the live reports allow.
void reportSettingsWriteFailure(const QString& errorMessage);
// What is to be said about the failed writes kept since the last call, in order; the window that did the writing
// asks once its work is done.
QList<Report> takeSettingsWriteReports();
