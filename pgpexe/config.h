#pragma once

#include "options.h"

#include <string>
#include <string_view>

// Reads PGP's own settings file, config.txt in the PGP directory ($PGPPATH, else ~/.pgp), into options before
// the command line is read, so that +name=value there overrides it. "name = value" lines, '#' starts a comment.
// A file that is missing, not a regular file or not a settings file at all changes nothing; where it cannot be
// used though it is there, warning says why (the run goes on).
void readConfigFile(Options* options, std::string* warning);

// The settings of a config.txt's text, whatever it holds.
void applyConfigText(std::string_view text, Options* options);
