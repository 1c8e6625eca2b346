#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QSocketNotifier;

struct ChildSpec
{
    QString program; // path of the executable (or /bin/sh for a batch file)
    QStringList arguments; // argv[1..]; never passed through a shell
    QString workingDirectory; // empty: the current directory
    QList<QPair<QByteArray, QByteArray>> extraEnvironment; // added to (or replacing in) our environment
    int inheritedFd = -1; // a descriptor of ours that the child gets under the number childFd (e.g. a passphrase pipe)
    int childFd = -1;
};

/**
 * One child process started without a shell, either on a new pseudo-terminal (its master stays with us)
 * or with standard input from /dev/null and no terminal. The end of the child is noticed through
 * pidfd_open, so waiting for it costs no CPU.
 */
class ChildProcess final : public QObject
{
    Q_OBJECT

public:
    explicit ChildProcess(QObject* parent = nullptr);
    ~ChildProcess() override; // hangs up and reaps a child that still runs

    /**
     * Starts the child; on failure (program missing or not executable, exec failed) returns false with the reason.
     * A relative program path is taken relative to our current directory, never looked up in PATH.
     * On a pseudo-terminal the child gets TERM=xterm-256color (unless extraEnvironment sets TERM) and no
     * inherited COLUMNS or LINES; without one it runs in a process group of its own.
     */
    bool start(const ChildSpec& childSpec, bool onPseudoTerminal, QString* errorMessage);
    bool isRunning() const;
    pid_t pid() const; // -1 when no child runs
    int exitCode() const; // valid after finished(); 128 + signal for a killed child
    int ptyMaster() const; // -1 without a pseudo-terminal; non-blocking, stays open until the next start
    /** May be called before start(): the pseudo-terminal is then created with this size. */
    void setWindowSize(int rows, int columns);
    /**
     * Ends a running child: SIGHUP to its process group, SIGKILL if it is still there shortly after.
     * Returns once the child has been reaped; finished() has then been emitted.
     */
    void hangUp();

Q_SIGNALS:
    void finished(int exitCode);

private:
    void onPidFdReadable();
    void reaped(int status);
    void releasePty();

    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_ptyMaster = -1;
    int m_exitCode = -1;
    int m_rows = 25;
    int m_columns = 80;
    QSocketNotifier* m_exitNotifier = nullptr;
};
