#pragma once

#include "platform/platform.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The program's start, in the steps the main window takes in this order before it is shown. Each returns what
// the user must be told at that point; a step that can stop the start says so.

// PGPPATH, as PgpPath ending in "/"; unset, $HOME/.pgp/, with the note that says to set it.
std::optional<Report> FindPgpDirectory();

// Whether PGP can be run from PgpPath: PGP.EXE is there, and the directory and PGP.EXE are the user's alone.
// A report means the program cannot go on. When it can, what runs killed outright left in plaintext goes now.
std::optional<Report> CheckPgpDirectory();

struct SettingsStart
{
    QList<Report> reports; // about the lists, in the order they arose; the start goes on after them
    std::optional<Report> failure; // the settings file could not be set up: the program cannot go on
};
// IniPath, and the settings file with the user and recipient lists (see SetUpIniFile), with showBusy around the
// slow listing.
SettingsStart SetUpSettings(const std::function<void(bool busy)>& showBusy);

// The defaults the settings file holds: whether to show the passphrase warning, and ClearClipboard.
void ReadDefaults();
