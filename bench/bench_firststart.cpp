// Orvane's whole first start as a user meets it, against GnuPG's two colon listings of the same home: a new process,
// no settings file yet, the real main window offscreen, Form_Load listing both rings through orvane-pgp as PGP.EXE
// until both lists are filled and the window is painted. The homes are those of bench_pgpexe (benchhomes.h).
//
//   bench_firststart [sizes...] [--runs N]     e.g. bench_firststart 100 10000 50000
//   ORVANE_BENCH_PGP=/path/to/orvane-pgp bench_firststart 10000

#include "benchdir.h"
#include "benchhomes.h"
#include "forms/orvane.h"
#include "pgp/state.h"
#include "platform/widgets/dropdownlist.h"

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace benchhomes;

namespace {

long long steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// In a child of ours, as main() starts the program: prints when the filled window had been painted (on the steady
// clock, which the parent shares), how long Form_Load took and what the lists hold.
int firstStart()
{
    int argc = 1;
    char name[] = "orvane";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    frmOrvane window;
    QElapsedTimer load;
    load.start();
    if (!window.Form_Load())
        return 1;
    const double loadMs = static_cast<double>(load.nsecsElapsed()) / 1e6;
    window.show();
    QApplication::processEvents();
    std::printf("%lld %.3f %d %d %d %d\n", steadyNow(), loadMs, keyLists().UserCount(), keyLists().RecipientCount(),
                window.cboUserName->count(), window.cboRecName->count());
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string readText(const fs::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--first-start") == 0)
        return firstStart();

    std::vector<int> sizes;
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty())
        sizes = {1000, 10000, 50000};

    // The PGP directory needs a Qt object only for its temporary folder; the children get the rest by environment.
    QCoreApplication app(argc, argv);
    BenchPgpDir pgp;
    if (const char* other = std::getenv("ORVANE_BENCH_PGP")) {
        QFile::remove(pgp.path() + u"PGP.EXE"_s);
        QFile::copy(QString::fromLocal8Bit(other), pgp.path() + u"PGP.EXE"_s);
    }
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const fs::path settings = pgp.iniPath().toStdString();
    const fs::path output = pgp.path().toStdString() + "first-start.txt";
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A first start looks up no stored passphrase; should one ever be, it must not reach the developer's own store.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-bench");
    fs::create_directories(Cache / "work");
    fs::current_path(Cache / "work");

    bool ok = true;
    for (const int size : sizes) {
        const fs::path home = makeHome(size);
        if (home.empty()) {
            std::fprintf(stderr, "Cannot make the home of %d keys.\n", size);
            return 1;
        }
        const std::vector<std::string> orvane = {self, "--first-start"};
        const std::vector<std::string> publicKeys = {"gpg", "--batch", "--with-colons", "--list-keys"};
        const std::vector<std::string> secretKeys = {"gpg", "--batch", "--with-colons", "--list-secret-keys"};
        // The share of the start that is PGP.EXE's: its two listings run alone, as the start runs them.
        const std::string pgpExe = pgp.path().toStdString() + "PGP.EXE";
        const std::vector<std::string> secretRing = {pgpExe, "-kv", "secring.pgp"};
        const std::vector<std::string> publicRing = {pgpExe, "-kv", "pubring.pgp"};
        // The agent started and the files in the page cache, for both sides alike.
        run(publicKeys, home);
        run(secretKeys, home);
        fs::remove(settings);
        run(orvane, home);

        std::vector<double> starts, shown, loads, listings, pgpSecret, pgpPublic, laterShown;
        bool filled = true;
        for (int i = 0; i < runs; ++i) {
            fs::remove(settings);
            const long long before = steadyNow();
            const Result start = run(orvane, home, output);
            int users = 0, recipients = 0;
            int userItems = 0, recipientItems = 0;
            long long shownAt = 0;
            double loadMs = 0;
            const bool parsed = std::sscanf(readText(output).c_str(), "%lld %lf %d %d %d %d", &shownAt, &loadMs, &users,
                                            &recipients, &userItems, &recipientItems)
                == 6;
            filled = filled && start.status == 0 && parsed && users == 2 && recipients == size + 2 && userItems == 2
                && recipientItems == size + 2 && fs::exists(settings);
            // The next start of the same user, which finds the lists in the settings file.
            const long long laterBefore = steadyNow();
            const Result later = run(orvane, home, output);
            long long laterAt = 0;
            filled = filled && later.status == 0 && std::sscanf(readText(output).c_str(), "%lld", &laterAt) == 1;
            laterShown.push_back(static_cast<double>(laterAt - laterBefore) / 1e6);
            const Result pub = run(publicKeys, home);
            const Result sec = run(secretKeys, home);
            const Result pgpSec = run(secretRing, home, output);
            const Result pgpPub = run(publicRing, home, output);
            filled = filled && pub.status == 0 && sec.status == 0 && pgpSec.status == 0 && pgpPub.status == 0;
            starts.push_back(start.seconds * 1000);
            shown.push_back(static_cast<double>(shownAt - before) / 1e6);
            loads.push_back(loadMs);
            listings.push_back((pub.seconds + sec.seconds) * 1000);
            pgpSecret.push_back(pgpSec.seconds * 1000);
            pgpPublic.push_back(pgpPub.seconds * 1000);
        }
        ok = ok && filled;
        const double gpg = median(listings);
        std::printf("\n%d public keys, 2 secret keys, medians of %d%s\n", size, runs,
                    filled ? "" : "  (FAILED: a start did not fill both lists)");
        std::printf("  first start %.1f ms until the filled window is painted (Form_Load %.1f ms), %.1f ms until the "
                    "process ended; gpg's two listings %.1f ms\n",
                    median(shown), median(loads), median(starts), gpg);
        std::printf("  PGP.EXE alone: -kv secring.pgp %.1f ms, -kv pubring.pgp %.1f ms\n", median(pgpSecret),
                    median(pgpPublic));
        reportGoal(("first start with " + std::to_string(size) + " keys / gpg's two listings").c_str(),
                   median(shown) / gpg, 0.8, "x", 2);
        std::printf("  later start %.1f ms until the filled window is painted\n", median(laterShown));
        reportGoal(("first start with " + std::to_string(size) + " keys / the later start").c_str(),
                   median(shown) / median(laterShown), 1.5, "x", 2);
        // The first start is the later one plus the two listings, which run one after the other (one batch file,
        // one listing at a time): that sum over the later start is the floor of the ratio above, with orvane-pgp
        // as it is and with it as fast as gpg's own listings.
        const double later = median(laterShown);
        const double pgpRuns = median(pgpSecret) + median(pgpPublic);
        std::printf("  first start - later start %.1f ms: PGP.EXE's two listings %.1f ms, the rest %.1f ms\n",
                    median(shown) - later, pgpRuns, median(shown) - later - pgpRuns);
        std::printf("  floor of the ratio: %.2fx with these two PGP.EXE runs, %.2fx were they as fast as gpg's\n",
                    (later + pgpRuns) / later, (later + gpg) / later);
        run({"gpgconf", "--kill", "all"}, home);
    }
    return ok ? 0 : 1;
}
