/*
 * Puts questions and messages to the user on the controlling terminal, falling back to standard
 * input and standard error when it cannot be opened. askYesNo builds on askLine, and askLine and
 * askSecret both go through refuseInBatchMode first and readLine after the prompt. A question
 * returns false with *error filled when no answer could be had; an empty line still counts as an
 * answer.
 */
#include "terminal.h"

#include "cleanup.h"
#include "keys.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string trimmed(std::string_view text)
{
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    // A character other than a blank was found above, so this search cannot fail. For "  y " begin
    // and end are both 2, and the length is 2 - 2 + 1 = 1.
    std::size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

std::string lowered(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

Terminal::Terminal(bool batchMode, bool force)
    : m_batchMode(batchMode)
    , m_force(force)
{
    m_ttyFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    m_inFd = m_ttyFd >= 0 ? m_ttyFd : STDIN_FILENO;
    m_outFd = m_ttyFd >= 0 ? m_ttyFd : STDERR_FILENO;
}

Terminal::~Terminal()
{
    // Only the descriptor opened here is closed; the standard streams used as the fallback stay
    // open.
    if (m_ttyFd >= 0)
        close(m_ttyFd);
}

void Terminal::write(std::string_view text)
{
    // One call may take just part of the text, so the loop goes on with the rest. An error other
    // than an interruption drops what is left without a report.
    while (!text.empty()) {
        ssize_t written = ::write(m_outFd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Every line shown has its control characters escaped: file names and user IDs come from others, and an escape
// sequence in one could move the cursor and rewrite the lines above it.
void Terminal::say(std::string_view line)
{
    write(safeText(line));
    write("\n");
}

bool Terminal::refuseInBatchMode(std::string_view prompt, std::string* error) const
{
    if (!m_batchMode)
        return false;
    *error = "Cannot ask \"" + trimmed(prompt) + "\" under +batchmode.";
    return true;
}

bool Terminal::readLine(std::string* line, Secret* secret, std::string* error)
{
    bool readAnything = false;
    // Reading single bytes leaves whatever follows the line end in the descriptor for the next
    // question; a larger buffer would swallow it.
    for (;;) {
        char c;
        ssize_t got = read(m_inFd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = std::string("Cannot read the answer: ") + std::strerror(errno) + ".";
            return false;
        }
        if (got == 0) {
            if (!readAnything) {
                *error = "No answer: the input has ended.";
                return false;
            }
            // Input that ends without a line end still gives its last line as the answer.
            break;
        }
        readAnything = true;
        if (c == '\n')
            break;
        if (c == '\r')
            continue;
        if (secret) {
            if (!secret->append(c)) {
                *error = "The pass phrase is too long.";
                secret->clear();
                return false;
            }
        } else {
            line->push_back(c);
        }
    }
    return true;
}

bool Terminal::askLine(std::string_view prompt, std::string* answer, std::string* error)
{
    if (refuseInBatchMode(prompt, error))
        return false;
    write(safeText(prompt));
    answer->clear();
    if (!readLine(answer, nullptr, error)) {
        write("\n");
        return false;
    }
    *answer = trimmed(*answer);
    return true;
}

bool Terminal::askYesNo(std::string_view question, bool* yes, std::string* error)
{
    // Tested before askLine gets to look at batch mode, so with both options set the question is
    // answered with yes instead of refused.
    if (m_force) {
        write(safeText(question));
        write("y\n");
        *yes = true;
        return true;
    }
    std::string answer;
    if (!askLine(question, &answer, error))
        return false;
    answer = lowered(answer);
    *yes = answer == "y" || answer == "yes";
    return true;
}

bool Terminal::askSecret(std::string_view prompt, Secret* secret, std::string* error)
{
    if (refuseInBatchMode(prompt, error))
        return false;
    // Echo goes off before the prompt appears, so nothing typed in answer to it can be shown.
    termios saved {};
    bool echoOff = false;
    if (isatty(m_inFd) && tcgetattr(m_inFd, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        // Registered before echo goes off and cleared only after it is back on, so the saved
        // settings are on hand for the whole time between.
        cleanup::setEchoRestore(m_inFd, saved);
        // TCSAFLUSH also discards what was typed ahead of the prompt, so stray keys do not become
        // part of the pass phrase.
        echoOff = tcsetattr(m_inFd, TCSAFLUSH, &quiet) == 0;
    }
    write(safeText(prompt));
    secret->clear();
    bool ok = readLine(nullptr, secret, error);
    if (echoOff)
        tcsetattr(m_inFd, TCSANOW, &saved);
    cleanup::clearEchoRestore();
    // The user's Enter was not echoed, so the line is ended here.
    write("\n");
    return ok;
}
