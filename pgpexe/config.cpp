/*
 * Finds the PGP directory, reads config.txt from it whole and passes each setting in it to
 * applySetting. The text goes through applyConfigText line by line, so settings are applied in the
 * order they stand in the file. Trouble with the file ends in a warning and leaves the options as
 * they were.
 */
#include "config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// A settings file of a few lines; anything this large is something else, and is not read.
constexpr off_t MaximumSize = 65536;

std::string pgpDirectory()
{
    std::string directory;
    // A PGPPATH that is set but empty counts as unset.
    if (const char* path = std::getenv("PGPPATH"); path && *path) {
        directory = path;
        // As Orvane reads it: trailing blanks are no part of the name.
        while (!directory.empty() && directory.back() == ' ')
            directory.pop_back();
        // A value of blanks alone becomes the root directory, which also keeps the back() below
        // from meeting an empty string.
        if (directory.empty())
            directory.assign(1, '/');
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* user = ::getpwuid(::getuid());
            home = user ? user->pw_dir : nullptr;
        }
        if (!home)
            return {};
        directory = std::string(home) + "/.pgp";
    }
    if (directory.back() != '/')
        directory += '/';
    return directory;
}

std::string_view trimmed(std::string_view text)
{
    // The '\r' in the set takes care of lines that end in CR LF.
    const std::size_t first = text.find_first_not_of(" \t\r\f\v");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\f\v") - first + 1);
}

void applyLine(std::string_view line, Options* options)
{
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty())
        return;
    std::string_view name = line;
    std::string_view value;
    // The first '=' divides the line, so a value may hold more of them; without one the whole line
    // is the name and the value stays empty.
    if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
        name = trimmed(line.substr(0, equals));
        value = trimmed(line.substr(equals + 1));
        // The length check keeps a lone quote from serving as both the opening and the closing
        // one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
    }
    applySetting(name, value, false, options);
}

} // namespace

void readConfigFile(Options* options, std::string* warning)
{
    const std::string directory = pgpDirectory();
    if (directory.empty())
        return;
    const std::string path = directory + "config.txt";
    // Never waits on a FIFO put in its place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            *warning
                = "Warning: " + path + " cannot be read (" + std::strerror(errno) + "); its settings are not used.";
        return;
    }
    struct stat info
    { };
    // Asks about the open descriptor, not the path, so the answer holds for the very file that is
    // read below.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *warning = "Warning: " + path + " is not a file; its settings are not used.";
        return;
    }
    if (info.st_size > MaximumSize) {
        ::close(fd);
        *warning = "Warning: " + path + " is larger than 64 KiB, too large for PGP's settings; they are not used.";
        return;
    }
    // Collected in full before a setting is applied, so that a read error halfway changes no
    // option.
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *warning
                = "Warning: " + path + " cannot be read (" + std::strerror(errno) + "); its settings are not used.";
            ::close(fd);
            return;
        }
        // Checked again because the file may grow after fstat; this bounds the memory used.
        if (got == 0 || text.size() + static_cast<std::size_t>(got) > static_cast<std::size_t>(MaximumSize))
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    applyConfigText(text, options);
}

void applyConfigText(std::string_view text, Options* options)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // For "a=1\nb=2" the first round finds end = 3 and applies "a=1"; the second finds no
        // newline, and substr with npos takes the rest, "b=2".
        applyLine(text.substr(0, end), options);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}
