/*
 * Holds the program-wide state and the key lists behind two accessors. Passphrases are cached by
 * user index, so replacing the users wipes the cache; entries are then filled in at once or
 * fetched through the loader on first use. Cached passphrases are dropped through wipeSecret
 * rather than just released.
 */
#include "pgp/state.h"

#include "pgp/message.h"
#include "pgp/workfiles.h"
#include "platform/desktop/credentialstore.h"
#include "platform/files/profile.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
OrvaneState g_state;
} // namespace

QString KeyLists::Passphrase(int index)
{
    if (index < 0 || index >= m_userIds.size())
        return u"NONE"_s;
    auto found = m_passphrases.find(index);
    // The result is cached, "NONE" included, so the loader is not asked again for this index until
    // a wipe.
    if (found == m_passphrases.end()) {
        QString passphrase = m_loader ? m_loader(m_userIds.at(index)) : u"NONE"_s;
        found = m_passphrases.insert(index, passphrase);
    }
    return *found;
}

bool KeyLists::passphraseLoaded(int index) const
{
    return m_passphrases.contains(index);
}

void KeyLists::setUsers(const TextList& ids, const QStringList& passphrases)
{
    wipePassphrases();
    m_userIds = ids;
    m_loader = nullptr;
    // With three IDs and one passphrase, index 0 gets it and indexes 1 and 2 get "NONE".
    for (int i = 0; i < UserCount(); ++i)
        m_passphrases.insert(i, i < passphrases.size() ? passphrases.at(i) : u"NONE"_s);
    Q_EMIT usersChanged();
}

void KeyLists::setUsers(const TextList& ids, PassphraseLoader loader)
{
    m_userIds = ids;
    reloadPassphrases(std::move(loader));
    Q_EMIT usersChanged();
}

void KeyLists::reloadPassphrases(PassphraseLoader loader)
{
    wipePassphrases();
    m_loader = std::move(loader);
}

void KeyLists::forgetFetchedPassphrases()
{
    // Without a loader the cached values are the only ones, and wiping them would turn each into
    // "NONE".
    if (m_loader)
        wipePassphrases();
}

void KeyLists::setPassphrase(int index, const QString& passphrase)
{
    if (index < 0 || index >= m_userIds.size())
        return;
    // An index not fetched yet gets its entry here, so the loader won't be asked for it.
    QString& stored = m_passphrases[index];
    wipeSecret(stored);
    stored = passphrase;
}

void KeyLists::setRecipients(const TextList& ids)
{
    m_recipientIds = ids;
    Q_EMIT recipientsChanged();
}

void KeyLists::clear()
{
    wipePassphrases();
    m_loader = nullptr;
    m_userIds = {};
    m_recipientIds = {};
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
    // Must precede the assignment below, which would release the characters without overwriting
    // them.
    wipeSecret(g_state.CurrentPassphrase);
    g_state = OrvaneState {};
    keyLists().clear();
    forgetWorkFiles();
    forgetStoreSilence();
    profileForgetCache();
}

void wipeSecret(QString& secret)
{
    // On a shared text, begin() would first make a private copy, and only that copy would be
    // overwritten.
    if (secret.isDetached())
        std::fill(secret.begin(), secret.end(), QChar(u'\0'));
    secret = QString();
}
