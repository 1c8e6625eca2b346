#pragma once

#include <QString>

class FileDialogControl;

// PGP's key commands, each one interactive run in PGP's console window.

// Asks for a key file in the caller's dialog control (set up for key files) and adds it; false when none was
// chosen and nothing was started.
bool AddKeyFile(FileDialogControl& dialog);
void RemoveKey(const QString& userId); // nothing is started for an empty user ID
void ExtractKey(const QString& userId); // nothing is started for an empty user ID
void GenerateKeyPair();
