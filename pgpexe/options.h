#pragma once

#include "secret.h"

#include <optional>
#include <string>
#include <vector>

enum class Command
{
    Decrypt,
    Sign,
    Encrypt,
    KeyAdd,
    KeyRemove,
    KeyExtract,
    KeyGenerate,
    KeyView,
    Help
};

struct Options
{
    Command command = Command::Decrypt;
    bool sign = false;
    bool textMode = false;
    bool armor = true; // PGP's armor=on: messages are always ASCII-armoured
    bool wipe = false;
    std::vector<std::string> arguments; // positional arguments in order, empty ones included
    std::optional<std::string> userId; // -u
    bool havePassOption = false; // -z was given
    Secret passOption;
    bool batchMode = false;
    bool force = false;
};

// Parses PGP's command line. The text after -z is copied and then blanked in argv, so that it does not stay
// readable in the process's command line.
bool parseArguments(int argc, char** argv, Options* options, std::string* error);

const char* usageText();
