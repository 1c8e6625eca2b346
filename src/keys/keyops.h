#pragma once

#include <QString>

// PGP's key commands, each one interactive run in PGP's console window.
void AddKeyFile(); // asks for a key file; sets KeyAddFailed when none was chosen
void RemoveKey(const QString& userId); // nothing is started for an empty user ID
void ExtractKey(const QString& userId); // nothing is started for an empty user ID
void GenerateKeyPair();
