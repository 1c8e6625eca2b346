/*
 * Compares the modification time of each candidate ring with the given time and stops at the first
 * newer one.
 */
#include "keys/keyrings.h"

#include "platform/process/environment.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

// pgpPath must end with a separator, as the file names are appended to it directly.
bool keyRingsChangedSince(const QDateTime& time, const QString& pgpPath)
{
    QString gnupgHome = environmentValue("GNUPGHOME");
    if (gnupgHome.isEmpty())
        gnupgHome = environmentValue("HOME") + u"/.gnupg"_s;
    // The secret keys are files in private-keys-v1.d: the folder changes when one comes or goes.
    const QStringList rings {gnupgHome + u"/pubring.kbx"_s, gnupgHome + u"/pubring.gpg"_s,
                             gnupgHome + u"/secring.gpg"_s, gnupgHome + u"/private-keys-v1.d"_s,
                             pgpPath + u"pubring.pgp"_s,    pgpPath + u"secring.pgp"_s};
    for (const QString& ring : rings) {
        const QFileInfo info(ring);
        // A ring that doesn't exist is skipped, and one stamped exactly at time counts as
        // unchanged.
        if (info.exists() && info.lastModified() > time)
            return true;
    }
    return false;
}
