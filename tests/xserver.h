/*
 * Runs Xvfb as a child process: the constructor blocks until a display number arrives, and stop()
 * or the destructor ends it.
 */
#pragma once

#include <QProcess>
#include <QString>

// An X server of the test's own: display number chosen by the server, gone with the object.
class XServer
{
public:
    explicit XServer(int timeout = 20000)
        : m_timeout(timeout)
    {
        // -displayfd 1 makes the server write its chosen number to stdout, which QProcess
        // captures.
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                         QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        // Output "99\n" becomes ":99"; after a failed start or a timeout the display stays empty.
        if (m_process.waitForStarted() && m_process.waitForReadyRead(m_timeout))
            m_display = QLatin1Char(':') + QString::fromLatin1(m_process.readLine().trimmed());
    }
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    QString display() const { return m_display; }
    void stop()
    {
        // Lets the destructor run harmlessly after an explicit stop(); display() still returns the
        // old name.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(m_timeout);
        }
    }

private:
    QProcess m_process;
    QString m_display;
    int m_timeout;
};
