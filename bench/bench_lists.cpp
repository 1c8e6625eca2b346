// Big lists at a later start: the settings file's sections read into the lists and the main window's two
// drop-down lists, the resident size they add, and opening a long list. Real parts: the settings file a
// listing writes, orvane-pgp as PGP.EXE, the real main window offscreen.   build/bench/bench_lists
#include "benchdir.h"
#include "forms/orvane.h"
#include "platform/widgets/dropdownlist.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// With recipientCount left at -1 both lists get count entries; writeLists(pgp, 0, 10000) gives no
// users and 10,000 recipients, which keeps the cost of the recipient list apart.
void writeLists(const BenchPgpDir& pgp, int count, int recipientCount = -1)
{
    // Each call starts from no file, so a shorter list cannot inherit entries of a longer one
    // written before it.
    QFile::remove(pgp.iniPath());
    QStringList users;
    QStringList recipients;
    for (int n = 1; n <= count; ++n)
        users.append(benchUserId("User", n));
    if (recipientCount < 0)
        recipientCount = count;
    // Runs the numbers downwards: for three recipients the entries are 3, 2, 1, so the program has
    // real sorting to do when it fills its list.
    for (int n = 1; n <= recipientCount; ++n)
        recipients.append(benchUserId("Recipient", recipientCount + 1 - n)); // not in sorted order
    writeBenchList(pgp.iniPath(), u"ListOfUsers"_s, u"NumberOfUsers"_s, u"User#"_s, users);
    writeBenchList(pgp.iniPath(), u"ListOfRecs"_s, u"NumberOfRecs"_s, u"REC#"_s, recipients);
}

// Takes the figure from the kernel's status text for this process; -1 stands for an unreadable
// file or a missing line.
long residentKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   51200 kB" loses its six-character label, is trimmed to "51200
        // kB" and gives 51200.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// In a child of ours: one later start with the lists already in the settings file, shown and painted;
// prints the resident size.
int startOnce()
{
    frmOrvane window;
    if (!window.Form_Load())
        return 1;
    window.show();
    // show() leaves the painting to the event loop, so the events must run before the size is read
    // or the painted window would be missing from it.
    QApplication::processEvents();
    std::printf("%ld\n", residentKiB());
    return 0;
}

// The defaults double as the failure result: a start that fails or times out yields -1 KiB, which
// main() tests for.
struct ChildStart
{
    long residentKiB = -1;
    double ms = 0; // from starting the process to its painted window, as the user waits for it
    double cpuMs = 0; // the processor time it took, user and system: what a loaded machine does not blur
};

// The kernel adds a child's time here once it has ended and been waited for, and the sum keeps
// growing over the process's life. One start's share is therefore a difference of two readings.
double childrenCpuMs()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

ChildStart startChild(const QString& program)
{
    QStringList arguments {program, u"--start-once"_s};
    const QString wrapper = qEnvironmentVariable("ORVANE_BENCH_WRAPPER");
    // The wrapper goes in front as one element and so becomes the program to start, with the
    // benchmark and its option as arguments; it cannot carry options of its own.
    if (!wrapper.isEmpty())
        arguments.prepend(wrapper);
    QProcess child;
    const double cpuBefore = childrenCpuMs();
    QElapsedTimer timer;
    timer.start();
    child.start(arguments.takeFirst(), arguments);
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return {};
    // Read once the child has exited, so its shutdown after painting is part of the time.
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // The child's whole output has to be one number: if a wrapper adds text to standard output,
    // toLong() gives 0, and main() counts that as a failure. The second processor reading is valid
    // here because waitForFinished() has already collected the child.
    return {child.readAllStandardOutput().trimmed().toLong(), ms, childrenCpuMs() - cpuBefore};
}

// Later starts with an empty settings file and with `lists` written, in turn, and their medians.
std::pair<ChildStart, ChildStart> medianStarts(const BenchPgpDir& pgp, const QString& program,
                                               const std::function<void()>& lists, int runs = 15)
{
    std::vector<double> emptyMs, fullMs, emptyCpu, fullCpu;
    std::vector<long> emptyKiB, fullKiB;
    // Empty and full starts alternate, so a machine that slows down or warms up during the runs
    // affects both medians alike. The files are written outside the timed part.
    for (int i = 0; i < runs; ++i) {
        writeLists(pgp, 0);
        const ChildStart empty = startChild(program);
        lists();
        const ChildStart full = startChild(program);
        emptyMs.push_back(empty.ms);
        fullMs.push_back(full.ms);
        emptyKiB.push_back(empty.residentKiB);
        fullKiB.push_back(full.residentKiB);
        emptyCpu.push_back(empty.cpuMs);
        fullCpu.push_back(full.cpuMs);
    }
    // Works on a copy and needs at least one value; of 15 sorted values it takes index 7.
    const auto middle = [](auto values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    // The order follows ChildStart's fields: size, wall clock, processor time. Each median is
    // taken by itself, so the three may stem from different runs.
    return {{middle(emptyKiB), middle(emptyMs), middle(emptyCpu)}, {middle(fullKiB), middle(fullMs), middle(fullCpu)}};
}

long childResidentKiB(const QString& program)
{
    // e.g. ORVANE_BENCH_WRAPPER=heaptrack to see where the memory goes.
    QStringList arguments {program, u"--start-once"_s};
    const QString wrapper = qEnvironmentVariable("ORVANE_BENCH_WRAPPER");
    if (!wrapper.isEmpty())
        arguments.prepend(wrapper);
    QProcess child;
    child.start(arguments.takeFirst(), arguments);
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toLong();
}

// A failed start counts as -1 and sorts to the front: with one or two failures among the five,
// index 2 still holds a real size, with three the result is -1.
long medianChildResidentKiB(const QString& program)
{
    std::vector<long> sizes;
    for (int i = 0; i < 5; ++i)
        sizes.push_back(childResidentKiB(program));
    std::sort(sizes.begin(), sizes.end());
    return sizes[sizes.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication picks its platform plugin; the child processes inherit it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The child leaves before BenchPgpDir is made, so it works with the lists its parent wrote
    // instead of a fresh directory.
    if (argc > 1 && qstrcmp(argv[1], "--start-once") == 0)
        return startOnce();

    BenchPgpDir pgp;
    const QString self = QCoreApplication::applicationFilePath();
    bool ok = true;

    // --open: only the pop-up, e.g. under a profiler.
    const bool openOnly = argc > 1 && qstrcmp(argv[1], "--open") == 0;
    if (!openOnly) {
        writeLists(pgp, 0);
        const long empty = medianChildResidentKiB(self);
        writeLists(pgp, 10000);
        const long full = medianChildResidentKiB(self);
        ok = empty > 0 && full > 0;
        std::printf("later start, resident: empty lists %ld KiB, 10,000 entries in each %ld KiB\n", empty, full);
        // 2048 KiB over 20,000 entries allows about 105 bytes for each; the 5120 KiB for 100,000
        // entries further down allows about 52.
        reportGoal("resident size added by 10,000 entries in each list", static_cast<double>(full - empty), 2048,
                   "KiB");

        // The whole later start, as the user waits for it, against one with an empty settings file.
        const auto [plain, tenThousand] = medianStarts(pgp, self, [&] { writeLists(pgp, 0, 10000); });
        std::printf("later start: empty settings file %.1f ms, 10,000 recipients %.1f ms\n", plain.ms, tenThousand.ms);
        // A ratio, so the goal scales with the machine: an empty start of 200 ms allows 220 ms.
        reportGoal("later start with 10,000 recipients, against an empty file", tenThousand.ms / plain.ms, 1.1, "x", 2);
        std::printf("  the same in processor time: %.1f ms against %.1f ms, %.2fx\n", tenThousand.cpuMs, plain.cpuMs,
                    tenThousand.cpuMs / plain.cpuMs);
        const auto [none, fifty] = medianStarts(pgp, self, [&] { writeLists(pgp, 50000); });
        std::printf("later start: empty settings file %.1f ms, 50,000 entries in each list %.1f ms, ratio %.2f\n",
                    none.ms, fifty.ms, fifty.ms / none.ms);
        reportGoal("time added by 50,000 entries in each list", fifty.ms - none.ms, 60);
        std::printf("  the same in processor time: +%.1f ms\n", fifty.cpuMs - none.cpuMs);
        reportGoal("resident size added by 50,000 entries in each list",
                   static_cast<double>(fifty.residentKiB - none.residentKiB), 5120, "KiB");
        ok = ok && plain.residentKiB > 0 && tenThousand.residentKiB > 0 && none.residentKiB > 0
            && fifty.residentKiB > 0;

        // Form_Load within this process, without the cost of starting one. resetState() clears
        // what the previous run loaded, so that each run begins like a new start.
        for (const int count : {10000, 50000}) {
            writeLists(pgp, count);
            const double start = medianMs(5, [&] {
                resetState();
                frmOrvane window;
                // ok stands last so that an earlier failure persists without short-circuiting
                // Form_Load away, which would leave nothing to time.
                ok = window.Form_Load() && window.cboRecName->count() == count && ok;
            });
            std::printf("later start with %d entries in each list (Form_Load): %.1f ms\n", count, start);
        }
    }
    // Needed for --open, which skips everything above; the pop-up part below relies on 50,000
    // recipients.
    writeLists(pgp, 50000);
    if (!openOnly) {
        QStringList texts;
        // Odd numbers get a capital and even ones a small letter, so neighbours in the sorted
        // result differ in case and both methods must ignore it.
        for (int n = 50000; n >= 1; --n)
            texts.append(benchUserId(n % 2 ? "Recipient" : "recipient", n));
        const double compared = medianMs(5, [&] {
            // A fresh copy per run, as sorting an already sorted list would cost less; the time
            // includes making that copy.
            QStringList sorted = texts;
            std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
                return QString::compare(a, b, Qt::CaseInsensitive) < 0;
            });
        });
        const double folded = medianMs(5, [&] { benchmark::DoNotOptimize(DropDownList::sortedTexts(texts)); });
        std::printf("sorting 50,000 entries: compared without case %.1f ms, on folded keys %.1f ms\n", compared,
                    folded);
    }

    resetState();
    frmOrvane window;
    ok = window.Form_Load() && ok;
    window.show();
    QApplication::processEvents();
    // The second function closes the pop-up ahead of each timed opening. Both process events, so
    // the painting falls into the measured part and the closing does not.
    const double open = medianMs(
        7,
        [&] {
            window.cboRecName->showPopup();
            QApplication::processEvents();
        },
        [&] {
            window.cboRecName->hidePopup();
            QApplication::processEvents();
        });
    // The last run leaves the pop-up open, which proves that it really appeared; this must be
    // checked before it is hidden.
    ok = window.cboRecName->view()->isVisible() && ok;
    window.cboRecName->hidePopup();
    reportGoal("opening the recipient list of 50,000 entries", open, 50);
    // The exit code reflects failed steps; a missed goal is reported but does not change it.
    return ok ? 0 : 1;
}
