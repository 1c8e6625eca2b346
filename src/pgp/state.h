#pragma once

#include "platform/textlist.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The operation of a request, as the option buttons number it.
enum class CryptOperation
{
    Sign = 0,
    Encrypt = 1,
    Decrypt = 2,
};

/**
 * The user and recipient lists: each list's IDs, the users' stored passphrases ("NONE" for none) and the
 * counts change together, so that entry n of one list always has its entry n in the others. A user's
 * passphrase may be fetched only when it is first asked for. The main window and the setup dialogs refill
 * their drop-down lists when a change is announced.
 */
class KeyLists final : public QObject
{
    Q_OBJECT

public:
    /** Fetches the stored passphrase of a user ID. */
    using PassphraseLoader = std::function<QString(const QString& userId)>;

    const TextList& UserIds() const { return m_userIds; }
    int UserCount() const { return static_cast<int>(m_userIds.size()); }
    const TextList& RecipientIds() const { return m_recipientIds; }
    int RecipientCount() const { return static_cast<int>(m_recipientIds.size()); }

    /** The stored passphrase of user index (0-based), fetched now if it was not yet; "NONE" outside the list. */
    QString Passphrase(int index);
    bool passphraseLoaded(int index) const;

    /** Replaces the users with known passphrases; a missing one becomes "NONE", a surplus one is dropped. */
    void setUsers(const TextList& ids, const QStringList& passphrases);
    /** Replaces the users; each passphrase is fetched through loader when it is first asked for. */
    void setUsers(const TextList& ids, PassphraseLoader loader);
    /** Forgets every passphrase (no entry is shown, so nothing is announced); they are fetched again. */
    void reloadPassphrases(PassphraseLoader loader);
    /** Wipes the passphrases fetched so far, when they can be fetched again: none outlives the request that used it. */
    void forgetFetchedPassphrases();
    /** The stored passphrase of user index (0-based); nothing for an index outside the list. */
    void setPassphrase(int index, const QString& passphrase);
    void setRecipients(const TextList& ids);
    /** Empties both lists, wiping the passphrases. */
    void clear();

Q_SIGNALS:
    void usersChanged();
    void recipientsChanged();

private:
    void wipePassphrases();

    TextList m_userIds;
    QHash<int, QString> m_passphrases; // by user index; an index not in it: not fetched yet
    PassphraseLoader m_loader;
    TextList m_recipientIds;
};

// The program-wide state shared by the windows and procedures. Flags are bool; lists are
// 0-based here, so entry n of a list is at index n - 1.
struct OrvaneState
{
    QString PgpPath;
    QString IniPath;
    bool ShowPassphraseWarning = false;
    int ClearClipboardSeconds = 120; // a decrypted text is cleared from the clipboard after it; 0: never

    CryptOperation CryptOption = CryptOperation::Encrypt;
    bool KeepWindowOpen = false;
    bool WipePlaintext = false;

    QString CurrentUserId;
    QString CurrentRecipient;
    QString CurrentFileName;
    QString CurrentPassphrase; // only while its request runs
    bool PassphraseAsked = false;
    int PassphraseTries = 0;

    int PgpInstance = 0;
};

OrvaneState& state();
KeyLists& keyLists();

// Tests start every case from a fresh state: the lists emptied (the object and its connections stay), and
// what the procedures keep between calls forgotten.
void resetState();

// Overwrites a secret's characters before it is emptied, so no copy stays behind in freed memory. A text
// still shared with another copy is only released: the other owner wipes it.
void wipeSecret(QString& secret);
