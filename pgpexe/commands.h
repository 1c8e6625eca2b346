#pragma once

#include "options.h"
#include "passphrase.h"
#include "terminal.h"

// Runs the command the options name; gives the exit code (0 on success). Every failure has printed one
// line saying why on standard error.
int runCommand(Options& options, Terminal& terminal, Passphrase& passphrase);
