#include "forms/orvane.h"
#include "keys/listing.h"
#include "keys/setupinifile.h"
#include "platform/dropdownlist.h"
#include "platform/profile.h"
#include "state.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int KeyCount = 10000;

QString listingText()
{
    QString text = u"\nType bits/keyID    Date       User ID\n"_s;
    for (int n = 1; n <= KeyCount; ++n)
        text += u"pub   255/%1 2026/01/02 Recipient %2 <r%2@example.org>\n"_s.arg(n, 8, 16, QChar(u'0')).arg(n);
    return text + u"%1 matching keys found.\n"_s.arg(KeyCount);
}

// A PGP directory whose PGP.EXE prints a listing of 10,000 keys, with the program's own templates.
struct ListingDir
{
    ListingDir()
    {
        const QString pgp = dir.path() + u"/"_s;
        QFile listing(pgp + u"listing.txt"_s);
        listing.open(QIODevice::WriteOnly);
        listing.write(listingText().toUtf8());
        QFile program(pgp + u"PGP.EXE"_s);
        program.open(QIODevice::WriteOnly);
        program.write("#!/bin/sh\nexec cat \"$(dirname \"$0\")/listing.txt\"\n");
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::copy(QStringLiteral(ORVANE_SOURCE_DIR "/pgpdir/~PRKEYS.PIF"), pgp + u"~PRKEYS.PIF"_s);
        state().PgpPath = pgp;
        state().IniPath = pgp + u"ORVANE.ini"_s;
    }
    QTemporaryDir dir;
};

// The whole listing of the public ring: PGP's run, the parse, the settings file and the main window's list.
void listPublicRing(benchmark::State& bench)
{
    ListingDir pgp;
    frmOrvane window;
    for (auto _ : bench) {
        if (!ListPublicRing() || keyLists().RecipientCount() != KeyCount)
            bench.SkipWithError("the listing failed");
    }
    bench.SetItemsProcessed(bench.iterations() * KeyCount);
}
BENCHMARK(listPublicRing)->Unit(benchmark::kMillisecond);

// The secret ring also looks up every user's stored passphrase.
void listSecretRing(benchmark::State& bench)
{
    ListingDir pgp;
    frmOrvane window;
    for (auto _ : bench) {
        if (!ListSecretRing() || keyLists().UserCount() != KeyCount)
            bench.SkipWithError("the listing failed");
    }
    bench.SetItemsProcessed(bench.iterations() * KeyCount);
}
BENCHMARK(listSecretRing)->Unit(benchmark::kMillisecond);

void parseListing(benchmark::State& bench)
{
    const QString text = listingText();
    for (auto _ : bench)
        benchmark::DoNotOptimize(parseKeyListing(text));
    bench.SetItemsProcessed(bench.iterations() * KeyCount);
}
BENCHMARK(parseListing)->Unit(benchmark::kMillisecond);

// Start-up from a settings file with 10,000 recipients: the file, the arrays and the main window's list.
void loadRecipients(benchmark::State& bench)
{
    ListingDir pgp;
    {
        frmOrvane window;
        ListPublicRing();
    }
    for (auto _ : bench) {
        frmOrvane window;
        if (!SetUpIniFile(state().IniPath) || window.cboRecName->count() != KeyCount)
            bench.SkipWithError("loading failed");
    }
    bench.SetItemsProcessed(bench.iterations() * KeyCount);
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
    return 0;
}
