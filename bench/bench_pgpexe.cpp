// orvane-pgp against plain gpg on the same rings (see benchhomes.h): each line gives both medians and their ratio.
//
//   bench_pgpexe [sizes...] [--runs N] [--big] [--only TEXT]     e.g. bench_pgpexe 10000 50000 --big
//   --only measures just the figures whose name holds TEXT (again and again for one goal: --only clear-sign).
// Each figure gives the wall clock per run, total CPU (with every program started), the same on two processors
// (taskset -c 0,1, a small machine) and the programs each command starts.
//   ORVANE_BENCH_PGP=/path/to/orvane-pgp bench_pgpexe 10000

#include "benchhomes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace benchhomes;

namespace {

// ORVANE_BENCH_PGP names another build of orvane-pgp, to measure an older one against the same rings.
const std::string Pgp = std::getenv("ORVANE_BENCH_PGP") ? std::getenv("ORVANE_BENCH_PGP") : ORVANE_PGP;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Pair
{
    double pgp = 0;
    double gpg = 0;
    double pgpCpu = 0; // with every program it started
    double gpgCpu = 0;
    long pgpRss = 0;
    long gpgRss = 0;
    bool ok = true;
};

// Runs both commands in turn, each time after `before` (untimed), and gives the medians.
template <typename Before>
Pair measure(int runs, const std::vector<std::string>& pgp, const std::vector<std::string>& gpg, const fs::path& home,
             Before before)
{
    std::vector<double> a, b, aCpu, bCpu;
    Pair pair;
    for (int i = 0; i < runs; ++i) {
        before();
        Result p = run(pgp, home);
        before();
        Result g = run(gpg, home);
        pair.ok = pair.ok && p.status == 0 && g.status == 0;
        a.push_back(p.seconds);
        b.push_back(g.seconds);
        aCpu.push_back(p.cpuSeconds);
        bCpu.push_back(g.cpuSeconds);
        pair.pgpRss = std::max(pair.pgpRss, p.maxRssKiB);
        pair.gpgRss = std::max(pair.gpgRss, g.maxRssKiB);
    }
    pair.pgp = median(a);
    pair.gpg = median(b);
    pair.pgpCpu = median(aCpu);
    pair.gpgCpu = median(bCpu);
    return pair;
}

std::string only;

bool wanted(const std::string& what)
{
    return what.find(only) != std::string::npos;
}

// The same command on two processors only, as on a small machine.
std::vector<std::string> onTwoCores(std::vector<std::string> command)
{
    command.insert(command.begin(), {"taskset", "-c", "0,1"});
    return command;
}

void line(const char* what, double pgp, double gpg, const char* unit, const char* goal, bool ok = true)
{
    std::printf("%-44s orvane-pgp %8.3f %s  gpg %8.3f %s  ratio %5.2f  (goal %s)%s\n", what, pgp, unit, gpg, unit,
                gpg > 0 ? pgp / gpg : 0.0, goal, ok ? "" : "  FAILED RUNS");
}

struct Goals
{
    const char* wall = "-";
    const char* cpu = "-";
    const char* twoCores = "-";
    const char* overhead = nullptr; // in ms over gpg, where there is one
    const char* programs = "-";
};

// One figure: wall clock per run on all processors and on two, total CPU, and the programs each starts.
template <typename Before>
void figure(const std::string& what, int runs, const std::vector<std::string>& pgp, const std::vector<std::string>& gpg,
            const fs::path& home, Before before, const Goals& goals)
{
    if (!wanted(what))
        return;
    const Pair all = measure(runs, pgp, gpg, home, before);
    const Pair two = measure(runs, onTwoCores(pgp), onTwoCores(gpg), home, before);
    line(what.c_str(), all.pgp, all.gpg, "s", goals.wall, all.ok);
    if (goals.overhead)
        std::printf("%-44s %.0f ms  (goal <= %s ms)\n", "  orvane-pgp's overhead", (all.pgp - all.gpg) * 1000,
                    goals.overhead);
    line("  total CPU", all.pgpCpu, all.gpgCpu, "s", goals.cpu);
    line("  on 2 cores (taskset -c 0,1)", two.pgp, two.gpg, "s", goals.twoCores, two.ok);
    line("  total CPU on 2 cores", two.pgpCpu, two.gpgCpu, "s", "-");
    before();
    const int pgpPrograms = programsStarted(pgp, home);
    before();
    const int gpgPrograms = programsStarted(gpg, home);
    std::printf("%-44s orvane-pgp %d  gpg %d  (goal %s)\n", "  programs started", pgpPrograms, gpgPrograms,
                goals.programs);
    if (what.starts_with("-kv pubring.pgp"))
        std::printf("%-44s orvane-pgp %6.1f MiB  gpg %6.1f MiB  ratio %5.2f  (goal <= 1.20)\n",
                    "  peak memory of the listing", all.pgpRss / 1024.0, all.gpgRss / 1024.0,
                    all.gpgRss ? static_cast<double>(all.pgpRss) / static_cast<double>(all.gpgRss) : 0.0);
    std::fflush(stdout);
}

// The long key ID of the key with this user ID, as GpgME names a signer to gpg.
std::string longKeyId(const fs::path& home, const char* userId)
{
    const std::string command = "GNUPGHOME=" + quoted(home.string()) + " gpg --batch --with-colons --list-keys "
        + quoted(std::string("=") + userId) + " 2>/dev/null";
    std::string keyId;
    if (FILE* out = popen(command.c_str(), "r")) {
        char line[4096];
        while (keyId.empty() && std::fgets(line, sizeof line, out)) {
            const std::string text = line;
            if (text.starts_with("pub:")) {
                std::size_t field = 0;
                for (int i = 0; i < 4 && field != std::string::npos; ++i)
                    field = text.find(':', field + 1);
                if (field != std::string::npos)
                    keyId = text.substr(field + 1, 16);
            }
        }
        pclose(out);
    }
    return keyId;
}

// What a signer that goes through GpgME cannot do without: the three runs of gpg it makes (the engine's version,
// the lookup of the signer by user ID, the signature by key ID), each alone, with nothing of its own between them.
void signingFloor(int runs, const fs::path& home, const std::vector<std::string>& signByKeyId)
{
    std::vector<double> version, lookup, sign, all;
    for (int i = 0; i < runs; ++i) {
        version.push_back(run({"gpg", "--version"}, home).seconds);
        lookup.push_back(run({"gpg", "--batch", "--no-tty", "--with-colons", "--with-keygrip", "--list-keys", "--",
                              std::string("=") + QuickId},
                             home)
                             .seconds);
        sign.push_back(run(signByKeyId, home).seconds);
        all.push_back(version.back() + lookup.back() + sign.back());
    }
    std::printf("%-44s %.3f s: --version %.3f, lookup %.3f, sign %.3f\n", "  floor: GpgME's three gpg runs alone",
                median(all), median(version), median(lookup), median(sign));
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
        else if (argument == "--only" && i + 1 < argc)
            only = argv[++i];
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

        figure("clear-sign 1 KiB, protected key", runs,
               {Pgp, "-sta", "small.txt", "-u", OwnerId, "-z", OwnerPass, "+force"},
               gpgWith({"-u", OwnerId, "-o", "small.asc", "--clearsign", "small.txt"}, OwnerPass), home, forget,
               {.wall = "<= 1.10"});
        figure("encrypt+sign 1 KiB, protected key", runs,
               {Pgp, "-es", "small.txt", recipient, "-u", OwnerId, "-z", OwnerPass, "+force"},
               gpgWith({"--trust-model", "always", "-u", OwnerId, "-r", recipient, "-a", "-o", "small.asc", "-se",
                        "small.txt"},
                       OwnerPass),
               home, forget, {.wall = "<= 1.10"});
        run(gpgWith(
                {"--trust-model", "always", "-u", QuickId, "-r", OwnerId, "-a", "-o", "secret.asc", "-se", "small.txt"},
                ""),
            home);
        figure("decrypt 1 KiB, protected key", runs, {Pgp, "secret.asc", "-z", OwnerPass, "+force"},
               gpgWith({"-o", "secret", "--decrypt", "secret.asc"}, OwnerPass), home, forget, {.wall = "<= 1.10"});
        figure("clear-sign 1 KiB, unprotected key", runs, {Pgp, "-sta", "small.txt", "-u", QuickId, "-z", "", "+force"},
               gpgWith({"-u", QuickId, "-o", "small.asc", "--clearsign", "small.txt"}, ""), home, nothing,
               {.wall = "<= 2.00", .overhead = "15", .programs = "<= 3"});
        if (wanted("clear-sign 1 KiB, unprotected key"))
            signingFloor(runs, home,
                         gpgWith({"-u", longKeyId(home, QuickId), "-o", "small.asc", "--clearsign", "small.txt"}, ""));
        figure("-kv secring.pgp / --list-secret-keys", runs, {Pgp, "-kv", "secring.pgp"},
               {"gpg", "--batch", "--with-colons", "--list-secret-keys"}, home, nothing, {.wall = "<= 0.20"});
        figure("-kv pubring.pgp / --list-keys", runs, {Pgp, "-kv", "pubring.pgp"},
               {"gpg", "--batch", "--with-colons", "--list-keys"}, home, nothing, {});

        if (big && size == sizes.front()) {
            const fs::path bigFile = work / "big.bin";
            if (!fs::exists(bigFile) || fs::file_size(bigFile) != 100u << 20)
                shell("head -c 104857600 /dev/urandom > " + quoted(bigFile.string()));
            figure("encrypt+sign 100 MiB, unprotected key", runs,
                   {Pgp, "-es", "big.bin", recipient, "-u", QuickId, "-z", "", "+force"},
                   gpgWith({"--trust-model", "always", "-u", QuickId, "-r", recipient, "-a", "-o", "big.asc", "-se",
                            "big.bin"},
                           ""),
                   home, nothing, {.wall = "<= 1.05", .cpu = "<= 1.30"});
            run(gpgWith(
                    {"--trust-model", "always", "-u", QuickId, "-r", QuickId, "-a", "-o", "big.asc", "-se", "big.bin"},
                    ""),
                home);
            figure("decrypt 100 MiB, unprotected key", runs, {Pgp, "big.asc", "-z", "", "+force"},
                   gpgWith({"-o", "big", "--decrypt", "big.asc"}, ""), home, nothing,
                   {.wall = "<= 1.05", .cpu = "<= 1.30", .twoCores = "<= 1.10"});
        }
        shell(env + "gpgconf --kill all");
    }
    return 0;
}
