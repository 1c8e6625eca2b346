#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The operation of a request, as the option buttons number it.
enum class CryptOperation
{
    Sign = 0,
    Encrypt = 1,
    Decrypt = 2,
};

/**
 * The user and recipient lists: each list's IDs, the users' stored passphrases ("NONE" for none) and the
 * counts change together, so that entry n of one list always has its entry n in the others. The main
 * window and the setup dialogs refill their drop-down lists when a change is announced.
 */
class KeyLists final : public QObject
{
    Q_OBJECT

public:
    const QStringList& UserIds() const { return m_userIds; }
    const QStringList& Passphrases() const { return m_passphrases; }
    int UserCount() const { return static_cast<int>(m_userIds.size()); }
    const QStringList& RecipientIds() const { return m_recipientIds; }
    int RecipientCount() const { return static_cast<int>(m_recipientIds.size()); }

    /** Replaces the users; a missing passphrase becomes "NONE", a surplus one is dropped. */
    void setUsers(const QStringList& ids, const QStringList& passphrases);
    /** Replaces the passphrases of the same users (no entry is shown, so nothing is announced). */
    void setPassphrases(const QStringList& passphrases);
    /** The stored passphrase of user index (0-based); nothing for an index outside the list. */
    void setPassphrase(int index, const QString& passphrase);
    void setRecipients(const QStringList& ids);
    /** Empties both lists, wiping the passphrases. */
    void clear();

Q_SIGNALS:
    void usersChanged();
    void recipientsChanged();

private:
    void wipePassphrases();

    QStringList m_userIds;
    QStringList m_passphrases;
    QStringList m_recipientIds;
};

// The program-wide state shared by the windows and procedures. Flags are bool; lists are
// 0-based here, so entry n of a list is at index n - 1.
struct OrvaneState
{
    QString PgpPath;
    QString IniPath;
    bool ShowPassphraseWarning = false;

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
