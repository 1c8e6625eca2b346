#include "keys/settings.h"
#include "platform/files/profile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int ListLength = 10000;

QList<QPair<QString, QString>> listing(const QString& prefix, const QString& countKey)
{
    QList<QPair<QString, QString>> entries;
    entries.append({countKey, profileNumberText(ListLength)});
    for (int n = 1; n <= ListLength; ++n)
        entries.append({prefix + profileNumberText(n), u"Recipient %1 <recipient%1@example.org>"_s.arg(n)});
    return entries;
}

// A settings file as a listing leaves it: both list sections of ListLength entries.
QString writeListedFile(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(u"ORVANE.ini"_s);
    profileWriteEntries(path, u"ListOfUsers"_s, listing(u"User#"_s, u"NumberOfUsers"_s));
    profileWriteEntries(path, u"ListOfRecs"_s, listing(u"REC#"_s, u"NumberOfRecs"_s));
    return path;
}

// A start-up finds the file written by an earlier run, so its first read parses it.
void changeFile(const QString& path, const benchmark::State& state)
{
    profileWriteString(path, u"Defaults"_s, u"PassphraseWarning"_s, state.iterations() % 2 ? u"TRUE"_s : u"FALSE"_s);
}

// A listing replaces both list sections of a settings file that already holds them.
void writeListing(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"ORVANE.ini"_s);
    const auto users = listing(u"User#"_s, u"NumberOfUsers"_s);
    const auto recipients = listing(u"REC#"_s, u"NumberOfRecs"_s);
    profileWriteEntries(path, u"ListOfUsers"_s, users);
    profileWriteEntries(path, u"ListOfRecs"_s, recipients);
    for (auto _ : state) {
        if (!profileWriteEntries(path, u"ListOfRecs"_s, recipients))
            state.SkipWithError("the write failed");
    }
    state.SetItemsProcessed(state.iterations() * ListLength);
}
BENCHMARK(writeListing)->Unit(benchmark::kMillisecond);

// Start-up reads each list's count and then every entry by its key.
void loadAtStartUp(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeListedFile(dir);
    for (auto _ : state) {
        changeFile(path, state);
        const int count = profileNumber(ReadIniString(u"ListOfRecs"_s, u"NumberOfRecs"_s, u"0"_s, path));
        qsizetype total = 0;
        for (int n = 1; n <= count; ++n)
            total += ReadIniString(u"ListOfRecs"_s, u"REC#"_s + profileNumberText(n), u"NONE"_s, path).size();
        benchmark::DoNotOptimize(total);
        if (count != ListLength)
            state.SkipWithError("the count did not read back");
    }
    state.SetItemsProcessed(state.iterations() * ListLength);
}
BENCHMARK(loadAtStartUp)->Unit(benchmark::kMillisecond);

// The same list read as a start-up reads it now: the whole section in one read.
void loadSectionAtStartUp(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeListedFile(dir);
    for (auto _ : state) {
        changeFile(path, state);
        const ProfileSection section = ReadIniSection(u"ListOfRecs"_s, path);
        const int count = profileNumber(section.value(u"NumberOfRecs"_s, u"0"_s));
        qsizetype total = 0;
        for (int n = 1; n <= count; ++n)
            total += section.value(u"REC#"_s + profileNumberText(n), u"NONE"_s).size();
        benchmark::DoNotOptimize(total);
        if (count != ListLength)
            state.SkipWithError("the count did not read back");
    }
    state.SetItemsProcessed(state.iterations() * ListLength);
}
BENCHMARK(loadSectionAtStartUp)->Unit(benchmark::kMillisecond);

// The list as the start-up reads it: numbered entries in one pass, never more than the section holds.
void loadNumberedAtStartUp(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeListedFile(dir);
    for (auto _ : state) {
        changeFile(path, state);
        const int count = profileNumber(ReadIniString(u"ListOfRecs"_s, u"NumberOfRecs"_s, u"0"_s, path));
        const QList<std::optional<QString>> entries = profileFindNumbered(path, u"ListOfRecs"_s, u"REC#"_s, count);
        benchmark::DoNotOptimize(entries.size());
        if (entries.size() != ListLength)
            state.SkipWithError("the list did not read back");
    }
    state.SetItemsProcessed(state.iterations() * ListLength);
}
BENCHMARK(loadNumberedAtStartUp)->Unit(benchmark::kMillisecond);

// A damaged settings file of 100 MB: the first read parses all of it.
void readDamagedLargeFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"ORVANE.ini"_s);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            state.SkipWithError("cannot write the file");
        file.write("[ListOfRecs]\nNumberOfRecs= 999999999\n");
        QByteArray chunk;
        for (int n = 1; chunk.size() < (1 << 20); ++n)
            chunk += "REC# " + QByteArray::number(n) + "=Recipient " + QByteArray::number(n) + " <r@example.org>\n";
        while (file.size() < (qint64(100) << 20))
            file.write(chunk);
    }
    for (auto _ : state) {
        // Another size each time, so that the cache never answers.
        profileWriteString(path, u"Defaults"_s, u"Run"_s, QString::number(state.iterations()));
        state.PauseTiming();
        QFile::resize(path, QFileInfo(path).size() - 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(profileEntryCount(path, u"ListOfRecs"_s));
    }
}
BENCHMARK(readDamagedLargeFile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
