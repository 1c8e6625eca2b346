// A clipboard request on a private X server, where another program owns the clipboard: one that never answers
// must neither freeze the windows nor pass for a clipboard without text, and one that answers still works.

#include "fixture.h"
#include "pgp/message.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "platform/console/consolewindow.h"
#include "platform/desktop/clipboard.h"
#include "xserver.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// This bounds, in milliseconds, the waits for the helper programs, the console's text and the X
// server. It is long because it is only used up when something fails.
constexpr int Timeout = 20000;
const QByteArray Letter = "Meet me at noon.";

// The program that owns the clipboard; it lets go when this goes.
class Owner
{
public:
    // For any kind but "silent", xclip gets the text on its standard input, and closing the
    // channel tells it that the text is complete. With -quiet xclip stays in the foreground, so
    // the process held here is the one that owns the clipboard and killing it ends the ownership.
    explicit Owner(const QString& kind)
        : m_silent(kind == u"silent"_s)
    {
        if (m_silent)
            m_process.start(QDir(qEnvironmentVariable("ORVANE_TEST_BIN_DIR")).filePath(u"silentowner"_s), {});
        else
            m_process.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-i"_s});
        // A constructor can't report a failed start. The process is then not running, so
        // waitUntilReady() returns false at once and the test fails there.
        if (!m_process.waitForStarted(Timeout))
            return;
        if (!m_silent) {
            m_process.write(Letter);
            m_process.closeWriteChannel();
        }
    }
    ~Owner()
    {
        m_process.closeWriteChannel();
        // The wait after the kill lets QProcess collect the child before its own destructor runs,
        // and means the clipboard has been released before the next row starts.
        m_process.kill();
        m_process.waitForFinished(Timeout);
    }
    // The silent one says when it owns the clipboard; xclip's text can be pasted once it does.
    bool waitUntilReady()
    {
        const QDeadlineTimer deadline(Timeout);
        // The loop also ends when the process exits, so an owner that dies early fails the test
        // without using up the whole deadline.
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (m_silent) {
                m_process.waitForReadyRead(100);
                if (m_process.readAllStandardOutput().contains("ready"))
                    return true;
                continue;
            }
            QProcess paste;
            paste.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
            // Until xclip has taken the clipboard a paste gives an error or other text. Only the
            // exact letter counts as ready; anything else leads to another try after 50 ms.
            if (paste.waitForFinished(Timeout) && paste.readAllStandardOutput() == Letter)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private:
    QProcess m_process;
    bool m_silent = false;
};

} // namespace

class TestClipboardOwner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void foreignOwner_data();
    void foreignOwner();
    void ownerTakenDuringRun();
    void pasteIntoConsole_data();
    void pasteIntoConsole();

private:
    std::unique_ptr<TestFixture> m_fixture;
};

void TestClipboardOwner::init()
{
    // Each row gets a new fixture, so recorded messages, PGP runs and temporary files can't carry
    // over from the row before.
    m_fixture = std::make_unique<TestFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->error()));
}

void TestClipboardOwner::cleanup()
{
    m_fixture.reset();
}

void TestClipboardOwner::foreignOwner_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("message"); // empty: the request goes through
    QTest::newRow("an owner that never answers")
        << u"silent"_s
        << u"Orvane couldn't read the clipboard! The program that owns it did not answer. Copy your text again, or "
           "close that program, and try again."_s;
    QTest::newRow("an owner that answers") << u"xclip"_s << QString();
}

void TestClipboardOwner::foreignOwner()
{
    QFETCH(QString, owner);
    QFETCH(QString, message);
    m_fixture->pgp.setScript(u"always\noutput the signed letter\n"_s);
    Owner holder(owner);
    QVERIFY2(holder.waitUntilReady(), "the clipboard's owner did not take it");
    // If this application owned the clipboard, Qt would serve the text from its own memory, and no
    // other program would be asked.
    QVERIFY(!QGuiApplication::clipboard()->ownsClipboard());

    // The windows' events go on while the request waits for the owner.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&ticks] { ++ticks; });
    ticker.start(100);
    bool refused = false;
    // The shot fires 300 ms into the request, and only if the request runs an event loop while it
    // waits. An owner that answers may be faster than that, so the value is checked for the silent
    // owner alone.
    QTimer::singleShot(300, &ticker, [&refused] { refused = pgpRunInProgress(); });
    OrvaneState& s = state();
    s.CryptOption = CryptOperation::Sign;
    s.CurrentUserId = u"Alice"_s;
    s.CurrentPassphrase = u"pass word"_s;
    // Without a file name the request works on the clipboard: its text goes in, and the signed
    // letter comes back there.
    s.CurrentFileName.clear();
    showReport(ProcessMessage());
    ticker.stop();

    if (message.isEmpty()) {
        QVERIFY2(m_fixture->platform.messages.isEmpty(), qPrintable(m_fixture->platform.messages.value(0).text));
        QCOMPARE(m_fixture->pgp.runs().size(), 1);
        QCOMPARE(clipboardText(), u"the signed letter"_s);
        return;
    }
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QCOMPARE(m_fixture->platform.messages[0].text, message);
    QCOMPARE(m_fixture->platform.messages[0].title, u"PGP Halted"_s);
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbStop));
    // The clipboard is read before PGP is started, so an unanswered request must leave no run
    // behind.
    QCOMPARE(m_fixture->pgp.runs().size(), 0);
    // At one tick per 100 ms, ten ticks mean that events were handled for about a second or more
    // during the wait. A blocking read would give next to none.
    QVERIFY2(ticks >= 10, qPrintable(u"only %1 ticks while the owner was asked"_s.arg(ticks)));
    // A second request meanwhile is refused as during a run.
    QVERIFY(refused);
    QVERIFY(QDir(m_fixture->temp.path()).isEmpty());
}

// A program takes the clipboard while PGP runs and then never answers: the result is not put over it, and the
// box says why.
void TestClipboardOwner::ownerTakenDuringRun()
{
    // The application itself owns the text at first, so reading the input succeeds and the run
    // gets as far as PGP.
    setClipboardText(QString::fromLatin1(Letter));
    const QString ready = m_fixture->temp.filePath(u"owner-ready"_s);
    const QString pidFile = m_fixture->temp.filePath(u"owner-pid"_s);
    // The PIF now starts the batch file below in place of the fixture's program.
    writeFile(m_fixture->pgp.filePath(u"PGP1.PIF"_s), "[Program]\nProgram=takeover.bat\nCloseOnExit=Yes\n");
    // The script puts the owner in the background, waits for "ready" for at most 400 times 0.05 s,
    // about 20 s, and then writes the result. "${2%.txt}.asc" names it after the second argument,
    // so ~pr42.txt gives ~pr42.asc.
    writeFile(m_fixture->pgp.filePath(u"takeover.bat"_s),
              // A session of its own: the hang-up of PGP's terminal must not end it.
              "setsid sh -c 'echo $$ > \"$OWNER_PID\"; sleep 60 | exec \"$ORVANE_TEST_BIN_DIR/silentowner\" > "
              "\"$OWNER_READY\"' < /dev/null > /dev/null 2>&1 &\n"
              "n=0; until grep -q ready \"$OWNER_READY\" || [ $n -ge 400 ]; do sleep 0.05; n=$((n+1)); done\n"
              "echo signed > \"${2%.txt}.asc\"\n");
    qputenv("OWNER_READY", QFile::encodeName(ready));
    qputenv("OWNER_PID", QFile::encodeName(pidFile));
    OrvaneState& s = state();
    s.CryptOption = CryptOperation::Sign;
    s.CurrentUserId = u"Alice"_s;
    s.CurrentPassphrase = u"pass word"_s;
    s.CurrentFileName.clear();
    showReport(ProcessMessage());
    // The shell started by setsid leads its own process group, so its pid with a minus sign
    // reaches the sleep and the silent owner too. A missing file reads as 0, which must not get to
    // kill(), where 0 means the test's own group. This comes before the checks because a failed
    // check leaves the function.
    const qint64 owner = readFile(pidFile).trimmed().toLongLong();
    if (owner > 0)
        ::kill(-static_cast<pid_t>(owner), SIGKILL);

    QVERIFY2(readFile(ready).contains(u"ready"_s), "the owner did not take the clipboard during the run");
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QCOMPARE(m_fixture->platform.messages[0].text,
             u"Orvane couldn't read the clipboard! The program that owns it did not answer. Copy your text again, "
             "or close that program, and try again."_s);
    // The style here is MbExclamation, while a request refused before PGP runs gets MbStop.
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbExclamation));
    QCOMPARE(QDir(m_fixture->temp.path()).entryList({u"~pr*"_s}, QDir::Files | QDir::Hidden), QStringList());
}

void TestClipboardOwner::pasteIntoConsole_data()
{
    foreignOwner_data();
}

// A paste into PGP's console window asks the owner the same way.
void TestClipboardOwner::pasteIntoConsole()
{
    QFETCH(QString, owner);
    QFETCH(QString, message);
    Owner holder(owner);
    QVERIFY2(holder.waitUntilReady(), "the clipboard's owner did not take it");
    const QString typed = m_fixture->temp.filePath(u"typed"_s);
    ConsoleWindow window(u"PGP"_s, true);
    ChildSpec child;
    child.program = u"/bin/sh"_s;
    // "IFS=" and "-r" keep blanks and backslashes as typed. The silent row needs this, since its
    // whole line is " typed" with a leading blank.
    child.arguments = {u"-c"_s, u"printf 'Text? '; IFS= read -r x; printf '%s' \"$x\" > \"$1\""_s, u"sh"_s, typed};
    QString error;
    QVERIFY2(window.start(child, &error), qPrintable(error));
    window.show();
    window.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window.screenText().startsWith(u"Text?"_s), Timeout);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&ticks] { ++ticks; });
    ticker.start(100);
    // The ticker runs only around this key press, so the ticks counted below can come only from
    // events handled while the paste waits for the owner.
    QTest::keyClick(&window, Qt::Key_Insert, Qt::ShiftModifier);
    ticker.stop();
    QTest::keyClicks(&window, u" typed"_s);
    QTest::keyClick(&window, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed), Timeout);

    if (message.isEmpty()) {
        QVERIFY2(m_fixture->platform.messages.isEmpty(), qPrintable(m_fixture->platform.messages.value(0).text));
        // The shell creates the file before printf fills it, so its existence isn't enough and the
        // content is polled as well.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(typed), QString::fromLatin1(Letter + " typed"), Timeout);
        return;
    }
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QCOMPARE(m_fixture->platform.messages[0].text, message);
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbExclamation));
    QVERIFY2(ticks >= 10, qPrintable(u"only %1 ticks while the owner was asked"_s.arg(ticks)));
    // After the failed paste the console must still take keys, and nothing of the paste may have
    // reached the child.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(typed), u" typed"_s, Timeout);
}

// The test runs on an X server of its own, started before the application connects to it.
int main(int argc, char** argv)
{
    XServer x(Timeout);
    if (x.display().isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", x.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 0;
    {
        // The inner block destroys the application, and with it the connection to the display,
        // before the X server object goes at the end of main().
        QApplication app(argc, argv);
        TestClipboardOwner test;
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_clipboardowner.moc"
