#pragma once

#include <QString>

#include <chrono>

/**
 * An exclusive lock between processes of the user, on a lock file of its own that goes when the lock is
 * released. It is the kernel's (flock), so a process that dies releases it. Taking it while another process
 * holds it waits with the event loop running, so windows stay responsive, and wakes only when the holder lets
 * go (no polling), or when the wait is over.
 */
class FileLock
{
public:
    enum class Outcome
    {
        Locked,
        Held, // another process held it for the whole wait
        Unusable, // the lock file cannot be used: error says why
    };
    struct Attempt
    {
        Outcome outcome = Outcome::Unusable;
        QString error;
        long long holder = 0; // Held: the process ID of the holder, where the kernel names one; else 0
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /** Takes the lock named by path, waiting at most patience for a holder to let go. */
    Attempt lock(const QString& path, std::chrono::milliseconds patience);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

private:
    QByteArray m_path;
    int m_fd = -1;
};
