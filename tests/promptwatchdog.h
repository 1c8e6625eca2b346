#pragma once

#include "forms/passwd.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>

// Fails the running test instead of letting it hang: the passphrase prompt runs its own modal loop, so one that
// nobody answers (a case that expected none) would wait for ever. After a while it is reported and cancelled.
class PromptWatchdog
{
public:
    explicit PromptWatchdog(int seconds = 10)
        : m_limitMs(seconds * 1000)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { check(); });
        m_timer.start(100);
    }

private:
    void check()
    {
        frmAskPassphrase* prompt = frmAskPassphrase::loaded();
        if (!prompt || !prompt->isVisible()) {
            m_shown.invalidate();
            return;
        }
        if (!m_shown.isValid())
            m_shown.start();
        if (m_shown.elapsed() < m_limitMs)
            return;
        m_shown.invalidate();
        prompt->btnCancel->click();
        QTest::qFail(
            qPrintable(
                QStringLiteral("the passphrase prompt waited %1 s for an answer nobody gave").arg(m_limitMs / 1000)),
            __FILE__, __LINE__);
    }

    const qint64 m_limitMs;
    QElapsedTimer m_shown;
    QTimer m_timer;
};
