#include "platform/process/childprocess.h"

#include "platform/platform.h"
#include "platform/process/endsignals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

extern char** environ;

using namespace Qt::StringLiterals;

namespace {

// How long a hung-up child may take to go before it is killed.
constexpr int HangUpGraceMs = 300;

// What the child reports through the exec-error pipe before it gives up.
enum class ChildStage : int
{
    Chdir = 1,
    Exec = 2,
    Descriptors = 3,
};

struct ChildFailure
{
    int stage;
    int error;
};

// Everything the child needs, prepared before the fork: after it only async-signal-safe calls are made.
struct ChildPlan
{
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingDirectory = nullptr; // nullptr: stay
    int inheritedFd = -1;
    int childFd = -1;
    int errorFd = -1;
    bool onPseudoTerminal = false;
};

// Never destroyed: an exit() hangs the children up after static objects may already have gone.
QList<ChildProcess*>& runningChildren()
{
    static auto* children = new QList<ChildProcess*>;
    return *children;
}

void hangUpAllChildren()
{
    const QList<ChildProcess*> children = runningChildren();
    for (ChildProcess* child : children) {
        if (!runningChildren().contains(child))
            continue;
        // Windows reacting to the end would talk to a display that may be gone already.
        const QSignalBlocker quiet(endProgramQuietly() ? child : nullptr);
        child->hangUp();
    }
}

[[noreturn]] void failInChild(int errorFd, ChildStage stage)
{
    const ChildFailure failure {static_cast<int>(stage), errno};
    ssize_t written;
    do
        written = ::write(errorFd, &failure, sizeof failure);
    while (written < 0 && errno == EINTR);
    ::_exit(127);
}

[[noreturn]] void runChild(const ChildPlan& plan)
{
    int errorFd = plan.errorFd;

    // Signal dispositions and the mask survive exec; the child starts as if from a fresh shell.
    struct sigaction defaultAction
    { };
    defaultAction.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &defaultAction, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (!plan.onPseudoTerminal) {
        // A session of its own: no terminal of ours to stop it with SIGTTOU or SIGTTIN, and it goes with us.
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGHUP);
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull < 0 || ::dup2(devNull, 0) < 0)
            failInChild(errorFd, ChildStage::Descriptors);
    }

    // Lift the error pipe above every number we are about to place, so that placing cannot overwrite it.
    const int highest = std::max({plan.childFd, plan.inheritedFd, 2});
    errorFd = ::fcntl(errorFd, F_DUPFD_CLOEXEC, highest + 2);
    if (errorFd < 0)
        failInChild(plan.errorFd, ChildStage::Descriptors);

    if (plan.inheritedFd >= 0 && plan.childFd >= 0) {
        if (plan.inheritedFd == plan.childFd) {
            if (::fcntl(plan.childFd, F_SETFD, 0) < 0)
                failInChild(errorFd, ChildStage::Descriptors);
        } else if (::dup2(plan.inheritedFd, plan.childFd) < 0) {
            failInChild(errorFd, ChildStage::Descriptors);
        }
    }

    // Keep 0-2, childFd and the error pipe right after it; close everything else.
    const int keep = plan.childFd >= 3 ? plan.childFd : 2;
    const int errorTarget = keep + 1;
    if (::dup3(errorFd, errorTarget, O_CLOEXEC) < 0)
        failInChild(errorFd, ChildStage::Descriptors);
    errorFd = errorTarget;
    ::close_range(static_cast<unsigned>(errorTarget + 1), ~0U, 0);
    if (keep > 3)
        ::close_range(3, static_cast<unsigned>(keep - 1), 0);

    if (plan.workingDirectory && ::chdir(plan.workingDirectory) < 0)
        failInChild(errorFd, ChildStage::Chdir);
    ::execve(plan.program, plan.argv, plan.envp);
    failInChild(errorFd, ChildStage::Exec);
}

QByteArray environmentName(const QByteArray& entry)
{
    const qsizetype equals = entry.indexOf('=');
    return equals < 0 ? entry : entry.left(equals);
}

QList<QByteArray> childEnvironment(const ChildSpec& childSpec, bool onPseudoTerminal)
{
    QList<QPair<QByteArray, QByteArray>> extra = childSpec.extraEnvironment;
    if (onPseudoTerminal && std::none_of(extra.cbegin(), extra.cend(), [](const auto& e) { return e.first == "TERM"; }))
        extra.append(qMakePair(QByteArray("TERM"), QByteArray("xterm-256color")));

    QList<QByteArray> names;
    for (const auto& entry : std::as_const(extra))
        names.append(entry.first);
    if (onPseudoTerminal)
        names << "COLUMNS"
              << "LINES"; // stale sizes of our own terminal would override the pty's

    QList<QByteArray> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        if (!names.contains(environmentName(text)))
            environment.append(text);
    }
    for (const auto& entry : std::as_const(extra))
        environment.append(entry.first + '=' + entry.second);
    return environment;
}

std::vector<char*> pointersTo(QList<QByteArray>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(static_cast<size_t>(strings.size()) + 1);
    for (QByteArray& string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

ChildProcess::ChildProcess(QObject* parent)
    : QObject(parent)
{
    static const bool hookAdded = [] {
        addEndProgramHook(EndStep::HangUpChildren, &hangUpAllChildren);
        return true;
    }();
    Q_UNUSED(hookAdded);
}

ChildProcess::~ChildProcess()
{
    if (isRunning()) {
        // Whoever listens may be going away with us: reap without telling.
        const QSignalBlocker blocker(this);
        hangUp();
    }
    releasePty();
}

bool ChildProcess::start(const ChildSpec& childSpec, bool onPseudoTerminal, QString* errorMessage)
{
    const auto fail = [errorMessage](const QString& message) {
        if (errorMessage)
            *errorMessage = message;
        return false;
    };
    if (isRunning())
        return fail(u"A program is already running."_s);
    if (childSpec.program.isEmpty())
        return fail(u"No program was named."_s);

    const QFileInfo programInfo(childSpec.program);
    const QString programPath = QDir::toNativeSeparators(programInfo.absoluteFilePath());
    const QByteArray programBytes = QFile::encodeName(programPath);
    if (!programInfo.exists())
        return fail(u"The program %1 does not exist."_s.arg(programPath));
    if (programInfo.isDir() || ::access(programBytes.constData(), X_OK) != 0)
        return fail(u"The program %1 cannot be run: it is not an executable file."_s.arg(programPath));
    if ((childSpec.inheritedFd >= 0) != (childSpec.childFd >= 0))
        return fail(u"The program %1 cannot be started: a descriptor to hand over needs a number."_s.arg(programPath));
    if (childSpec.inheritedFd >= 0 && ::fcntl(childSpec.inheritedFd, F_GETFD) < 0)
        return fail(u"The program %1 cannot be started: the descriptor to hand over is not open."_s.arg(programPath));

    QList<QByteArray> arguments {programBytes};
    for (const QString& argument : childSpec.arguments)
        arguments.append(argument.toLocal8Bit());
    QList<QByteArray> environment = childEnvironment(childSpec, onPseudoTerminal);
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(environment);
    const QByteArray workingDirectory = QFile::encodeName(childSpec.workingDirectory);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) < 0)
        return fail(u"The program %1 cannot be started: %2."_s.arg(programPath, errnoText(errno)));

    ChildPlan plan;
    plan.program = programBytes.constData();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.workingDirectory = childSpec.workingDirectory.isEmpty() ? nullptr : workingDirectory.constData();
    plan.inheritedFd = childSpec.inheritedFd;
    plan.childFd = childSpec.childFd;
    plan.errorFd = errorPipe[1];
    plan.onPseudoTerminal = onPseudoTerminal;

    releasePty();
    int master = -1;
    pid_t pid;
    if (onPseudoTerminal) {
        winsize size {};
        size.ws_row = static_cast<unsigned short>(m_rows);
        size.ws_col = static_cast<unsigned short>(m_columns);
        pid = ::forkpty(&master, nullptr, nullptr, &size);
    } else {
        pid = ::fork();
    }
    if (pid == 0)
        runChild(plan);

    const int forkError = errno;
    ::close(errorPipe[1]);
    if (pid < 0) {
        ::close(errorPipe[0]);
        return fail(onPseudoTerminal
                        ? u"No pseudo-terminal could be opened for %1: %2."_s.arg(programPath, errnoText(forkError))
                        : u"The program %1 cannot be started: %2."_s.arg(programPath, errnoText(forkError)));
    }
    // forkpty leaves the master open across exec: nothing else we start may hold the terminal open.
    if (onPseudoTerminal)
        ::fcntl(master, F_SETFD, FD_CLOEXEC);

    // The pipe closes on a successful exec; otherwise it carries the reason.
    ChildFailure failure {};
    ssize_t got;
    do
        got = ::read(errorPipe[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);

    const int pidFd = got == 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    const int pidFdError = errno;
    if (pidFd < 0) {
        if (got == 0)
            ::kill(pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        closeFd(master);
        if (got == 0)
            return fail(u"The program %1 cannot be watched: %2."_s.arg(programPath, errnoText(pidFdError)));
        if (got != static_cast<ssize_t>(sizeof failure))
            return fail(u"The program %1 could not be started."_s.arg(programPath));
        switch (static_cast<ChildStage>(failure.stage)) {
        case ChildStage::Chdir:
            return fail(u"The program %1 cannot be started in the directory %2: %3."_s.arg(
                programPath, QDir::toNativeSeparators(childSpec.workingDirectory), errnoText(failure.error)));
        case ChildStage::Exec:
            return fail(u"The program %1 could not be started: %2."_s.arg(programPath, errnoText(failure.error)));
        case ChildStage::Descriptors:
            break;
        }
        return fail(u"The program %1 cannot be started: %2."_s.arg(programPath, errnoText(failure.error)));
    }

    if (master >= 0)
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_pid = pid;
    m_pidFd = pidFd;
    m_ptyMaster = master;
    m_exitCode = -1;
    m_exitNotifier = new QSocketNotifier(pidFd, QSocketNotifier::Read, this);
    connect(m_exitNotifier, &QSocketNotifier::activated, this, &ChildProcess::onPidFdReadable);
    runningChildren().append(this);
    addCrashKilledChild(static_cast<int>(m_pid));
    return true;
}

bool ChildProcess::isRunning() const
{
    return m_pid > 0;
}

pid_t ChildProcess::pid() const
{
    return m_pid;
}

int ChildProcess::exitCode() const
{
    return m_exitCode;
}

int ChildProcess::ptyMaster() const
{
    return m_ptyMaster;
}

void ChildProcess::setWindowSize(int rows, int columns)
{
    m_rows = std::clamp(rows, 1, 0xFFFF);
    m_columns = std::clamp(columns, 1, 0xFFFF);
    if (m_ptyMaster < 0)
        return;
    winsize size {};
    size.ws_row = static_cast<unsigned short>(m_rows);
    size.ws_col = static_cast<unsigned short>(m_columns);
    ::ioctl(m_ptyMaster, TIOCSWINSZ, &size);
}

void ChildProcess::hangUp()
{
    if (!isRunning())
        return;
    // On a pty the child leads its own session, otherwise its own group: either way -pid is its group.
    ::kill(-m_pid, SIGHUP);
    ::kill(m_pid, SIGHUP); // in case it has left its group
    ::kill(-m_pid, SIGCONT); // a stopped child would not see the hang-up
    pollfd gone {m_pidFd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&gone, 1, HangUpGraceMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
    }
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(m_pid, &status, 0);
    while (result < 0 && errno == EINTR);
    reaped(status);
}

void ChildProcess::onPidFdReadable()
{
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(m_pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result == 0)
        return;
    reaped(result < 0 ? -1 : status); // -1: someone else reaped it, its status is lost
}

void ChildProcess::reaped(int status)
{
    // -1 would read as a signal: it stands for a status that is lost.
    if (status != -1 && WIFEXITED(status))
        m_exitCode = WEXITSTATUS(status);
    else if (status != -1 && WIFSIGNALED(status))
        m_exitCode = 128 + WTERMSIG(status);
    else
        m_exitCode = -1;
    if (m_exitNotifier) {
        m_exitNotifier->setEnabled(false);
        m_exitNotifier->deleteLater(); // we may be inside its activated()
        m_exitNotifier = nullptr;
    }
    closeFd(m_pidFd);
    removeCrashKilledChild(static_cast<int>(m_pid));
    m_pid = -1;
    runningChildren().removeAll(this);
    Q_EMIT finished(m_exitCode);
}

void ChildProcess::releasePty()
{
    closeFd(m_ptyMaster);
}
