// orvane-clipboard: keeps a text on the clipboard after Orvane has ended. Orvane starts it at its end with the
// text on standard input: one byte '1' for a secret text or '0', the milliseconds until the text is to be cleared
// (0: never) and a line feed, then the text in UTF-8. It answers 'y' on standard output once the text is served (with
// wl-copy: once wl-copy has it; Orvane sees from the compositor when wl-copy serves it), then serves it on its own,
// detached from Orvane. On X11 it serves the text itself until a clipboard manager has
// saved it or another program takes the clipboard over; a text to be cleared is served until then and never given
// to a manager. With "--wl-copy PROGRAM" (Wayland) it runs wl-copy with the text, and replaces it when the text's time
// is up by an empty text, unless it has ended already because another program copied.
// A program of its own rather than a fork of Orvane, so that nothing of Orvane's memory lives on with it.

#include "selectionserver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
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

void wipe(std::string& text)
{
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// Standard input to its end. A growing string would leave copies of the text in freed memory: each is wiped.
bool readAll(std::string* input)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            const auto size = static_cast<size_t>(got);
            if (input->size() + size > input->capacity()) {
                std::string larger;
                larger.reserve(2 * (input->size() + size));
                larger = *input;
                wipe(*input);
                input->swap(larger);
            }
            input->append(buffer, size);
        } else if (got == 0) {
            std::fill(std::begin(buffer), std::end(buffer), '\0');
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

// Runs wl-copy with the given arguments and standard input; its process, or -1.
pid_t startWlCopy(const char* wlCopy, int input, bool foreground)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    ::dup2(input, STDIN_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (foreground)
        ::execl(wlCopy, wlCopy, "--foreground", "--type", "text/plain;charset=utf-8", static_cast<char*>(nullptr));
    else
        ::execl(wlCopy, wlCopy, "--type", "text/plain;charset=utf-8", static_cast<char*>(nullptr));
    ::_exit(127);
}

// Waits up to ms for the process behind pidfd to end; false when it still runs.
bool waitForEnd(int pidfd, long long ms)
{
    pollfd ended {pidfd, POLLIN, 0};
    while (ms > 0) {
        const int piece = static_cast<int>(std::min<long long>(ms, INT_MAX));
        const int result = ::poll(&ended, 1, piece);
        if (result > 0)
            return true;
        if (result < 0 && errno != EINTR)
            return false;
        if (result == 0)
            ms -= piece;
    }
    return false;
}

// wl-copy serves the text in the foreground, as a child of ours, and ends when another program copies. If it still
// serves it when the text's time is up, an empty text takes its place. Ending it would not do: a compositor that
// keeps the clipboard (Weston does) would go on offering the text, or bring back an older one.
int serveWithWlCopy(const char* wlCopy, SelectionContent& content)
{
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return 1;
    const pid_t child = startWlCopy(wlCopy, input[0], true);
    ::close(input[0]);
    if (child < 0) {
        ::close(input[1]);
        return 1;
    }
    const char* data = content.utf8.data();
    size_t left = content.utf8.size();
    while (left > 0) {
        const ssize_t written = ::write(input[1], data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<size_t>(written);
    }
    ::close(input[1]);
    wipe(content.utf8);
    wipe(content.latin1);
    tellOwned();
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0 && !waitForEnd(pidfd, content.clearAfterMs)) {
        const int empty = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t clearing = startWlCopy(wlCopy, empty, false);
        ::close(empty);
        int status = 0;
        // That wl-copy goes into the background once it serves the empty text, which ends ours.
        if (clearing > 0)
            while (::waitpid(clearing, &status, 0) < 0 && errno == EINTR) { }
        if (!waitForEnd(pidfd, 5000))
            ::kill(child, SIGTERM);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return 0;
}

} // namespace

int main(int argc, char** argv)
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
    if (!readAll(&input))
        return 1;
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
    const size_t lineEnd = input.find('\n');
    if (input.empty() || lineEnd == std::string::npos)
        return 1;

    SelectionContent content;
    content.secret = input[0] == '1';
    content.clearAfterMs = std::strtoll(input.substr(1, lineEnd - 1).c_str(), nullptr, 10);
    content.utf8 = input.substr(lineEnd + 1);
    wipe(input);
    if (argc == 3 && std::strcmp(argv[1], "--wl-copy") == 0)
        return serveWithWlCopy(argv[2], content);
    content.latin1 = latin1FromUtf8(content.utf8);

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return 1;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    const bool served = screens.rem > 0 && serveSelection(connection, screens.data, content, &tellOwned);
    xcb_disconnect(connection);
    wipe(content.utf8);
    wipe(content.latin1);
    return served ? 0 : 1;
}
