#pragma once

#include "secret.h"

#include <string>
#include <string_view>

// Where questions and messages go: the controlling terminal when there is one, else standard error for
// messages and standard input for answers. +batchmode forbids every question, +force answers yes/no with yes.
class Terminal
{
public:
    Terminal(bool batchMode, bool force);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool batchMode() const { return m_batchMode; }
    bool force() const { return m_force; }

    void say(std::string_view line); // one line, the line end is added
    bool askLine(std::string_view prompt, std::string* answer, std::string* error);
    bool askYesNo(std::string_view question, bool* yes, std::string* error); // the default answer is no
    bool askSecret(std::string_view prompt, Secret* secret, std::string* error); // without echo

private:
    void write(std::string_view text);
    bool refuseInBatchMode(std::string_view prompt, std::string* error) const;
    bool readLine(std::string* line, Secret* secret, std::string* error);

    bool m_batchMode;
    bool m_force;
    int m_ttyFd = -1;
    int m_inFd;
    int m_outFd;
};
