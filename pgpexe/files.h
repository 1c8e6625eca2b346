#pragma once

#include "terminal.h"

#include <string>

bool hasExtension(const std::string& path); // a dot in the last component, not leading it
std::string withoutExtension(const std::string& path);
std::string withExtension(const std::string& path, const char* extension); // in place of the old one
bool sameFile(const std::string& a, const std::string& b); // the same name, or the same file under two names

// An output written to an unnamed file in its directory (a named temporary one where the file system has no
// unnamed files) and given its name only on success, so a failure, even a kill, leaves nothing behind. New files are
// owner-only and never replace a file that appeared meanwhile.
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Asks before an existing file is overwritten; declining is a failure.
    bool open(const std::string& name, Terminal& terminal, std::string* error);
    int fd() const { return m_fd; }
    bool commit(std::string* error);
    void discard();

private:
    bool nameUnnamedFile(int* result);

    std::string m_name;
    std::string m_temporary; // empty while the file is unnamed
    std::string m_directory;
    int m_fd = -1;
    bool m_replace = false;
};

bool openInput(const std::string& path, int* fd, std::string* error);
// Overwrites the file with zeros, forces that to the disk, then deletes it.
bool wipeFile(const std::string& path, std::string* error);
