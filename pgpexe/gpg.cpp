#include "gpg.h"

#include "ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <utility>

extern char** environ;

namespace {

// GpgME copies every byte between gpg and us through pipes. With its 4 KiB reads and the kernel's 64 KiB pipes a
// 100 MiB file takes some 10,000 switches between the two processes, a tenth more time than gpg alone needs; 1 MiB
// at a time (the most GpgME and an unprivileged pipe take) brings that down to a few per cent. The memory stays
// constant: two buffers and the pipes' capacity.
constexpr int IoChunk = 1 << 20;

// Only a matter of speed: a GpgME that does not know the flag copies in its own pieces.
void setIoChunk(gpgme_data_t data)
{
    (void)gpgme_data_set_flag(data, "io-buffer-size", std::to_string(IoChunk).c_str());
}

// The descriptors of the pipes this process holds.
std::set<int> pipeDescriptors()
{
    std::set<int> pipes;
    DIR* directory = opendir("/proc/self/fd");
    if (!directory)
        return pipes;
    const int own = dirfd(directory);
    while (dirent* entry = readdir(directory)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        struct stat info
        { };
        if (*end == '\0' && end != entry->d_name && fd != own && fstat(static_cast<int>(fd), &info) == 0
            && S_ISFIFO(info.st_mode))
            pipes.insert(static_cast<int>(fd));
    }
    closedir(directory);
    return pipes;
}

} // namespace

namespace {

// Whether gpg can be used, as GpgME finds when it asks gpg for its version.
Ahead<bool>& engineProbe()
{
    static Ahead<bool> probe;
    return probe;
}

} // namespace

void startEngine()
{
    // Without gpgconf GpgME knows only the OpenPGP engine (and its pseudo engine for running programs); the agent is
    // reached directly (agent.h).
    gpgme_set_global_flag("disable-gpgconf", "1");
    gpgme_check_version(nullptr);
    // GpgME holds its engine table locked while it asks, so a context made meanwhile on another thread waits.
    engineProbe().start([] { return gpgme_engine_check_version(GPGME_PROTOCOL_OpenPGP) == 0; });
}

bool engineUsable()
{
    const bool* usable = engineProbe().wait();
    return usable && *usable;
}

std::string gnupgHome()
{
    std::string home;
    if (const char* set = std::getenv("GNUPGHOME"); set && *set) {
        home = set;
    } else {
        const char* user = std::getenv("HOME");
        if (!user || !*user) {
            const passwd* entry = getpwuid(getuid());
            user = entry ? entry->pw_dir : nullptr;
        }
        if (!user)
            return {};
        home = std::string(user) + "/.gnupg";
    }
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    if (home.front() != '/') {
        char* here = getcwd(nullptr, 0);
        if (!here)
            return {};
        home = std::string(here) + "/" + home;
        std::free(here);
    }
    return home;
}

bool isDefaultGnupgHome()
{
    const char* set = std::getenv("GNUPGHOME");
    if (!set || !*set)
        return true;
    const char* user = std::getenv("HOME");
    return user && *user && gnupgHome() == std::string(user) + "/.gnupg";
}

std::string gnupgTool(const char* name)
{
    if (const char* gpg = gpgme_get_dirinfo("gpg-name")) {
        std::string path = gpg;
        path = path.substr(0, path.rfind('/') + 1) + name;
        if (path.front() == '/' && access(path.c_str(), X_OK) == 0)
            return path;
    }
    return name;
}

int runTool(const std::vector<std::string>& argv, std::string* out, bool quiet)
{
    int pipeFds[2] = {-1, -1};
    if (out && pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // GpgME's pipes are not closed on exec, and its engine may be at work on another thread: an agent started here
    // that held one would keep that operation from ever seeing its end.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        close(pipeFds[1]);
        char buffer[4096];
        for (ssize_t got; spawned == 0 && (got = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
            if (got > 0)
                out->append(buffer, static_cast<std::size_t>(got));
            else if (errno != EINTR)
                break;
        }
        close(pipeFds[0]);
    }
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string errorText(gpgme_error_t error)
{
    char buffer[256];
    gpgme_strerror_r(error, buffer, sizeof buffer);
    return buffer;
}

Context::~Context()
{
    if (m_ctx)
        gpgme_release(m_ctx);
}

bool Context::create(std::string* error)
{
    if (!engineUsable()) {
        *error = EngineMissing;
        return false;
    }
    gpgme_error_t err = gpgme_new(&m_ctx);
    if (!err)
        err = gpgme_set_protocol(m_ctx, GPGME_PROTOCOL_OpenPGP);
    if (!err)
        err = gpgme_set_pinentry_mode(m_ctx, GPGME_PINENTRY_MODE_LOOPBACK);
    if (err) {
        *error = "Cannot start GnuPG: " + errorText(err) + ".";
        return false;
    }
    return true;
}

Data::~Data()
{
    if (m_data)
        gpgme_data_release(m_data);
}

bool Data::fromFd(int fd, std::string* error)
{
    m_fd = fd;
    m_callbacks.read = &Data::readIn;
    m_callbacks.write = &Data::writeOut; // an export writes its keys through such data
    m_callbacks.seek = &Data::seekOut;
    m_pipesBefore = pipeDescriptors();
    m_feeds.clear();
    if (gpgme_error_t err = gpgme_data_new_from_cbs(&m_data, &m_callbacks, this)) {
        *error = "Cannot prepare the data for GnuPG: " + errorText(err) + ".";
        return false;
    }
    setIoChunk(m_data);
    return true;
}

std::size_t Data::room(std::size_t wanted)
{
    constexpr int Page = 4096;
    constexpr int Enough = IoChunk / 4;
    if (m_feeds.empty()) {
        for (int pipe : pipeDescriptors()) {
            if (m_pipesBefore.contains(pipe) || (fcntl(pipe, F_GETFL) & O_ACCMODE) != O_WRONLY)
                continue;
            fcntl(pipe, F_SETPIPE_SZ, IoChunk);
            const int capacity = fcntl(pipe, F_GETPIPE_SZ);
            if (capacity > 0)
                m_feeds.emplace_back(pipe, capacity);
        }
    }
    // While gpg has plenty queued, a short wait for room saves a wake-up of both sides for every page it reads.
    for (int waits = 0;; ++waits) {
        std::size_t free = wanted;
        int queued = 0;
        // The least room among them is the data's: the pipe that carries answers to gpg's questions stays empty.
        for (auto [pipe, capacity] : m_feeds) {
            int inPipe = 0;
            if (ioctl(pipe, FIONREAD, &inPipe) != 0)
                continue;
            // A page less, since the bytes queued may fill their last page only in part.
            free = std::min(free, static_cast<std::size_t>(std::max(capacity - inPipe - Page, Page)));
            queued = std::max(queued, inPipe);
        }
        if (free >= wanted || free >= Enough || queued < Enough || waits == 4)
            return free;
        const timespec pause {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

ssize_t Data::readIn(void* handle, void* buffer, size_t size)
{
    auto* data = static_cast<Data*>(handle);
    // GpgME goes over every byte of a piece for its trace before each write to gpg, and over the rest again after a
    // write the pipe took only in part: a piece that fits whole is gone over once.
    const std::size_t wanted = data->room(size);
    for (;;) {
        ssize_t got = ::read(data->m_fd, buffer, wanted);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool Data::toFile(int fd, std::string* error)
{
    m_fd = fd;
    m_callbacks.write = &Data::writeOut;
    m_callbacks.seek = &Data::seekOut;
    // The pipes GpgME makes for the operation are those that are not there yet; they are widened at the first output.
    m_pipesBefore = pipeDescriptors();
    m_widened = false;
    if (gpgme_error_t err = gpgme_data_new_from_cbs(&m_data, &m_callbacks, this)) {
        *error = "Cannot prepare the data for GnuPG: " + errorText(err) + ".";
        return false;
    }
    setIoChunk(m_data);
    return true;
}

ssize_t Data::writeOut(void* handle, const void* buffer, size_t size)
{
    constexpr off_t PushEvery = 8 << 20;
    auto* data = static_cast<Data*>(handle);
    if (!data->m_widened) {
        data->m_widened = true;
        for (int pipe : pipeDescriptors()) {
            // Where the kernel refuses (a lower limit, the user's pipe quota spent) the pipe just stays as it was.
            if (!data->m_pipesBefore.contains(pipe))
                fcntl(pipe, F_SETPIPE_SZ, IoChunk);
        }
    }
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t wrote = ::write(data->m_fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return -1;
        done += static_cast<size_t>(wrote);
    }
    data->m_written += static_cast<off_t>(size);
    // The disk writes what came so far while gpg works on, instead of all of it at the final fsync.
    if (data->m_written - data->m_pushed >= PushEvery) {
        sync_file_range(data->m_fd, data->m_pushed, data->m_written - data->m_pushed, SYNC_FILE_RANGE_WRITE);
        data->m_pushed = data->m_written;
    }
    return static_cast<ssize_t>(size);
}

off_t Data::seekOut(void* handle, off_t offset, int whence)
{
    auto* data = static_cast<Data*>(handle);
    data->m_feeds.clear(); // a new operation makes pipes of its own
    off_t at = lseek(data->m_fd, offset, whence);
    if (at >= 0)
        data->m_written = data->m_pushed = at;
    return at;
}

bool Data::inMemory(std::string* error)
{
    if (gpgme_error_t err = gpgme_data_new(&m_data)) {
        *error = "Cannot prepare the data for GnuPG: " + errorText(err) + ".";
        return false;
    }
    return true;
}

bool Data::rewind()
{
    return gpgme_data_seek(m_data, 0, SEEK_SET) == 0;
}

Key::~Key()
{
    if (m_key)
        gpgme_key_unref(m_key);
}

Key::Key(const Key& other)
    : m_key(other.m_key)
{
    if (m_key)
        gpgme_key_ref(m_key);
}

Key& Key::operator=(const Key& other)
{
    Key copy(other);
    std::swap(m_key, copy.m_key);
    return *this;
}

Key::Key(Key&& other) noexcept
    : m_key(std::exchange(other.m_key, nullptr))
{ }

Key& Key::operator=(Key&& other) noexcept
{
    std::swap(m_key, other.m_key);
    return *this;
}

Key keyByFingerprint(const Context& context, const char* fingerprint, bool secret)
{
    // Listed in the context given: gpgme_get_key makes a context of its own, which asks gpg for its version again.
    if (!fingerprint || !*fingerprint || gpgme_op_keylist_start(context.get(), fingerprint, secret ? 1 : 0))
        return {};
    gpgme_key_t found = nullptr;
    Key key;
    if (gpgme_op_keylist_next(context.get(), &found) == 0) {
        key = Key(found);
        // A fingerprint that names two keys (a subkey bound to both) names neither.
        if (gpgme_op_keylist_next(context.get(), &found) == 0) {
            gpgme_key_unref(found);
            key = Key();
        }
    }
    gpgme_op_keylist_end(context.get());
    return key;
}
