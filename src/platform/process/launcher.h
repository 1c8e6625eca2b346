#pragma once

#include "platform/platform.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

enum ShowCode
{
    ShowMaximized = 3, // a console window of ours, maximized and focused
    ShowMinimized = 7, // no window at all
};

/**
 * Starts the program that a PIF names and keeps each start's usage count: 1 while the child runs or its
 * console window is open, 0 after. A start that fails counts as ended, and lastStartFailure() says why.
 */
class Launcher final : public QObject
{
    Q_OBJECT

public:
    static Launcher& instance();

    /**
     * Starts the PIF's program with these arguments, in Orvane's current directory. A passphrase is handed
     * over through an inherited pipe whose descriptor number is in PGPPASSFD; it is never an argument.
     * Returns the instance handle (never 0).
     */
    int start(const QString& pifPath, const QStringList& arguments, const std::optional<QString>& passphrase,
              int showCode);
    int usageCount(int instance) const;
    /** Whether the most recent start got its program going. */
    bool lastStarted() const;
    /** Why the most recent start failed, for the user; nothing when it did not. */
    std::optional<Report> lastStartFailure() const;
    /** The most recent program's exit status once it has ended; 128 + signal when killed, -1 unknown. */
    int lastExitCode() const;

Q_SIGNALS:
    /** The usage count of an instance went to 0. */
    void ended(int instance);

private:
    Launcher() = default;
    bool launch(int instance, const QString& pifPath, const QStringList& arguments,
                const std::optional<QString>& passphrase, int showCode, QString* errorMessage);
    void finish(int instance);

    QHash<int, int> m_usage; // running instances only: an instance not in it has ended
    int m_lastInstance = 0;
    bool m_lastStarted = false;
    QString m_lastError;
    int m_lastExitCode = -1;
};
