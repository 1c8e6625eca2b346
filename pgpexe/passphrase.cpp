/*
 * Holds one pass phrase and feeds it to GnuPG whenever GPGME's callback asks. The callback set by
 * attach leads to supply, which prompts only while no pass phrase is held and then writes the held
 * one to GnuPG's descriptor. A rejection drops a typed pass phrase so that the next request
 * prompts again, while one stored by load or setGiven is final.
 */
#include "passphrase.h"

#include "keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int MaximumAttempts = 3;

// The standard input stays open when it carried the pass phrase: closed, its number would go to the next file opened,
// and an answer would be read from that file.
void closeUnlessStandard(int fd)
{
    if (fd > STDERR_FILENO)
        close(fd);
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    return gpgme_io_writen(fd, data, size) == 0;
}

} // namespace

bool Passphrase::load(Secret* passOption, bool havePassOption, std::string* error)
{
    const char* variable = std::getenv("PGPPASSFD");
    if (variable && *variable) {
        char* end = nullptr;
        errno = 0;
        long number = std::strtol(variable, &end, 10);
        // strtol stops at the first character that is no digit, so "7x" leaves *end set and is
        // refused. The upper bound keeps the cast to int exact, and F_GETFD fails for a number
        // that is not open.
        if (errno || *end || number < 0 || number > 65535 || fcntl(static_cast<int>(number), F_GETFD) < 0) {
            *error = "PGPPASSFD does not name an open descriptor.";
            return false;
        }
        int fd = static_cast<int>(number);
        m_secret.clear();
        for (;;) {
            char c;
            // Read one byte at a time, so that nothing after the line end is taken from the
            // descriptor.
            ssize_t got = read(fd, &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                *error = std::string("Cannot read the pass phrase from PGPPASSFD: ") + std::strerror(errno) + ".";
                m_secret.clear();
                closeUnlessStandard(fd);
                return false;
            }
            if (got == 0 || c == '\n')
                break;
            if (!m_secret.append(c)) {
                *error = "The pass phrase from PGPPASSFD is too long.";
                m_secret.clear();
                closeUnlessStandard(fd);
                return false;
            }
        }
        closeUnlessStandard(fd);
        if (!m_secret.empty() && m_secret.data()[m_secret.size() - 1] == '\r') {
            // A second object is needed because assign clears its target first, which would wipe
            // text viewed in m_secret's own buffer.
            Secret trimmed;
            trimmed.assign(std::string_view(m_secret.data(), m_secret.size() - 1));
            m_secret = std::move(trimmed);
        }
        m_given = m_have = true;
        passOption->clear();
        return true;
    }
    if (havePassOption) {
        m_secret = std::move(*passOption);
        m_given = m_have = true;
    }
    return true;
}

void Passphrase::setGiven(Secret&& secret)
{
    m_secret = std::move(secret);
    m_given = m_have = true;
}

bool Passphrase::retryAfterRejection()
{
    m_rejected = true;
    // m_attempts counts prompts over the object's whole life: once the third typed pass phrase is
    // rejected, 3 >= 3 ends the asking.
    if (m_given || !m_have || m_attempts >= MaximumAttempts)
        return false;
    m_terminal.say("Error: Bad pass phrase.");
    m_secret.clear();
    m_have = false;
    return true;
}

void Passphrase::attach(gpgme_ctx_t context)
{
    // The context keeps a bare pointer to this object, which must neither move nor go away while
    // the context can still ask.
    gpgme_set_passphrase_cb(context, &Passphrase::callback, this);
}

gpgme_error_t Passphrase::callback(void* hook, const char* uidHint, const char*, int previousWasBad, int fd)
{
    return static_cast<Passphrase*>(hook)->supply(uidHint, previousWasBad, fd);
}

gpgme_error_t Passphrase::supply(const char* uidHint, int previousWasBad, int fd)
{
    if (previousWasBad && !retryAfterRejection())
        return gpg_error(GPG_ERR_BAD_PASSPHRASE);
    if (!m_have) {
        std::string_view hint = uidHint ? uidHint : "";
        if (std::size_t blank = hint.find(' '); blank != std::string_view::npos)
            hint.remove_prefix(blank + 1); // the hint starts with the key ID
        if (m_attempts == 0) {
            m_terminal.say("You need a pass phrase to unlock your secret key.");
            if (!hint.empty())
                m_terminal.say("Key for user ID \"" + printable(hint) + "\"");
        }
        ++m_attempts;
        // The reason lands in m_failure, which operationError shows in place of this bare cancel
        // code.
        if (!m_terminal.askSecret("Enter pass phrase: ", &m_secret, &m_failure))
            return gpg_error(GPG_ERR_CANCELED);
        m_have = true;
        m_rejected = false;
    }
    if (!writeAll(fd, m_secret.data(), m_secret.size()) || !writeAll(fd, "\n", 1))
        return gpgme_error_from_syserror();
    return 0;
}
