#include "platform/process/endsignals.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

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

// Two buffers of NUL-ended paths: the main thread fills the one not in use, then makes it the one in use, so
// a crash in between still finds a whole list.
constexpr std::size_t CrashListSize = 8192;
std::array<std::array<char, CrashListSize>, 2> g_crashLists {};
std::atomic<int> g_crashListInUse {0};

constexpr std::size_t MaximumChildren = 16;
std::array<std::atomic<int>, MaximumChildren> g_crashChildren {};

void onCrash(int signalNumber)
{
    for (std::atomic<int>& child : g_crashChildren) {
        const int pid = child.load();
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
    }
    const char* list = g_crashLists[static_cast<std::size_t>(g_crashListInUse.load())].data();
    // Files come first, then the directories that held them.
    for (const char* path = list; *path; path += std::strlen(path) + 1) {
        if (::unlink(path) != 0 && errno == EISDIR)
            ::rmdir(path);
    }
    // The handler was reset: the signal now does what it would have done.
    ::raise(signalNumber);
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

    struct sigaction crash
    { };
    crash.sa_handler = onCrash;
    ::sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(signalNumber, &crash, nullptr);
}

void setCrashRemovedFiles(const QStringList& paths)
{
    const int spare = g_crashListInUse.load() == 0 ? 1 : 0;
    std::array<char, CrashListSize>& list = g_crashLists[static_cast<std::size_t>(spare)];
    std::size_t used = 0;
    for (const QString& path : paths) {
        const QByteArray encoded = QFile::encodeName(path);
        if (used + static_cast<std::size_t>(encoded.size()) + 2 > list.size())
            break;
        std::memcpy(list.data() + used, encoded.constData(), static_cast<std::size_t>(encoded.size()));
        used += static_cast<std::size_t>(encoded.size());
        list[used++] = '\0';
    }
    list[used] = '\0';
    g_crashListInUse.store(spare);
}

void addCrashKilledChild(int pid)
{
    for (std::atomic<int>& child : g_crashChildren) {
        int free = 0;
        if (child.compare_exchange_strong(free, pid))
            return;
    }
}

void removeCrashKilledChild(int pid)
{
    for (std::atomic<int>& child : g_crashChildren) {
        int expected = pid;
        child.compare_exchange_strong(expected, 0);
    }
}
