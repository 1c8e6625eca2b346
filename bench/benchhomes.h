// Generated GnuPG homes for benchmarks, kept in the build folder between runs, and a way to time a program on one.
//
// The rings hold 1,000, 10,000 and 50,000 imported public keys and two secret keys (Owner, protected by a pass
// phrase, and Quick, unprotected), ultimately trusted as in the home that made them. Keys generated in a home list far
// slower there than imported, and importing one big export is quadratic in GnuPG, so the keys are made in chunks of
// 1,000 and each home imports the chunks one by one.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace benchhomes {

namespace fs = std::filesystem;

inline constexpr int ChunkSize = 1000;
inline constexpr const char* OwnerId = "Owner <owner@example.org>";
inline constexpr const char* QuickId = "Quick <quick@example.org>";
inline constexpr const char* OwnerPass = "bench pass";

inline const fs::path Cache = ORVANE_BENCH_CACHE;

struct Result
{
    double seconds = 0;
    double cpuSeconds = 0; // user and system time of the program and of every program it started
    long maxRssKiB = 0;
    int status = -1;
};

// The processes that are children of this one now; GpgME's gpg runs become ours when their parent ends (below).
inline std::vector<pid_t> childProcesses()
{
    std::vector<pid_t> children;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid = 0; list >> pid;)
            children.push_back(pid);
    }
    return children;
}

inline double cpuOf(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a program with GNUPGHOME set, its output to a file (or /dev/null), and measures it. GpgME starts gpg as a
// grandchild whose parent ends at once; as the processes' subreaper this one reaps them and counts their time.
inline Result run(const std::vector<std::string>& argv, const fs::path& home, const fs::path& out = "/dev/null")
{
    static const bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    const std::vector<pid_t> before = childProcesses(); // an agent started earlier stays

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!entry.starts_with("GNUPGHOME=") && !entry.starts_with("PGPPASSFD="))
            environment.push_back(entry);
    }
    environment.push_back("GNUPGHOME=" + home.string());
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Result result;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.maxRssKiB = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.cpuSeconds = cpuOf(usage);
    // The program's own programs have ended with it, or end within moments; a daemon it started is left running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (bool left = subreaper; left && std::chrono::steady_clock::now() < deadline;) {
        left = false;
        for (pid_t child : childProcesses()) {
            if (std::find(before.begin(), before.end(), child) != before.end())
                continue;
            rusage ended {};
            int childStatus = 0;
            if (wait4(child, &childStatus, WNOHANG, &ended) == child)
                result.cpuSeconds += cpuOf(ended);
            else
                left = true;
        }
        if (left)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// How many programs a run starts besides itself, counted by strace (untimed).
inline int programsStarted(const std::vector<std::string>& argv, const fs::path& home)
{
    const fs::path log = Cache / "work" / "execve.log";
    std::vector<std::string> traced = {"strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o", log};
    traced.insert(traced.end(), argv.begin(), argv.end());
    if (run(traced, home).status != 0)
        return -1;
    std::ifstream lines(log);
    int started = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("execve(") != std::string::npos && line.ends_with("= 0"))
            ++started;
    }
    return started - 1;
}

inline bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

inline std::string quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string recipientId(int n)
{
    return "Recipient " + std::to_string(n) + " <r" + std::to_string(n) + "@example.org>";
}

inline void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Keys n*1000 .. n*1000+size-1, made in a scratch home of their own and exported; a whole chunk unless a home
// of fewer keys than one chunk needs them.
inline bool makeChunk(int n, int size = ChunkSize)
{
    const fs::path chunk
        = Cache / ("chunk-" + std::to_string(n) + (size == ChunkSize ? "" : "-" + std::to_string(size)) + ".gpg");
    if (fs::exists(chunk))
        return true;
    const fs::path scratch = Cache / ("scratch-" + std::to_string(n));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    fs::permissions(scratch, fs::perms::owner_all);
    std::string parameters;
    for (int i = 0; i < size; ++i) {
        int k = n * ChunkSize + i;
        parameters += "Key-Type: eddsa\nKey-Curve: ed25519\nKey-Usage: sign\nSubkey-Type: ecdh\nSubkey-Curve: cv25519\n"
                      "Subkey-Usage: encrypt\nName-Real: Recipient "
            + std::to_string(k) + "\nName-Email: r" + std::to_string(k)
            + "@example.org\nExpire-Date: 0\n%no-protection\n%commit\n";
    }
    writeFile(scratch / "parameters", parameters);
    const std::string home = "GNUPGHOME=" + quoted(scratch.string()) + " ";
    bool made = shell(home + "gpg --batch --quiet --gen-key " + quoted((scratch / "parameters").string())
                      + " 2>/dev/null && " + home + "gpg --batch --export > " + quoted(chunk.string() + ".part"))
        && shell("mv " + quoted(chunk.string() + ".part") + " " + quoted(chunk.string()));
    shell(home + "gpgconf --kill all");
    fs::remove_all(scratch);
    return made;
}

inline bool makeSecretKeys()
{
    const fs::path secret = Cache / "secret.gpg";
    if (fs::exists(secret))
        return true;
    const fs::path scratch = Cache / "scratch-secret";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    fs::permissions(scratch, fs::perms::owner_all);
    const std::string home = "GNUPGHOME=" + quoted(scratch.string()) + " ";
    const std::string loopback = "gpg --batch --pinentry-mode loopback --passphrase ";
    bool made = shell(home + loopback + quoted(OwnerPass) + " --quick-gen-key " + quoted(OwnerId)
                      + " ed25519 sign never 2>/dev/null")
        && shell(home + loopback + quoted(OwnerPass) + " --quick-add-key $(" + home
                 + "gpg --with-colons -k owner@example.org | awk -F: '/^fpr/{print $10; exit}') cv25519 encr never"
                   " 2>/dev/null")
        && shell(home + loopback + "'' --quick-gen-key " + quoted(QuickId)
                 + " future-default default never 2>/dev/null")
        && shell(home + loopback + quoted(OwnerPass) + " --export-secret-keys > " + quoted(secret.string() + ".part"))
        && shell("mv " + quoted(secret.string() + ".part") + " " + quoted(secret.string()));
    shell(home + "gpgconf --kill all");
    fs::remove_all(scratch);
    return made;
}

// Own keys are ultimately trusted in the home where they were made; the homes here import them, so they say so.
inline bool trustOwnKeys(const fs::path& home)
{
    const std::string env = "GNUPGHOME=" + quoted(home.string()) + " ";
    return shell(env + "gpg --batch --with-colons --import-options show-only --import "
                 + quoted((Cache / "secret.gpg").string())
                 + " 2>/dev/null | awk -F: '/^sec/{want=1} /^fpr/ && want {print $10 \":6:\"; want=0}' | " + env
                 + "gpg --batch --import-ownertrust 2>/dev/null");
}

inline fs::path makeHome(int keys)
{
    const fs::path home = Cache / ("home-" + std::to_string(keys));
    if (fs::exists(home / "complete"))
        return trustOwnKeys(home) ? home : fs::path();
    std::fprintf(stderr, "Making a home of %d keys (once; it is kept in %s)...\n", keys, Cache.c_str());
    // A home smaller than a chunk has a chunk of its own size.
    const int partial = keys < ChunkSize ? keys : 0;
    if (partial && !makeChunk(0, partial))
        return {};
    int chunks = keys / ChunkSize;
    std::vector<std::thread> makers;
    std::vector<int> next(1, 0);
    unsigned parallel = std::max(2u, std::thread::hardware_concurrency() / 2);
    std::vector<bool> made(static_cast<std::size_t>(chunks), false);
    for (unsigned t = 0; t < parallel; ++t) {
        makers.emplace_back([&, t] {
            for (int n = static_cast<int>(t); n < chunks; n += static_cast<int>(parallel))
                made[static_cast<std::size_t>(n)] = makeChunk(n);
        });
    }
    for (std::thread& maker : makers)
        maker.join();
    if (std::count(made.begin(), made.end(), false) || !makeSecretKeys())
        return {};
    fs::remove_all(home);
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);
    const std::string env = "GNUPGHOME=" + quoted(home.string()) + " ";
    for (int n = 0; n < chunks; ++n) {
        if (!shell(env + "gpg --batch --quiet --import "
                   + quoted((Cache / ("chunk-" + std::to_string(n) + ".gpg")).string()) + " 2>/dev/null"))
            return {};
    }
    if (partial
        && !shell(env + "gpg --batch --quiet --import "
                  + quoted((Cache / ("chunk-0-" + std::to_string(partial) + ".gpg")).string()) + " 2>/dev/null"))
        return {};
    if (!shell(env + "gpg --batch --quiet --import " + quoted((Cache / "secret.gpg").string()) + " 2>/dev/null")
        || !trustOwnKeys(home) || !shell(env + "gpg --batch --quiet --check-trustdb 2>/dev/null"))
        return {};
    shell(env + "gpgconf --kill all");
    writeFile(home / "complete", "");
    return home;
}

} // namespace benchhomes
