// orvane-pgp against plain gpg on the same rings: each line gives both medians and their ratio.
//
// The rings hold 1,000, 10,000 and 50,000 imported public keys and two secret keys (Owner, protected by a pass
// phrase, and Quick, unprotected), ultimately trusted as in the home that made them. Keys generated in a home list far
// slower there than imported, and importing one big export is quadratic in GnuPG, so the keys are made in chunks of
// 1,000 and each home imports the chunks one by one. Chunks and homes are kept in the build folder between runs.
//
//   bench_pgpexe [sizes...] [--runs N] [--big]     e.g. bench_pgpexe 10000 50000 --big
//   ORVANE_BENCH_PGP=/path/to/orvane-pgp bench_pgpexe 10000

#include <fcntl.h>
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

namespace fs = std::filesystem;

namespace {

constexpr int ChunkSize = 1000;
constexpr const char* OwnerId = "Owner <owner@example.org>";
constexpr const char* QuickId = "Quick <quick@example.org>";
constexpr const char* OwnerPass = "bench pass";

const fs::path Cache = ORVANE_BENCH_CACHE;
// ORVANE_BENCH_PGP names another build of orvane-pgp, to measure an older one against the same rings.
const std::string Pgp = std::getenv("ORVANE_BENCH_PGP") ? std::getenv("ORVANE_BENCH_PGP") : ORVANE_PGP;

struct Result
{
    double seconds = 0;
    long maxRssKiB = 0;
    int status = -1;
};

// Runs a program with GNUPGHOME set, its output to a file (or /dev/null), and measures it.
Result run(const std::vector<std::string>& argv, const fs::path& home, const fs::path& out = "/dev/null")
{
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
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string recipientId(int n)
{
    return "Recipient " + std::to_string(n) + " <r" + std::to_string(n) + "@example.org>";
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Keys n*1000 .. n*1000+999, made in a scratch home of their own and exported.
bool makeChunk(int n)
{
    const fs::path chunk = Cache / ("chunk-" + std::to_string(n) + ".gpg");
    if (fs::exists(chunk))
        return true;
    const fs::path scratch = Cache / ("scratch-" + std::to_string(n));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    fs::permissions(scratch, fs::perms::owner_all);
    std::string parameters;
    for (int i = 0; i < ChunkSize; ++i) {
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

bool makeSecretKeys()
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
bool trustOwnKeys(const fs::path& home)
{
    const std::string env = "GNUPGHOME=" + quoted(home.string()) + " ";
    return shell(env + "gpg --batch --with-colons --import-options show-only --import "
                 + quoted((Cache / "secret.gpg").string())
                 + " 2>/dev/null | awk -F: '/^sec/{want=1} /^fpr/ && want {print $10 \":6:\"; want=0}' | " + env
                 + "gpg --batch --import-ownertrust 2>/dev/null");
}

fs::path makeHome(int keys)
{
    const fs::path home = Cache / ("home-" + std::to_string(keys));
    if (fs::exists(home / "complete"))
        return trustOwnKeys(home) ? home : fs::path();
    std::fprintf(stderr, "Making a home of %d keys (once; it is kept in %s)...\n", keys, Cache.c_str());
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
    if (!shell(env + "gpg --batch --quiet --import " + quoted((Cache / "secret.gpg").string()) + " 2>/dev/null")
        || !trustOwnKeys(home) || !shell(env + "gpg --batch --quiet --check-trustdb 2>/dev/null"))
        return {};
    shell(env + "gpgconf --kill all");
    writeFile(home / "complete", "");
    return home;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Pair
{
    double pgp = 0;
    double gpg = 0;
    long pgpRss = 0;
    long gpgRss = 0;
    bool ok = true;
};

// Runs both commands in turn, each time after `before` (untimed), and gives the medians.
template <typename Before>
Pair measure(int runs, const std::vector<std::string>& pgp, const std::vector<std::string>& gpg, const fs::path& home,
             Before before)
{
    std::vector<double> a, b;
    Pair pair;
    for (int i = 0; i < runs; ++i) {
        before();
        Result p = run(pgp, home);
        before();
        Result g = run(gpg, home);
        pair.ok = pair.ok && p.status == 0 && g.status == 0;
        a.push_back(p.seconds);
        b.push_back(g.seconds);
        pair.pgpRss = std::max(pair.pgpRss, p.maxRssKiB);
        pair.gpgRss = std::max(pair.gpgRss, g.maxRssKiB);
    }
    pair.pgp = median(a);
    pair.gpg = median(b);
    return pair;
}

void report(const std::string& what, const Pair& pair, const char* goal)
{
    std::printf("%-44s orvane-pgp %8.3f s  gpg %8.3f s  ratio %5.2f  (goal %s)%s\n", what.c_str(), pair.pgp, pair.gpg,
                pair.gpg > 0 ? pair.pgp / pair.gpg : 0.0, goal, pair.ok ? "" : "  FAILED RUNS");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    int runs = 5;
    bool big = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (argument == "--big")
            big = true;
        else
            sizes.push_back(std::atoi(argument.c_str()));
    }
    if (sizes.empty())
        sizes = {1000, 10000, 50000};
    fs::create_directories(Cache);
    const fs::path work = Cache / "work";
    fs::create_directories(work);
    fs::current_path(work);
    writeFile(work / "small.txt", std::string(1024, 'x'));

    for (int size : sizes) {
        const fs::path home = makeHome(size);
        if (home.empty()) {
            std::fprintf(stderr, "Cannot make the home of %d keys.\n", size);
            return 1;
        }
        const std::string env = "GNUPGHOME=" + quoted(home.string()) + " ";
        // Plain gpg would take a cached pass phrase and skip its hash; orvane-pgp never leaves one behind.
        auto forget = [&] { shell(env + "gpgconf --reload gpg-agent"); };
        auto nothing = [] {};
        const std::string recipient = recipientId(size / 2);
        std::printf("\n%d public keys, 2 secret keys, medians of %d\n", size, runs);
        const std::vector<std::string> gpgLoop = {"gpg", "--batch", "--yes", "--pinentry-mode", "loopback"};
        auto gpgWith = [&](std::vector<std::string> tail, const char* pass) {
            std::vector<std::string> command = gpgLoop;
            command.insert(command.end(), {"--passphrase", pass});
            command.insert(command.end(), tail.begin(), tail.end());
            return command;
        };
        run({"gpg", "--batch", "--list-keys"}, home); // starts the agent, warms the caches

        report("clear-sign 1 KiB, protected key",
               measure(runs, {Pgp, "-sta", "small.txt", "-u", OwnerId, "-z", OwnerPass, "+force"},
                       gpgWith({"-u", OwnerId, "-o", "small.asc", "--clearsign", "small.txt"}, OwnerPass), home,
                       forget),
               "<= 1.10");
        report("encrypt+sign 1 KiB, protected key",
               measure(runs, {Pgp, "-es", "small.txt", recipient, "-u", OwnerId, "-z", OwnerPass, "+force"},
                       gpgWith({"--trust-model", "always", "-u", OwnerId, "-r", recipient, "-a", "-o", "small.asc",
                                "-se", "small.txt"},
                               OwnerPass),
                       home, forget),
               "<= 1.10");
        run(gpgWith(
                {"--trust-model", "always", "-u", QuickId, "-r", OwnerId, "-a", "-o", "secret.asc", "-se", "small.txt"},
                ""),
            home);
        report("decrypt 1 KiB, protected key",
               measure(runs, {Pgp, "secret.asc", "-z", OwnerPass, "+force"},
                       gpgWith({"-o", "secret", "--decrypt", "secret.asc"}, OwnerPass), home, forget),
               "<= 1.10");
        Pair quick
            = measure(runs, {Pgp, "-sta", "small.txt", "-u", QuickId, "-z", "", "+force"},
                      gpgWith({"-u", QuickId, "-o", "small.asc", "--clearsign", "small.txt"}, ""), home, nothing);
        report("clear-sign 1 KiB, unprotected key", quick, "overhead <= 40 ms");
        std::printf("%-44s %.0f ms\n", "  orvane-pgp's overhead", (quick.pgp - quick.gpg) * 1000);

        report("-kv secring.pgp / --list-secret-keys",
               measure(runs, {Pgp, "-kv", "secring.pgp"}, {"gpg", "--batch", "--with-colons", "--list-secret-keys"},
                       home, nothing),
               "<= 0.20");
        Pair pub = measure(runs, {Pgp, "-kv", "pubring.pgp"}, {"gpg", "--batch", "--with-colons", "--list-keys"}, home,
                           nothing);
        report("-kv pubring.pgp / --list-keys", pub, "-");
        std::printf("%-44s orvane-pgp %6.1f MiB  gpg %6.1f MiB  ratio %5.2f  (goal <= 1.20)\n",
                    "  peak memory of the listing", pub.pgpRss / 1024.0, pub.gpgRss / 1024.0,
                    pub.gpgRss ? static_cast<double>(pub.pgpRss) / static_cast<double>(pub.gpgRss) : 0.0);
        std::fflush(stdout);

        if (big && size == sizes.front()) {
            const fs::path bigFile = work / "big.bin";
            if (!fs::exists(bigFile) || fs::file_size(bigFile) != 100u << 20)
                shell("head -c 104857600 /dev/urandom > " + quoted(bigFile.string()));
            report("encrypt+sign 100 MiB, unprotected key",
                   measure(3, {Pgp, "-es", "big.bin", recipient, "-u", QuickId, "-z", "", "+force"},
                           gpgWith({"--trust-model", "always", "-u", QuickId, "-r", recipient, "-a", "-o", "big.asc",
                                    "-se", "big.bin"},
                                   ""),
                           home, nothing),
                   "<= 1.05");
            run(gpgWith(
                    {"--trust-model", "always", "-u", QuickId, "-r", QuickId, "-a", "-o", "big.asc", "-se", "big.bin"},
                    ""),
                home);
            report("decrypt 100 MiB, unprotected key",
                   measure(3, {Pgp, "big.asc", "-z", "", "+force"}, gpgWith({"-o", "big", "--decrypt", "big.asc"}, ""),
                           home, nothing),
                   "<= 1.05");
        }
        shell(env + "gpgconf --kill all");
    }
    return 0;
}
