#pragma once

#include "platform/files/profile.h"
#include "platform/platform.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The passphrase stored for a user ID: the desktop's secret store first, then the settings file's Passwords
// section; "NONE" when neither has one.
QString LoadStoredPassphrase(const QString& userId);

struct PassphrasesSaved
{
    bool stored = true; // false: the store did not take one, and its previous passphrase is still the stored one
    qsizetype saved = 0; // how many were done, in order
    QList<Report> reports; // what the user must be told: the store that failed, a settings file not written
};

// Puts a passphrase into the secret store, or removes the user ID's entry there when passphrase is "NONE", and
// leaves "NONE" in the settings file's Passwords section.
PassphrasesSaved SaveStoredPassphrase(const QString& userId, const QString& passphrase);
// The same for several user IDs (user ID, passphrase), in order, with one write of the settings file. It stops
// at the first the store did not take (one report for it).
PassphrasesSaved SaveStoredPassphrases(const QList<QPair<QString, QString>>& passphrases);

// Removes what was kept for user IDs that have left the secret ring: each one's entry in the secret store and its
// line in the settings file's Passwords section. A store that could not remove an entry gives one report (where
// no store is there at all, nothing can be in it), and so does a settings file that could not be written.
QList<Report> ForgetStoredPassphrases(const QStringList& userIds);

// Whether the settings file's Passwords section (as older versions wrote it) holds a passphrase for userId.
bool PassphraseInIniFile(const ProfileSection& passwords, const QString& userId);
// The Passwords section, for PassphraseInIniFile.
ProfileSection ReadIniPasswords();
