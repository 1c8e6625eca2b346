#include "agent.h"

#include "gpg.h"

#include <gpgme.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// A stuck agent must not hold the run forever; it answers these commands at once when it is well.
constexpr int AnswerMs = 60000;

bool isOwnPrivateDirectory(const std::string& path)
{
    struct stat info
    { };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid()
        && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string askedSocket()
{
    std::string out;
    if (runTool({gnupgTool("gpgconf"), "--list-dirs", "agent-socket"}, &out) != 0)
        return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    // gpgconf escapes some bytes of a path as %XX.
    std::string path;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '%' && i + 2 < out.size()) {
            path += static_cast<char>(std::strtol(out.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            path += out[i];
        }
    }
    return path;
}

// gpg starts the agent when it needs one; a connection of ours has to ask for that through gpgconf.
void launchAgent()
{
    runTool({gnupgTool("gpgconf"), "--launch", "gpg-agent"}, nullptr);
}

// A socket file may instead name the socket elsewhere: "%Assuan%" and a line "socket=PATH" (${NAME} from the
// environment).
std::string redirectedSocket(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line) || line != "%Assuan%")
        return {};
    while (std::getline(file, line)) {
        if (!line.starts_with("socket="))
            continue;
        std::string target;
        for (std::size_t i = 7; i < line.size(); ++i) {
            std::size_t end = std::string::npos;
            if (line.compare(i, 2, "${") == 0 && (end = line.find('}', i)) != std::string::npos) {
                const char* value = std::getenv(line.substr(i + 2, end - i - 2).c_str());
                target += value ? value : "";
                i = end;
            } else {
                target += line[i];
            }
        }
        return target;
    }
    return {};
}

int connectSocket(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int done = 0;
    while ((done = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) != 0 && errno == EINTR)
        ;
    if (done != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct KeyInfoLines
{
    std::set<std::string>* all;
    std::set<std::string>* cached;
};

// "S KEYINFO <grip> <type> <serial> <id> <cached> <protection> ...": field 5 is "1" while a pass phrase is cached.
void onKeyInfo(const KeyInfoLines& lines, std::string_view keyword, std::string_view args)
{
    if (keyword != "KEYINFO")
        return;
    std::istringstream fields {std::string(args)};
    std::string grip, type, serial, id, cached;
    fields >> grip >> type >> serial >> id >> cached;
    if (grip.empty())
        return;
    if (lines.all)
        lines.all->insert(grip);
    if (lines.cached && cached == "1")
        lines.cached->insert(grip);
}

} // namespace

std::string Agent::expectedSocket()
{
    const std::string home = gnupgHome();
    if (home.empty())
        return {};
    const std::string uid = std::to_string(getuid());
    struct stat info
    { };
    // A GnuPG built to keep its sockets in /run/gnupg/user may do so; only gpgconf knows.
    if (stat("/run/gnupg/user", &info) == 0 || stat("/var/run/gnupg/user", &info) == 0)
        return {};
    for (const char* base : {"/run/user/", "/var/run/user/"}) {
        const std::string user = base + uid;
        if (stat(user.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        // Beside a per-user run directory GnuPG names the socket directory of another home by a hash of its name.
        if (info.st_uid != getuid() || !isDefaultGnupgHome() || !isOwnPrivateDirectory(user + "/gnupg"))
            return {};
        return user + "/gnupg/S.gpg-agent";
    }
    return home + "/S.gpg-agent";
}

Agent::~Agent()
{
    disconnect();
}

void Agent::disconnect()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_pending.clear();
}

bool Agent::tryConnect(const std::string& socket)
{
    disconnect();
    m_fd = connectSocket(socket);
    if (m_fd < 0) {
        const std::string target = redirectedSocket(socket);
        m_fd = target.empty() ? -1 : connectSocket(target);
    }
    std::string greeting;
    if (m_fd >= 0 && readLine(&greeting) && (greeting == "OK" || greeting.starts_with("OK ")))
        return true;
    disconnect();
    return false;
}

bool Agent::connect(std::string* error)
{
    if (m_fd >= 0)
        return true;
    const std::string expected = expectedSocket();
    if (!expected.empty() && tryConnect(expected))
        return true;
    const std::string asked = askedSocket();
    if (!asked.empty() && asked != expected && tryConnect(asked))
        return true;
    launchAgent();
    if (tryConnect(asked.empty() ? expected : asked))
        return true;
    *error = "Cannot reach gpg-agent.";
    return false;
}

bool Agent::connectRunning()
{
    if (m_fd >= 0)
        return true;
    const std::string expected = expectedSocket();
    return !expected.empty() && tryConnect(expected);
}

bool Agent::readLine(std::string* line)
{
    for (;;) {
        if (std::size_t end = m_pending.find('\n'); end != std::string::npos) {
            *line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        pollfd wait {m_fd, POLLIN, 0};
        int ready = poll(&wait, 1, AnswerMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[4096];
        ssize_t got = read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        m_pending.append(buffer, static_cast<std::size_t>(got));
    }
}

bool Agent::writeLine(const std::string& line)
{
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool Agent::transact(const std::string& command, const StatusLine& status, std::string* error)
{
    if (m_fd < 0 || !writeLine(command)) {
        *error = "the connection to it failed";
        return false;
    }
    std::string line;
    while (readLine(&line)) {
        if (line == "OK" || line.starts_with("OK "))
            return true;
        if (line.starts_with("ERR ")) {
            const auto code = static_cast<gpgme_error_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
            *error = errorText(code);
            return false;
        }
        if (line.starts_with("S ") && status) {
            std::string_view rest = std::string_view(line).substr(2);
            std::size_t blank = rest.find(' ');
            status(rest.substr(0, blank), blank == std::string_view::npos ? "" : rest.substr(blank + 1));
        } else if (line.starts_with("INQUIRE ") && !writeLine("CAN")) {
            break; // nothing of ours asks the agent anything that it would ask back about
        }
    }
    *error = "it does not answer";
    disconnect();
    return false;
}

bool Agent::keyInfo(const std::string& command, std::set<std::string>* all, std::set<std::string>* cached,
                    std::string* error)
{
    const KeyInfoLines lines {all, cached};
    std::string why;
    if (!transact(
            command, [&](std::string_view keyword, std::string_view args) { onKeyInfo(lines, keyword, args); }, &why)) {
        *error = "gpg-agent cannot tell which keys it holds: " + why + ".";
        return false;
    }
    return true;
}

bool Agent::heldGrips(std::set<std::string>* grips, std::string* error)
{
    grips->clear();
    return keyInfo("KEYINFO --list", grips, nullptr, error);
}

bool Agent::cachedGrips(std::set<std::string>* grips, std::string* error)
{
    grips->clear();
    return keyInfo("KEYINFO --list", nullptr, grips, error);
}

bool Agent::forget(const std::string& grip, std::string* error)
{
    // With --mode=normal the agent would also make pinentry delete the pass phrase it saved in the desktop's
    // keyring for this key. The agent drops its own entry for the grip in any mode; KEYINFO then shows that it is
    // gone, so a GnuPG that behaves otherwise stops the run instead of letting a cached pass phrase pass.
    std::string why;
    std::set<std::string> cached;
    if (!transact("CLEAR_PASSPHRASE --mode=ssh " + grip, nullptr, &why)
        || !keyInfo("KEYINFO " + grip, nullptr, &cached, error) || !cached.empty()) {
        *error = "gpg-agent keeps a pass phrase of the key and cannot be made to forget it; nothing was done.";
        return false;
    }
    return true;
}
