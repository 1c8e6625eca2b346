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
    QString program;                                      // path of the executable (or /bin/sh for a batch file)
    QStringList arguments;                                // argv[1..]; never passed through a shell
    QString workingDirectory;                             // empty: the current directory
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

    /** Starts the child; on failure (program missing or not executable, exec failed) returns false with the reason. */
    bool start(const ChildSpec& spec, bool onPseudoTerminal, QString* errorMessage);
    bool isRunning() const;
    int exitCode() const;   // valid after finished(); 128 + signal for a killed child
    int ptyMaster() const;  // -1 without a pseudo-terminal
    void setWindowSize(int rows, int columns);
    /** Ends a running child: SIGHUP to its process group, SIGKILL if it is still there shortly after. */
    void hangUp();

Q_SIGNALS:
    void finished(int exitCode);

private:
    void onPidFdReadable();

    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_ptyMaster = -1;
    int m_exitCode = -1;
    QSocketNotifier* m_exitNotifier = nullptr;
};
