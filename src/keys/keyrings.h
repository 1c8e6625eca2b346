#pragma once

#include <QDateTime>
#include <QString>

/**
 * Whether a key ring that PGP lists changed after the given time, by its files' modification times: GnuPG's
 * ($GNUPGHOME, else ~/.gnupg), which orvane-pgp reads, and PGP's own secring.pgp and pubring.pgp in its
 * directory. Keys made or imported with other programs then show up.
 */
bool keyRingsChangedSince(const QDateTime& time, const QString& pgpPath);
