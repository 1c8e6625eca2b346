#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Runs gpg in batch mode with these arguments in the test's GnuPG home; false when it failed. Its standard
// output goes to *output when that is given.
using GpgRun = std::function<bool(const QStringList& arguments, QByteArray* output)>;

// The one recipe for a test key: a quick Curve 25519 signing key with an encryption subkey, never expiring,
// protected by passphrase (none when empty). The user ID may start with '-'. Returns its fingerprint, or an empty
// string when gpg failed.
inline QString makeTestKey(const GpgRun& gpg, const QString& userId, const QString& passphrase)
{
    const QStringList protection
        = {QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"), QStringLiteral("--passphrase"), passphrase};
    if (!gpg(protection
                 + QStringList {QStringLiteral("--quick-gen-key"), QStringLiteral("--"), userId,
                                QStringLiteral("ed25519"), QStringLiteral("sign"), QStringLiteral("never")},
             nullptr))
        return {};
    QByteArray listing;
    if (!gpg({QStringLiteral("--with-colons"), QStringLiteral("--list-keys"), QStringLiteral("=") + userId}, &listing))
        return {};
    QString fingerprint;
    for (const QByteArray& line : listing.split('\n')) {
        if (line.startsWith("fpr:")) {
            fingerprint = QString::fromLatin1(line.split(':').value(9));
            break;
        }
    }
    if (fingerprint.isEmpty()
        || !gpg(protection
                    + QStringList {QStringLiteral("--quick-add-key"), fingerprint, QStringLiteral("cv25519"),
                                   QStringLiteral("encr"), QStringLiteral("never")},
                nullptr))
        return {};
    return fingerprint;
}
