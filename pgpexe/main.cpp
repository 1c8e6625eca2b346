#include "about.h"
#include "cleanup.h"
#include "commands.h"
#include "config.h"
#include "gpg.h"
#include "keyblock.h"
#include "options.h"
#include "passphrase.h"
#include "terminal.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    // A standard descriptor the caller left closed would go to the first file opened, and questions would be answered
    // from it: it reads as empty instead.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
            return 1;
    }
    // A core file would hold the passphrase.
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0);
    std::setlocale(LC_ALL, "");
    if (answerAbout(argc, argv))
        return 0;
    // An empty DISPLAY means none; GpgME would hand it to gpg-agent as a value the agent refuses.
    if (const char* display = std::getenv("DISPLAY"); display && !*display)
        ::unsetenv("DISPLAY");
    cleanup::installSignalHandlers();
    Options options;
    std::string error;
    std::string configWarning;
    readConfigFile(&options, &configWarning);
    if (!configWarning.empty())
        std::fprintf(stderr, "%s\n", configWarning.c_str());
    if (argc < 2) {
        std::fputs(usageText(), stderr);
        return 1;
    }
    if (!parseArguments(argc, argv, &options, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        printShortUsage(argv[0]);
        return 1;
    }
    // The keybox is read while gpg starts, for the key blocks these commands show.
    const Command command = options.command;
    if (command == Command::Sign || command == Command::Encrypt || command == Command::KeyRemove
        || command == Command::KeyExtract || command == Command::KeySign)
        readKeyboxAhead();
    startEngine();
    // A command that may ask the user something before it needs gpg learns first whether gpg can be used at all; the
    // others go on while gpg is asked for its version, and learn it at their first context.
    const bool asksFirst = command != Command::Sign && command != Command::Encrypt && command != Command::Decrypt
        && command != Command::KeyView;
    if (asksFirst && !engineUsable()) {
        std::fprintf(stderr, "%s\n", EngineMissing);
        return 1;
    }
    Terminal terminal(options.batchMode, options.force);
    Passphrase passphrase(terminal);
    if (!passphrase.load(&options.passOption, options.havePassOption, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return runCommand(options, terminal, passphrase);
}
