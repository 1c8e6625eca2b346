#pragma once

#include <QString>

/**
 * An exclusive lock between processes of the user, on a lock file of its own that goes when the lock is
 * released. It is the kernel's (flock), so a process that dies releases it. Taking it while another process
 * holds it waits with the event loop running, so windows stay responsive, and wakes only when the holder lets
 * go (no polling).
 */
class FileLock
{
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /** Takes the lock named by path; false with the reason when the lock file cannot be used. */
    bool lock(const QString& path, QString* error);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

private:
    QByteArray m_path;
    int m_fd = -1;
};
