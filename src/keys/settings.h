#pragma once

#include "platform/profile.h"

#include <QList>
#include <QPair>
#include <QString>

// The settings file's values: the value of key in section of file, or defaultValue when the file, the section
// or the key is missing; at most 254 characters.
QString ReadIniString(const QString& section, const QString& key, const QString& defaultValue, const QString& file);

// A whole section of the settings file in one read.
ProfileSection ReadIniSection(const QString& section, const QString& file);

// Writes an entry; an empty value removes the entry, otherwise an empty key removes the whole section.
// Nonzero on success; a failure is reported (reportSettingsWriteFailure).
int WriteIniString(const QString& section, const QString& key, const QString& value, const QString& file);

// The passphrase stored for a user ID: the desktop's secret store first, then the settings file's Passwords
// section; "NONE" when neither has one.
QString LoadStoredPassphrase(const QString& userId);

// Puts a passphrase into the secret store, or removes the user ID's entry there when passphrase is "NONE", and
// leaves "NONE" in the settings file's Passwords section. False, after a message box, when the store was not
// changed: the previous passphrase is still the stored one.
bool SaveStoredPassphrase(const QString& userId, const QString& passphrase);
// The same for several user IDs (user ID, passphrase), in order, with one write of the settings file. It stops
// at the first the store did not take (one box for it): saved tells how many were done.
bool SaveStoredPassphrases(const QList<QPair<QString, QString>>& passphrases, qsizetype* saved = nullptr);

// Removes what was kept for user IDs that have left the secret ring: each one's entry in the secret store and its
// line in the settings file's Passwords section. A store that could not remove an entry is reported in one box
// (where no store is there at all, nothing can be in it); false then.
bool ForgetStoredPassphrases(const QStringList& userIds);

// Whether the settings file's Passwords section (as older versions wrote it) holds a passphrase for userId.
bool PassphraseInIniFile(const ProfileSection& passwords, const QString& userId);
// The Passwords section, for PassphraseInIniFile.
ProfileSection ReadIniPasswords();

// While one lives, failed writes of the settings file are reported once: the first shows an "Orvane" box naming
// the file and the reason, later ones stay quiet until the outermost report ends. A listing and a setup dialog
// each hold one; a failure outside any is reported on its own.
class SettingsWriteReport
{
public:
    SettingsWriteReport();
    ~SettingsWriteReport();
    SettingsWriteReport(const SettingsWriteReport&) = delete;
    SettingsWriteReport& operator=(const SettingsWriteReport&) = delete;
};

// Reports a failed write (errorMessage names the file and the reason), as the live reports allow.
void reportSettingsWriteFailure(const QString& errorMessage);
