#pragma once

#include <gpgme.h>

#include <set>
#include <string>

// A connection to gpg-agent for what GnuPG's own commands do not offer: which key grips it holds, which of them
// have a cached pass phrase, and forgetting one.
class Agent
{
public:
    Agent() = default;
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    bool connect(std::string* error); // starts the agent when none runs
    bool heldGrips(std::set<std::string>* grips, std::string* error); // every secret key the agent holds
    bool cachedGrips(std::set<std::string>* grips, std::string* error);
    // Drops the agent's cached pass phrase of the key, and only that: nothing the desktop's keyring holds.
    bool forget(const std::string& grip, std::string* error);

private:
    bool keyInfo(const std::string& command, std::set<std::string>* all, std::set<std::string>* cached,
                 std::string* error);
    bool tryConnect();

    gpgme_ctx_t m_ctx = nullptr;
};
