/*
 * Sets up a throwaway PGP directory, fills its settings file with numbered lists, times work on it
 * and prints each result against a goal. Constructing the directory changes the environment of the
 * whole process, so it must come before the code that reads PGPPATH. The directory lives as long
 * as its object, which therefore has to outlast the timed work.
 */
#pragma once

#include "pgp/state.h"
#include "platform/files/profile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

// A real PGP directory for benchmarks: orvane-pgp as PGP.EXE and the project's three PIFs, PGPPATH set to it.
struct BenchPgpDir
{
    BenchPgpDir()
    {
        const QString pgp = path();
        QFile::copy(QStringLiteral(ORVANE_BIN_DIR "/orvane-pgp"), pgp + QStringLiteral("PGP.EXE"));
        for (const char* pif : {"PGP1.PIF", "PGP2.PIF", "~PRKEYS.PIF"})
            QFile::copy(QStringLiteral(ORVANE_SOURCE_DIR "/pgpdir/") + QString::fromLatin1(pif),
                        pgp + QString::fromLatin1(pif));
        // The variable holds one path, so with several of these objects the last one constructed
        // decides.
        qputenv("PGPPATH", dir.path().toLocal8Bit());
    }
    // The closing slash lets callers append a bare file name.
    QString path() const { return dir.path() + QStringLiteral("/"); }
    QString iniPath() const { return path() + QStringLiteral("ORVANE.ini"); }

    QTemporaryDir dir;
};

// A realistic user ID, different for every n.
inline QString benchUserId(const char* kind, int n)
{
    return QStringLiteral("%1 %2 Example <%3%2@example.org>")
        .arg(QString::fromLatin1(kind))
        .arg(n)
        .arg(QString::fromLatin1(kind).toLower());
}

// A list section as a listing writes it.
inline void writeBenchList(const QString& iniPath, const QString& section, const QString& countKey,
                           const QString& prefix, const QStringList& ids)
{
    QList<QPair<QString, QString>> entries;
    entries.append({countKey, profileNumberText(static_cast<int>(ids.size()))});
    // Keys count from 1 while ids counts from 0: ids.at(0) goes under prefix plus 1.
    for (qsizetype i = 0; i < ids.size(); ++i)
        entries.append({prefix + profileNumberText(static_cast<int>(i + 1)), ids.at(i)});
    profileWriteEntries(iniPath, section, entries);
}

// The median of runs of work, in milliseconds; prepare runs untimed before each.
inline double medianMs(int runs, const std::function<void()>& work, const std::function<void()>& prepare = {})
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // Needs runs of at least 1. An even number takes the upper middle value: of 4 sorted times,
    // the third.
    return times[times.size() / 2];
}

// A value equal to the goal counts as met; 5 against 10 prints ratio 0.50.
inline void reportGoal(const char* what, double value, double goal, const char* unit = "ms", int decimals = 1)
{
    std::printf("%-58s %9.*f %s   goal <= %7.*f %s   ratio to goal %.2f  %s\n", what, decimals, value, unit, decimals,
                goal, unit, value / goal, value <= goal ? "met" : "MISSED");
    std::fflush(stdout);
}
