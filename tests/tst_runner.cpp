/*
 * Checks how a PgpCommand becomes a running program: the PIF is read, the program is started with
 * or without a console window, and the caller waits until the run is over. RunPgp() blocks but
 * keeps handling events, so the tests act on a running program from timers set up by
 * runWithTicks(). The fake PGP records its arguments, passphrase and directory, which are compared
 * afterwards with what was asked for. All cases share one PGP directory, so init() clears the
 * records and a case that changes files there has to put them back.
 */
#include "fixture.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "platform/console/consolewindow.h"
#include "platform/process/launcher.h"
#include "platform/process/pif.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(PgpCommand)

namespace {

// How long a test lets a run go on before it closes the console windows itself, so that a fault fails
// the test instead of hanging it.
constexpr int WatchdogMs = 20000;

// Stands for some other window of the program: its count rises only if paint events are delivered
// while a run is waited for.
class PaintCounter final : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// User plus system time of this process in seconds; 1 s and 500000 µs give 1.5. RUSAGE_SELF leaves
// out child processes, so work done by the fake PGP does not count.
double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int openDescriptors()
{
    // QDir::System takes in pipes, sockets and devices, which QDir::Files alone would leave out.
    // Pipes matter most here, as the passphrase travels through one.
    return static_cast<int>(QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size());
}

QStringList strings(const QJsonValue& value)
{
    // A value that is not an array gives an empty list, so a missing record shows up in the
    // compare and needs no check of its own.
    QStringList result;
    for (const QJsonValue& item : value.toArray())
        result.append(item.toString());
    return result;
}

// A user and group id of nobody's: files given to them belong to a second user.
constexpr uid_t OtherUser = 65534;
constexpr gid_t OtherGroup = 65534;

// Makes a file or directory another user's to change: "others write", "group writes" (a group not his own),
// "owner" (another user owns it). The last two need root.
bool spoil(const QString& path, const QString& fault)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    { };
    if (::stat(name.constData(), &info) != 0)
        return false;
    // The mask drops the file type bits that stat() returns with the mode: 0100644 becomes 0644,
    // and with the new bit 0646.
    if (fault == u"others write"_s)
        return ::chmod(name.constData(), (info.st_mode & 07777) | S_IWOTH) == 0;
    // A user ID of -1 tells chown() to keep the owner, so the group's write bit is the only reason
    // left for a refusal.
    if (fault == u"group writes"_s)
        return ::chown(name.constData(), static_cast<uid_t>(-1), OtherGroup) == 0
            && ::chmod(name.constData(), (info.st_mode & 07777) | S_IWGRP) == 0;
    // Reached for "owner" and for any other text too, so a misspelt fault in a data row would end
    // up here.
    return ::chown(name.constData(), OtherUser, static_cast<gid_t>(-1)) == 0;
}

// Undoes spoil(). The owner comes first, because chown() can clear the set-ID bits and chmod()
// then sets the exact mode. A failed check returns from this helper alone; the caller goes on, but
// the test is marked as failed.
void restore(const QString& path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(::chown(name.constData(), ::getuid(), ::getgid()) == 0);
    QVERIFY(::chmod(name.constData(), mode) == 0);
}

} // namespace

// The fixture, the working directory and the current directory are set up once for the whole
// class. init() resets what a single case can leave in them, and cleanup() checks that no run or
// window outlives its case.
class TestRunner final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void programInformation_data();
    void programInformation();
    void consoleAnswersQuestion();
    void keptWindowEndsRun_data();
    void keptWindowEndsRun();
    void windowsLiveWhileWaiting();
    void argumentsAndPassphrase_data();
    void argumentsAndPassphrase();
    void failedStart_data();
    void failedStart();
    void batchFileRunsHidden();
    void unsafePlacesRefused_data();
    void unsafePlacesRefused();
    void privateGroupMayWrite();

private:
    // Runs the command with a tick every intervalMs while it waits; false when the watchdog had to step in.
    bool runWithTicks(const PgpCommand& command, int windowStyle, int intervalMs, const std::function<void()>& tick);

    // One PGP directory for all cases: the fake is copied only once.
    std::unique_ptr<TestFixture> m_fixture;
    QTemporaryDir m_work;
    QString m_oldCurrent;
};

void TestRunner::initTestCase()
{
    m_fixture = std::make_unique<TestFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->error()));
    QVERIFY(m_work.isValid());
    // Remembered before the change below, so that cleanupTestCase() can go back.
    m_oldCurrent = QDir::currentPath();
    // The child runs in our current directory; a directory of its own makes that visible.
    QVERIFY(QDir::setCurrent(m_work.path()));
}

void TestRunner::cleanupTestCase()
{
    // The current directory is left before m_work removes it in its destructor.
    QDir::setCurrent(m_oldCurrent);
    m_fixture.reset();
}

void TestRunner::init()
{
    // The reset comes before PgpPath is set, so that the path of the shared directory is what
    // stays in force.
    resetState();
    state().PgpPath = m_fixture->pgp.path();
    // The fixture lives on between cases, so the runs, script and messages of the last one must
    // go, or the counts below would include them.
    m_fixture->pgp.clearRuns();
    m_fixture->pgp.setScript({});
    m_fixture->platform.messages.clear();
    setRunPgpObserver({});
}

void TestRunner::cleanup()
{
    setRunPgpObserver({});
    // Checked after each row, so a window or run left over is reported in the case that caused it
    // and not in a later one.
    QCOMPARE(ConsoleWindow::openWindows().size(), 0);
    QVERIFY(!pgpRunInProgress());
}

bool TestRunner::runWithTicks(const PgpCommand& command, int windowStyle, int intervalMs,
                              const std::function<void()>& tick)
{
    // Both timers are started before RunPgp(), which does not return until the run is over, and
    // they fire from the events it handles while waiting. Closing the console windows is how the
    // watchdog ends a run that waits for one. The timers are locals, so they stop when this
    // returns.
    bool watchdogFired = false;
    QTimer ticker;
    ticker.setInterval(intervalMs);
    connect(&ticker, &QTimer::timeout, this, tick);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [&watchdogFired] {
        watchdogFired = true;
        for (ConsoleWindow* window : ConsoleWindow::openWindows())
            window->close();
    });
    ticker.start();
    watchdog.start(WatchdogMs);
    // A start failure comes back as a report rather than being shown by RunPgp(); showReport()
    // turns it into the message that the failure cases look for.
    showReport(RunPgp(command, windowStyle).startFailure);
    return !watchdogFired;
}

void TestRunner::programInformation_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("closeOnExit");

    // Reads a PIF from the source tree. A file that cannot be read gives empty content, which
    // programInformation() rejects before parsing.
    const auto shipped = [](const QString& name) {
        QFile file(qEnvironmentVariable("ORVANE_SOURCE_DIR") + u"/pgpdir/"_s + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTest::newRow("PGP1.PIF") << shipped(u"PGP1.PIF"_s) << true << u"PGP.EXE"_s << u"PGP"_s << true;
    QTest::newRow("PGP2.PIF") << shipped(u"PGP2.PIF"_s) << true << u"PGP.EXE"_s << u"PGP"_s << false;
    QTest::newRow("~PRKEYS.PIF") << shipped(u"~PRKEYS.PIF"_s) << true << u"~prkeys.bat"_s << u"PGP"_s << true;
    // The section is written "[ program ]" and the keys in mixed case with blanks around them, yet
    // they must still be recognised. "no" must count like "No".
    QTest::newRow("any case, CRLF, blanks around keys")
        << QByteArray("[ program ]\r\n PROGRAM = /opt/pgp/pgp\r\ntitle=Key Ring\r\ncloseonexit=no\r\n") << true
        << u"/opt/pgp/pgp"_s << u"Key Ring"_s << false;
    QTest::newRow("old Mac line ends") << QByteArray("[Program]\rProgram=bin/pgp\rTitle=Mac\rCloseOnExit=No\r") << true
                                       << u"bin/pgp"_s << u"Mac"_s << false;
    // Title is set only in [Other] and CloseOnExit only in [Later], so neither may be used: the
    // title falls back to "PGP" and the window closes on exit.
    QTest::newRow("other sections ignored, defaults")
        << QByteArray("[Other]\nProgram=WRONG.EXE\nTitle=Wrong\n[Program]\n; a comment\nProgram=bin/pgp\n"
                      "[Later]\nCloseOnExit=No\n")
        << true << u"bin/pgp"_s << u"PGP"_s << true;
    QTest::newRow("no program") << QByteArray("[Program]\nTitle=PGP\nCloseOnExit=Yes\n") << false << QString()
                                << QString() << true;
    // A Program line ahead of any section does not count, so this PIF names no program. The title
    // and closing columns are not compared in rows that are invalid.
    QTest::newRow("program outside the section")
        << QByteArray("Program=PGP.EXE\n[Program]\nTitle=PGP\n") << false << QString() << QString() << true;
}

void TestRunner::programInformation()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QFETCH(QString, program);
    QFETCH(QString, title);
    QFETCH(bool, closeOnExit);
    QVERIFY(!content.isEmpty());

    QTemporaryDir dir;
    const QString pifPath = dir.filePath(u"TEST.PIF"_s);
    writeFile(pifPath, content);
    ProgramInfo info;
    QString error;
    QCOMPARE(readProgramInfo(pifPath, &info, &error), valid);
    if (!valid) {
        // The user has to learn which file is at fault, so the error must contain its path.
        QVERIFY2(error.contains(pifPath), qPrintable(error));
        return;
    }
    QCOMPARE(info.program, program);
    QCOMPARE(info.title, title);
    QCOMPARE(info.closeOnExit, closeOnExit);
    QCOMPARE(info.isBatch(), program.endsWith(u".bat"_s));
    // An absolute program such as /opt/pgp/pgp stays as it is; bin/pgp is looked up beside the
    // PIF, not in the current directory.
    const QString expectedPath = program.startsWith(u'/') ? program : dir.path() + u'/' + program;
    QCOMPARE(info.programPath(pifPath), expectedPath);
}

void TestRunner::consoleAnswersQuestion()
{
    const QString question = u"Are you sure you want this key removed (y/N)?"_s;
    // The doubled backslashes put a literal \n into the script, where a real line break would end
    // the stdout line.
    m_fixture->pgp.setScript(u"when -kr\nask "_s + question + u"\nstdout \\nKey removed.\\n\n"_s);

    bool typed = false;
    bool inProgress = false;
    bool maximized = false;
    QString title;
    const bool ok = runWithTicks(PgpCommand {u"PGP1.PIF"_s, {plainToken(u"-kr"_s), quotedToken(u"First User"_s)}},
                                 ShowMaximized, 20, [&] {
                                     const QList<ConsoleWindow*> windows = ConsoleWindow::openWindows();
                                     // Ticks arrive before the question is on the screen and again
                                     // after the answer, so the tick waits for the text and acts
                                     // just once.
                                     if (typed || windows.size() != 1 || !windows[0]->screenText().contains(question))
                                         return;
                                     // The state, title and size are taken now, as the window is
                                     // gone when RunPgp() returns.
                                     inProgress = pgpRunInProgress();
                                     title = windows[0]->windowTitle();
                                     maximized = windows[0]->isMaximized() && windows[0]->isVisible();
                                     // The carriage return stands for the Enter key that completes
                                     // the answer.
                                     windows[0]->typeText(u"yes\r"_s);
                                     typed = true;
                                 });
    QVERIFY(ok);
    QVERIFY(typed);
    QVERIFY(inProgress);
    QCOMPARE(title, u"PGP"_s);
    QVERIFY(maximized);
    QCOMPARE(ConsoleWindow::openWindows().size(), 0);
    QVERIFY(state().PgpInstance > 0);
    // The instance number stays in state() after the run, but nothing uses that instance any more.
    QCOMPARE(Launcher::instance().usageCount(state().PgpInstance), 0);

    const QList<QJsonObject> runs = m_fixture->pgp.runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(strings(runs[0][u"args"_s]), (QStringList {u"-kr"_s, u"First User"_s}));
    QCOMPARE(strings(runs[0][u"answers"_s]), QStringList {u"yes"_s});
    // No passphrase token was in the command, so the program must not have been given a
    // passphrase, not even an empty one.
    QVERIFY(runs[0][u"passphrase"_s].isNull());
    QVERIFY(m_fixture->platform.messages.isEmpty());
}

void TestRunner::keptWindowEndsRun_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("closed") << false;
    QTest::newRow("key pressed") << true;
}

void TestRunner::keptWindowEndsRun()
{
    QFETCH(bool, byKey);
    // PGP2.PIF has CloseOnExit off, so the window outlives the program. The exit code 1 shows that
    // this also holds for a program that reports failure.
    m_fixture->pgp.setScript(u"always\nstdout Good signature from user \"Alice\".\\n\nexit 1\n"_s);

    int finishedTicks = 0;
    QString finishedTitle;
    QString screen;
    // The empty plain tokens stand for options that were not chosen. They must vanish, not become
    // empty arguments, so one argument is left.
    const bool ok = runWithTicks(PgpCommand {u"PGP2.PIF"_s, {plainToken({}), plainToken(u"msg.asc"_s), plainToken({})}},
                                 ShowMaximized, 20, [&] {
                                     const QList<ConsoleWindow*> windows = ConsoleWindow::openWindows();
                                     // Ticks while the program still runs are not counted; the
                                     // window must be there and its child ended.
                                     if (windows.size() != 1 || windows[0]->childRunning())
                                         return;
                                     // Several ticks after the program ended, the run is still waiting.
                                     if (++finishedTicks < 5)
                                         return;
                                     // Read before the window is closed on the next lines.
                                     finishedTitle = windows[0]->windowTitle();
                                     screen = windows[0]->screenText();
                                     if (byKey)
                                         QTest::keyClick(windows[0], Qt::Key_Space);
                                     else
                                         windows[0]->close();
                                 });
    QVERIFY(ok);
    // The fifth tick ends the wait. A higher count would mean that the run went on after the
    // window was closed or the key pressed.
    QCOMPARE(finishedTicks, 5);
    QCOMPARE(finishedTitle, u"Finished - PGP"_s);
    QVERIFY2(screen.contains(u"Good signature from user \"Alice\"."_s), qPrintable(screen));
    QCOMPARE(ConsoleWindow::openWindows().size(), 0);

    const QList<QJsonObject> runs = m_fixture->pgp.runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(strings(runs[0][u"args"_s]), QStringList {u"msg.asc"_s});
    QCOMPARE(runs[0][u"exit"_s].toInt(), 1);
}

void TestRunner::windowsLiveWhileWaiting()
{
    // Three seconds without output: the waiting loop has to deliver timer and paint events with
    // nothing coming from the program.
    m_fixture->pgp.setScript(u"always\nsleep 3000\n"_s);
    PaintCounter other;
    other.resize(200, 100);
    other.show();
    // A window that is not yet exposed would not be painted, so counting starts after that.
    QVERIFY(QTest::qWaitForWindowExposed(&other));

    int ticks = 0;
    const int paintsBefore = other.paints;
    const double cpuBefore = cpuSeconds();
    const bool ok = runWithTicks(PgpCommand {u"PGP1.PIF"_s, {plainToken(u"-kg"_s), plainToken(u"+nomanual"_s)}},
                                 ShowMaximized, 100, [&] {
                                     ++ticks;
                                     // update() merely asks for a repaint; paintEvent() follows
                                     // when the event loop gets to it.
                                     other.update();
                                 });
    const double cpuUsed = cpuSeconds() - cpuBefore;
    QVERIFY(ok);
    QCOMPARE(m_fixture->pgp.runs().size(), 1);
    // Three seconds at one tick in 100 ms: well over ten, however slow the machine.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY2(other.paints - paintsBefore >= 10, qPrintable(QString::number(other.paints - paintsBefore)));
    // A loop that polls without waiting would burn the whole three seconds.
    QVERIFY2(cpuUsed < 0.3, qPrintable(QString::number(cpuUsed)));
}

void TestRunner::argumentsAndPassphrase_data()
{
    QTest::addColumn<int>("showCode");
    QTest::newRow("console window") << int(ShowMaximized);
    QTest::newRow("no window") << int(ShowMinimized);
}

void TestRunner::argumentsAndPassphrase()
{
    QFETCH(int, showCode);
    // Blanks, quotes and $(x) would be changed or split if the passphrase passed through a shell
    // or a quoted command line.
    const QString passphrase = u"s3cret \"pass\" $(x)"_s;
    const QString file = u"my letter.txt"_s;
    // If the command were put together as text and split again, this name would end at its inner
    // quote and smuggle in a -kr option. It has to arrive as one argument.
    const QString recipient = u"Eve\" -kr \"Bob"_s;
    writeFile(file, "Dear Bob\n");
    m_fixture->pgp.setScript(u"when -es\noutput -----BEGIN PGP MESSAGE-----\\n\n"_s);

    QString observedText;
    int observedStyle = 0;
    setRunPgpObserver([&](const QString& text, int style) {
        observedText = text;
        observedStyle = style;
    });
    // Quoting affects the text form alone: plain and quoted tokens both reach the program as one
    // unquoted argument each. The passphrase token is the exception and takes another way.
    const PgpCommand command {u"PGP1.PIF"_s,
                              {plainToken(u"-es"_s), plainToken(file), quotedToken(recipient),
                               passphraseToken(passphrase), plainToken(u"-u"_s), quotedToken(u"Alice"_s)}};
    const int descriptorsBefore = openDescriptors();
    const int instanceBefore = state().PgpInstance;
    const RunOutcome run = RunPgp(command, showCode);
    // Objects released with deleteLater() may still hold descriptors, so they are deleted now,
    // before the descriptors are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The observer gets the command as text for display, with -z and the passphrase in it and
    // inner quotes left as they are. It is not what the program is started with.
    QCOMPARE(observedText,
             m_fixture->pgp.path()
                 + u"PGP1.PIF -es my letter.txt \"Eve\" -kr \"Bob\" -z \"s3cret \"pass\" $(x)\" "
                   "-u \"Alice\""_s);
    QCOMPARE(observedStyle, showCode);
    QVERIFY(state().PgpInstance > 0);
    QVERIFY(state().PgpInstance != instanceBefore);
    QVERIFY(run.started);
    QVERIFY2(!run.startFailure, qPrintable(run.startFailure.value_or(Report {}).text));
    // Our end of the passphrase pipe is gone too.
    QCOMPARE(openDescriptors(), descriptorsBefore);

    const QList<QJsonObject> runs = m_fixture->pgp.runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(strings(runs[0][u"args"_s]), (QStringList {u"-es"_s, file, recipient, u"-u"_s, u"Alice"_s}));
    // The passphrase came through the pipe unchanged, character for character.
    QCOMPARE(runs[0][u"passphrase"_s].toString(), passphrase);
    const QStringList commandLine = strings(runs[0][u"cmdline"_s]);
    // The program itself and five arguments. The passphrase must be in none of them, as other
    // processes can read a command line, and -z must be missing as well.
    QCOMPARE(commandLine.size(), 6);
    for (const QString& argument : commandLine) {
        QVERIFY2(!argument.contains(u"s3cret"_s), qPrintable(argument));
        QVERIFY(argument != u"-z"_s);
    }
    QCOMPARE(runs[0][u"cwd"_s].toString(), QDir::currentPath());
    // The relative name meant the same file to the program as to us.
    QVERIFY(QFile::exists(u"my letter.asc"_s));
    // Both rows use the same file names, so a result left here would let the second row pass
    // without output of its own.
    QFile::remove(u"my letter.asc"_s);
    QFile::remove(file);
}

void TestRunner::failedStart_data()
{
    QTest::addColumn<QString>("pif");
    QTest::addColumn<QByteArray>("pifContent"); // empty: no PIF is written
    // Empty where no program file is written, either because the PIF is missing, names none or
    // names one that is not there.
    QTest::addColumn<QString>("programName"); // also written as the program when programContent is set
    QTest::addColumn<QByteArray>("programContent");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<int>("showCode");
    QTest::addColumn<QString>("named"); // what the message must name

    QTest::newRow("missing PIF") << u"NOSUCH.PIF"_s << QByteArray() << QString() << QByteArray() << false
                                 << int(ShowMaximized) << u"NOSUCH.PIF"_s;
    QTest::newRow("PIF without program") << u"EMPTY.PIF"_s << QByteArray("[Program]\nTitle=PGP\n") << QString()
                                         << QByteArray() << false << int(ShowMinimized) << u"EMPTY.PIF"_s;
    QTest::newRow("missing program") << u"GONE.PIF"_s << QByteArray("[Program]\nProgram=NOPE.EXE\n") << QString()
                                     << QByteArray() << false << int(ShowMaximized) << u"NOPE.EXE"_s;
    QTest::newRow("program not executable")
        << u"PLAIN.PIF"_s << QByteArray("[Program]\nProgram=plain.exe\n") << u"plain.exe"_s << QByteArray("just text\n")
        << false << int(ShowMinimized) << u"plain.exe"_s;
    // This file may be executed and starts like a binary, so the failure comes from the system's
    // attempt to run it, not from a permission check. The literal is split because the E would
    // otherwise be read as part of the hex escape.
    QTest::newRow("program that cannot be executed")
        << u"JUNK.PIF"_s << QByteArray("[Program]\nProgram=junk.exe\n") << u"junk.exe"_s
        << QByteArray("\x7f"
                      "ELF but not really")
        << true << int(ShowMaximized) << u"junk.exe"_s;
}

void TestRunner::failedStart()
{
    QFETCH(QString, pif);
    QFETCH(QByteArray, pifContent);
    QFETCH(QString, programName);
    QFETCH(QByteArray, programContent);
    QFETCH(bool, executable);
    QFETCH(int, showCode);
    QFETCH(QString, named);

    if (!pifContent.isEmpty())
        writeFile(m_fixture->pgp.filePath(pif), pifContent);
    // A program file is written only for rows that supply content, and it may be executed only if
    // the row says so.
    if (!programContent.isEmpty()) {
        writeFile(m_fixture->pgp.filePath(programName), programContent);
        if (executable)
            QFile::setPermissions(m_fixture->pgp.filePath(programName), QFile::ReadOwner | QFile::ExeOwner);
    }

    const int instanceBefore = state().PgpInstance;
    bool windowSeen = false;
    // A tick each millisecond gives a window that opens only briefly a chance to be noticed. No
    // window may appear, even with ShowMaximized.
    const bool ok = runWithTicks(PgpCommand {pif, {plainToken(u"-kg"_s)}}, showCode, 1,
                                 [&] { windowSeen = windowSeen || !ConsoleWindow::openWindows().isEmpty(); });
    QVERIFY(ok);
    QVERIFY(!windowSeen);
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    const FakePlatform::Message message = m_fixture->platform.messages.constFirst();
    QVERIFY2(message.text.contains(named), qPrintable(message.text));
    QCOMPARE(message.style, int(MbStop));
    QCOMPARE(message.title, u"PGP Halted"_s);
    QVERIFY(state().PgpInstance > 0);
    // A failed start still gets an instance number of its own, positive and different from the
    // last, but with no use left on it.
    QVERIFY(state().PgpInstance != instanceBefore);
    QCOMPARE(Launcher::instance().usageCount(state().PgpInstance), 0);
    QVERIFY(m_fixture->pgp.runs().isEmpty());

    // The directory is shared, so a PIF or program from this row must not be there for the next.
    // Without a name, filePath() would point to the directory itself, hence the test below.
    QFile::remove(m_fixture->pgp.filePath(pif));
    if (!programName.isEmpty())
        QFile::remove(m_fixture->pgp.filePath(programName));
}

void TestRunner::batchFileRunsHidden()
{
    const QString listing = u"\nType bits/keyID    Date       User ID\nsec  3072/0A1B2C3D 2024/01/02 Alice\n"
                            "1 matching key found.\n"_s;
    QString escaped = listing;
    // A script command takes one line, so the line breaks of the listing are written as \n and
    // expanded again by the fake.
    escaped.replace(u"\n"_s, u"\\n"_s);
    // The pause of 200 ms leaves time for several ticks at 10 ms to see the run in progress.
    m_fixture->pgp.setScript(u"when -kv secring.pgp\nsleep 200\nstdout "_s + escaped + u'\n');
    const QString outPath = m_fixture->pgp.filePath(u"~prkeys.txt"_s);
    // The command passes no arguments; the batch file holds them and sends the output to a file.
    // Both paths are filled in by one arg() call, so a %2 within the first path would not be
    // replaced.
    writeFile(m_fixture->pgp.filePath(u"~prkeys.bat"_s),
              u"'%1' -kv secring.pgp > '%2'\n"_s.arg(m_fixture->pgp.filePath(u"PGP.EXE"_s), outPath).toUtf8());

    QString observedText;
    int observedStyle = 0;
    setRunPgpObserver([&](const QString& text, int style) {
        observedText = text;
        observedStyle = style;
    });
    bool windowSeen = false;
    bool inProgress = false;
    const bool ok = runWithTicks(PgpCommand {u"~PRKEYS.PIF"_s, {}}, ShowMinimized, 10, [&] {
        inProgress = inProgress || pgpRunInProgress();
        // Looks at all top-level widgets, so a window of another kind than ConsoleWindow would be
        // noticed too.
        const QWidgetList widgets = QApplication::topLevelWidgets();
        windowSeen = windowSeen || !ConsoleWindow::openWindows().isEmpty()
            || std::any_of(widgets.cbegin(), widgets.cend(), [](QWidget* w) { return w->isVisible(); });
    });
    QVERIFY(ok);
    QVERIFY(inProgress);
    QVERIFY(!windowSeen);
    // With no tokens the text is the bare PIF path, without a trailing blank.
    QCOMPARE(observedText, m_fixture->pgp.path() + u"~PRKEYS.PIF"_s);
    QCOMPARE(observedStyle, int(ShowMinimized));
    QVERIFY(m_fixture->platform.messages.isEmpty());

    QFile out(outPath);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(out.readAll()), listing);
    const QList<QJsonObject> runs = m_fixture->pgp.runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(strings(runs[0][u"args"_s]), (QStringList {u"-kv"_s, u"secring.pgp"_s}));
    // The current directory passes through the batch file to the program it starts.
    QCOMPARE(runs[0][u"cwd"_s].toString(), QDir::currentPath());
    QVERIFY(runs[0][u"passphrase"_s].isNull());
    out.remove();
    QFile::remove(m_fixture->pgp.filePath(u"~prkeys.bat"_s));
}

void TestRunner::unsafePlacesRefused_data()
{
    QTest::addColumn<QString>("target"); // in the PGP directory; empty: the directory itself
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("fix"); // what the message must tell the user to do

    // Three places with three faults each give nine rows. A run depends on all three, since
    // whoever can change the directory, the PIF or the program decides what is executed.
    for (const QString& target : {QString(), u"PGP1.PIF"_s, u"PGP.EXE"_s}) {
        const QString shown = target.isEmpty() ? u"directory"_s : target;
        QTest::addRow("%s: others write", qPrintable(shown)) << target << u"others write"_s << u"chmod go-w "_s;
        QTest::addRow("%s: a second user's group writes", qPrintable(shown))
            << target << u"group writes"_s << u"chmod go-w "_s;
        QTest::addRow("%s: a second user owns it", qPrintable(shown)) << target << u"owner"_s << u"chown "_s;
    }
    // Permissions play no part here: the file is the user's own but of the wrong kind.
    QTest::newRow("PIF is a FIFO") << u"PGP1.PIF"_s << u"fifo"_s << u"not a regular file"_s;
}

void TestRunner::unsafePlacesRefused()
{
    QFETCH(QString, target);
    QFETCH(QString, fault);
    QFETCH(QString, fix);
    // Skipped before anything is changed, so there is nothing to restore.
    if ((fault == u"group writes"_s || fault == u"owner"_s) && ::getuid() != 0)
        QSKIP("giving a file to a second user needs root; this row runs when the tests run as root");

    QString path = m_fixture->pgp.filePath(target);
    // For an empty name filePath() ends in a slash. It is cut off so that the path matches the one
    // in the message.
    if (target.isEmpty())
        path.chop(1);
    struct stat before
    { };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    // Needed by the FIFO row, which removes the real PIF. Copying fails for the directory, and the
    // result is ignored because the other rows change just owner, group or mode.
    QFile::copy(path, path + u".saved"_s);
    if (fault == u"fifo"_s) {
        QVERIFY(QFile::remove(path));
        // Opening a FIFO to read normally blocks until something writes to it. Nothing does so
        // here, so the refusal must come without waiting for content.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QVERIFY(spoil(path, fault));
    }

    const bool ok = runWithTicks(PgpCommand {u"PGP1.PIF"_s, {plainToken(u"-kg"_s)}}, ShowMaximized, 10, [] {});
    // Everything is put back before the first check, because a failed check returns at once and
    // would leave the shared directory spoilt for later cases.
    if (fault == u"fifo"_s) {
        QFile::remove(path);
        QVERIFY(QFile::rename(path + u".saved"_s, path));
    } else {
        QFile::remove(path + u".saved"_s);
        restore(path, before.st_mode & 07777);
    }
    QVERIFY(ok);
    QVERIFY(m_fixture->pgp.runs().isEmpty());
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    const FakePlatform::Message message = m_fixture->platform.messages.constFirst();
    QCOMPARE(message.title, u"PGP Halted"_s);
    QCOMPARE(message.style, int(MbStop));
    QVERIFY2(message.text.contains(path), qPrintable(message.text));
    // A refusal has to name the place and also the way to mend it.
    QVERIFY2(message.text.contains(fix), qPrintable(message.text));
    // The chmod command must appear complete with its path and closed by a bracket, so that it can
    // be copied as it stands. The chown rows are checked for the command's start alone.
    if (fix.startsWith(u"chmod"_s))
        QVERIFY2(message.text.contains(fix + path + u')'), qPrintable(message.text));
}

void TestRunner::privateGroupMayWrite()
{
    // Debian gives each user a group of his own; its write bit lets nobody else in.
    const group* own = ::getgrgid(::getgid());
    // Null if the group ID has no entry in the group database, in which case the loop below could
    // not run.
    QVERIFY(own);
    // The list ends with a null pointer and may be empty. The user's own name in it does no harm;
    // any other name means that the group is shared, and the case would prove nothing.
    for (char** member = own->gr_mem; *member; ++member) {
        if (QByteArray(*member) != QByteArray(::getpwuid(::getuid())->pw_name))
            QSKIP("the user's primary group has other members here, so it is not his own");
    }
    const QString program = m_fixture->pgp.filePath(u"PGP.EXE"_s);
    const QByteArray name = QFile::encodeName(program);
    struct stat before
    { };
    QCOMPARE(::stat(name.constData(), &before), 0);
    // Sets the user's own group explicitly, so that the write bit added next goes to that group: a
    // mode of 0755 becomes 0775.
    QCOMPARE(::chown(name.constData(), ::getuid(), ::getgid()), 0);
    QCOMPARE(::chmod(name.constData(), (before.st_mode & 07777) | S_IWGRP), 0);
    const bool ok = runWithTicks(PgpCommand {u"PGP1.PIF"_s, {plainToken(u"-kg"_s)}}, ShowMaximized, 10, [] {});
    // Restored before the checks, as a failed one would leave the group's write bit set for later
    // cases.
    restore(program, before.st_mode & 07777);
    QVERIFY(ok);
    // The counterpart of the "group writes" rows: the same bit, given to the user's own group,
    // must neither raise a message nor stop the run.
    QCOMPARE(m_fixture->platform.messages.size(), 0);
    QCOMPARE(m_fixture->pgp.runs().size(), 1);
}

// Creates the QApplication that the console windows need, then runs the cases in the order of
// their declaration.
QTEST_MAIN(TestRunner)
#include "tst_runner.moc"
