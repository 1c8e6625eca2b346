/*
 * Removes a temporary file and restores terminal settings when a signal ends the program. The
 * setters and clearers keep the global state that onSignal() reads.
 */
#include "cleanup.h"

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace cleanup {
namespace {

char g_temporaryFile[PATH_MAX + 1];
volatile sig_atomic_t g_haveTemporaryFile = 0;
int g_echoFd = -1;
termios g_savedTermios {};
volatile sig_atomic_t g_haveEchoRestore = 0;

// Makes only calls that POSIX allows in a signal handler, hence _exit() too. SIGINT, number 2,
// gives status 130.
void onSignal(int signalNumber)
{
    if (g_haveTemporaryFile)
        unlink(g_temporaryFile);
    if (g_haveEchoRestore)
        tcsetattr(g_echoFd, TCSAFLUSH, &g_savedTermios);
    _exit(128 + signalNumber);
}

} // namespace

void installSignalHandlers()
{
    struct sigaction action
    { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signalNumber, &action, nullptr);
}

void setTemporaryFile(const char* path)
{
    // The flag is down while the path changes, so a signal in between cannot unlink a half-written
    // name.
    g_haveTemporaryFile = 0;
    std::strncpy(g_temporaryFile, path, PATH_MAX);
    g_temporaryFile[PATH_MAX] = '\0';
    g_haveTemporaryFile = 1;
}

void clearTemporaryFile()
{
    g_haveTemporaryFile = 0;
}

void setEchoRestore(int fd, const termios& saved)
{
    g_haveEchoRestore = 0;
    g_echoFd = fd;
    g_savedTermios = saved;
    g_haveEchoRestore = 1;
}

void clearEchoRestore()
{
    g_haveEchoRestore = 0;
}

} // namespace cleanup
