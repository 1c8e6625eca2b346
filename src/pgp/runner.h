#pragma once

#include "pgp/command.h"

#include <functional>

// Starts PgpPath + the command with a show code and waits, with the windows alive, until the program and
// its window have gone.
void RunPgp(const PgpCommand& command, int windowStyle);

// Whether a run is waiting now; a second request is refused meanwhile.
bool pgpRunInProgress();

// For tests: sees every command text (PgpPath + tail) and show code as RunPgp starts it.
void setRunPgpObserver(std::function<void(const QString& commandText, int windowStyle)> observer);
