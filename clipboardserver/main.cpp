// orvane-clipboard: keeps a text on the X11 clipboard after Orvane has ended. Orvane starts it at its end
// with the text on standard input (one byte '1' for a secret text or '0', then the text in UTF-8); it
// answers 'y' on standard output once it owns the clipboard, then serves the text on its own, detached
// from Orvane, until a clipboard manager has saved it or another program takes the clipboard over.
// A program of its own rather than a fork of Orvane, so that nothing of Orvane's memory lives on with it.

#include "selectionserver.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

// Characters beyond Latin-1 become '?', as for any client that asks for the old STRING target.
std::string latin1FromUtf8(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : 4;
        if (length == 1)
            out += static_cast<char>(lead);
        else if (length == 2 && i + 1 < utf8.size())
            out += static_cast<char>(((lead & 0x1f) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3f));
        else
            out += '?';
        i += length;
    }
    return out;
}

void tellOwned()
{
    const char owned = 'y';
    (void)!::write(STDOUT_FILENO, &owned, 1);
    // Orvane waits for this answer only: nothing else of ours may keep its pipe open.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
}

} // namespace

int main()
{
    // It holds a decrypted text: no core file of it, and no other process of the user reads its memory.
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0);
    // Detached from Orvane's terminal, signals and descriptors: it outlives Orvane.
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    ::close_range(3, ~0U, 0);

    std::string input;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0)
            input.append(buffer, static_cast<size_t>(got));
        else if (got == 0)
            break;
        else if (errno != EINTR)
            return 1;
    }
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
    if (input.empty())
        return 1;

    SelectionContent content;
    content.secret = input[0] == '1';
    content.utf8 = input.substr(1);
    content.latin1 = latin1FromUtf8(content.utf8);
    input.assign(input.size(), '\0');

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return 1;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    const bool served = screens.rem > 0 && serveSelection(connection, screens.data, content, &tellOwned);
    xcb_disconnect(connection);
    return served ? 0 : 1;
}
