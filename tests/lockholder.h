#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <csignal>

// A second process that takes the key-ring listing's lock as another Orvane would (flock on the lock file, made
// owner-only) and holds it until it is ended. With otherUser it runs as uid and gid 65534 (tests run as root), and
// script is what it does in the shell, with the lock file as "$1"; it prints "ready" once it is done.
class LockHolder
{
public:
    static QString holdScript()
    {
        return QStringLiteral("umask 077 && exec 9>>\"$1\" && flock 9 && echo ready && exec sleep 60");
    }

    LockHolder() = default;
    ~LockHolder() { end(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Starts it and waits, for at most 10 s, until it says it is ready; false with error() otherwise.
    bool start(const QString& lockPath, const QString& script = holdScript(), bool otherUser = false)
    {
        QStringList arguments {QStringLiteral("-c"), script, QStringLiteral("sh"), lockPath};
        QString program = QStringLiteral("sh");
        if (otherUser) {
            arguments.prepend(program);
            arguments = QStringList {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                     QStringLiteral("--clear-groups")}
                + arguments;
            program = QStringLiteral("setpriv");
        }
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10000))
            return fail("it did not start: " + m_process.errorString().toUtf8());
        const QDeadlineTimer deadline(10000);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return fail("it did not say it was ready in 10 s: " + m_process.readAllStandardError());
            m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        }
        const QByteArray line = m_process.readLine();
        return line == "ready\n" || fail("it said " + line + m_process.readAllStandardError());
    }

    // SIGSTOP, and waits, for at most 10 s, until the kernel shows it stopped.
    bool stop()
    {
        if (::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP) != 0)
            return fail("SIGSTOP failed");
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (isStopped())
                return true;
            ::usleep(10000);
        }
        return fail("it did not stop in 10 s");
    }

    // SIGKILL, and waits, for at most 10 s, until it has ended: what it held is let go by the kernel alone.
    bool kill()
    {
        m_process.kill();
        return m_process.waitForFinished(10000) || fail("it did not end in 10 s after SIGKILL");
    }

    qint64 processId() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    const QByteArray& error() const { return m_error; }

private:
    bool fail(const QByteArray& why)
    {
        m_error = why;
        return false;
    }

    bool isStopped() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        const qsizetype end = text.lastIndexOf(')');
        return end > 0 && text.mid(end + 2, 1) == "T";
    }

    void end()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QProcess m_process;
    QByteArray m_error;
};
