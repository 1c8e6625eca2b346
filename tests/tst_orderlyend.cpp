#include "fakepgpdir.h"
#include "programrun.h"
#include "xserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <csignal>

using namespace Qt::StringLiterals;

// The real program on a private X server, ended while PGP works on the clipboard's plaintext.
namespace {

constexpr int Timeout = 20000;

const QByteArray Settings = "[ListOfUsers]\nNumberOfUsers= 1\nUser# 1=Alice\n[ListOfRecs]\nNumberOfRecs= 1\n"
                            "REC# 1=Bob\n[Passwords]\nAlice=stored in the file\n";

const QByteArray Plaintext = "the plaintext that must not stay behind";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Processes whose command line names this directory: the fake PGP started from it, and its children.
QStringList processesUsing(const QString& directory)
{
    QStringList found;
    const QStringList pids = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile file(u"/proc/"_s + pid + u"/cmdline"_s);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(QFile::encodeName(directory)))
            found.append(pid);
    }
    return found;
}

// A PGP directory, a TEMP directory, an X server with text in its clipboard, and Orvane started on it.
class Scene
{
public:
    Scene()
    {
        m_pgp.setScript(u"always\nwrite "_s + marker() + u" yes\nsleep 60000\n"_s);
        writeFile(m_pgp.filePath(u"ORVANE.ini"_s), Settings);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(u"DISPLAY"_s, m_x.display());
        m_environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        m_environment.insert(u"PGPPATH"_s, m_pgp.path());
        m_environment.insert(u"TEMP"_s, m_work.path());
        // No secret store: the passphrase comes from the settings file, and no store is waited for.
        m_environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + m_private.filePath(u"no-bus"_s));
        m_environment.insert(u"XDG_RUNTIME_DIR"_s, m_private.path());
    }
    ~Scene()
    {
        for (QProcess* process : {&m_clipboard, &m_first, &m_second}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    FakePgpDir& pgp() { return m_pgp; }
    XServer& x() { return m_x; }
    QString work() const { return m_work.path(); }
    QString marker() const { return m_private.filePath(u"started"_s); }
    QProcess& first() { return m_first; }
    QProcess& second() { return m_second; }
    // The work files, also those in a directory of the request's own, relative to the work directory.
    QStringList workFiles() const
    {
        QStringList files;
        QDirIterator it(m_work.path(), {u"~pr*"_s}, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(m_work.path()).relativeFilePath(it.next()));
        return files;
    }
    QStringList workEntries() const
    {
        return QDir(m_work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    // A TEMP that others can make names in, as /tmp is: the request's files then go into a directory of its own.
    bool shareWork() { return ::chmod(QFile::encodeName(m_work.path()).constData(), 01777) == 0; }
    QStringList records() const
    {
        return QDir(m_pgp.path()).entryList({u"~prwork*"_s}, QDir::Files | QDir::Hidden | QDir::System);
    }

    void setEnvironment(const QString& name, const QString& value) { m_environment.insert(name, value); }

    /**
     * Puts the plaintext into the clipboard, starts Orvane and presses OK: PGP then works until ended. A
     * passphrase is typed into the prompt when one is given (no passphrase is stored then).
     */
    void startRequest(const QString& passphrase = {})
    {
        QVERIFY2(m_pgp.isValid(), qPrintable(m_pgp.error()));
        QVERIFY2(!m_x.display().isEmpty(), "Xvfb did not start");
        // xclip owns the clipboard only once it has read all of its input. Under load its first connection can
        // be refused while other tests' X servers come and go, so an xclip that ended is started again.
        m_clipboard.setProcessEnvironment(m_environment);
        QTRY_VERIFY_WITH_TIMEOUT(ownClipboard(), Timeout);

        startOrvane(m_first);
        // OK, pressed as the user would: the main window has the focus and OK is its default button.
        const QString window = QString::fromLatin1(mainWindowOf(m_first));
        QVERIFY(!window.isEmpty());
        run(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, window, u"key"_s, u"Return"_s});
        if (!passphrase.isEmpty()) {
            const QByteArray prompt
                = run(u"xdotool"_s,
                      {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, u"^Enter Passphrase$"_s})
                      .split('\n')
                      .value(0);
            QVERIFY(!prompt.isEmpty());
            run(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, QString::fromLatin1(prompt), u"type"_s, passphrase});
            run(u"xdotool"_s, {u"key"_s, u"Return"_s});
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker()), Timeout);
        QVERIFY(!workFiles().isEmpty());
    }

    /** Starts Orvane; its main window is up once its start is done. */
    void startOrvane(QProcess& orvane)
    {
        orvane.setProcessEnvironment(m_environment);
        orvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        orvane.start(qEnvironmentVariable("ORVANE_BIN_DIR") + u"/orvane"_s);
        QVERIFY(orvane.waitForStarted());
    }

    QByteArray mainWindowOf(QProcess& orvane)
    {
        return run(u"xdotool"_s,
                   {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(orvane.processId()),
                    u"--name"_s, u"^Orvane$"_s})
            .split('\n')
            .value(0);
    }

private:
    bool ownClipboard()
    {
        if (m_clipboard.state() == QProcess::NotRunning) {
            m_clipboard.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-i"_s});
            if (!m_clipboard.waitForStarted())
                return false;
            m_clipboard.write(Plaintext);
            m_clipboard.closeWriteChannel();
        }
        return run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s}) == Plaintext;
    }

    QByteArray run(const QString& program, const QStringList& arguments)
    {
        return runProgram(program, arguments, {}, Timeout, m_environment).out;
    }

    FakePgpDir m_pgp;
    QTemporaryDir m_work;
    QTemporaryDir m_private;
    XServer m_x {Timeout};
    QProcessEnvironment m_environment;
    QProcess m_clipboard;
    QProcess m_first;
    QProcess m_second;
};

} // namespace

class TestOrderlyEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workFilesGoWhateverTheEnd_data();
    void workFilesGoWhateverTheEnd();
    void deadRunsFilesGoAtNextStart_data();
    void deadRunsFilesGoAtNextStart();
    void childrenGoBeforeTheirFiles_data();
    void childrenGoBeforeTheirFiles();
};

void TestOrderlyEnd::workFilesGoWhateverTheEnd_data()
{
    QTest::addColumn<int>("signalNumber"); // 0: the X server goes away; SIGSEGV and SIGABRT as a crash sends them
    QTest::addColumn<bool>("kept"); // PGP has written its output and ended; its window waits for a key
    QTest::addColumn<bool>("shared"); // TEMP is a sticky directory others write to
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false << false;
    QTest::newRow("SIGQUIT") << int(SIGQUIT) << false << false;
    QTest::newRow("X connection lost") << 0 << false << false;
    QTest::newRow("SIGSEGV") << int(SIGSEGV) << false << false;
    QTest::newRow("SIGABRT") << int(SIGABRT) << false << false;
    QTest::newRow("SIGTERM, output waiting in a kept window") << int(SIGTERM) << true << false;
    QTest::newRow("X connection lost, output waiting in a kept window") << 0 << true << false;
    QTest::newRow("SIGTERM, shared TEMP") << int(SIGTERM) << false << true;
    QTest::newRow("SIGSEGV, shared TEMP") << int(SIGSEGV) << false << true;
}

void TestOrderlyEnd::workFilesGoWhateverTheEnd()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, kept);
    QFETCH(bool, shared);
    if (shared && ::getuid() != 0)
        QSKIP("a shared TEMP passes only as a sticky directory of root's; this row runs when the tests run as root");
    Scene scene;
    QVERIFY(!shared || scene.shareWork());
    if (kept) {
        // As a decryption's window does: PGP's output stays beside the plaintext until the user presses a key.
        writeFile(scene.pgp().filePath(u"PGP1.PIF"_s), "[Program]\nProgram=PGP.EXE\nCloseOnExit=No\n");
        scene.pgp().setScript(u"always\noutput the result\nwrite "_s + scene.marker() + u" yes\n"_s);
    }
    scene.startRequest();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(scene.workFiles().size(), kept ? 2 : 1);
    QCOMPARE(scene.workEntries().size(), shared ? 1 : scene.workFiles().size());
    if (kept)
        QTRY_COMPARE_WITH_TIMEOUT(processesUsing(scene.pgp().path()), QStringList(), Timeout);
    else
        QVERIFY(!processesUsing(scene.pgp().path()).isEmpty());

    if (signalNumber)
        QCOMPARE(::kill(static_cast<pid_t>(scene.first().processId()), signalNumber), 0);
    else
        scene.x().stop();
    QVERIFY(scene.first().waitForFinished(Timeout));

    QCOMPARE(scene.workEntries(), QStringList());
    QCOMPARE(scene.records(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(processesUsing(scene.pgp().path()), QStringList(), Timeout);
}

void TestOrderlyEnd::deadRunsFilesGoAtNextStart_data()
{
    QTest::addColumn<QString>("first"); // how the first run stands when the second starts: "killed", "running"
    QTest::addColumn<QString>("planted"); // a file of the work directory's that no record names, or empty
    QTest::addColumn<bool>("foreign"); // the recorded work file is a second user's by then
    QTest::addColumn<bool>("removed"); // the second start removes the first run's work file
    QTest::addColumn<bool>("shared"); // TEMP is a sticky directory others write to

    QTest::newRow("killed run") << u"killed"_s << QString() << false << true << false;
    QTest::newRow("running run") << u"running"_s << QString() << false << false << false;
    QTest::newRow("a work file nobody recorded") << u"killed"_s << u"~pr7.txt"_s << false << true << false;
    QTest::newRow("a recorded file of a second user") << u"killed"_s << QString() << true << false << false;
    QTest::newRow("killed run, shared TEMP") << u"killed"_s << QString() << false << true << true;
}

void TestOrderlyEnd::deadRunsFilesGoAtNextStart()
{
    QFETCH(QString, first);
    QFETCH(QString, planted);
    QFETCH(bool, foreign);
    QFETCH(bool, removed);
    QFETCH(bool, shared);
    if ((foreign || shared) && ::getuid() != 0)
        QSKIP("a second user's file and a shared TEMP need root; this row runs when the tests run as root");
    Scene scene;
    QVERIFY(!shared || scene.shareWork());
    scene.startRequest();
    if (QTest::currentTestFailed())
        return;
    const QString workFile = scene.work() + u'/' + scene.workFiles().constFirst();
    if (!planted.isEmpty())
        writeFile(scene.work() + u'/' + planted, "not from a run of Orvane");

    if (first == u"killed"_s) {
        QCOMPARE(::kill(static_cast<pid_t>(scene.first().processId()), SIGKILL), 0);
        QVERIFY(scene.first().waitForFinished(Timeout));
        QVERIFY(QFile::exists(workFile)); // nothing could run at a kill
        QCOMPARE(scene.records().size(), 1);
    }
    if (foreign)
        QCOMPARE(::chown(QFile::encodeName(workFile).constData(), 65534, 65534), 0);

    scene.startOrvane(scene.second());
    QVERIFY(!scene.mainWindowOf(scene.second()).isEmpty());

    QCOMPARE(QFile::exists(workFile), !removed);
    if (shared)
        QCOMPARE(scene.workEntries(), QStringList());
    if (!planted.isEmpty())
        QVERIFY(QFile::exists(scene.work() + u'/' + planted));
    QCOMPARE(scene.records().size(), first == u"running"_s ? 1 : 0);
    if (foreign)
        QFile::remove(workFile);
}

void TestOrderlyEnd::childrenGoBeforeTheirFiles_data()
{
    QTest::addColumn<bool>("firstStart"); // the key rings are listed at start, so a child ran before the request
    QTest::newRow("settings file there") << false;
    QTest::newRow("first start lists the rings") << true;
}

void TestOrderlyEnd::childrenGoBeforeTheirFiles()
{
    QFETCH(bool, firstStart);
    Scene scene;
    FakePgpDir& pgp = scene.pgp();
    // A PGP that, hung up, still writes its output: removed first, the work files would be made again.
    writeFile(pgp.filePath(u"PGP1.PIF"_s), "[Program]\nProgram=late.bat\nCloseOnExit=Yes\n");
    writeFile(pgp.filePath(u"late.bat"_s),
              "trap 'echo late output > \"${2%.txt}.asc\"; exit 1' HUP\n"
              "touch \"$ORVANE_TEST_MARKER\"\nsleep 60 & wait $!\n");
    if (firstStart) {
        QVERIFY(QFile::remove(pgp.filePath(u"ORVANE.ini"_s)));
        pgp.setScript(u"when -kv\nstdout \\nType bits/keyID    Date       User ID\\n"
                      "pub   255/1A2B3C4D 2026/01/02 Alice\\n1 matching key found.\\n\n"_s);
    }
    scene.setEnvironment(u"ORVANE_TEST_MARKER"_s, scene.marker());
    scene.startRequest(firstStart ? u"typed"_s : QString());
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(::kill(static_cast<pid_t>(scene.first().processId()), SIGTERM), 0);
    QVERIFY(scene.first().waitForFinished(Timeout));
    QCOMPARE(scene.workFiles(), QStringList());
}

QTEST_GUILESS_MAIN(TestOrderlyEnd)
#include "tst_orderlyend.moc"
