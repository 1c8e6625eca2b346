#pragma once

#include "platform/files/profile.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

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
