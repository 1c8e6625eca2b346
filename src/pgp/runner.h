#pragma once

#include "pgp/command.h"
#include "platform/platform.h"

#include <functional>
#include <optional>

// How a run went, for callers that tell the user what happened.
struct RunOutcome
{
    bool started = false;
    int exitCode = -1; // PGP's exit status; 128 + signal when it was killed
    std::optional<Report> startFailure; // why PGP could not be started, for the caller's window to say
};

// Starts PgpPath + the command with a show code and waits, with the windows alive, until the program and
// its window have gone.
RunOutcome RunPgp(const PgpCommand& command, int windowStyle);

// Whether a run is waiting now; a second request is refused meanwhile.
bool pgpRunInProgress();

// Counts as a run in progress while it lives, whichever way its scope is left: RunPgp holds one, and so does
// a request's other wait with the windows alive.
struct RunScope
{
    RunScope();
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
};

// For tests: sees every command text (PgpPath + tail) and show code as RunPgp starts it.
void setRunPgpObserver(std::function<void(const QString& commandText, int windowStyle)> observer);
