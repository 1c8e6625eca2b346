/*
 * Answers the two informational options on standard output and prints the short usage hint on
 * standard error, naming the program as it was called.
 */
#include "about.h"

#include "options.h"

#include <gpgme.h>

#include <cstdio>
#include <cstring>
#include <orvaneversion.h>

namespace {

// The PGP directory preparation knows a copy of this program by this text, so it stays one literal.
constexpr const char* VersionLine = "orvane-pgp (Orvane) " ORVANE_VERSION;

// Gives what follows the last slash: "/opt/x/PGP.EXE" becomes "PGP.EXE", and a name without a
// slash stays whole.
const char* baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

bool answerAbout(int argc, char** argv)
{
    if (argc != 2)
        return false;
    if (std::strcmp(argv[1], "--version") == 0) {
        // With null, GpgME checks against no required version and just returns its own.
        const char* gpgme = gpgme_check_version(nullptr);
        std::printf("%s\nGpgME %s\n", VersionLine, gpgme ? gpgme : "(not usable)");
        return true;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s: PGP's classic command interface over GnuPG.\n"
                    "Orvane runs it as PGP.EXE from the PGP directory.\n\n",
                    baseName(argv[0]));
        // Printed with fputs, so a percent sign in the text is not taken as a format.
        std::fputs(usageText(), stdout);
        std::fputs("\nKeys are GnuPG's own: GNUPGHOME, else ~/.gnupg.\n"
                   "Exit status: 0 done, 1 failed, 3 a signature on the message is not good.\n"
                   "See orvane-pgp(1).\n",
                   stdout);
        return true;
    }
    return false;
}

void printShortUsage(const char* program)
{
    std::fprintf(stderr, "Usage: %s [options] file ...\nTry '%s --help' for more.\n", baseName(program),
                 baseName(program));
}
