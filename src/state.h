#pragma once

#include <QString>
#include <QStringList>

// The program-wide state shared by the windows and procedures. Flags are bool; lists are
// 0-based here, so entry n of a list is at index n - 1.
struct OrvaneState
{
    QString PgpPath;
    QString IniPath;
    bool ShowPassphraseWarning = false;

    QStringList UserIds;
    QStringList Passphrases;
    int UserCount = 0;
    QStringList RecipientIds;
    int RecipientCount = 0;

    int CryptOption = 0;
    bool KeepWindowOpen = false;
    bool WipePlaintext = false;

    QString CurrentUserId;
    QString CurrentRecipient;
    QString CurrentFileName;
    QString CurrentPassphrase;
    bool PassphraseAsked = false;
    int PassphraseTries = 0;

    int PgpInstance = 0;
    bool KeyAddFailed = false;
};

OrvaneState& state();

// Tests start every case from a fresh state.
void resetState();
