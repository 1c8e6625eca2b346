/*
 * Handles file names, opens inputs, wipes files and writes outputs that get their name last.
 * OutputFile::open prepares a file without a name or, failing that, a named temporary one; the
 * caller writes to fd(), and commit puts the result in place. An empty m_temporary tells commit
 * and discard that the file is unnamed. Whatever is not committed is thrown away by discard, at
 * the latest in the destructor.
 */
#include "files.h"

#include "cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Position of the dot that starts the extension: 5 in "a.tar.gz". In "dir.d/file" the last dot (3)
// lies before the name (6), and in ".profile" it leads the name, so both give npos.
std::size_t extensionStart(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart)
        return std::string::npos;
    return dot;
}

// Takes errno from the call that just failed, so nothing that may change it can come in between.
std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno) + ".";
}

} // namespace

bool hasExtension(const std::string& path)
{
    return extensionStart(path) != std::string::npos;
}

std::string withoutExtension(const std::string& path)
{
    std::size_t dot = extensionStart(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string withExtension(const std::string& path, const char* extension)
{
    return withoutExtension(path) + extension;
}

OutputFile::~OutputFile()
{
    discard();
}

bool sameFile(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    struct stat first
    { };
    struct stat second
    { };
    // Device and inode together identify a file; stat follows symbolic links, so a link and its
    // target are the same. If either path cannot be examined, the answer is no.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

bool OutputFile::open(const std::string& name, Terminal& terminal, std::string* error)
{
    m_name = name;
    struct stat info
    { };
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    if (lstat(name.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            *error = "Output file '" + name + "' is a directory.";
            return false;
        }
        bool yes = false;
        if (!terminal.askYesNo("Output file '" + name + "' already exists. Overwrite (y/N)? ", &yes, error))
            return false;
        if (!yes) {
            *error = "Output file '" + name + "' not overwritten.";
            return false;
        }
        m_replace = true;
    }
    // The file is made in the directory of its final name, since neither a link nor a rename can
    // cross file systems. For "out/a.pgp" the directory is "out/" and the fallback's pattern
    // "out/.~a.pgp.XXXXXX".
    std::size_t slash = name.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    m_directory = directory.empty() ? std::string(".") : directory;
    m_fd = ::open(m_directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
        // An unnamed file gets its name through /proc, which a chroot or container may lack: the work would be
        // done and then lost.
        struct stat named
        { };
        if (::stat(("/proc/self/fd/" + std::to_string(m_fd)).c_str(), &named) == 0)
            return true;
        ::close(m_fd);
        m_fd = -1;
    }
    std::string pattern = directory + ".~" + base + ".XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable copy ending in a null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    m_fd = mkostemp(buffer.data(), O_CLOEXEC); // mkostemp creates the file owner-only
    if (m_fd < 0) {
        *error = systemError("Cannot create output file '" + name + "'");
        return false;
    }
    m_temporary = buffer.data();
    cleanup::setTemporaryFile(m_temporary.c_str());
    return true;
}

bool OutputFile::commit(std::string* error)
{
    // The data must be on the disk before the name appears. A named file is closed here because
    // close can still report a write error; an unnamed one must stay open, as its descriptor is
    // the only way to reach it.
    if (fsync(m_fd) != 0 || (!m_temporary.empty() && close(m_fd) != 0)) {
        if (!m_temporary.empty())
            m_fd = -1;
        *error = systemError("Cannot write output file '" + m_name + "'");
        discard();
        return false;
    }
    int result = -1;
    if (m_temporary.empty()) {
        const bool tried = nameUnnamedFile(&result);
        // Saved at once, because close may change errno.
        const int nameError = errno;
        close(m_fd);
        m_fd = -1;
        // When no name could be tried, EEXIST refers to the staged names and not to the output,
        // hence the test of tried in the message.
        if (!tried || result != 0) {
            *error = tried && nameError == EEXIST
                ? "Output file '" + m_name + "' appeared meanwhile; it was not overwritten."
                : "Cannot create output file '" + m_name + "': " + std::strerror(nameError) + ".";
            return false;
        }
        return true;
    }
    m_fd = -1;
    if (m_replace) {
        result = std::rename(m_temporary.c_str(), m_name.c_str());
    } else {
        // Fails with EEXIST if the name was taken after open() looked, so the user's consent is
        // not assumed for a file never asked about.
        result = renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_name.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // Some file systems cannot rename without replacing; a hard link is just as exclusive.
            result = link(m_temporary.c_str(), m_name.c_str());
            // The file now has two names; the temporary one goes.
            if (result == 0)
                unlink(m_temporary.c_str());
        }
    }
    if (result != 0) {
        *error = errno == EEXIST ? "Output file '" + m_name + "' appeared meanwhile; it was not overwritten."
                                 : systemError("Cannot create output file '" + m_name + "'");
        discard();
        return false;
    }
    // Forgotten so that the destructor's discard has nothing left to unlink.
    m_temporary.clear();
    cleanup::clearTemporaryFile();
    return true;
}

// Gives the unnamed file its name: exclusively for a new file, over the old one when the user agreed. Returns
// false only when no name could be tried; *result is then unset.
bool OutputFile::nameUnnamedFile(int* result)
{
    // This /proc entry is a symbolic link to the open file, which is why linkat is told to follow
    // it.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    if (!m_replace) {
        *result = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_name.c_str(), AT_SYMLINK_FOLLOW);
        return true;
    }
    // A link cannot replace a file: link under a fresh name beside it, then rename over the old file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Process 1234 tries ".~1234.0" first and goes on to ".~1234.1" if that name is taken.
        const std::string staged = m_directory + "/.~" + std::to_string(getpid()) + "." + std::to_string(attempt);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, staged.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            *result = std::rename(staged.c_str(), m_name.c_str());
            if (*result != 0)
                unlink(staged.c_str());
            return true;
        }
        // Another name would not cure any other error.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// May be called repeatedly, since each part resets its state. An unnamed file disappears when its
// descriptor is closed.
void OutputFile::discard()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        unlink(m_temporary.c_str());
        m_temporary.clear();
        cleanup::clearTemporaryFile();
    }
}

bool openInput(const std::string& path, int* fd, std::string* error)
{
    *fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0) {
        *error
            = errno == ENOENT ? "File '" + path + "' does not exist." : systemError("Cannot open file '" + path + "'");
        return false;
    }
    // Opening a directory for reading succeeds, so it has to be turned away here.
    struct stat info
    { };
    if (fstat(*fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(*fd);
        *fd = -1;
        *error = "'" + path + "' is a directory, not a file.";
        return false;
    }
    return true;
}

// Opened without truncating, so that the zeros go over the existing contents; a symbolic link as
// the last component is refused.
bool wipeFile(const std::string& path, std::string* error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError("Cannot wipe '" + path + "'");
        return false;
    }
    struct stat info
    { };
    bool ok = fstat(fd, &info) == 0;
    static const char zeros[65536] = {};
    off_t left = ok ? info.st_size : 0;
    while (ok && left > 0) {
        // A file of 100000 bytes takes 65536 and then 34464; a short write just leaves more for
        // the next round.
        std::size_t chunk = left < static_cast<off_t>(sizeof zeros) ? static_cast<std::size_t>(left) : sizeof zeros;
        ssize_t written = write(fd, zeros, chunk);
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        left -= written;
    }
    // Must come before the unlink: zeros for a deleted file might never be written to the disk.
    ok = ok && fsync(fd) == 0;
    if (!ok)
        *error = systemError("Cannot wipe '" + path + "'");
    close(fd);
    if (ok && unlink(path.c_str()) != 0) {
        *error = systemError("Cannot delete '" + path + "' after wiping it");
        ok = false;
    }
    return ok;
}
