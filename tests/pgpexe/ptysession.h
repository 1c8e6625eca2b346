#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// Runs a program on a pseudo-terminal of its own, as in a console window, so that it asks its questions on
// /dev/tty; the test reads what it shows and types the answers.
class PtySession
{
public:
    PtySession() = default;
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    bool start(const QString& program, const QStringList& arguments, const QString& workingDirectory,
               const QList<QPair<QByteArray, QByteArray>>& environment);
    // Waits until the output after the last expected text contains text; false when the program ended first.
    bool expect(const QByteArray& text, int timeoutMs = 20000);
    void sendLine(const QByteArray& line);
    bool waitForExit(int timeoutMs = 20000); // reads the rest of the output too
    int exitCode() const { return m_exitCode; }
    QByteArray transcript() const { return m_transcript; }

private:
    bool readSome(int timeoutMs); // false at the end of the output

    pid_t m_pid = -1;
    int m_master = -1;
    int m_exitCode = -1;
    qsizetype m_position = 0;
    QByteArray m_transcript;
};
