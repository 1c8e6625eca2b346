#include "state.h"

#include "pgp/message.h"
#include "platform/credentialstore.h"
#include "platform/profile.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
OrvaneState g_state;
} // namespace

void KeyLists::setUsers(const QStringList& ids, const QStringList& passphrases)
{
    m_userIds = ids;
    setPassphrases(passphrases);
    Q_EMIT usersChanged();
}

void KeyLists::setPassphrases(const QStringList& passphrases)
{
    wipePassphrases();
    m_passphrases = passphrases.mid(0, m_userIds.size());
    while (m_passphrases.size() < m_userIds.size())
        m_passphrases.append(u"NONE"_s);
}

void KeyLists::setPassphrase(int index, const QString& passphrase)
{
    if (index < 0 || index >= m_passphrases.size())
        return;
    wipeSecret(m_passphrases[index]);
    m_passphrases[index] = passphrase;
}

void KeyLists::setRecipients(const QStringList& ids)
{
    m_recipientIds = ids;
    Q_EMIT recipientsChanged();
}

void KeyLists::clear()
{
    wipePassphrases();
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
    wipeSecret(g_state.CurrentPassphrase);
    g_state = OrvaneState {};
    keyLists().clear();
    forgetWorkFiles();
    forgetStoreSilence();
    profileForgetCache();
}

void wipeSecret(QString& secret)
{
    if (secret.isDetached())
        std::fill(secret.begin(), secret.end(), QChar(u'\0'));
    secret = QString();
}
