#pragma once

#include "secret.h"

#include <optional>
#include <string>
#include <string_view>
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
    KeySign,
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
    bool encryptToSelf = true; // also encrypt to the -u key, so that its owner can read what he wrote
};

// One PGP setting by name, from the command line (+name=value) or from config.txt. Names and values are read
// without regard to case; unknown names are ignored. BatchMode and Force count only on the command line.
void applySetting(std::string_view name, std::string_view value, bool fromCommandLine, Options* options);

// Parses PGP's command line. The text after -z is copied and then blanked in argv, so that it does not stay
// readable in the process's command line.
bool parseArguments(int argc, char** argv, Options* options, std::string* error);

const char* usageText();
