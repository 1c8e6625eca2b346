/*
 * Keeps each user ID's passphrase in the desktop's secret store and treats the settings file's
 * Passwords section as a fallback that empties as passphrases move over. Saving and forgetting
 * deal with the store first, one user ID at a time, and gather the file's changes for a single
 * write at the end. A failed write does not undo what the store has done; it comes back among the
 * returned reports.
 */
#include "keys/storedpassphrases.h"

#include "keys/settings.h"
#include "pgp/state.h"
#include "platform/desktop/credentialstore.h"
#include "platform/files/profile.h"

using namespace Qt::StringLiterals;

namespace {

const QString PasswordsSection = u"Passwords"_s;
// Both the value written over a passphrase in the file and the answer when none is found;
// ObtainPassphrase compares with the same word before it asks the user.
const QString NoPassphrase = u"NONE"_s;

} // namespace

QString LoadStoredPassphrase(const QString& userId)
{
    const CredentialResult stored = readCredential(userId);
    // Any other outcome, an unreachable store included, falls through to the file, so a passphrase
    // still there remains usable.
    if (stored.outcome == CredentialOutcome::Done)
        return stored.secret;
    return ReadIniString(PasswordsSection, userId, NoPassphrase, state().IniPath);
}

PassphrasesSaved SaveStoredPassphrase(const QString& userId, const QString& passphrase)
{
    return SaveStoredPassphrases({{userId, passphrase}});
}

PassphrasesSaved SaveStoredPassphrases(const QList<QPair<QString, QString>>& passphrases)
{
    const SettingsWriteReport report;
    QList<QPair<QString, QString>> cleared;
    PassphrasesSaved result;
    for (const auto& [userId, passphrase] : passphrases) {
        if (passphrase == NoPassphrase) {
            // The file's copy goes in any case, but a store that was not reached still holds its passphrase,
            // which comes back at the next start: the user must know.
            const CredentialResult removed = removeCredential(userId);
            cleared.append({userId, NoPassphrase});
            if (removed.outcome == CredentialOutcome::Unreachable) {
                result.reports.append(
                    {u"The passphrase for the user ID %1 was not cleared, because the desktop's secret store cannot "
                     u"be reached: a passphrase stored there stays, and Orvane finds it again at its next start."_s.arg(
                         userId),
                     MbExclamation, u"Orvane"_s});
                result.stored = false;
                break;
            }
        } else if (writeCredential(userId, passphrase).outcome != CredentialOutcome::Done) {
            // An earlier passphrase in the file stays where it is, so nothing is lost. The others would meet the
            // same store: one box says it.
            result.reports.append({u"The passphrase for the user ID %1 was not stored, because the desktop's "
                                   u"secret store cannot be reached."_s.arg(userId),
                                   MbExclamation, u"Orvane"_s});
            result.stored = false;
            break;
        } else {
            // Only now that the store holds the passphrase may the file's copy go; left there, an
            // old one would be returned whenever the store gives no answer.
            cleared.append({userId, NoPassphrase});
        }
        // Both failures break out before this count: if the second of three pairs fails, saved is
        // 1 and the third is never tried.
        ++result.saved;
    }
    QString error;
    // Runs after an early break too, so the pairs already done still lose their copies in the
    // file.
    if (!cleared.isEmpty() && !profileWriteEntries(state().IniPath, PasswordsSection, cleared, &error))
        reportSettingsWriteFailure(error);
    result.reports.append(takeSettingsWriteReports());
    return result;
}

QList<Report> ForgetStoredPassphrases(const QStringList& userIds)
{
    const SettingsWriteReport report;
    QStringList kept;
    QList<QPair<QString, QString>> lines;
    // Unlike saving, a failure does not end this loop: the remaining user IDs are still tried, and
    // one report names those kept.
    for (const QString& userId : userIds) {
        const CredentialResult removed = removeCredential(userId);
        if (removed.outcome == CredentialOutcome::Unreachable && !removed.noStore)
            kept.append(userId);
        if (profileFind(state().IniPath, PasswordsSection, userId))
            lines.append({userId, QString()});
    }
    QString error;
    if (!lines.isEmpty() && !profileWriteEntries(state().IniPath, PasswordsSection, lines, &error))
        reportSettingsWriteFailure(error);
    QList<Report> reports = takeSettingsWriteReports();
    if (!kept.isEmpty()) {
        reports.append(
            {u"The passphrase stored for %1, whose key is no longer in your key ring, was not removed, because the "
             "desktop's secret store cannot be reached: it stays there, under the service Orvane, until you remove "
             "it."_s.arg(kept.size() == 1 ? u"the user ID "_s + kept.constFirst()
                                          : u"the user IDs "_s + kept.join(u", "_s)),
             MbExclamation, u"Orvane"_s});
    }
    return reports;
}

// Read once, the section can serve PassphraseInIniFile for many user IDs.
ProfileSection ReadIniPasswords()
{
    return ReadIniSection(PasswordsSection, state().IniPath);
}

bool PassphraseInIniFile(const ProfileSection& passwords, const QString& userId)
{
    // A missing line and one holding "NONE" both give false.
    return passwords.value(userId, NoPassphrase) != NoPassphrase;
}
