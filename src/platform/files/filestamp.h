#pragma once

#include <sys/stat.h>

// What tells one state of a file from another: the same file (device and inode), its size and its modification
// time to the nanosecond.
struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};

    bool operator==(const FileStamp& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

inline FileStamp fileStamp(const struct stat& info)
{
    return FileStamp {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}
