#pragma once

#include "pgp/runner.h"

#include <QString>

class FileDialogControl;

// PGP's key commands, each one interactive run in PGP's console window. Each tells how its run went (a command
// that starts nothing reports started = false, and why PGP could not be started is in startFailure for the
// caller to say): exit status 0 is the one sign of success the callers rely on.

// Asks for a key file in the caller's dialog control (set up for key files) and adds it; *keyFile is the file
// chosen, empty when none was and nothing was started.
[[nodiscard]] RunOutcome AddKeyFile(FileDialogControl& dialog, QString* keyFile = nullptr);
[[nodiscard]] RunOutcome RemoveKey(const QString& userId); // nothing is started for an empty user ID
// Asks where to write the public key (the name offered comes from the user ID) and extracts it there; *file is
// the file PGP was told to write, empty when nothing was started.
[[nodiscard]] RunOutcome ExtractKey(const QString& userId, QString* file = nullptr);
// Certifies the recipient's key with the signer's (PGP's first signing key when the signer is empty), with his
// stored passphrase when he has one; nothing is started for an empty recipient.
[[nodiscard]] RunOutcome CertifyKey(const QString& recipient, const QString& signerId);
[[nodiscard]] RunOutcome GenerateKeyPair();
