#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

// A connection to gpg-agent for what GnuPG's own commands do not offer: which key grips it holds, which of them
// have a cached pass phrase, and forgetting one. It speaks the agent's line protocol on its socket itself, so that
// finding the agent costs no program run where GnuPG's rule for the socket's place is plain.
class Agent
{
public:
    Agent() = default;
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Both keep a connection made before: one run asks the agent several things, each on the same connection.
    bool connect(std::string* error); // starts the agent when none runs
    // Reaches an agent that runs already where its socket is found without asking gpgconf; false otherwise.
    bool connectRunning();
    bool heldGrips(std::set<std::string>* grips, std::string* error); // every secret key the agent holds
    bool cachedGrips(std::set<std::string>* grips, std::string* error);
    // Drops the agent's cached pass phrase of the key, and only that: nothing the desktop's keyring holds.
    bool forget(const std::string& grip, std::string* error);

    // Where the agent's socket is, by GnuPG's rule, where that needs no more than a look at the file system; empty
    // where only gpgconf can say (a home other than the default beside a /run/user directory).
    static std::string expectedSocket();

private:
    using StatusLine = std::function<void(std::string_view keyword, std::string_view args)>;
    bool keyInfo(const std::string& command, std::set<std::string>* all, std::set<std::string>* cached,
                 std::string* error);
    bool tryConnect(const std::string& socket);
    void disconnect();
    bool readLine(std::string* line);
    bool writeLine(const std::string& line);
    // Sends a command and reads its answer; false with the agent's reason or the connection's failure.
    bool transact(const std::string& command, const StatusLine& status, std::string* error);

    int m_fd = -1;
    std::string m_pending; // what was read past the last whole line
};
