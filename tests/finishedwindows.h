#pragma once

#include "consolewatchdog.h"
#include "platform/console/consolewindow.h"

#include <QString>
#include <QTimer>

// Plays the user who closes PGP's window once PGP has finished (the window of PGP2.PIF stays until then).
class FinishedWindowCloser
{
public:
    FinishedWindowCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            for (ConsoleWindow* window : ConsoleWindow::openWindows()) {
                if (window->windowTitle() == QStringLiteral("Finished - PGP")) {
                    m_lastScreen = window->screenText();
                    ++m_closed;
                    window->close();
                }
            }
        });
        m_timer.start(20);
    }
    QString lastScreen() const { return m_lastScreen; }
    int closed() const { return m_closed; }

private:
    QTimer m_timer;
    QString m_lastScreen;
    int m_closed = 0;
    ConsoleWatchdog m_watchdog; // a run that never finishes must not hang the test
};
