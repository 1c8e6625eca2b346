#include "fixture.h"
#include "forms/orvane.h"
#include "forms/wait.h"
#include "keys/listing.h"
#include "keys/settings.h"
#include "lockholder.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The doubled backslash leaves \n as two characters in the script, so a whole listing fits on one
// stdout line. Real line breaks separate the script's commands.
const QString Listing = u"\\nType bits/keyID    Date       User ID\\n"_s;

// Bits, key ID and date are the same for each key, so the user ID is what tells them apart. "Me"
// gives "pub   255/1A2B3C4D 2026/01/02 Me" and the written \n.
QString keyLine(const QString& userId)
{
    return u"pub   255/1A2B3C4D 2026/01/02 "_s + userId + u"\\n"_s;
}

// Ends every run of program still going: a killed Orvane's PGP lives on, its parent gone.
void endRunsOf(const QString& program)
{
    // Processes are matched by the file they run, not by name, so a PGP.EXE of another directory
    // is left alone. The kernel marks the link of a deleted file, so this has to run while the
    // program is still in place.
    const QByteArray target = QFile::encodeName(program);
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        // /proc also holds directories such as "sys" that are no processes; toInt sorts them out.
        bool number = false;
        const int id = pid.toInt(&number);
        char exe[4096];
        // readlink writes no terminating zero, so its result is the length to use. It is -1 for a
        // process that has ended meanwhile, which is then skipped.
        const ssize_t size
            = number ? ::readlink(("/proc/" + pid.toLatin1() + "/exe").constData(), exe, sizeof exe) : -1;
        if (size > 0 && QByteArray(exe, size) == target)
            ::kill(id, SIGKILL);
    }
}

// A PGP that lists one key in each ring: "Me" in the secret ring, "you" in the public one.
QString oneKeyEach()
{
    return u"when secring\nstdout "_s + Listing + keyLine(u"Me"_s) + u"1 key\\n\n"_s + u"when pubring\nstdout "_s
        + Listing + keyLine(u"you"_s) + u"1 key\\n\n"_s;
}

// Starts the real Orvane on the PGP directory, offscreen, as a second instance beside the test's own.
bool startOrvaneOn(QProcess* orvane, const QString& dir)
{
    // The changes go into a copy, so the test's own PGPPATH and platform plugin stay as they are.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PGPPATH"_s, dir);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    orvane->setProcessEnvironment(environment);
    orvane->setWorkingDirectory(dir);
    orvane->start(qEnvironmentVariable("ORVANE_BIN_DIR") + u"/orvane"_s, {});
    // True means that the process runs, not that it has come to its listing. The callers wait for
    // the LISTING file their script writes.
    return orvane->waitForStarted();
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void pgpPath_data();
    void pgpPath();
    void unsetPgpPathUsesHome();
    void pgpPathInOtherCodePage();
    void missingPgpEndsProgram();
    void firstStartListsBothRings();
    void failedFirstStartEndsProgram();
    void killedFirstStartLeavesNoFile_data();
    void killedFirstStartLeavesNoFile();
    void firstStartBehindAnotherInstance_data();
    void firstStartBehindAnotherInstance();
    void loadsExistingFile();
    void ringChangedSinceTheFile_data();
    void ringChangedSinceTheFile();
    void passphraseWarning_data();
    void passphraseWarning();
    void clearClipboard_data();
    void clearClipboard();
    void commandTail();
    void unsafePgpDirectoryHalts_data();
    void unsafePgpDirectoryHalts();

private:
    std::unique_ptr<TestFixture> m_fixture;
};

void TestStartup::init()
{
    m_fixture = std::make_unique<TestFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->error()));
    // Form_Load finds these itself.
    state().PgpPath.clear();
    state().IniPath.clear();
    // An existing file, even an empty one, makes Form_Load read it in place of listing the rings.
    // The cases about a first start remove it.
    writeFile(m_fixture->pgp.path() + u"ORVANE.ini"_s, {});
}

void TestStartup::cleanup()
{
    // The patience holds for the whole process. Cases that wait behind a held lock cut it to 2
    // seconds, which must not reach the next case.
    ListingLock::setPatience(std::chrono::seconds(10));
    qunsetenv("PGPPATH");
    m_fixture.reset();
}

void TestStartup::pgpPath_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("without separator") << QString();
    QTest::newRow("with separator") << u"/"_s;
    QTest::newRow("trailing blanks") << u"   "_s;
    QTest::newRow("separator and blanks") << u"/  "_s;
}

void TestStartup::pgpPath()
{
    QFETCH(QString, suffix);
    QString dir = m_fixture->pgp.path();
    // The fixture's path ends in a separator. It is cut off so that the suffix alone decides:
    // "/x/pgp" with "/  " must still give "/x/pgp/" and "/x/pgp/ORVANE.ini".
    dir.chop(1);
    qputenv("PGPPATH", (dir + suffix).toLocal8Bit());
    frmOrvane window;
    QVERIFY(window.Form_Load());
    QCOMPARE(state().PgpPath, dir + u"/"_s);
    QCOMPARE(state().IniPath, dir + u"/ORVANE.ini"_s);
    QCOMPARE(m_fixture->platform.messages.size(), 0);
    QCOMPARE(m_fixture->platform.programEnds, 0);
}

// Three starts on one home directory, each building on the last: no PGP there, then PGP with an
// ini file, then PGP without one.
void TestStartup::unsetPgpPathUsesHome()
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("PGPPATH");
    {
        frmOrvane window;
        QVERIFY(!window.Form_Load()); // no PGP.EXE in ~/.pgp either
    }
    QCOMPARE(m_fixture->platform.messages.size(), 2);
    QCOMPARE(m_fixture->platform.messages[0].title, u"PGP Setup"_s);
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbInformation));
    QCOMPARE(m_fixture->platform.messages[0].text,
             u"You should add the PGPPATH environment variable to your AUTOEXEC.BAT. It "
             "would look something like this: SET PGPPATH=C:\\PGP"_s);
    QCOMPARE(m_fixture->platform.messages[1].title, u"PGP Halted"_s);
    QCOMPARE(state().PgpPath, home.path() + u"/.pgp/"_s);

    // With PGP in ~/.pgp the start goes on.
    QVERIFY(QDir(home.path()).mkdir(u".pgp"_s));
    // PGP.EXE alone is copied, without ~PRKEYS.PIF. That is enough to load an existing ini file,
    // but in the last part the listing cannot be started.
    QVERIFY(QFile::copy(m_fixture->pgp.path() + u"PGP.EXE"_s, home.path() + u"/.pgp/PGP.EXE"_s));
    writeFile(home.path() + u"/.pgp/ORVANE.ini"_s, {});
    m_fixture->platform.messages.clear();
    {
        frmOrvane window;
        QVERIFY(window.Form_Load());
    }
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QCOMPARE(state().IniPath, home.path() + u"/.pgp/ORVANE.ini"_s);

    // A first start there, where PGP cannot be started for the listing: each step's box comes in its order, the
    // note before the listing is tried.
    QVERIFY(QFile::remove(home.path() + u"/.pgp/ORVANE.ini"_s));
    m_fixture->platform.messages.clear();
    int runs = 0;
    QList<int> runsAtBox;
    // Counts the tries to run PGP; the message hook below notes that count as each box appears,
    // which ties the order of boxes to the order of steps.
    setRunPgpObserver([&](const QString&, int) { ++runs; });
    m_fixture->platform.onMessage = [&](const FakePlatform::Message&) { runsAtBox.append(runs); };
    {
        frmOrvane window;
        QVERIFY(!window.Form_Load());
    }
    // Both hooks refer to locals of this function, so they are taken off before a check can return
    // from it.
    m_fixture->platform.onMessage = {};
    setRunPgpObserver({});
    // No try had been made when the PGPPATH note came. The box about PGP and the one that ends the
    // start both follow the single try.
    QCOMPARE(runsAtBox, (QList<int> {0, 1, 1}));
    QStringList titles;
    for (const FakePlatform::Message& message : std::as_const(m_fixture->platform.messages))
        titles.append(message.title);
    QCOMPARE(titles, (QStringList {u"PGP Setup"_s, u"PGP Halted"_s, u"Orvane Error"_s}));
    QVERIFY2(m_fixture->platform.messages[1].text.startsWith(u"Orvane couldn't start PGP. "_s),
             qPrintable(m_fixture->platform.messages[1].text));
    QCOMPARE(m_fixture->platform.messages[2].text, u"Unable to SetUp Initialization File."_s);
    QCOMPARE(m_fixture->platform.beeps, 1);
    // The messages were cleared between the starts but this count was not: one end is from the
    // first start without PGP, the other from this one.
    QCOMPARE(m_fixture->platform.programEnds, 2);
    qputenv("HOME", oldHome);
}

void TestStartup::pgpPathInOtherCodePage()
{
    // A directory named on a system whose code page was Latin-1: its name is no UTF-8.
    QString dir = m_fixture->pgp.path();
    dir.chop(1);
    m_fixture->pgp.setScript(oneKeyEach());
    QVERIFY(QFile::remove(m_fixture->pgp.path() + u"ORVANE.ini"_s));
    // A lone E9 byte is not valid UTF-8, so this name does not survive a trip through QString.
    // From here on the directory is addressed by its raw bytes.
    const QByteArray latin1 = QFile::encodeName(dir) + "-caf\xe9";
    QCOMPARE(::rename(QFile::encodeName(dir).constData(), latin1.constData()), 0);
    // Gives the directory its old name back even when a check fails, so that the fixture finds it
    // again.
    const auto restore = qScopeGuard([&] { ::rename(latin1.constData(), QFile::encodeName(dir).constData()); });
    // The bytes go into the environment undecoded. The trailing blanks must be dropped without
    // harm to the byte before them.
    qputenv("PGPPATH", latin1 + "  ");
    // A killed run left its link behind; a running one keeps its own.
    QTemporaryDir runtime;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const auto restoreRuntime = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", oldRuntime); });
    // The number in the name is a process ID. 999999999 lies above the highest ID Linux gives out,
    // so that run has surely ended, while this test's parent is still running.
    const QString ended = runtime.filePath(u"orvane-path-999999999-aBcDeF"_s);
    const QString running = runtime.filePath(u"orvane-path-%1-aBcDeF"_s.arg(::getppid()));
    for (const QString& left : {ended, running}) {
        QVERIFY(QDir().mkdir(left));
        // The old name is gone after the rename, so these links dangle. That is why the check
        // below asks isSymLink, which holds for a dangling link, and not exists.
        QVERIFY(QFile::link(dir, left + u"/PGPPATH.0"_s));
    }
    {
        frmOrvane window;
        QVERIFY(window.Form_Load());
        QCOMPARE(m_fixture->platform.messages.size(), 0);
        QCOMPARE(window.cboUserName->entries(), QStringList {u"Me"_s});
        QCOMPARE(window.cboRecName->entries(), QStringList {u"you"_s});
    }
    QVERIFY(state().PgpPath.endsWith(u'/'));
    // The path in use leads through the runtime directory, whose name can be decoded, and not
    // through the Latin-1 name.
    QVERIFY(state().PgpPath.startsWith(runtime.path()));
    QVERIFY(!QFileInfo::exists(ended));
    QVERIFY(QFileInfo(running + u"/PGPPATH.0"_s).isSymLink());
    // Asked by raw bytes: the first start wrote its file into the real directory behind the link.
    QCOMPARE(::access((latin1 + "/ORVANE.ini").constData(), R_OK), 0);
}

void TestStartup::missingPgpEndsProgram()
{
    // The ini file is still there, so the missing PGP.EXE is what ends this start.
    QVERIFY(QFile::remove(m_fixture->pgp.path() + u"PGP.EXE"_s));
    qputenv("PGPPATH", m_fixture->pgp.path().toLocal8Bit());
    frmOrvane window;
    QVERIFY(!window.Form_Load());
    QVERIFY(!window.isVisible());
    QCOMPARE(m_fixture->platform.programEnds, 1);
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QCOMPARE(m_fixture->platform.messages[0].text,
             u"Orvane couldn't find the Pretty Good Privacy PGP.EXE! Be sure to set your "
             "PGPPATH environment variable to indicate the directory containing PGP.EXE."_s);
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbStop));
    QCOMPARE(m_fixture->platform.messages[0].title, u"PGP Halted"_s);
}

void TestStartup::firstStartListsBothRings()
{
    QFile::remove(m_fixture->pgp.path() + u"ORVANE.ini"_s);
    // The 200 ms pause keeps the secret listing going while the timer below looks at 100 ms. The
    // timer can fire only if Form_Load runs the event loop as it waits.
    m_fixture->pgp.setScript(u"when secring\nsleep 200\nstdout "_s + Listing + keyLine(u"Me"_s) + u"1 key\\n\n"_s
                             + u"when pubring\nstdout "_s + Listing + keyLine(u"you"_s) + keyLine(u"Me"_s)
                             + u"2 keys\\n\n"_s);
    qputenv("PGPPATH", m_fixture->pgp.path().toLocal8Bit());
    frmOrvane window;
    bool waitShown = false;
    QTimer::singleShot(100,
                       [&] { waitShown = frmWait::loaded() && frmWait::loaded()->isVisible() && !window.isVisible(); });
    QVERIFY(window.Form_Load());
    QVERIFY(waitShown);
    QVERIFY(!frmWait::loaded());
    QCOMPARE(window.cboUserName->entries(), QStringList {u"Me"_s});
    QCOMPARE(window.cboUserName->currentText(), u"Me"_s);
    // The window shows the names sorted, while the file keeps the order of the ring: "Me" is
    // listed second and so is REC# 2 below.
    QCOMPARE(window.cboRecName->entries(), (QStringList {u"Me"_s, u"you"_s}));
    QCOMPARE(window.cboRecName->currentText(), u"Me"_s);
    const QString ini = state().IniPath;
    // The number is stored with a blank before it, so the raw value is " 1" and not "1".
    QCOMPARE(ReadIniString(u"ListOfUsers"_s, u"NumberOfUsers"_s, {}, ini), u" 1"_s);
    QCOMPARE(ReadIniString(u"ListOfRecs"_s, u"REC# 2"_s, {}, ini), u"Me"_s);
    QFile file(ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.indexOf("[ListOfUsers]") >= 0);
    QVERIFY(text.indexOf("[ListOfUsers]") < text.indexOf("[ListOfRecs]"));
    // Read and write for the owner and nothing for group or others. Qt reports these bits twice,
    // as Owner and as User, since the test owns the file.
    QVERIFY(QFileInfo(ini).permissions()
            == (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
}

void TestStartup::failedFirstStartEndsProgram()
{
    QFile::remove(m_fixture->pgp.path() + u"ORVANE.ini"_s);
    // Each run ends with code 2 and prints no listing, so the start must give up at the first
    // ring.
    m_fixture->pgp.setScript(u"always\nexit 2\n"_s);
    qputenv("PGPPATH", m_fixture->pgp.path().toLocal8Bit());
    frmOrvane window;
    QVERIFY(!window.Form_Load());
    QCOMPARE(m_fixture->platform.beeps, 1);
    QCOMPARE(m_fixture->platform.programEnds, 1);
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QCOMPARE(m_fixture->platform.messages[0].text, u"Unable to SetUp Initialization File."_s);
    QCOMPARE(m_fixture->platform.messages[0].title, u"Orvane Error"_s);
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbStop));
    QCOMPARE(m_fixture->pgp.runs().size(), 1); // the public ring is not listed after the secret ring failed
    // The next start tries the first start again.
    QVERIFY(!QFile::exists(m_fixture->pgp.path() + u"ORVANE.ini"_s));
}

void TestStartup::killedFirstStartLeavesNoFile_data()
{
    QTest::addColumn<QString>("script");
    // The fake marks the moment it runs, then stays a little: the kill comes while that ring is listed.
    const QString secret = u"when secring\nstdout "_s + Listing + keyLine(u"Me"_s) + u"1 key\\n\n"_s;
    QTest::newRow("during the secret listing") << u"when secring\nwrite LISTING x\nsleep 2000\n"_s;
    // The secret ring has been read completely by then. The kill must still leave no file that
    // holds users but no recipients.
    QTest::newRow("during the public listing") << secret + u"when pubring\nwrite LISTING x\nsleep 2000\n"_s;
}

void TestStartup::killedFirstStartLeavesNoFile()
{
    QFETCH(QString, script);
    const QString dir = m_fixture->pgp.path();
    QVERIFY(QFile::remove(dir + u"ORVANE.ini"_s));
    m_fixture->pgp.setScript(script);

    QProcess orvane;
    QVERIFY2(startOrvaneOn(&orvane, dir), qPrintable(orvane.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + u"LISTING"_s), 30000);
    // kill sends SIGKILL, which a process cannot handle, so no code of Orvane's gets to tidy up.
    orvane.kill();
    QVERIFY(orvane.waitForFinished());

    QVERIFY(!QFile::exists(dir + u"ORVANE.ini"_s));
    // The wildcard with Hidden also finds a half-written file under a name that merely contains
    // ORVANE.
    QCOMPARE(QDir(dir).entryList({u"*ORVANE*"_s}, QDir::Files | QDir::Hidden), QStringList());
    // The next start is a first start again.
    m_fixture->pgp.setScript(oneKeyEach());
    qputenv("PGPPATH", dir.toLocal8Bit());
    frmOrvane window;
    QVERIFY(window.Form_Load());
    QCOMPARE(window.cboUserName->entries(), QStringList {u"Me"_s});
    QCOMPARE(window.cboRecName->entries(), QStringList {u"you"_s});
}

void TestStartup::firstStartBehindAnotherInstance_data()
{
    QTest::addColumn<QString>("script"); // what the other Orvane's PGP does as it lists the secret ring
    QTest::addColumn<int>("signal"); // what the other Orvane gets once its listing runs; 0: nothing
    // A minute outlasts both the 2 seconds of patience and the 15 second limit in the case, so the
    // listing does not finish by itself meanwhile.
    QTest::newRow("its PGP hangs") << u"when secring\nwrite LISTING x\nsleep 60000\n"_s << 0;
    // A stopped process keeps its open files and with them its lock, though it can no longer react
    // to anything.
    QTest::newRow("stopped by a signal") << u"when secring\nwrite LISTING x\nsleep 60000\n"_s << int(SIGSTOP);
    QTest::newRow("killed") << u"when secring\nwrite LISTING x\nsleep 60000\n"_s << int(SIGKILL);
}

// A real Orvane lists the key rings on its first start and hangs, or is killed, while it holds the listing lock:
// this start waits for it behind "Please Stand By" with the event loop running, but only for the lock's patience,
// then says why and ends as a failed first start does. A killed holder is not waited for at all.
void TestStartup::firstStartBehindAnotherInstance()
{
    QFETCH(QString, script);
    QFETCH(int, signal);
    const QString dir = m_fixture->pgp.path();
    QVERIFY(QFile::remove(dir + u"ORVANE.ini"_s));
    m_fixture->pgp.setScript(script);
    // Shorter than the real patience, so the case takes seconds; what decides is the same.
    ListingLock::setPatience(std::chrono::seconds(2));

    // Declared before the process, so it runs after it: QProcess ends Orvane first, then this ends
    // the PGP it left behind. Both happen before cleanup removes the fixture.
    const auto endPgp = qScopeGuard([&dir] { endRunsOf(dir + u"PGP.EXE"_s); });
    QProcess other;
    QVERIFY2(startOrvaneOn(&other, dir), qPrintable(other.errorString()));
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(dir + u"LISTING"_s), "the other Orvane did not start its listing", 30000);
    if (signal == SIGKILL) {
        other.kill();
        QVERIFY2(other.waitForFinished(10000), "the other Orvane did not end after SIGKILL");
        // The hanging script has done its work. This start is to get past the dead holder and list
        // the rings itself.
        m_fixture->pgp.setScript(oneKeyEach());
    } else if (signal != 0) {
        QCOMPARE(::kill(static_cast<pid_t>(other.processId()), signal), 0);
    }
    // Forgets the other instance's listing, so that the count of 0 below speaks for this start
    // alone.
    m_fixture->pgp.clearRuns();
    qputenv("PGPPATH", dir.toLocal8Bit());
    // Each try for the lock opens its file: one wait is all the start may make.
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(opens >= 0);
    const auto closeOpens = qScopeGuard([opens] { ::close(opens); });
    QVERIFY(signal == SIGKILL
            || ::inotify_add_watch(opens, QFile::encodeName(dir + u"~prkeys.lck"_s).constData(), IN_OPEN | IN_CLOSE)
                >= 0);

    int ticks = 0;
    bool waitShown = false;
    QTimer ticker;
    // Ticks prove that the event loop runs during the wait. At 100 ms about 20 fit into 2 seconds;
    // asking for 5 leaves room for a slow machine.
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        ++ticks;
        waitShown = waitShown || (frmWait::loaded() && frmWait::loaded()->isVisible());
    });
    ticker.start(100);
    // Should the wait not end by itself, the other Orvane goes after a while and the check on it fails.
    QTimer::singleShot(15000, &other, [&other] { other.kill(); });
    frmOrvane window;
    const bool loaded = window.Form_Load();
    ticker.stop();

    if (signal == SIGKILL) {
        QVERIFY(loaded);
        QCOMPARE(m_fixture->platform.messages.size(), 0);
        QCOMPARE(window.cboUserName->entries(), QStringList {u"Me"_s});
        QCOMPARE(window.cboRecName->entries(), QStringList {u"you"_s});
        QVERIFY(!QFile::exists(dir + u"~prkeys.lck"_s));
        // What follows is about a holder that still lives.
        return;
    }
    // A stopped process still counts as Running for QProcess, so this fails only if the 15 second
    // timer had to kill it or it ended on its own.
    QVERIFY2(other.state() == QProcess::Running, "the wait for the other Orvane's lock did not end in 15 s");
    QVERIFY(!loaded);
    // Its closes are watched too: the kernel would fold two opens that follow each other into one event.
    alignas(inotify_event) char events[4096];
    // With no event the result is -1; the loop is then not entered and opened stays 0.
    const ssize_t eventBytes = ::read(opens, events, sizeof events);
    int opened = 0;
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= eventBytes;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        opened += (event->mask & IN_OPEN) != 0 ? 1 : 0;
        // Events vary in length: a header of 16 bytes, then len bytes of name. For a watch on a
        // single file len is 0, so they follow each other every 16 bytes.
        at += ssize_t(sizeof(inotify_event) + event->len);
    }
    QCOMPARE(opened, 1);
    QVERIFY2(ticks >= 5, "the start did not wait for the lock, or blocked the event loop while it waited");
    QVERIFY(waitShown);
    QVERIFY(!frmWait::loaded());
    QCOMPARE(m_fixture->pgp.runs().size(), 0);
    QCOMPARE(m_fixture->platform.messages.size(), 2);
    const FakePlatform::Message& busy = m_fixture->platform.messages[0];
    // The text is built from the patience set above and the holder's process ID, so the user
    // learns which process to end.
    QCOMPARE(busy.text,
             u"Another Orvane is listing the key rings and has not finished in 2 seconds, so this one did not list "
             "them. Close the other Orvane, or end it (process %1) if it does not respond, then try again."_s.arg(
                 other.processId()));
    QCOMPARE(busy.style, int(MbExclamation));
    QCOMPARE(busy.title, u"Orvane"_s);
    QCOMPARE(m_fixture->platform.messages[1].text, u"Unable to SetUp Initialization File."_s);
    QCOMPARE(m_fixture->platform.messages[1].title, u"Orvane Error"_s);
    QCOMPARE(m_fixture->platform.beeps, 1);
    QCOMPARE(m_fixture->platform.programEnds, 1);
    QVERIFY(!QFile::exists(dir + u"ORVANE.ini"_s));
    // The other Orvane keeps its lock: nothing of it was taken away.
    const int fd = ::open(QFile::encodeName(dir + u"~prkeys.lck"_s).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // A lock of this kind belongs to the open file, so a new descriptor competes with the other
    // instance's. LOCK_NB makes the call fail at once in place of waiting, and -1 shows that the
    // lock is still held.
    const int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    ::close(fd);
    QCOMPARE(locked, -1);
    // SIGKILL also ends a process that SIGSTOP has halted, so one call serves both rows.
    other.kill();
    QVERIFY(other.waitForFinished(10000));
}

void TestStartup::loadsExistingFile()
{
    // The file is irregular on purpose. User# 2 is missing and becomes "NONE"; "2 recipients"
    // counts as 2, so REC# 3 is left out.
    writeFile(m_fixture->pgp.path() + u"ORVANE.ini"_s,
              u"[ListOfUsers]\nNumberOfUsers= 3\nUser# 1=zed\nUser# 3=Amy\n[Passwords]\nzed=old secret\n"
              "[ListOfRecs]\nNumberOfRecs=2 recipients\nREC# 1=r1\nREC# 2=R0\nREC# 3=stale\n"_s.toUtf8());
    qputenv("PGPPATH", m_fixture->pgp.path().toLocal8Bit());
    frmOrvane window;
    QVERIFY(window.Form_Load());
    QCOMPARE(m_fixture->pgp.runs().size(), 0);
    QCOMPARE(keyLists().UserIds(), (QStringList {u"zed"_s, u"NONE"_s, u"Amy"_s}));
    QCOMPARE(keyLists().UserCount(), 3);
    QVERIFY(!keyLists().passphraseLoaded(0)); // fetched when used
    QCOMPARE(keyLists().Passphrase(0), u"old secret"_s);
    QCOMPARE(keyLists().RecipientIds(), (QStringList {u"r1"_s, u"R0"_s}));
    // The key lists keep the order of the file, zed first, while the window shows them sorted and
    // selects the first of its own order.
    QCOMPARE(window.cboUserName->entries(), (QStringList {u"Amy"_s, u"NONE"_s, u"zed"_s}));
    QCOMPARE(window.cboUserName->currentText(), u"Amy"_s);
    QCOMPARE(window.cboRecName->entries(), (QStringList {u"R0"_s, u"r1"_s}));

    // An empty file gives empty lists and no selection.
    resetState();
    writeFile(m_fixture->pgp.path() + u"ORVANE.ini"_s, {});
    frmOrvane empty;
    QVERIFY(empty.Form_Load());
    QCOMPARE(keyLists().UserCount(), 0);
    QCOMPARE(empty.cboUserName->count(), 0);
    QCOMPARE(empty.cboRecName->currentText(), QString());
}

void TestStartup::ringChangedSinceTheFile_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QString>("box"); // how the one box begins; empty: none
    QTest::newRow("listed again") << u"when secring\nstdout "_s + Listing + keyLine(u"Me"_s) + u"1 key\\n\n"_s
            + u"when pubring\nstdout "_s + Listing + keyLine(u"you"_s) + keyLine(u"Me"_s) + u"2 keys\\n\n"_s
                                  << QStringList {u"Me"_s} << QStringList {u"Me"_s, u"you"_s} << QString();
    QTest::newRow("listing fails: the file's lists")
        << u"always\nexit 2\n"_s << QStringList {u"old me"_s} << QStringList {u"old you"_s}
        << u"Orvane couldn't read PGP's key listing"_s;
    // "-": ~PRKEYS.PIF is gone. Why PGP could not be started is all there is to say.
    QTest::newRow("PGP cannot be started: the file's lists")
        << u"-"_s << QStringList {u"old me"_s} << QStringList {u"old you"_s} << u"Orvane couldn't start PGP. "_s;
    // "lock": another instance holds the listing lock and is stopped by a signal. Its box is all there is to say.
    QTest::newRow("another instance hangs in its listing: the file's lists")
        << u"lock"_s << QStringList {u"old me"_s} << QStringList {u"old you"_s}
        << u"Another Orvane is listing the key rings and has not finished in 2 seconds"_s;
}

void TestStartup::ringChangedSinceTheFile()
{
    QFETCH(QString, script);
    QFETCH(QStringList, users);
    QFETCH(QStringList, recipients);
    QFETCH(QString, box);
    const QString ini = m_fixture->pgp.path() + u"ORVANE.ini"_s;
    // These names differ from the ones the scripts list, so the entries in the window tell which
    // source was used.
    writeFile(ini, "[ListOfUsers]\nNumberOfUsers= 1\nUser# 1=old me\n[ListOfRecs]\nNumberOfRecs= 1\nREC# 1=old you\n");
    // PGP's own public ring, changed a minute after the file was written.
    writeFile(m_fixture->pgp.path() + u"pubring.pgp"_s, "ring");
    QFile file(ini);
    // The time is set through the open file. Moving it back 60 seconds makes the ring written just
    // above clearly newer, without a wait for the clock.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    file.close();
    // Declared outside the branches because it has to hold the lock until Form_Load has returned.
    LockHolder holder;
    if (script == u"-"_s) {
        QVERIFY(QFile::remove(m_fixture->pgp.path() + u"~PRKEYS.PIF"_s));
    } else if (script == u"lock"_s) {
        QVERIFY2(holder.start(m_fixture->pgp.path() + u"~prkeys.lck"_s), holder.error().constData());
        // Stopping the holder keeps the lock taken while nothing works towards its release.
        QVERIFY2(holder.stop(), holder.error().constData());
        ListingLock::setPatience(std::chrono::seconds(2));
    } else {
        m_fixture->pgp.setScript(script);
    }
    qputenv("PGPPATH", m_fixture->pgp.path().toLocal8Bit());

    frmOrvane window;
    bool waitShown = false;
    // Due on the first turn of the event loop, which comes inside Form_Load, so the wait window
    // must be visible by then.
    QTimer::singleShot(0, [&] { waitShown = frmWait::loaded() && frmWait::loaded()->isVisible(); });
    // Should a wait for the holder not end by itself, the holder goes after a while and the check on it fails.
    const QObject guard;
    QTimer::singleShot(15000, &guard, [&holder] { holder.kill(); });
    // True in each row: with an ini file at hand a failed listing does not end the program, unlike
    // on a first start.
    QVERIFY(window.Form_Load());
    if (script == u"lock"_s)
        QVERIFY2(holder.isRunning(), "the wait for the stopped holder's lock did not end in 15 s");
    QVERIFY(waitShown);
    QCOMPARE(window.cboUserName->entries(), users);
    QCOMPARE(window.cboRecName->entries(), recipients);
    QCOMPARE(m_fixture->platform.messages.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty()) {
        QVERIFY2(m_fixture->platform.messages[0].text.startsWith(box),
                 qPrintable(m_fixture->platform.messages[0].text));
        // The style follows from the expected text: of the three boxes, the one that says PGP
        // couldn't start holds the word "start" and is a stop, the others are exclamations.
        QCOMPARE(m_fixture->platform.messages[0].style, int(box.contains(u"start"_s) ? MbStop : MbExclamation));
    } else {
        // Listed now: the next start loads the file.
        QVERIFY(QFileInfo(ini).lastModified() >= QFileInfo(m_fixture->pgp.path() + u"pubring.pgp"_s).lastModified());
    }
}

void TestStartup::passphraseWarning_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("warning");
    QTest::newRow("TRUE") << u"[Defaults]\nPassphraseWarning=TRUE\n"_s << true;
    // The value is compared by case: "TRUE" turns the warning on, "true" does not. A missing entry
    // counts as on, but an empty one as off.
    QTest::newRow("true") << u"[Defaults]\nPassphraseWarning=true\n"_s << false;
    QTest::newRow("FALSE") << u"[Defaults]\nPassphraseWarning=FALSE\n"_s << false;
    QTest::newRow("empty") << u"[Defaults]\nPassphraseWarning=\n"_s << false;
    QTest::newRow("missing") << u"[Defaults]\n"_s << true;
}

void TestStartup::passphraseWarning()
{
    QFETCH(QString, file);
    QFETCH(bool, warning);
    writeFile(m_fixture->pgp.path() + u"ORVANE.ini"_s, file.toUtf8());
    qputenv("PGPPATH", m_fixture->pgp.path().toLocal8Bit());
    frmOrvane window;
    QVERIFY(window.Form_Load());
    QCOMPARE(state().ShowPassphraseWarning, warning);
}

void TestStartup::clearClipboard_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("seconds");
    QTest::newRow("missing") << u"[Defaults]\n"_s << 120;
    QTest::newRow("seconds") << u"[Defaults]\nClearClipboard=30\n"_s << 30;
    // The name is found whatever its case, and the blanks around name and value do not count.
    QTest::newRow("blanks around") << u"[Defaults]\nclearclipboard =  7  \n"_s << 7;
    QTest::newRow("never") << u"[Defaults]\nClearClipboard=0\n"_s << 0;
    // What is no number or is below zero falls back to the default of 120, while 0 is a valid
    // choice and is kept.
    QTest::newRow("not a number") << u"[Defaults]\nClearClipboard=soon\n"_s << 120;
    QTest::newRow("negative") << u"[Defaults]\nClearClipboard=-5\n"_s << 120;
    // Too large a number is cut to 2000000 seconds and not replaced by the default. In
    // milliseconds that is 2,000,000,000, just under the 2,147,483,647 a 32-bit timer interval can
    // hold.
    QTest::newRow("beyond a timer") << u"[Defaults]\nClearClipboard=99999999999\n"_s << 2000000;
}

void TestStartup::clearClipboard()
{
    QFETCH(QString, file);
    QFETCH(int, seconds);
    writeFile(m_fixture->pgp.path() + u"ORVANE.ini"_s, file.toUtf8());
    qputenv("PGPPATH", m_fixture->pgp.path().toLocal8Bit());
    frmOrvane window;
    QVERIFY(window.Form_Load());
    QCOMPARE(state().ClearClipboardSeconds, seconds);
}

void TestStartup::commandTail()
{
    qputenv("PGPPATH", m_fixture->pgp.path().toLocal8Bit());
    {
        frmOrvane window;
        QVERIFY(window.Form_Load());
        QCOMPARE(window.txtFileName->text(), QString());
        QCOMPARE(window.pnlInfo->caption(), u"Privacy is essential to a free society"_s);
    }
    // The tail goes into the file name box as it is: the blanks inside a name and the two before
    // "second" must survive.
    m_fixture->platform.tail = u"/home/al/my file.txt  second"_s;
    frmOrvane window;
    QVERIFY(window.Form_Load());
    QCOMPARE(window.txtFileName->text(), u"/home/al/my file.txt  second"_s);
    QCOMPARE(window.pnlInfo->caption(), u"Process this file"_s);
}

void TestStartup::unsafePgpDirectoryHalts_data()
{
    QTest::addColumn<QString>("target"); // in the PGP directory; empty: the directory itself; "..": above it
    QTest::addColumn<QString>("fault"); // "others write", "group writes" (a second user's group), "owner", "fifo"
    QTest::addColumn<QString>("message"); // what the box must say, %1 the path
    QTest::addColumn<bool>("pgpExeThere"); // false: the orvane command has left the spoilt directory without it

    // The case puts the path of the spoilt item in for %1.
    const QString writable = u"other users can write to it. Make it writable by you alone (chmod go-w %1)"_s;
    const QString foreign = u"it belongs to the user nobody, not to you"_s;
    QTest::newRow("directory: others write") << QString() << u"others write"_s << writable << true;
    QTest::newRow("directory: a second user's group writes") << QString() << u"group writes"_s << writable << true;
    QTest::newRow("directory: a second user owns it") << QString() << u"owner"_s << foreign << true;
    QTest::newRow("directory above: others write") << u".."_s << u"others write"_s << writable << true;
    QTest::newRow("PGP.EXE: others write") << u"PGP.EXE"_s << u"others write"_s << writable << true;
    QTest::newRow("PGP.EXE: a second user owns it") << u"PGP.EXE"_s << u"owner"_s << foreign << true;
    // A FIFO under the right name is no program file, so the start reports it as if PGP.EXE were
    // missing.
    QTest::newRow("PGP.EXE is a FIFO") << u"PGP.EXE"_s << u"fifo"_s
                                       << u"Orvane couldn't find the Pretty Good Privacy PGP.EXE!"_s << true;
    // In the rows without PGP.EXE the box must still name the directory's fault, so that has to be
    // found before the program file is missed.
    QTest::newRow("directory without PGP.EXE: others write") << QString() << u"others write"_s << writable << false;
    QTest::newRow("directory without PGP.EXE: a second user owns it") << QString() << u"owner"_s << foreign << false;
    QTest::newRow("directory above, without PGP.EXE: others write")
        << u".."_s << u"others write"_s << writable << false;
}

void TestStartup::unsafePgpDirectoryHalts()
{
    QFETCH(QString, target);
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(bool, pgpExeThere);
    // The other two faults need no second user and run under an ordinary account as well.
    if ((fault == u"group writes"_s || fault == u"owner"_s) && ::getuid() != 0)
        QSKIP("giving a file to a second user needs root; this row runs when the tests run as root");

    // The PGP directory one level down, so that a directory above it can be spoilt too.
    QTemporaryDir outer;
    // The outer directory starts out closed to others, so the one fault a row asks for is the one
    // the start can meet.
    QVERIFY(::chmod(QFile::encodeName(outer.path()).constData(), 0700) == 0);
    const QString pgpDir = outer.filePath(u"pgp"_s);
    QVERIFY(QDir().mkdir(pgpDir));
    for (const QString& name : {u"PGP.EXE"_s, u"ORVANE.ini"_s})
        QVERIFY(QFile::copy(m_fixture->pgp.path() + name, pgpDir + u'/' + name));
    if (!pgpExeThere)
        QVERIFY(QFile::remove(pgpDir + u"/PGP.EXE"_s));
    // With the outer directory at /t, an empty target gives /t/pgp, ".." gives /t, and "PGP.EXE"
    // gives /t/pgp/PGP.EXE.
    const QString path = target.isEmpty() ? pgpDir : target == u".."_s ? outer.path() : pgpDir + u'/' + target;
    const QByteArray name = QFile::encodeName(path);
    if (fault == u"fifo"_s) {
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(name.constData(), 0700), 0);
    } else if (fault == u"others write"_s) {
        QCOMPARE(::chmod(name.constData(), 0777), 0);
    } else if (fault == u"group writes"_s) {
        // -1 leaves the owner as it is, so the item stays the test user's and only its group
        // changes.
        QCOMPARE(::chown(name.constData(), static_cast<uid_t>(-1), 65534), 0);
        // Set after the group, and with no rights for others, so that writing by the group is the
        // one thing to find.
        QCOMPARE(::chmod(name.constData(), 0770), 0);
    } else {
        QCOMPARE(::chown(name.constData(), 65534, static_cast<gid_t>(-1)), 0);
    }

    qputenv("PGPPATH", pgpDir.toLocal8Bit());
    {
        frmOrvane window;
        QVERIFY(!window.Form_Load());
    }
    ::chown(name.constData(), ::getuid(), ::getgid());
    ::chmod(name.constData(), 0700);
    // Owner and mode were put back above, ahead of these checks, because a failing check returns
    // at once and would leave the item spoilt.
    QCOMPARE(m_fixture->platform.programEnds, 1);
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QCOMPARE(m_fixture->platform.messages[0].title, u"PGP Halted"_s);
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbStop));
    const QString& text = m_fixture->platform.messages[0].text;
    // The messages without a %1 come back from arg unchanged.
    QVERIFY2(text.contains(message.arg(path)), qPrintable(text));
    // The box must also say which item on the way is at fault. The FIFO row is left out since its
    // box is the one for a missing PGP.EXE.
    if (fault != u"fifo"_s)
        QVERIFY2(text.contains(u"through "_s + path + u':'), qPrintable(text));
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
