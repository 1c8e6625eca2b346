/*
 * Runs real child processes, mostly small shell scripts, and checks how they are started, fed,
 * watched and ended, first through ChildProcess alone and then through a ConsoleWindow with a
 * pseudo-terminal. Scripts leave what they saw in files of a temporary directory made for each
 * test, or print it to the window, where the test reads it back as text or pixels. After each test
 * no window may be open and no child unreaped. For the descriptor tests the program starts itself
 * again in a reporting mode, which main() handles before Qt is set up.
 */
#include "platform/console/consolewindow.h"
#include "platform/platform.h"
#include "platform/process/childprocess.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// In milliseconds, and well below the 30 s that the sleeping children last, so a child that wasn't
// ended shows as a failure and can't pass by finishing on its own.
constexpr int Timeout = 5000;

// With "sh -c script", the next argument becomes $0. The extra "sh" fills that place, so the
// caller's arguments start at $1.
ChildSpec shell(const QString& script, const QStringList& arguments = {})
{
    ChildSpec childSpec;
    childSpec.program = u"/bin/sh"_s;
    childSpec.arguments = QStringList {u"-c"_s, script, u"sh"_s} + arguments;
    return childSpec;
}

// A file that can't be opened reads as empty, which lets the tests poll for a file that the child
// has not created yet.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A process that has been reaped, or a zombie whose parent has gone, no longer runs.
bool processGone(pid_t pid)
{
    // Signal 0 sends nothing and only probes for the pid. ESRCH alone proves that there is no such
    // process; other errors fall through to /proc.
    if (::kill(pid, 0) < 0 && errno == ESRCH)
        return true;
    const QByteArray stat = readAll(u"/proc/%1/stat"_s.arg(pid));
    // The command name stands in parentheses and may itself contain blanks or parentheses, so the
    // last ")" is the one to look for. In "123 (sh) Z 1" the state is two characters after it.
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.mid(close + 2, 1) == "Z";
}

bool noChildLeftUnreaped()
{
    int status;
    // With -1 and WNOHANG, waitpid() gives 0 while a child still runs and a pid when it has just
    // reaped a zombie. Only ECHILD means that there are no children, so running ones fail this
    // check too.
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

void writeFile(const QString& path, const QByteArray& content, QFileDevice::Permissions permissions)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // The file must be closed before it is run, since Linux refuses to execute a file that is open
    // for writing.
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

QImage grabImage(ConsoleWindow& window)
{
    // Format_RGB32 stores each pixel as one QRgb, which pixelsOfColour() relies on when it reads
    // the scan lines directly.
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The top byte is masked off on both sides, so only red, green and blue count and alpha doesn't
// matter. The match is exact, which suits cell backgrounds but not the blended edges of letters.
int pixelsOfColour(const QImage& image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += (line[x] & 0xFFFFFF) == (colour & 0xFFFFFF);
    }
    return count;
}

// The angle is in eighths of a degree, so 120 is one notch of a usual wheel. Positive values
// scroll back to older lines, negative ones to newer lines.
void sendWheel(QWidget& widget, int angle)
{
    const QPointF at(widget.width() / 2.0, widget.height() / 2.0);
    QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

// Drags across the whole top row of the window, which selects what that row shows.
void selectTopRow(ConsoleWindow& window)
{
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(0, 2));
    // The move event is built by hand so that it reports the left button as held; without that it
    // is no drag. sendEvent() delivers it at once, between the press and the release.
    QMouseEvent move(QEvent::MouseMove, QPointF(window.width() - 1, 2),
                     window.mapToGlobal(QPointF(window.width() - 1, 2)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(window.width() - 1, 2));
}

// What the top row shows, selected and copied with Ctrl+Shift+C.
QString copyTopRow(ConsoleWindow& window)
{
    // Clearing first means that a copy that does nothing gives an empty text and can't pass with
    // what an earlier call left there.
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    selectTopRow(window);
    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

} // namespace

class TestConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startFailures_data();
    void startFailures();
    void argumentsArriveWhole();
    void environmentDirectoryAndInput_data();
    void environmentDirectoryAndInput();
    void inheritedDescriptor_data();
    void inheritedDescriptor();
    void nothingOutlivesUs();

    void typingReachesChild();
    void keysReachChildAsBytes_data();
    void keysReachChildAsBytes();
    void terminalAnswersQueries();
    void windowStartFailure();
    void ctrlCInterruptsAndWindowClosesItself();
    void finishedWindow_data();
    void finishedWindow();
    void closingWindowHangsUpChild_data();
    void closingWindowHangsUpChild();
    void resizeReachesChild();
    void coloursRender();
    void cursorShowsWhoHasTheKeyboard();
    void scrollBackAndCopy();
    void mouseSelectionLeavesTheClipboard();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
};

void TestConsole::initTestCase()
{
    // The pid check of the hang-up tests must not be fooled by children nobody reaps.
    QVERIFY(noChildLeftUnreaped());
}

void TestConsole::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestConsole::cleanup()
{
    // This runs after each test, so a test has to close its windows itself, or let them close,
    // before its ConsoleWindow is destroyed. The children are checked before the directory holding
    // their files is removed.
    QVERIFY(ConsoleWindow::openWindows().isEmpty());
    QVERIFY(noChildLeftUnreaped());
    m_dir.reset();
}

void TestConsole::startFailures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<bool>("onPseudoTerminal");
    QTest::addColumn<QString>("reason");

    // Each failure is tried in both modes, since the error has to come back to the caller the same
    // way with and without a terminal.
    for (const bool pty : {false, true}) {
        const char* mode = pty ? " on a pty" : " without a pty";
        QTest::addRow("missing%s", mode) << u"missing"_s << QString() << pty << u"does not exist"_s;
        QTest::addRow("not executable%s", mode) << u"plain.txt"_s << QString() << pty << u"not an executable"_s;
        QTest::addRow("directory%s", mode) << u"subdir"_s << QString() << pty << u"not an executable"_s;
        // Only exec itself can find these out: the reason comes back from the child.
        QTest::addRow("exec format error%s", mode)
            << u"garbage"_s << QString() << pty << QString::fromLocal8Bit(std::strerror(ENOEXEC));
        QTest::addRow("missing interpreter%s", mode)
            << u"badscript"_s << QString() << pty << QString::fromLocal8Bit(std::strerror(ENOENT));
        // The program is fine in this row and only the directory is missing, so the message must
        // name the directory.
        QTest::addRow("missing directory%s", mode) << u"/bin/true"_s << u"nowhere"_s << pty << u"nowhere"_s;
    }
}

void TestConsole::startFailures()
{
    QFETCH(QString, program);
    QFETCH(QString, workingDirectory);
    QFETCH(bool, onPseudoTerminal);
    QFETCH(QString, reason);

    const auto exec = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    writeFile(path(u"plain.txt"_s), "echo hi\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // These bytes are neither a known binary format nor a "#!" line, so exec fails with ENOEXEC.
    // The script below exists, but its interpreter doesn't, and exec reports that as ENOENT.
    writeFile(path(u"garbage"_s), QByteArray(64, '\x01'), exec);
    writeFile(path(u"badscript"_s), "#!/no/such/interpreter\n", exec);
    QVERIFY(QDir(m_dir->path()).mkdir(u"subdir"_s));

    ChildSpec childSpec;
    // absoluteFilePath() leaves a path that is already absolute as it is, so /bin/true passes
    // through while the other names land in the test's directory.
    childSpec.program = QDir(m_dir->path()).absoluteFilePath(program);
    if (!workingDirectory.isEmpty())
        childSpec.workingDirectory = path(workingDirectory);
    ChildProcess child;
    QSignalSpy finished(&child, &ChildProcess::finished);
    QString error;
    // Even failures found by exec in the child have to be known when start() returns; the test
    // doesn't run the event loop before it looks at the error.
    QVERIFY(!child.start(childSpec, onPseudoTerminal, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY2(error.contains(childSpec.program), qPrintable(error));
    QVERIFY(!child.isRunning());
    // A terminal opened for the attempt must have been given up again, and the child that failed
    // to exec must have been reaped.
    QCOMPARE(child.ptyMaster(), -1);
    QVERIFY(noChildLeftUnreaped());
    // This gives a queued signal the chance to arrive. A child that never started must not be
    // reported as finished.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
}

void TestConsole::argumentsArriveWhole()
{
    // Each of these would be split, expanded, run or dropped if the arguments ever passed through
    // a shell as one command line. The empty string checks that an argument without characters
    // still counts as one.
    const QStringList arguments {
        u"he said \"hi\""_s, u"a b  c"_s, u"$(touch pwned)"_s, u"; rm -rf x"_s,  u"'single'"_s,
        QString(),           u"*"_s,      u"ünïcode"_s,        u"back\\slash"_s, u"new\nline"_s};
    // printf repeats its format for each argument, so the file holds every argument followed by
    // "|". The quotes around $@ keep the script's own shell from splitting them.
    ChildSpec childSpec = shell(u"printf '%s|' \"$@\" > \"$OUT\""_s, arguments);
    childSpec.extraEnvironment = {{"OUT", QFile::encodeName(path(u"args"_s))}};
    childSpec.workingDirectory = m_dir->path();
    ChildProcess child;
    QSignalSpy finished(&child, &ChildProcess::finished);
    QString error;
    QVERIFY2(child.start(childSpec, false, &error), qPrintable(error));
    QVERIFY(finished.wait(Timeout));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(QString::fromUtf8(readAll(path(u"args"_s))), arguments.join(u'|') + u'|');
    // The child runs in this directory, so a "touch pwned" that was carried out would leave its
    // file here.
    QVERIFY(!QFile::exists(path(u"pwned"_s)));
}

void TestConsole::environmentDirectoryAndInput_data()
{
    QTest::addColumn<bool>("onPseudoTerminal");
    QTest::addColumn<QString>("expectedStdin");
    QTest::addColumn<QString>("expectedTerm");
    // Without a terminal the child reads from /dev/null and inherits TERM as it is. On a terminal
    // TERM is replaced by the type that the console emulates.
    QTest::newRow("without a pty") << false << u"/dev/null"_s << qEnvironmentVariable("TERM");
    QTest::newRow("on a pty") << true << u"/dev/pts/"_s << u"xterm-256color"_s;
}

void TestConsole::environmentDirectoryAndInput()
{
    QFETCH(bool, onPseudoTerminal);
    QFETCH(QString, expectedStdin);
    QFETCH(QString, expectedTerm);

    QVERIFY(QDir(m_dir->path()).mkdir(u"work dir"_s));
    // The variable exists in the parent first, so the test shows that an extra entry replaces an
    // inherited one and doesn't merely add to the environment.
    qputenv("ORVANE_TEST_REPLACED", "old");
    // The output goes to "../out" because the child starts in "work dir". Redirecting the output
    // leaves descriptor 0 alone, so readlink shows the standard input that the child was given.
    ChildSpec childSpec
        = shell(u"{ pwd; readlink /proc/self/fd/0; echo \"$ORVANE_TEST_REPLACED\"; echo \"$ORVANE_TEST_ADDED\";"
                " echo \"$TERM\"; } > ../out"_s);
    childSpec.workingDirectory = path(u"work dir"_s);
    childSpec.extraEnvironment = {{"ORVANE_TEST_REPLACED", "new value"}, {"ORVANE_TEST_ADDED", "a=b"}};
    ChildProcess child;
    QSignalSpy finished(&child, &ChildProcess::finished);
    QString error;
    QVERIFY2(child.start(childSpec, onPseudoTerminal, &error), qPrintable(error));
    QCOMPARE(child.ptyMaster() >= 0, onPseudoTerminal);
    QVERIFY(finished.wait(Timeout));
    qunsetenv("ORVANE_TEST_REPLACED");

    const QStringList lines = QString::fromUtf8(readAll(path(u"out"_s))).split(u'\n');
    // Five lines that each end in a newline split into six parts, the last one empty.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.at(0), path(u"work dir"_s));
    QVERIFY2(lines.at(1).startsWith(expectedStdin), qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), u"new value"_s);
    QCOMPARE(lines.at(3), u"a=b"_s);
    QCOMPARE(lines.at(4), expectedTerm);
}

void TestConsole::inheritedDescriptor_data()
{
    QTest::addColumn<int>("childFd");
    QTest::addColumn<bool>("sameNumber");
    QTest::addColumn<bool>("onPseudoTerminal");
    // The descriptor is either moved to a new number in the child, 3 or 7, or already has the
    // right one, which is a case of its own: dup2() onto the same number does nothing, and closing
    // the source afterwards would lose it.
    for (const bool pty : {false, true}) {
        const char* mode = pty ? "on a pty" : "without a pty";
        QTest::addRow("to 3 %s", mode) << 3 << false << pty;
        QTest::addRow("to 7 %s", mode) << 7 << false << pty;
        QTest::addRow("already at 50 %s", mode) << 50 << true << pty;
    }
}

void TestConsole::inheritedDescriptor()
{
    QFETCH(int, childFd);
    QFETCH(bool, sameNumber);
    QFETCH(bool, onPseudoTerminal);

    // Neither end is close-on-exec, nor is the extra file: only the child's closing keeps them out.
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    // This descriptor isn't handed over, so it must not appear in the child's report.
    const int stray = ::open("/dev/null", O_RDONLY);
    QVERIFY(stray >= 0);
    int readEnd = fds[0];
    if (sameNumber) {
        QVERIFY(::fcntl(childFd, F_GETFD) < 0); // free, so that dup2 clobbers nothing of Qt's
        QVERIFY(::dup2(fds[0], childFd) == childFd);
        ::close(fds[0]);
        readEnd = childFd;
    }
    // The text fits into the pipe's buffer, so it can be written before there is a reader. The
    // writing end is closed next, because the child reads until the end of the data and that comes
    // only when no writer is left.
    QCOMPARE(::write(fds[1], "handed over", 11), 11);
    ::close(fds[1]);

    // The child is this program in its reporting mode: a shell would open descriptors of its own.
    ChildSpec childSpec;
    childSpec.program = QCoreApplication::applicationFilePath();
    childSpec.arguments = {u"--report-descriptors"_s, path(u"fds"_s), QString::number(childFd)};
    childSpec.inheritedFd = readEnd;
    childSpec.childFd = childFd;
    ChildProcess child;
    QSignalSpy finished(&child, &ChildProcess::finished);
    QString error;
    // The result is kept and checked after the descriptors are closed, so they are released even
    // when the start has failed.
    const bool started = child.start(childSpec, onPseudoTerminal, &error);
    ::close(readEnd);
    ::close(stray);
    QVERIFY2(started, qPrintable(error));
    QVERIFY(finished.wait(Timeout));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);

    const QList<QByteArray> report = readAll(path(u"fds"_s)).split('\n');
    // The report has one line of numbers and then the data without a newline, which makes two
    // parts.
    QCOMPARE(report.size(), 2);
    // The child may hold its three standard descriptors and the one handed over, for example "0 1
    // 2 7", and nothing else.
    QCOMPARE(report.at(0), u"0 1 2 %1"_s.arg(childFd).toLatin1());
    QCOMPARE(report.at(1), QByteArray("handed over"));
}

void TestConsole::nothingOutlivesUs()
{
    pid_t destroyedPid;
    {
        ChildProcess child;
        // With exec the sleep takes the shell's place, so the pid is that of the sleeping process
        // itself.
        QVERIFY(child.start(shell(u"exec sleep 30"_s), true, nullptr));
        destroyedPid = child.pid();
    }
    // The destructor alone has to end the child; nothing else asked it to stop.
    QVERIFY(processGone(destroyedPid));

    ChildProcess onPty;
    ChildProcess plain;
    QSignalSpy ptyFinished(&onPty, &ChildProcess::finished);
    QSignalSpy plainFinished(&plain, &ChildProcess::finished);
    QVERIFY(onPty.start(shell(u"exec sleep 30"_s), true, nullptr));
    // Ignoring the hang-up does not help: it is followed by a kill.
    QVERIFY(plain.start(shell(u"trap '' HUP; sleep 30 & echo $! > \"$1\"; wait"_s, {path(u"grandchild"_s)}), false,
                        nullptr));
    // The newline is written after the digits, so once it is there the number is complete. The
    // sleep inherits the ignored hang-up from the shell, so it doesn't leave on SIGHUP either.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(path(u"grandchild"_s)).endsWith('\n'), Timeout);
    const pid_t grandchild = readAll(path(u"grandchild"_s)).trimmed().toInt();
    QVERIFY(grandchild > 0);
    const pid_t ptyPid = onPty.pid();
    const pid_t plainPid = plain.pid();

    // The hooks have to end both children before they return, since the checks follow without an
    // event loop in between.
    runEndProgramHooks();
    QVERIFY(!onPty.isRunning());
    QVERIFY(!plain.isRunning());
    QVERIFY(processGone(ptyPid));
    QVERIFY(processGone(plainPid));
    // On a loaded machine the hang-up may not be acted on before the kill that follows it.
    QVERIFY(onPty.exitCode() == 128 + SIGHUP || onPty.exitCode() == 128 + SIGKILL);
    // A child ended by a signal reports 128 plus the signal's number, as shells do; SIGKILL is 9,
    // which gives 137.
    QCOMPARE(plain.exitCode(), 128 + SIGKILL);
    // The whole process group went, not only the child we started.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(grandchild), Timeout);
    QCoreApplication::processEvents();
    // Ending a child through the hooks still counts as finishing, and it must be reported once,
    // not a second time when events are processed.
    QCOMPARE(ptyFinished.count(), 1);
    QCOMPARE(plainFinished.count(), 1);
}

void TestConsole::typingReachesChild()
{
    ConsoleWindow window(u"PGP"_s, false);
    QSignalSpy finished(&window, &ConsoleWindow::childFinished);
    QSignalSpy closed(&window, &ConsoleWindow::closed);
    QString error;
    // The terminal stays in its normal line mode here: its line discipline carries out Backspace
    // and hands the line to read only after Enter.
    QVERIFY2(window.start(shell(u"printf 'Name? '; IFS= read -r x; printf '%s' \"$x\" > \"$1\"; echo \"got [$x]\""_s,
                                {path(u"typed"_s)}),
                          &error),
             qPrintable(error));
    window.show();
    window.activateWindow();
    QCOMPARE(window.windowTitle(), u"PGP"_s);
    QVERIFY(ConsoleWindow::openWindows().contains(&window));
    QTRY_VERIFY_WITH_TIMEOUT(window.screenText().startsWith(u"Name?"_s), Timeout);

    // The keys give "hellp", a Backspace, "o", a Tab and then "wörld", so the child must read
    // "hello", a tab and "wörld".
    QTest::keyClicks(&window, u"hellp"_s);
    QTest::keyClick(&window, Qt::Key_Backspace);
    QTest::keyClicks(&window, u"o"_s);
    QTest::keyClick(&window, Qt::Key_Tab);
    QTest::keyClicks(&window, u"w"_s);
    QTest::sendKeyEvent(QTest::Click, &window, Qt::Key_Odiaeresis, u"ö"_s, Qt::NoModifier);
    QTest::keyClicks(&window, u"rld"_s);
    QTest::keyClick(&window, Qt::Key_Return);
    QVERIFY(finished.wait(Timeout));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(QString::fromUtf8(readAll(path(u"typed"_s))), u"hello\twörld"_s);
    // A tab reaches the screen as a jump of the cursor and not as a character to compare, so the
    // parts before and after it are checked separately.
    QVERIFY2(window.screenText().contains(u"got [hello"_s), qPrintable(window.screenText()));
    QVERIFY(window.screenText().contains(u"wörld]"_s));

    // The window stays until the user is done with it.
    QCOMPARE(window.windowTitle(), u"Finished - PGP"_s);
    QVERIFY(window.isVisible());
    QCOMPARE(closed.count(), 0);
    QVERIFY(ConsoleWindow::openWindows().contains(&window));
    // A modifier pressed alone must not count as "any key", or reaching for a shortcut such as
    // Ctrl+Shift+C would close the window.
    QTest::keyClick(&window, Qt::Key_Shift, Qt::ShiftModifier);
    QCOMPARE(closed.count(), 0);
    QTest::keyClick(&window, Qt::Key_Space);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!window.isVisible());
    QVERIFY(!ConsoleWindow::openWindows().contains(&window));
}

// The text column is what the key event carries and the bytes column is what the child must read.
// They differ on purpose in places: Backspace carries \b but must arrive as 0x7f, and the cursor
// keys carry no text at all but become escape sequences.
void TestConsole::keysReachChildAsBytes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("letter") << int(Qt::Key_X) << none << u"x"_s << QByteArray("x");
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << u"\r"_s << QByteArray("\r");
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << u"\b"_s << QByteArray("\x7f");
    QTest::newRow("Tab") << int(Qt::Key_Tab) << none << u"\t"_s << QByteArray("\t");
    QTest::newRow("Esc") << int(Qt::Key_Escape) << none << u"\x1b"_s << QByteArray("\x1b");
    QTest::newRow("Up") << int(Qt::Key_Up) << none << QString() << QByteArray("\x1b[A");
    QTest::newRow("Left") << int(Qt::Key_Left) << none << QString() << QByteArray("\x1b[D");
    QTest::newRow("Home") << int(Qt::Key_Home) << none << QString() << QByteArray("\x1b[H");
    QTest::newRow("End") << int(Qt::Key_End) << none << QString() << QByteArray("\x1b[F");
    QTest::newRow("Delete") << int(Qt::Key_Delete) << none << QString() << QByteArray("\x1b[3~");
    QTest::newRow("PageUp") << int(Qt::Key_PageUp) << none << QString() << QByteArray("\x1b[5~");
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << none << QString() << QByteArray("\x1b[6~");
    // This event has no text, so the control byte must come from the key itself. The Ctrl-D row
    // has the byte as text as well, and it still has to arrive as 0x04.
    QTest::newRow("Ctrl-A") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ControlModifier) << QString()
                            << QByteArray("\x01");
    QTest::newRow("Ctrl-D") << int(Qt::Key_D) << Qt::KeyboardModifiers(Qt::ControlModifier) << u"\x04"_s
                            << QByteArray("\x04");
    // Characters outside ASCII are sent as UTF-8, which makes two bytes of this one.
    QTest::newRow("umlaut") << int(Qt::Key_Odiaeresis) << none << u"ö"_s << QByteArray("\xc3\xb6");
}

void TestConsole::keysReachChildAsBytes()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    // In raw mode the terminal's line discipline passes every byte on unchanged.
    ConsoleWindow window(u"PGP"_s, true);
    QSignalSpy closed(&window, &ConsoleWindow::closed);
    // "ready" is printed after stty, so no key is sent while the terminal still works in line
    // mode. head leaves after the expected number of bytes and the window then closes itself; too
    // few bytes make the wait below time out.
    QVERIFY(window.start(
        shell(u"stty raw -echo; echo ready; head -c %1 > \"$1\""_s.arg(bytes.size()), {path(u"bytes"_s)}), nullptr));
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.screenText().startsWith(u"ready"_s), Timeout);
    QTest::sendKeyEvent(QTest::Click, &window, Qt::Key(key), text, modifiers);
    QVERIFY(closed.wait(Timeout));
    QCOMPARE(readAll(path(u"bytes"_s)), bytes);
}

void TestConsole::terminalAnswersQueries()
{
    // A cursor-position query after two characters is answered through the pty, as a real terminal would.
    ConsoleWindow window(u"PGP"_s, true);
    QSignalSpy closed(&window, &ConsoleWindow::closed);
    // The query is ESC [ 6 n. After "ab" the cursor is in row 1, column 3, so the answer ESC [ 1 ;
    // 3 R has six bytes. Raw mode is needed because the answer has no newline, and in line mode
    // head would never see it.
    QVERIFY(window.start(shell(u"stty raw -echo; printf 'ab\\033[6n'; head -c 6 > \"$1\""_s, {path(u"answer"_s)}),
                         nullptr));
    window.show();
    QVERIFY(closed.wait(Timeout));
    QCOMPARE(readAll(path(u"answer"_s)), QByteArray("\x1b[1;3R"));
}

void TestConsole::windowStartFailure()
{
    ConsoleWindow window(u"PGP"_s, true);
    QSignalSpy closed(&window, &ConsoleWindow::closed);
    ChildSpec childSpec;
    childSpec.program = path(u"missing"_s);
    QString error;
    // A failed start leaves the window as it was: same title, no child and no closed signal, even
    // though it is set to close by itself. It can still be closed, and that is reported once.
    QVERIFY(!window.start(childSpec, &error));
    QCOMPARE(error, u"The program %1 does not exist."_s.arg(childSpec.program));
    QVERIFY(!window.childRunning());
    QCOMPARE(window.windowTitle(), u"PGP"_s);
    QCOMPARE(closed.count(), 0);
    window.close();
    QCOMPARE(closed.count(), 1);
}

void TestConsole::ctrlCInterruptsAndWindowClosesItself()
{
    ConsoleWindow window(u"PGP"_s, true);
    QSignalSpy finished(&window, &ConsoleWindow::childFinished);
    QSignalSpy closed(&window, &ConsoleWindow::closed);
    QVERIFY(window.start(shell(u"echo ready; exec sleep 30"_s), nullptr));
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.screenText().startsWith(u"ready"_s), Timeout);
    // Without Shift this is no copy: the key goes to the child as a control byte, and the terminal
    // turns it into SIGINT for the foreground process.
    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(closed.wait(Timeout));
    QCOMPARE(finished.count(), 1);
    // SIGINT is 2, so the exit code is 130. The window closes in spite of that, unlike after the
    // failures in finishedWindow().
    QCOMPARE(finished.at(0).at(0).toInt(), 128 + SIGINT);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!window.isVisible());
    QVERIFY(!ConsoleWindow::openWindows().contains(&window));
}

void TestConsole::finishedWindow_data()
{
    QTest::addColumn<bool>("closeOnExit");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("lastLines"); // empty: the window closed itself
    QTest::newRow("success closes") << true << u"echo done"_s << QString();
    QTest::newRow("failure stays though made to close")
        << true << u"echo 'Bad passphrase!'; exit 1"_s
        << u"PGP ended with exit status 1.\nPress any key to close this window."_s;
    // The shell sends itself SIGTERM, which is 15, and 128 + 15 gives the 143 in the message.
    QTest::newRow("killed stays") << true << u"echo 'Bad passphrase!'; kill -TERM $$"_s
                                  << u"PGP ended with exit status 143.\nPress any key to close this window."_s;
    QTest::newRow("kept window says how to close")
        << false << u"echo 'Bad passphrase!'"_s << u"Press any key to close this window."_s;
}

void TestConsole::finishedWindow()
{
    QFETCH(bool, closeOnExit);
    QFETCH(QString, script);
    QFETCH(QString, lastLines);
    ConsoleWindow window(u"PGP"_s, closeOnExit);
    QSignalSpy finished(&window, &ConsoleWindow::childFinished);
    QSignalSpy closed(&window, &ConsoleWindow::closed);
    QVERIFY(window.start(shell(script), nullptr));
    window.show();
    QVERIFY(finished.wait(Timeout));
    if (lastLines.isEmpty()) {
        // A window that closes by itself has to have done so by the time the wait for
        // childFinished returns.
        QCOMPARE(closed.count(), 1);
        QVERIFY(!window.isVisible());
        return;
    }
    QCOMPARE(closed.count(), 0);
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), u"Finished - PGP"_s);
    const QString screen = window.screenText().trimmed();
    QVERIFY2(screen.contains(u"Bad passphrase!"_s), qPrintable(screen));
    // The newline in front makes sure that the notice starts on a line of its own and isn't
    // appended to the child's output.
    QVERIFY2(screen.endsWith(u'\n' + lastLines), qPrintable(screen));
    QTest::keyClick(&window, Qt::Key_Space);
    QCOMPARE(closed.count(), 1);
}

void TestConsole::closingWindowHangsUpChild_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    // The script writes its own pid first, so the test knows which process to look for. The
    // expected code is 128 + 1 = 129 for a hang-up and 128 + 9 = 137 for a kill.
    QTest::newRow("leaves on hang-up") << u"echo $$ > \"$1\"; sleep 30"_s << 128 + SIGHUP;
    QTest::newRow("ignores the hang-up") << u"trap '' HUP; echo $$ > \"$1\"; sleep 30; sleep 30"_s << 128 + SIGKILL;
}

void TestConsole::closingWindowHangsUpChild()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);

    ConsoleWindow window(u"PGP"_s, false);
    QSignalSpy finished(&window, &ConsoleWindow::childFinished);
    QSignalSpy closed(&window, &ConsoleWindow::closed);
    QVERIFY(window.start(shell(script, {path(u"pid"_s)}), nullptr));
    window.show();
    // Waiting for the pid's line also means that the trap is already set in the second row, since
    // the script sets it before it writes the file.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(path(u"pid"_s)).endsWith('\n'), Timeout);
    const pid_t pid = readAll(path(u"pid"_s)).trimmed().toInt();
    QVERIFY(pid > 0);
    QVERIFY(window.childRunning());

    // close() has to hang up, kill if need be, and reap before it returns; the checks below run
    // without an event loop in between.
    window.close();
    QVERIFY(!window.childRunning());
    QVERIFY(processGone(pid));
    QCOMPARE(finished.count(), 1);
    const int got = finished.at(0).at(0).toInt();
    // On a loaded machine the hang-up may not be acted on before the kill that follows it.
    QVERIFY2(got == exitCode || (exitCode == 128 + SIGHUP && got == 128 + SIGKILL), qPrintable(QString::number(got)));
    QCOMPARE(closed.count(), 1);
    QVERIFY(!ConsoleWindow::openWindows().contains(&window));
}

void TestConsole::resizeReachesChild()
{
    ConsoleWindow window(u"PGP"_s, true);
    QSignalSpy closed(&window, &ConsoleWindow::closed);
    // The script asks the terminal for its size each time it reads a line, so the test decides
    // when the child looks and needs no resize signal in the script.
    QVERIFY(window.start(shell(u"while read x; do echo \"size $(stty size)\"; done"_s), nullptr));
    window.show();

    QList<QSize> sizes;
    for (const QSize pixels : {QSize(300, 200), QSize(700, 500)}) {
        window.resize(pixels);
        QTRY_COMPARE_WITH_TIMEOUT(window.size(), pixels, Timeout);
        const QSize terminal = window.terminalSize();
        sizes.append(terminal);
        // The terminal turns the carriage return into the newline that read waits for.
        window.typeText(u"\r"_s);
        // stty prints rows before columns, so the height comes first.
        const QString expected = u"size %1 %2"_s.arg(terminal.height()).arg(terminal.width());
        QTRY_VERIFY2_WITH_TIMEOUT(window.screenText().contains(expected), qPrintable(window.screenText()), Timeout);
        // The screen's text has one line for each row of the terminal, blank ones included.
        QCOMPARE(window.screenText().split(u'\n').size(), terminal.height());
    }
    QVERIFY(sizes.at(1).width() > sizes.at(0).width());
    QVERIFY(sizes.at(1).height() > sizes.at(0).height());
    window.close();
    QCOMPARE(closed.count(), 1);
}

void TestConsole::coloursRender()
{
    ConsoleWindow window(u"PGP"_s, false);
    QSignalSpy finished(&window, &ConsoleWindow::childFinished);
    // Index 21 lies in the 6x6x6 colour cube that starts at 16: 16 + 36*0 + 6*0 + 5, which is full
    // blue. Code 7 swaps the colours set before it, so the cells of "REV" are filled with 10, 20,
    // 30.
    QVERIFY(window.start(
        shell(u"printf '\\033[1;31mBOLD\\033[0m \\033[48;5;21mIDX\\033[0m "
              "\\033[38;2;10;20;30;48;2;200;100;50mRGB\\033[7mREV\\033[0m \\033[41mRED\\033[0m after\\n'"_s),
        nullptr));
    window.show();
    QVERIFY(finished.wait(Timeout));
    QVERIFY2(window.screenText().startsWith(u"BOLD IDX RGBREV RED after"_s), qPrintable(window.screenText()));

    const QImage image = grabImage(window);
    QVERIFY(pixelsOfColour(image, qRgb(0, 0, 255)) > 0); // 256-colour background
    QVERIFY(pixelsOfColour(image, qRgb(200, 100, 50)) > 0); // true-colour background
    QVERIFY(pixelsOfColour(image, qRgb(10, 20, 30)) > 0); // reversed: the foreground becomes the background
    // The basic red has no fixed value among terminals, so any strong red counts and no exact
    // colour is compared.
    int reddish = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            reddish += c.red() > 150 && c.green() < 60 && c.blue() < 60;
        }
    }
    QVERIFY(reddish > 0);
    window.close();
}

void TestConsole::cursorShowsWhoHasTheKeyboard()
{
    ConsoleWindow window(u"PGP"_s, true);
    QVERIFY(window.start(shell(u"printf 'x'; exec sleep 30"_s), nullptr));
    window.show();
    window.activateWindow();
    // The cursor's look depends on whether the window is active, so the first picture must wait
    // for that.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY_WITH_TIMEOUT(window.screenText().startsWith(u"x"_s), Timeout);
    // With no widget holding the focus, the keyboard still goes to the active window.
    window.clearFocus();
    // The middle of the cursor's cell, behind the "x", and of a cell far from it.
    const auto middleOfCursor = [&window] {
        // The "x" fills the first cell and the cursor stands in the second, whose middle is 1.5
        // cells from the left: pixel 15 if a cell is 10 wide. The other point is in the second
        // last row and column, where nothing is printed.
        const QImage image = grabImage(window);
        const QSize cells = window.terminalSize();
        const double width = double(image.width()) / cells.width();
        const double height = double(image.height()) / cells.height();
        return std::pair {image.pixel(int(width * 1.5), int(height * 0.5)),
                          image.pixel(int(width * (cells.width() - 1.5)), int(height * (cells.height() - 1.5)))};
    };
    const auto [solid, background] = middleOfCursor();
    QVERIFY2(solid != background, "the window has the keyboard: the cursor is solid");

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    const auto [hollow, stillBackground] = middleOfCursor();
    // Once another window is active the cursor is only an outline, so the middle of its cell has
    // the plain background colour.
    QCOMPARE(hollow, stillBackground);
    window.close();
}

void TestConsole::scrollBackAndCopy()
{
    ConsoleWindow window(u"PGP"_s, true);
    // The read at the end keeps the child running; otherwise this window would close itself after
    // the last number.
    QVERIFY(window.start(shell(u"seq 1 200; read x"_s), nullptr));
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.screenText().contains(u"\n200\n"_s), Timeout);

    // Each line holds its own number, so the number in the top row tells how far the view has
    // moved. The lines above it are the history to scroll through.
    const int screenTop = window.screenText().section(u'\n', 0, 0).toInt();
    QVERIFY(screenTop > 100);
    QCOMPARE(copyTopRow(window), QString::number(screenTop));

    sendWheel(window, 120);
    // One notch moves the view by three lines: a top row of 177 becomes 174.
    QCOMPARE(copyTopRow(window), QString::number(screenTop - 3));
    const int rows = window.terminalSize().height();
    QTest::keyClick(&window, Qt::Key_PageUp, Qt::ShiftModifier);
    // A page is one row less than the window shows, so one line stays in view as overlap. With 25
    // rows the view moves by 24 lines.
    QCOMPARE(copyTopRow(window), QString::number(screenTop - 3 - (rows - 1)));
    // Twenty more pages go far beyond the 200 lines, so the view must stop at the first one.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(&window, Qt::Key_PageUp, Qt::ShiftModifier);
    QCOMPARE(copyTopRow(window), u"1"_s);
    QTest::keyClick(&window, Qt::Key_PageDown, Qt::ShiftModifier);
    QCOMPARE(copyTopRow(window), QString::number(rows));

    // A hundred notches would be 300 lines, more than there are, so the view must stop at the live
    // screen.
    sendWheel(window, -120 * 100);
    QCOMPARE(copyTopRow(window), QString::number(screenTop));
    // The screen itself never moved: only the view did.
    QCOMPARE(window.screenText().section(u'\n', 0, 0).toInt(), screenTop);
    window.close();
}

// On a desktop that keeps no selection of its own (offscreen, as here, or Weston) a mouse selection stays on screen:
// the clipboard keeps what was copied there and gets no secret shown in the console. Ctrl+Shift+C copies it.
void TestConsole::mouseSelectionLeavesTheClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The test only makes sense where the platform has no separate mouse selection.
    QVERIFY(!clipboard->supportsSelection());
    ConsoleWindow window(u"PGP"_s, true);
    QVERIFY(window.start(shell(u"echo 'the passphrase is swordfish'; read x"_s), nullptr));
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.screenText().startsWith(u"the passphrase is swordfish"_s), Timeout);
    clipboard->setText(u"copied before"_s);

    // The row is selected from here on, but only the key press further down may put it on the
    // clipboard.
    selectTopRow(window);
    QCOMPARE(clipboard->text(), u"copied before"_s);
    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboard->text(), u"the passphrase is swordfish"_s);
    window.close();
}

// Started as a child: writes the numbers of its open descriptors, sorted, then what the descriptor given
// delivers, before anything else in the process could open one.
int reportDescriptors(const char* reportPath, int fd)
{
    std::vector<int> open;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 2;
    while (const dirent* entry = ::readdir(dir)) {
        // Reading the directory takes a descriptor too, so that one is left out, as are "." and
        // "..".
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir))
            open.push_back(std::atoi(entry->d_name));
    }
    ::closedir(dir);
    // The order in which readdir() returns entries isn't guaranteed, and the test compares the
    // numbers as one string.
    std::sort(open.begin(), open.end());
    std::string report;
    for (const int number : open)
        report += (report.empty() ? "" : " ") + std::to_string(number);
    report += '\n';
    char buffer[256];
    ssize_t got;
    // read() gives 0 only when every writing end is closed. A copy of it that leaked into this
    // child would therefore make the loop wait for ever, and the test would time out.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(got));
    // The report is written last, so its own descriptor can't show up in the list.
    FILE* out = std::fopen(reportPath, "w");
    if (!out)
        return 2;
    std::fputs(report.c_str(), out);
    // fclose() writes out what is still buffered, so its result decides whether the report is
    // complete. The test expects exit code 0.
    return std::fclose(out) == 0 ? 0 : 2;
}

int main(int argc, char** argv)
{
    // This comes before QApplication, which opens descriptors of its own that would spoil the
    // report.
    if (argc == 4 && std::strcmp(argv[1], "--report-descriptors") == 0)
        return reportDescriptors(argv[2], std::atoi(argv[3]));
    QApplication app(argc, argv);
    TestConsole test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_console.moc"
