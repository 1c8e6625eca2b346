#include "benchdir.h"
#include "benchhomes.h"
#include "forms/orvane.h"
#include "keys/listing.h"
#include "keys/setupinifile.h"
#include "pgp/state.h"
#include "platform/files/profile.h"
#include "platform/widgets/dropdownlist.h"

#include <QApplication>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int KeyCount = 10000;
constexpr int PublicKeys = KeyCount + 2; // the two own keys are in the public ring too
constexpr int SecretKeys = 2;

// orvane-pgp as PGP.EXE, with the program's own templates, on a generated home of 10,000 public keys and two secret
// ones (benchhomes.h; made once and kept in the build folder).
struct ListingDir
{
    ListingDir()
        : home(benchhomes::makeHome(KeyCount))
    {
        qputenv("GNUPGHOME", QFile::encodeName(QString::fromStdString(home.string())));
        state().PgpPath = pgp.path();
        state().IniPath = pgp.iniPath();
    }
    BenchPgpDir pgp;
    std::filesystem::path home;
};

// What PGP.EXE prints for the public ring of that home.
QString listingText()
{
    ListingDir pgp;
    QProcess program;
    program.start(pgp.pgp.path() + u"PGP.EXE"_s, {u"-kv"_s, u"pubring.pgp"_s});
    program.waitForFinished(-1);
    return QString::fromUtf8(program.readAllStandardOutput());
}

// The whole listing of the public ring: PGP's run, the parse, the settings file and the main window's list.
void listPublicRing(benchmark::State& bench)
{
    ListingDir pgp;
    frmOrvane window;
    for (auto _ : bench) {
        if (!ListPublicRing().listed || keyLists().RecipientCount() != PublicKeys)
            bench.SkipWithError("the listing failed");
    }
    bench.SetItemsProcessed(bench.iterations() * PublicKeys);
}
BENCHMARK(listPublicRing)->Unit(benchmark::kMillisecond);

// Two secret keys among 10,000 public ones: what the agent holds decides what is listed.
void listSecretRing(benchmark::State& bench)
{
    ListingDir pgp;
    frmOrvane window;
    for (auto _ : bench) {
        if (!ListSecretRing().listed || keyLists().UserCount() != SecretKeys)
            bench.SkipWithError("the listing failed");
    }
}
BENCHMARK(listSecretRing)->Unit(benchmark::kMillisecond);

void parseListing(benchmark::State& bench)
{
    const QString text = listingText();
    if (parseKeyListing(text).ids.size() != PublicKeys)
        bench.SkipWithError("PGP.EXE's listing was not read");
    for (auto _ : bench)
        benchmark::DoNotOptimize(parseKeyListing(text));
    bench.SetItemsProcessed(bench.iterations() * PublicKeys);
}
BENCHMARK(parseListing)->Unit(benchmark::kMillisecond);

// Start-up from a settings file with 10,000 recipients: the file, the arrays and the main window's list.
void loadRecipients(benchmark::State& bench)
{
    ListingDir pgp;
    {
        frmOrvane window;
        ListPublicRing().listed;
    }
    for (auto _ : bench) {
        frmOrvane window;
        if (!SetUpIniFile(state().IniPath).done || window.cboRecName->count() != PublicKeys)
            bench.SkipWithError("loading failed");
    }
    bench.SetItemsProcessed(bench.iterations() * PublicKeys);
}
BENCHMARK(loadRecipients)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QProcess::execute(u"gpgconf"_s, {u"--kill"_s, u"all"_s});
    return 0;
}
