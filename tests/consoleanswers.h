#pragma once

#include "consolewatchdog.h"
#include "platform/console/consolewindow.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>

// Plays the user at PGP's console window: waits for each question on the screen and types its answer. A question
// that does not come fails the test and ends the run (see ConsoleWatchdog) instead of waiting for ever.
class ConsoleAnswers
{
public:
    explicit ConsoleAnswers(const QList<QPair<QString, QString>>& steps)
        : m_steps(steps)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { step(); });
        m_timer.start(20);
        if (!m_steps.isEmpty())
            m_watchdog.setWaitingFor(m_steps.constFirst().first);
    }
    bool allAnswered() const { return m_next == m_steps.size(); }
    QString lastScreen() const { return m_lastScreen; }

private:
    void step()
    {
        const QList<ConsoleWindow*> windows = ConsoleWindow::openWindows();
        if (windows.isEmpty() || m_next == m_steps.size())
            return;
        ConsoleWindow* window = windows.constLast();
        m_lastScreen = window->screenText();
        const QString& question = m_steps.at(m_next).first;
        // The same question may come again: wait for one more of it than was answered.
        qsizetype answered = 0;
        for (qsizetype i = 0; i < m_next; ++i)
            answered += m_steps.at(i).first == question ? 1 : 0;
        if (m_lastScreen.count(question) > answered) {
            window->typeText(m_steps.at(m_next++).second);
            m_watchdog.setWaitingFor(m_next < m_steps.size() ? m_steps.at(m_next).first : QString());
        }
    }

    QList<QPair<QString, QString>> m_steps;
    qsizetype m_next = 0;
    QTimer m_timer;
    QString m_lastScreen;
    ConsoleWatchdog m_watchdog;
};
