#pragma once

#include "secret.h"
#include "terminal.h"

#include <gpgme.h>

#include <string>

// Supplies the pass phrase to GnuPG's loopback requests. A given one (PGPPASSFD, then -z) is tried once:
// when GnuPG rejects it the run fails instead of asking again. Without one the terminal is asked.
class Passphrase
{
public:
    explicit Passphrase(Terminal& terminal)
        : m_terminal(terminal)
    { }

    // Reads the pass phrase from the descriptor named in PGPPASSFD (up to a line end), else takes -z's.
    bool load(Secret* passOption, bool havePassOption, std::string* error);
    bool given() const { return m_given; }
    const Secret& value() const { return m_secret; }
    void setGiven(Secret&& secret);

    void attach(gpgme_ctx_t context);
    bool rejected() const { return m_rejected; }
    // After GnuPG rejected the pass phrase: true when the user may type it again (it was asked, not given).
    bool retryAfterRejection();
    const std::string& failure() const { return m_failure; } // why none could be supplied

private:
    static gpgme_error_t callback(void* hook, const char* uidHint, const char* info, int previousWasBad, int fd);
    gpgme_error_t supply(const char* uidHint, int previousWasBad, int fd);

    Terminal& m_terminal;
    Secret m_secret;
    bool m_given = false;
    bool m_have = false;
    bool m_rejected = false;
    int m_attempts = 0;
    std::string m_failure;
};
