/*
 * Fills an Options record in one pass over argv, left to right. Words with a leading '+' become
 * settings, "-k" words go to takeKeyOption, -u and -z take the next argument, other dash words are
 * read letter by letter, and the rest are kept as positional arguments. takeKeyOption and
 * takeLetters share setCommand, which refuses a second, different command. The first failure ends
 * the parse with a message in *error, and what was stored before it stays in Options.
 */
#include "options.h"

#include <cstring>
#include <string_view>

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowered(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// An empty value counts as on, so "+force" equals "+force=on". Any word not listed here, "off" or
// a misspelling, means off.
bool switchValue(std::string_view value)
{
    const std::string lower = lowered(value);
    return lower.empty() || lower == "on" || lower == "yes" || lower == "true" || lower == "1";
}

// Splits at the first '=': "+encrypttoself=off" gives the name "encrypttoself" and the value
// "off". Without '=' the value stays empty, which switchValue reads as on.
void takePlusOption(std::string_view text, Options* options)
{
    std::string_view name = text.substr(1);
    std::string_view value;
    if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
    }
    applySetting(name, value, true, options);
}

// Decrypt doubles as "none chosen yet", so any command may replace it. Repeating the same command
// is fine, while "-ka -kr" fails.
bool setCommand(Command command, Options* options, std::string* error)
{
    if (options->command != Command::Decrypt && options->command != command) {
        *error = "Only one command may be given at a time.";
        return false;
    }
    options->command = command;
    return true;
}

// The word is compared whole, so key commands cannot be combined with other letters.
bool takeKeyOption(std::string_view letters, Options* options, std::string* error)
{
    Command command;
    if (letters == "ka")
        command = Command::KeyAdd;
    else if (letters == "kr")
        command = Command::KeyRemove;
    else if (letters == "kx")
        command = Command::KeyExtract;
    else if (letters == "kg")
        command = Command::KeyGenerate;
    else if (letters == "ks")
        command = Command::KeySign;
    else if (letters == "kv")
        command = Command::KeyView;
    else {
        *error = "Unknown option '-" + std::string(letters) + "'.";
        return false;
    }
    return setCommand(command, options, error);
}

bool takeLetters(std::string_view letters, Options* options, std::string* error)
{
    for (char letter : letters) {
        switch (letter) {
        case 's':
            options->sign = true;
            // In "-es" the command is already Encrypt and stays so; only the sign flag is added.
            if (options->command != Command::Encrypt && !setCommand(Command::Sign, options, error))
                return false;
            break;
        case 'e':
            // Going back to Decrypt lets setCommand accept Encrypt. The sign flag stays set, so
            // "-se" ends in the same state as "-es".
            if (options->command == Command::Sign)
                options->command = Command::Decrypt; // -se: encrypt and sign
            if (!setCommand(Command::Encrypt, options, error))
                return false;
            break;
        case 't':
            options->textMode = true;
            break;
        // Accepted without effect, since armor is already on by default.
        case 'a':
            break;
        case 'w':
            options->wipe = true;
            break;
        case 'h':
            // Replaces an earlier command without asking setCommand.
            options->command = Command::Help;
            break;
        default:
            *error = "Unknown option '-" + std::string(1, letter) + "'.";
            return false;
        }
    }
    return true;
}

} // namespace

void applySetting(std::string_view name, std::string_view value, bool fromCommandLine, Options* options)
{
    const std::string lower = lowered(name);
    if (lower == "encrypttoself")
        options->encryptToSelf = switchValue(value);
    // A settings file must not make every run answer its questions unseen, as classic PGP held too.
    else if (lower == "batchmode" && fromCommandLine)
        options->batchMode = switchValue(value);
    else if (lower == "force" && fromCommandLine)
        options->force = switchValue(value);
    // Every other setting (nomanual, armor, verbose, ...) is accepted and has no effect here.
}

bool parseArguments(int argc, char** argv, Options* options, std::string* error)
{
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        // After "--" a user ID such as "-z" or "+force" is one.
        if (operandsOnly) {
            options->arguments.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            operandsOnly = true;
            continue;
        }
        if (argument.size() > 1 && argument[0] == '+') {
            takePlusOption(argument, options);
            continue;
        }
        // The empty string and a lone "-" are positional. This also guarantees that letters below
        // has at least one character.
        if (argument.size() < 2 || argument[0] != '-') {
            options->arguments.emplace_back(argument);
            continue;
        }
        // The next argument is taken as the value whatever it looks like, even "--" or "-s".
        if (argument == "-u" || argument == "-z") {
            if (i + 1 >= argc) {
                *error = "Option '" + std::string(argument) + "' needs a value.";
                return false;
            }
            char* value = argv[++i];
            if (argument == "-u") {
                options->userId = value;
            } else {
                if (!options->passOption.assign(value)) {
                    *error = "The pass phrase after -z is too long.";
                    return false;
                }
                options->havePassOption = true;
                // Overwrites the argument in place, so it must come after the assign. Unlike a
                // plain memset, explicit_bzero is not optimized away.
                explicit_bzero(value, std::strlen(value));
            }
            continue;
        }
        // Has to be tested before the letters, where the second '-' would be an unknown option.
        if (argument == "--help") {
            options->command = Command::Help;
            continue;
        }
        std::string_view letters = argument.substr(1);
        bool ok = letters[0] == 'k' ? takeKeyOption(letters, options, error) : takeLetters(letters, options, error);
        if (!ok)
            return false;
    }
    // Success does not mean that the positional arguments suit the command; their number is not
    // checked here.
    return true;
}

const char* usageText()
{
    return "Usage: PGP.EXE [options] file ...\n"
           "  -sta[w] file -u userid           clear-sign (w: wipe the input afterwards)\n"
           "  -es[ta][w] file recipient... -u userid   encrypt to the recipients and sign\n"
           "  file [-u userid]                 decrypt and verify\n"
           "  -ka keyfile                      add the keys of a key file\n"
           "  -kr userid                       remove a key\n"
           "  -kx userid [file]                extract a public key into a file\n"
           "  -kg [type [userid]]              generate a key pair (type 1 Curve 25519, 2 RSA 3072, 3 RSA 4096)\n"
           "  -ks userid [-u yourid]           certify someone's key with your own\n"
           "  -kv [userid] [secring.pgp|pubring.pgp]   list keys\n"
           "  +batchmode  never ask;  +force  answer yes and overwrite;  --  what follows is no option\n"
           "  +encrypttoself=off  encrypt to the recipients only, not to your own key as well\n"
           "The pass phrase comes from the descriptor in PGPPASSFD, else from -z, else from the terminal.\n";
}
