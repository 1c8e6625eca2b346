// orvane-pgp against plain gpg on the same rings (see benchhomes.h): each line gives both medians and their ratio.
//
//   bench_pgpexe [sizes...] [--runs N] [--big] [--only TEXT]     e.g. bench_pgpexe 10000 50000 --big
//   --only measures just the lines whose name holds TEXT (again and again for one goal: --only clear-sign).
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

void report(const std::string& what, const Pair& pair, const char* goal)
{
    std::printf("%-44s orvane-pgp %8.3f s  gpg %8.3f s  ratio %5.2f  (goal %s)%s\n", what.c_str(), pair.pgp, pair.gpg,
                pair.gpg > 0 ? pair.pgp / pair.gpg : 0.0, goal, pair.ok ? "" : "  FAILED RUNS");
    std::fflush(stdout);
}

// The processor time of both, each with the programs it started.
void reportCpu(const Pair& pair, const char* goal)
{
    std::printf("%-44s orvane-pgp %8.3f s  gpg %8.3f s  ratio %5.2f  (goal %s)\n", "  total CPU", pair.pgpCpu,
                pair.gpgCpu, pair.gpgCpu > 0 ? pair.pgpCpu / pair.gpgCpu : 0.0, goal);
    std::fflush(stdout);
}

// The same command on two processors only, as on a small machine.
std::vector<std::string> onTwoCores(std::vector<std::string> command)
{
    command.insert(command.begin(), {"taskset", "-c", "0,1"});
    return command;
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

        if (wanted("clear-sign 1 KiB, protected key")) {
            report("clear-sign 1 KiB, protected key",
                   measure(runs, {Pgp, "-sta", "small.txt", "-u", OwnerId, "-z", OwnerPass, "+force"},
                           gpgWith({"-u", OwnerId, "-o", "small.asc", "--clearsign", "small.txt"}, OwnerPass), home,
                           forget),
                   "<= 1.10");
        }
        if (wanted("encrypt+sign 1 KiB, protected key")) {
            report("encrypt+sign 1 KiB, protected key",
                   measure(runs, {Pgp, "-es", "small.txt", recipient, "-u", OwnerId, "-z", OwnerPass, "+force"},
                           gpgWith({"--trust-model", "always", "-u", OwnerId, "-r", recipient, "-a", "-o", "small.asc",
                                    "-se", "small.txt"},
                                   OwnerPass),
                           home, forget),
                   "<= 1.10");
        }
        run(gpgWith(
                {"--trust-model", "always", "-u", QuickId, "-r", OwnerId, "-a", "-o", "secret.asc", "-se", "small.txt"},
                ""),
            home);
        if (wanted("decrypt 1 KiB, protected key")) {
            report("decrypt 1 KiB, protected key",
                   measure(runs, {Pgp, "secret.asc", "-z", OwnerPass, "+force"},
                           gpgWith({"-o", "secret", "--decrypt", "secret.asc"}, OwnerPass), home, forget),
                   "<= 1.10");
        }
        if (wanted("clear-sign 1 KiB, unprotected key")) {
            const std::vector<std::string> pgpSign = {Pgp, "-sta", "small.txt", "-u", QuickId, "-z", "", "+force"};
            Pair quick
                = measure(runs, pgpSign, gpgWith({"-u", QuickId, "-o", "small.asc", "--clearsign", "small.txt"}, ""),
                          home, nothing);
            report("clear-sign 1 KiB, unprotected key", quick, "<= 2.00");
            std::printf("%-44s %.0f ms  (goal <= 15 ms)\n", "  orvane-pgp's overhead", (quick.pgp - quick.gpg) * 1000);
            reportCpu(quick, "-");
            std::printf("%-44s %d  (goal <= 3)\n", "  programs orvane-pgp starts", programsStarted(pgpSign, home));
            std::fflush(stdout);
        }

        if (wanted("-kv secring.pgp / --list-secret-keys")) {
            report("-kv secring.pgp / --list-secret-keys",
                   measure(runs, {Pgp, "-kv", "secring.pgp"}, {"gpg", "--batch", "--with-colons", "--list-secret-keys"},
                           home, nothing),
                   "<= 0.20");
        }
        if (wanted("-kv pubring.pgp / --list-keys")) {
            Pair pub = measure(runs, {Pgp, "-kv", "pubring.pgp"}, {"gpg", "--batch", "--with-colons", "--list-keys"},
                               home, nothing);
            report("-kv pubring.pgp / --list-keys", pub, "-");
            std::printf("%-44s orvane-pgp %6.1f MiB  gpg %6.1f MiB  ratio %5.2f  (goal <= 1.20)\n",
                        "  peak memory of the listing", pub.pgpRss / 1024.0, pub.gpgRss / 1024.0,
                        pub.gpgRss ? static_cast<double>(pub.pgpRss) / static_cast<double>(pub.gpgRss) : 0.0);
            std::fflush(stdout);
        }

        if (big && size == sizes.front()) {
            const fs::path bigFile = work / "big.bin";
            if (!fs::exists(bigFile) || fs::file_size(bigFile) != 100u << 20)
                shell("head -c 104857600 /dev/urandom > " + quoted(bigFile.string()));
            if (wanted("encrypt+sign 100 MiB, unprotected key")) {
                Pair encrypted = measure(runs, {Pgp, "-es", "big.bin", recipient, "-u", QuickId, "-z", "", "+force"},
                                         gpgWith({"--trust-model", "always", "-u", QuickId, "-r", recipient, "-a", "-o",
                                                  "big.asc", "-se", "big.bin"},
                                                 ""),
                                         home, nothing);
                report("encrypt+sign 100 MiB, unprotected key", encrypted, "<= 1.05");
                reportCpu(encrypted, "<= 1.30");
            }
            run(gpgWith(
                    {"--trust-model", "always", "-u", QuickId, "-r", QuickId, "-a", "-o", "big.asc", "-se", "big.bin"},
                    ""),
                home);
            const std::vector<std::string> pgpDecrypt = {Pgp, "big.asc", "-z", "", "+force"};
            const std::vector<std::string> gpgDecrypt = gpgWith({"-o", "big", "--decrypt", "big.asc"}, "");
            if (wanted("decrypt 100 MiB, unprotected key")) {
                Pair decrypted = measure(runs, pgpDecrypt, gpgDecrypt, home, nothing);
                report("decrypt 100 MiB, unprotected key", decrypted, "<= 1.05");
                reportCpu(decrypted, "<= 1.30");
            }
            if (wanted("decrypt 100 MiB on 2 cores")) {
                Pair small = measure(runs, onTwoCores(pgpDecrypt), onTwoCores(gpgDecrypt), home, nothing);
                report("decrypt 100 MiB on 2 cores (taskset -c 0,1)", small, "<= 1.10");
                reportCpu(small, "<= 1.30");
            }
        }
        shell(env + "gpgconf --kill all");
    }
    return 0;
}
