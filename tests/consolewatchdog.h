#pragma once

#include "platform/console/consolewindow.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QTest>
#include <QTimer>

// Fails the running test instead of letting it hang until CTest's timeout: a PGP console window whose screen
// stays the same for longer than any step takes here (PGP waits for an answer nobody gives), or a finished
// window nobody closes, is reported with its screen and closed, which ends its run.
class ConsoleWatchdog
{
public:
    explicit ConsoleWatchdog(int stuckSeconds = 30, int finishedSeconds = 5)
        : m_stuckMs(stuckSeconds * 1000)
        , m_finishedMs(finishedSeconds * 1000)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { check(); });
        m_timer.start(100);
    }
    // Named in the failure, so that it says what the test waited for.
    void setWaitingFor(const QString& what) { m_waitingFor = what; }
    const QStringList& failures() const { return m_failures; }

private:
    struct Seen
    {
        QString screen;
        QElapsedTimer unchanged;
    };

    void check()
    {
        const QList<ConsoleWindow*> windows = ConsoleWindow::openWindows();
        for (auto it = m_seen.begin(); it != m_seen.end();)
            it = windows.contains(it.key()) ? std::next(it) : m_seen.erase(it);
        for (ConsoleWindow* window : windows) {
            const QString screen = window->screenText();
            Seen& seen = m_seen[window];
            if (!seen.unchanged.isValid() || seen.screen != screen) {
                seen.screen = screen;
                seen.unchanged.start();
                continue;
            }
            const bool running = window->childRunning();
            const qint64 limit = running ? m_stuckMs : m_finishedMs;
            if (seen.unchanged.elapsed() < limit)
                continue;
            QString failure = running ? QStringLiteral("PGP's console showed nothing new for %1 s")
                                      : QStringLiteral("PGP's console stayed open %1 s after PGP ended");
            failure = failure.arg(limit / 1000);
            if (!m_waitingFor.isEmpty())
                failure += QStringLiteral(", waiting for \"%1\"").arg(m_waitingFor);
            failure += QStringLiteral("; its screen:\n") + screen.trimmed();
            m_failures.append(failure);
            m_seen.remove(window);
            window->close();
            QTest::qFail(qPrintable(failure), __FILE__, __LINE__);
        }
    }

    const qint64 m_stuckMs;
    const qint64 m_finishedMs;
    QHash<ConsoleWindow*, Seen> m_seen;
    QString m_waitingFor;
    QStringList m_failures;
    QTimer m_timer;
};
