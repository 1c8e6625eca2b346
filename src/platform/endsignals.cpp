#include "platform/endsignals.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

int g_signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop does the rest.
void onEndSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    ssize_t written;
    do
        written = ::write(g_signalPipe[1], &byte, 1);
    while (written < 0 && errno == EINTR);
    errno = savedErrno;
}

// An exit() that the program did not ask for (Qt's, when the display went): what is left of the program is
// not worth the static destructors, which crash with Qt's threads still running.
void runHooksOnExit()
{
    if (endProgramHooksRun())
        return;
    runEndProgramHooks(true);
    ::_exit(1);
}

} // namespace

void installOrderlyEnds()
{
    // Qt ends with exit(1) when the X connection breaks; static objects go after this, the hooks keep theirs.
    std::atexit(runHooksOnExit);

    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        unsigned char byte = 0;
        while (::read(g_signalPipe[0], &byte, 1) > 0) { }
        notifier->setEnabled(false);
        platform().endProgram();
    });

    struct sigaction action
    { };
    action.sa_handler = onEndSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        ::sigaction(signalNumber, &action, nullptr);
}
