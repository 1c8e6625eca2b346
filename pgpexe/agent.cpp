#include "agent.h"

#include "gpg.h"

#include <sys/wait.h>

#include <spawn.h>
#include <sstream>
#include <vector>

extern char** environ;

namespace {

struct KeyInfoLines
{
    std::set<std::string>* all;
    std::set<std::string>* cached;
};

// "S KEYINFO <grip> <type> <serial> <id> <cached> <protection> ...": field 5 is "1" while a pass phrase is cached.
gpgme_error_t onKeyInfo(void* opaque, const char* status, const char* args)
{
    auto* lines = static_cast<KeyInfoLines*>(opaque);
    if (std::string_view(status) != "KEYINFO" || !args)
        return 0;
    std::istringstream fields(args);
    std::string grip, type, serial, id, cached;
    fields >> grip >> type >> serial >> id >> cached;
    if (grip.empty())
        return 0;
    if (lines->all)
        lines->all->insert(grip);
    if (lines->cached && cached == "1")
        lines->cached->insert(grip);
    return 0;
}

// gpg starts the agent when it needs one; a connection of ours has to ask for that through gpgconf.
void launchAgent()
{
    const char* gpgconf = gpgme_get_dirinfo("gpgconf-name");
    if (!gpgconf)
        return;
    std::vector<char*> argv {const_cast<char*>(gpgconf), const_cast<char*>("--launch"), const_cast<char*>("gpg-agent"),
                             nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, gpgconf, nullptr, nullptr, argv.data(), environ) != 0)
        return;
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace

Agent::~Agent()
{
    if (m_ctx)
        gpgme_release(m_ctx);
}

bool Agent::tryConnect()
{
    if (m_ctx)
        gpgme_release(m_ctx);
    m_ctx = nullptr;
    if (gpgme_new(&m_ctx) != 0) {
        m_ctx = nullptr;
        return false;
    }
    gpgme_error_t status = 0;
    return gpgme_set_protocol(m_ctx, GPGME_PROTOCOL_ASSUAN) == 0
        && gpgme_op_assuan_transact_ext(m_ctx, "GETINFO version", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        &status)
        == 0
        && status == 0;
}

bool Agent::connect(std::string* error)
{
    if (tryConnect())
        return true;
    launchAgent();
    if (tryConnect())
        return true;
    *error = "Cannot reach gpg-agent.";
    return false;
}

bool Agent::keyInfo(const std::string& command, std::set<std::string>* all, std::set<std::string>* cached,
                    std::string* error)
{
    KeyInfoLines lines {all, cached};
    gpgme_error_t status = 0;
    gpgme_error_t err = gpgme_op_assuan_transact_ext(m_ctx, command.c_str(), nullptr, nullptr, nullptr, nullptr,
                                                     onKeyInfo, &lines, &status);
    if (!err)
        err = status;
    if (err) {
        *error = "gpg-agent cannot tell which keys it holds: " + errorText(err) + ".";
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
    const std::string command = "CLEAR_PASSPHRASE --mode=ssh " + grip;
    gpgme_error_t status = 0;
    gpgme_error_t err = gpgme_op_assuan_transact_ext(m_ctx, command.c_str(), nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, &status);
    std::set<std::string> cached;
    if (err || status || !keyInfo("KEYINFO " + grip, nullptr, &cached, error) || !cached.empty()) {
        *error = "gpg-agent keeps a pass phrase of the key and cannot be made to forget it; nothing was done.";
        return false;
    }
    return true;
}
