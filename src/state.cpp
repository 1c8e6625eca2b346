/*
 * Holds the program-wide state and the key lists, and wipes passphrases before letting them go. A
 * passphrase entry is null until fetched, empty when fetched as empty, and "NONE" when there is
 * none; Passphrase() fetches through the loader on first use and keeps the result. Methods that
 * replace lists keep one passphrase entry per user and announce changes last, when the lists agree
 * again.
 */
#include "state.h"

#include "pgp/message.h"
#include "platform/credentialstore.h"
#include "platform/profile.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
OrvaneState g_state;
} // namespace

QString KeyLists::Passphrase(int index)
{
    if (index < 0 || index >= m_passphrases.size())
        return u"NONE"_s;
    QString& passphrase = m_passphrases[index];
    if (passphrase.isNull())
        passphrase = m_loader ? m_loader(m_userIds.at(index)) : u"NONE"_s;
    // A stored empty passphrase must not read as "not fetched yet".
    if (passphrase.isNull())
        passphrase = u""_s;
    return passphrase;
}

bool KeyLists::passphraseLoaded(int index) const
{
    return index >= 0 && index < m_passphrases.size() && !m_passphrases.at(index).isNull();
}

void KeyLists::setUsers(const QStringList& ids, const QStringList& passphrases)
{
    wipePassphrases();
    m_userIds = ids;
    m_loader = nullptr;
    m_passphrases = passphrases.mid(0, ids.size());
    // Given passphrases count as loaded, so null becomes empty. Three users with one passphrase
    // then get "NONE" twice.
    for (QString& passphrase : m_passphrases) {
        if (passphrase.isNull())
            passphrase = u""_s;
    }
    while (m_passphrases.size() < m_userIds.size())
        m_passphrases.append(u"NONE"_s);
    Q_EMIT usersChanged();
}

void KeyLists::setUsers(const QStringList& ids, PassphraseLoader loader)
{
    m_userIds = ids;
    // The IDs must be set first: the reload makes one unfetched entry for each of them.
    reloadPassphrases(std::move(loader));
    Q_EMIT usersChanged();
}

void KeyLists::reloadPassphrases(PassphraseLoader loader)
{
    wipePassphrases();
    m_loader = std::move(loader);
    m_passphrases = QStringList(m_userIds.size(), QString());
}

void KeyLists::setPassphrase(int index, const QString& passphrase)
{
    if (index < 0 || index >= m_passphrases.size())
        return;
    wipeSecret(m_passphrases[index]);
    m_passphrases[index] = passphrase.isNull() ? u""_s : passphrase;
}

void KeyLists::setRecipients(const QStringList& ids)
{
    m_recipientIds = ids;
    Q_EMIT recipientsChanged();
}

void KeyLists::clear()
{
    wipePassphrases();
    m_loader = nullptr;
    m_userIds.clear();
    m_recipientIds.clear();
    Q_EMIT usersChanged();
    Q_EMIT recipientsChanged();
}

void KeyLists::wipePassphrases()
{
    for (QString& passphrase : m_passphrases)
        wipeSecret(passphrase);
    m_passphrases.clear();
}

OrvaneState& state()
{
    return g_state;
}

KeyLists& keyLists()
{
    static KeyLists lists;
    return lists;
}

void resetState()
{
    // Wiped first, since assigning a fresh state would release the text without overwriting it.
    wipeSecret(g_state.CurrentPassphrase);
    g_state = OrvaneState {};
    keyLists().clear();
    forgetWorkFiles();
    forgetStoreSilence();
    profileForgetCache();
}

void wipeSecret(QString& secret)
{
    // Writing to a shared text would detach it and overwrite only the new copy.
    if (secret.isDetached())
        std::fill(secret.begin(), secret.end(), QChar(u'\0'));
    secret = QString();
}
