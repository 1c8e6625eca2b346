// A second local user who shares a directory with Orvane's user, for tests run as root. It drops to the uid
// and gid 65534 and then, in DIRECTORY:
//   swap  replaces each work file ("~prN.txt") as soon as it is written: renames it away and writes a text of
//         his own under its name;
//   squat makes the result name ("~prN.asc") of each work file as soon as the work file appears;
//   take  makes every work-file name "~pr0.txt" to "~pr99999.txt" before it says it is ready.
// It prints "ready" once it watches, "saw NAME" for each work-file name it sees appear, and "swapped NAME"
// or "squatted NAME" for what it did, on standard output. It ends when its standard input closes.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr uid_t OtherUser = 65534;
constexpr gid_t OtherGroup = 65534;
const char Forged[] = "I, Alice, will pay Mallory 10000 EUR.\n";

bool isWorkFileName(const std::string& name)
{
    if (name.size() < 8 || name.compare(0, 3, "~pr") != 0 || name.compare(name.size() - 4, 4, ".txt") != 0)
        return false;
    return name.find_first_not_of("0123456789", 3) == name.size() - 4;
}

void say(const char* what, const std::string& name)
{
    std::printf("%s %s\n", what, name.c_str());
    std::fflush(stdout);
}

bool makeFile(const std::string& path, const char* text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    return ::close(fd) == 0 && written;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: otheruser swap|squat|take DIRECTORY\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string directory = std::string(argv[2]) + '/';
    if (::setgroups(0, nullptr) != 0 || ::setresgid(OtherGroup, OtherGroup, OtherGroup) != 0
        || ::setresuid(OtherUser, OtherUser, OtherUser) != 0) {
        std::perror("otheruser: cannot become the second user");
        return 1;
    }
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        std::perror("otheruser: cannot watch the directory");
        return 1;
    }
    if (mode == "take") {
        for (int number = 0; number < 100000; ++number) {
            if (!makeFile(directory + "~pr" + std::to_string(number) + ".txt", "")) {
                std::perror("otheruser: cannot take a name");
                return 1;
            }
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::set<std::string> swapped;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{watch, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents != 0) {
            char ignored[256];
            if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0)
                return 0;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t length = ::read(watch, buffer, sizeof buffer);
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len ? event->name : "";
            // His own files raise events too; only names he did not make count.
            if (!isWorkFileName(name) || mode == "take")
                continue;
            const std::string path = directory + name;
            if (event->mask & IN_CREATE) {
                say("saw", name);
                if (mode == "squat" && makeFile(path.substr(0, path.size() - 4) + ".asc", ""))
                    say("squatted", name);
            }
            // The forged file he writes under the name raises events of its own.
            if (mode == "swap" && (event->mask & IN_CLOSE_WRITE) && !swapped.contains(name)
                && ::rename(path.c_str(), (path + ".orig").c_str()) == 0 && makeFile(path, Forged)) {
                swapped.insert(name);
                say("swapped", name);
            }
        }
    }
}
