/*
 * Forks a child on a pseudo-terminal and keeps the master end, through which its output is read
 * and answers are typed. Output gathers in one transcript, which expect searches from a position
 * that only moves forward. start has to come first, as the other steps work on the process and
 * descriptor it sets.
 */
#include "ptysession.h"

#include <QDeadlineTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

PtySession::~PtySession()
{
    // Once waitForExit has reaped the child this is -1, so a process number that may have been
    // reused is never killed.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0)
        close(m_master);
}

bool PtySession::start(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                       const QList<QPair<QByteArray, QByteArray>>& environment)
{
    // Everything the child needs is built before forking: only async-signal-safe calls happen after it.
    std::vector<std::string> argvText {program.toStdString()};
    for (const QString& argument : arguments)
        argvText.push_back(argument.toStdString());
    std::vector<std::string> envText;
    for (char** entry = environ; *entry; ++entry) {
        QByteArray text(*entry);
        bool overridden = false;
        // The '=' keeps an override of PATH from also dropping PATHEXT.
        for (const auto& [name, value] : environment)
            overridden = overridden || text.startsWith(name + '=');
        if (!overridden)
            envText.push_back(text.toStdString());
    }
    for (const auto& [name, value] : environment)
        envText.push_back((name + '=' + value).toStdString());
    // These pointers lead into the strings of argvText, which must not change or go away before
    // execve.
    std::vector<char*> argv;
    argv.reserve(argvText.size() + 1);
    for (std::string& text : argvText)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(envText.size() + 1);
    for (std::string& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string directory = workingDirectory.toStdString();

    winsize size {};
    size.ws_row = 25;
    size.ws_col = 120;
    m_pid = forkpty(&m_master, nullptr, nullptr, &size);
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        // Descriptors 0 to 2 are the terminal by now; whatever else was inherited is closed.
        close_range(3, ~0U, 0);
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        // No PATH search happens here, so program has to be a path. A failure shows up as exit
        // code 127, a failed chdir as 126.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    return true;
}

bool PtySession::readSome(int timeoutMs)
{
    pollfd entry {m_master, POLLIN, 0};
    int ready = poll(&entry, 1, timeoutMs);
    // A timeout counts as still open; only a failed poll ends it here.
    if (ready <= 0)
        return ready == 0;
    char buffer[4096];
    ssize_t got = read(m_master, buffer, sizeof buffer);
    if (got > 0) {
        m_transcript.append(buffer, got);
        return true;
    }
    return got < 0 && (errno == EAGAIN || errno == EINTR); // EIO: the child has gone
}

bool PtySession::expect(const QByteArray& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        qsizetype found = m_transcript.indexOf(text, m_position);
        if (found >= 0) {
            // The next search starts behind this match, so a question asked twice has to appear
            // twice.
            m_position = found + text.size();
            return true;
        }
        if (deadline.hasExpired() || !readSome(100))
            return false;
    }
}

void PtySession::sendLine(const QByteArray& line)
{
    // The Enter key sends a carriage return, not a newline.
    QByteArray text = line + '\r';
    qsizetype written = 0;
    while (written < text.size()) {
        ssize_t n = write(m_master, text.constData() + written, static_cast<size_t>(text.size() - written));
        // Gives up silently, also when the non-blocking terminal is full; the caller notices only
        // by a missing reply.
        if (n <= 0)
            return;
        written += n;
    }
}

bool PtySession::waitForExit(int timeoutMs)
{
    // A helper the program started (gpg-agent) may keep the terminal open, so the child's end is what counts.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        bool open = readSome(20);
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // A child ended by SIGKILL (9) gives 137, as in a shell.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Last output may still be waiting in the terminal; the zero timeout takes it without
            // waiting for more.
            for (;;) {
                pollfd entry {m_master, POLLIN, 0};
                char buffer[4096];
                ssize_t got = poll(&entry, 1, 0) > 0 ? read(m_master, buffer, sizeof buffer) : 0;
                if (got <= 0)
                    break;
                m_transcript.append(buffer, got);
            }
            return true;
        }
        // On a closed terminal readSome returns at once, so this pause keeps the loop from
        // spinning.
        if (!open)
            usleep(10000);
    }
    // The child is still running and m_pid still set, so a further wait is possible.
    return false;
}
