// The clipboard result outlives the program: the real Orvane under Xvfb makes a result with the fake PGP,
// is ended with Exit (or Cancel in the passphrase prompt), and a second program (xclip) pastes it afterwards,
// with and without a clipboard manager running.

#include "fakepgpdir.h"
#include "programrun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString Ciphertext = u"-----BEGIN PGP MESSAGE-----\nhQEMA1234\n-----END PGP MESSAGE-----\n"_s;

QString plaintext(int size)
{
    QString text = u"Meet me at noon.\n"_s;
    while (text.size() < size)
        text += u"%1 Plenty to say, in more pieces than one request carries.\n"_s.arg(text.size());
    return text;
}

// Where the controls of the main window lie, in pixels of its client area.
const QPoint DecryptOption(30, 80);
const QPoint OkButton(196, 164);
const QPoint ExitButton(276, 164);
const QPoint PromptCancelButton(145, 68);

QByteArray paste(const QString& target = u"UTF8_STRING"_s)
{
    return runProgram(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, target}).out;
}

} // namespace

class TestClipboardEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void resultSurvivesExit_data();
    void resultSurvivesExit();
    void decryptedTextIsCleared_data();
    void decryptedTextIsCleared();
    void waylandTextIsCleared_data();
    void waylandTextIsCleared();

private:
    void writeSettings(bool storedPassphrase, int clearClipboard);
    void produce(bool decrypt, int size, bool manager, bool cancelPrompt);
    void exitOrvane(bool cancelPrompt);
    void setClipboard(const QString& text);
    QString windowOf(const QString& title);
    bool click(const QString& window, QPoint at);
    bool keys(const QString& window, const QStringList& typing);
    QList<qint64> servingChildren() const;
    QProcessEnvironment waylandEnvironment() const;
    QByteArray wlPaste();

    std::unique_ptr<QProcess> m_xvfb;
    QString m_display;
    QTemporaryDir m_work;
    std::unique_ptr<FakePgpDir> m_pgp;
    std::unique_ptr<QProcess> m_orvane;
    std::unique_ptr<QProcess> m_manager;
    QString m_mainWindow;
    std::unique_ptr<QProcess> m_weston;
};

void TestClipboardEnd::initTestCase()
{
    m_xvfb = std::make_unique<QProcess>();
    // Xvfb picks a free display and tells its number.
    m_xvfb->start(u"Xvfb"_s,
                  {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s, u"-nolisten"_s, u"tcp"_s});
    QVERIFY(m_xvfb->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_xvfb->canReadLine(), 20000);
    m_display = u':' + QString::fromLatin1(m_xvfb->readLine().trimmed());
    qputenv("DISPLAY", m_display.toLatin1());
    for (const char* dir : {"home", "run", "tmp"})
        QVERIFY(QDir(m_work.path()).mkdir(QString::fromLatin1(dir)));
    QFile::setPermissions(m_work.filePath(u"run"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestClipboardEnd::cleanupTestCase()
{
    if (m_weston) {
        m_weston->terminate();
        m_weston->waitForFinished();
    }
    m_xvfb->terminate();
    m_xvfb->waitForFinished();
}

void TestClipboardEnd::init()
{
    m_pgp = std::make_unique<FakePgpDir>();
    QVERIFY2(m_pgp->isValid(), qPrintable(m_pgp->error()));
    writeSettings(true, -1);
}

// Lists in the settings file, so that no listing runs; with a stored passphrase no prompt comes before the request.
// clearClipboard -1 leaves ClearClipboard out.
void TestClipboardEnd::writeSettings(bool storedPassphrase, int clearClipboard)
{
    QFile ini(m_pgp->filePath(u"ORVANE.ini"_s));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Defaults]\nPassphraseWarning=FALSE\n");
    if (clearClipboard >= 0)
        ini.write("ClearClipboard=" + QByteArray::number(clearClipboard) + '\n');
    ini.write("[ListOfUsers]\nNumberOfUsers= 1\nUser# 1=Alice\n[ListOfRecs]\nNumberOfRecs= 1\nREC# 1=Bob\n");
    if (storedPassphrase)
        ini.write("[Passwords]\nAlice=secret\n");
}

void TestClipboardEnd::cleanup()
{
    for (const qint64 pid : servingChildren())
        ::kill(pid_t(pid), SIGTERM);
    for (auto* process : {m_orvane.get(), m_manager.get()}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
    m_orvane.reset();
    m_manager.reset();
    m_pgp.reset();
}

void TestClipboardEnd::setClipboard(const QString& text)
{
    // xclip serves from a child of its own and keeps its output open: nothing is read from it. Under load the
    // X server now and then refuses a new client ("Can't open display"), so a copy that did not take is made again.
    QDeadlineTimer deadline(20000);
    do {
        QProcess xclip;
        xclip.setStandardOutputFile(QProcess::nullDevice());
        xclip.setStandardErrorFile(QProcess::nullDevice());
        xclip.start(u"xclip"_s, {u"-i"_s, u"-selection"_s, u"clipboard"_s});
        QVERIFY(xclip.waitForStarted());
        xclip.write(text.toUtf8());
        xclip.closeWriteChannel();
        QVERIFY(xclip.waitForFinished(20000));
        for (int tries = 0; tries < 10 && QString::fromUtf8(paste()) != text; ++tries)
            QTest::qWait(100);
    } while (QString::fromUtf8(paste()) != text && !deadline.hasExpired());
    QCOMPARE(QString::fromUtf8(paste()), text);
}

QString TestClipboardEnd::windowOf(const QString& title)
{
    const ProgramRun found = runProgram(
        u"timeout"_s, {u"20"_s, u"xdotool"_s, u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, title});
    return QString::fromLatin1(found.out.split('\n').value(0));
}

bool TestClipboardEnd::click(const QString& window, QPoint at)
{
    return runProgram(u"xdotool"_s,
                      {u"mousemove"_s, u"--window"_s, window, QString::number(at.x()), QString::number(at.y()),
                       u"click"_s, u"1"_s})
               .exitCode
        == 0;
}

// Keys typed into the window, which gets the keyboard first.
bool TestClipboardEnd::keys(const QString& window, const QStringList& typing)
{
    return runProgram(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, window}).exitCode == 0
        && runProgram(u"xdotool"_s, typing).exitCode == 0;
}

// The clipboard's servers left behind by this test's Orvane (they run with its PGP directory).
QList<qint64> TestClipboardEnd::servingChildren() const
{
    QList<qint64> pids;
    if (!m_pgp)
        return pids;
    const QByteArray marker = "PGPPATH=" + m_pgp->path().toLocal8Bit();
    const QString program = QDir(qEnvironmentVariable("ORVANE_BIN_DIR")).filePath(u"orvane-clipboard"_s);
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid)) != program)
            continue;
        QFile environment(u"/proc/%1/environ"_s.arg(pid));
        if (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(marker))
            pids << pid.toLongLong();
    }
    return pids;
}

void TestClipboardEnd::resultSurvivesExit_data()
{
    QTest::addColumn<bool>("manager");
    QTest::addColumn<bool>("decrypt");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("cancelPrompt"); // ended by Cancel in the passphrase prompt instead of Exit
    QTest::addColumn<int>("clearClipboard"); // -1: not in the settings file
    QTest::newRow("encrypted, no clipboard manager") << false << false << 0 << false << -1;
    QTest::newRow("decrypted, no clipboard manager") << false << true << 0 << false << -1;
    QTest::newRow("decrypted, a megabyte, no clipboard manager") << false << true << (1 << 20) << false << -1;
    QTest::newRow("encrypted, then Cancel in the prompt") << false << false << 0 << true << -1;
    QTest::newRow("encrypted, handed to the clipboard manager") << true << false << 0 << false << -1;
    // A decrypted text goes to the manager only when it is never cleared: the manager would keep it.
    QTest::newRow("decrypted, never cleared, handed to the clipboard manager") << true << true << 0 << false << 0;
    QTest::newRow("decrypted, Cancel in the prompt, never cleared, to the clipboard manager")
        << true << true << 0 << true << 0;
}

// Runs Orvane and makes a result on the clipboard, with the fake PGP; Orvane is left running.
void TestClipboardEnd::produce(bool decrypt, int size, bool manager, bool cancelPrompt)
{
    const QString input = decrypt ? Ciphertext : plaintext(size);
    const QString result = decrypt ? plaintext(size) : Ciphertext;
    m_pgp->setScript(u"when -es\noutput %1\nalways\nstdout Good signature\noutput %2\n"_s.arg(
        QString(Ciphertext).replace(u'\n', u"\\n"_s), plaintext(size).replace(u'\n', u"\\n"_s)));
    setClipboard(input);
    if (manager) {
        m_manager = std::make_unique<QProcess>();
        m_manager->start(QDir(qEnvironmentVariable("ORVANE_TEST_BIN_DIR")).filePath(u"clipboardmanager"_s), {});
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->canReadLine(), 20000);
        QCOMPARE(m_manager->readLine(), QByteArray("ready\n"));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"PGPPATH"_s, m_pgp->path());
    environment.insert(u"HOME"_s, m_work.filePath(u"home"_s));
    environment.insert(u"TEMP"_s, m_work.filePath(u"tmp"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, m_work.filePath(u"run"_s));
    m_orvane = std::make_unique<QProcess>();
    m_orvane->setProcessEnvironment(environment);
    m_orvane->setProcessChannelMode(QProcess::ForwardedChannels);
    m_orvane->start(QDir(qEnvironmentVariable("ORVANE_BIN_DIR")).filePath(u"orvane"_s), {});
    m_mainWindow = windowOf(u"^Orvane$"_s);
    QVERIFY(!m_mainWindow.isEmpty());
    if (decrypt)
        QVERIFY(click(m_mainWindow, DecryptOption));
    QVERIFY(click(m_mainWindow, OkButton));
    if (cancelPrompt) {
        const QString prompt = windowOf(u"^Enter Passphrase$"_s);
        QVERIFY(!prompt.isEmpty());
        QVERIFY(keys(prompt, {u"type"_s, u"pass phrase"_s}));
        QVERIFY(keys(prompt, {u"key"_s, u"Return"_s}));
    }
    if (decrypt) {
        // Decrypting keeps PGP's window open: any key closes it.
        const QString console = windowOf(u"^Finished - PGP$"_s);
        QVERIFY(!console.isEmpty());
        QVERIFY(keys(console, {u"key"_s, u"space"_s}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(paste()), result, 20000);
}

void TestClipboardEnd::exitOrvane(bool cancelPrompt)
{
    if (cancelPrompt) {
        QVERIFY(click(m_mainWindow, OkButton));
        const QString prompt = windowOf(u"^Enter Passphrase$"_s);
        QVERIFY(!prompt.isEmpty());
        QVERIFY(click(prompt, PromptCancelButton));
    } else {
        QVERIFY(click(m_mainWindow, ExitButton));
    }
    QVERIFY(m_orvane->waitForFinished(20000));
    QCOMPARE(m_orvane->exitCode(), 0);
}

void TestClipboardEnd::resultSurvivesExit()
{
    QFETCH(bool, manager);
    QFETCH(bool, decrypt);
    QFETCH(int, size);
    QFETCH(bool, cancelPrompt);
    QFETCH(int, clearClipboard);
    // Without a stored passphrase every request asks for one.
    writeSettings(!cancelPrompt, clearClipboard);
    const QString result = decrypt ? plaintext(size) : Ciphertext;
    produce(decrypt, size, manager, cancelPrompt);
    if (QTest::currentTestFailed())
        return;
    exitOrvane(cancelPrompt);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(QString::fromUtf8(paste()), result);
    if (manager) {
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->canReadLine(), 20000);
        QCOMPARE(QString::fromLatin1(m_manager->readLine()),
                 u"saved %1 secret=%2\n"_s.arg(result.toUtf8().size()).arg(decrypt ? 1 : 0));
        // Handed over: nothing of Orvane stays behind.
        QTRY_VERIFY_WITH_TIMEOUT(servingChildren().isEmpty(), 20000);
    } else {
        const QList<QByteArray> targets = paste(u"TARGETS"_s).split('\n');
        QCOMPARE(targets.contains("x-kde-passwordManagerHint"), decrypt);
        if (decrypt)
            QCOMPARE(paste(u"x-kde-passwordManagerHint"_s), QByteArray("secret"));
        QCOMPARE(servingChildren().size(), 1);
        // Another program copies: the server leaves.
        setClipboard(u"something else"_s);
        QTRY_VERIFY_WITH_TIMEOUT(servingChildren().isEmpty(), 20000);
    }
}

void TestClipboardEnd::decryptedTextIsCleared_data()
{
    QTest::addColumn<int>("clearClipboard");
    QTest::addColumn<bool>("decrypt");
    QTest::addColumn<bool>("exitFirst"); // Orvane has ended before the time is up
    QTest::addColumn<bool>("copyBetween"); // another text is copied before the time is up
    QTest::addColumn<bool>("manager");
    QTest::addColumn<bool>("cleared");
    // Time enough to end Orvane first: the clipboard's server, not Orvane, clears it.
    QTest::newRow("decrypted, cleared after Orvane has ended") << 6 << true << true << false << false << true;
    QTest::newRow("decrypted, ClearClipboard=2, Exit") << 2 << true << true << false << false << true;
    QTest::newRow("decrypted, cleared while Orvane runs") << 2 << true << false << false << false << true;
    QTest::newRow("decrypted, a clipboard manager never gets it") << 2 << true << true << false << true << true;
    QTest::newRow("decrypted, another text copied after Exit") << 2 << true << true << true << false << false;
    QTest::newRow("decrypted, another text copied while Orvane runs") << 2 << true << false << true << false << false;
    QTest::newRow("encrypted, left alone") << 2 << false << true << false << false << false;
    QTest::newRow("decrypted, ClearClipboard=0 never clears") << 0 << true << true << false << false << false;
}

// A decrypted text is cleared from the clipboard after ClearClipboard seconds, whether Orvane still runs or not, but
// only while the clipboard still holds it; nothing else is ever cleared.
void TestClipboardEnd::decryptedTextIsCleared()
{
    QFETCH(int, clearClipboard);
    QFETCH(bool, decrypt);
    QFETCH(bool, exitFirst);
    QFETCH(bool, copyBetween);
    QFETCH(bool, manager);
    QFETCH(bool, cleared);
    writeSettings(true, clearClipboard);
    const QString result = decrypt ? plaintext(0) : Ciphertext;
    produce(decrypt, 0, manager, false);
    if (QTest::currentTestFailed())
        return;
    if (exitFirst) {
        exitOrvane(false);
        if (QTest::currentTestFailed())
            return;
        if (clearClipboard == 6) {
            QCOMPARE(QString::fromUtf8(paste()), result);
            QCOMPARE(servingChildren().size(), 1);
        }
    }
    const QString other = u"copied since"_s;
    if (copyBetween)
        setClipboard(other);

    if (cleared) {
        // The server of an empty text, if any, answers with nothing, as an empty clipboard does.
        QTRY_VERIFY_WITH_TIMEOUT(paste().isEmpty(), 20000);
    } else {
        // Past the time it would have been cleared at.
        QTest::qWait(clearClipboard * 1000 + 1000);
        QCOMPARE(QString::fromUtf8(paste()), copyBetween ? other : result);
    }
    if (manager) {
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->canReadLine(), 20000);
        QCOMPARE(QString::fromLatin1(m_manager->readLine()), u"saved 0 secret=0\n"_s);
    }
    if (!exitFirst) {
        exitOrvane(false);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(QString::fromUtf8(paste()), cleared ? QString() : other);
    }
    // A text that is gone, or another program's, leaves nothing of Orvane's behind to serve it.
    if (cleared || copyBetween)
        QTRY_VERIFY_WITH_TIMEOUT(servingChildren().isEmpty(), 20000);
    else
        QCOMPARE(servingChildren().size(), 1);
}

QProcessEnvironment TestClipboardEnd::waylandEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, m_work.filePath(u"run"_s));
    environment.insert(u"WAYLAND_DISPLAY"_s, u"orvane-test"_s);
    return environment;
}

QByteArray TestClipboardEnd::wlPaste()
{
    QProcess paste;
    paste.setProcessEnvironment(waylandEnvironment());
    paste.start(u"wl-paste"_s, {u"--no-newline"_s});
    if (!paste.waitForFinished(20000)) {
        paste.kill();
        paste.waitForFinished();
        return "(wl-paste did not answer)";
    }
    return paste.readAllStandardOutput();
}

void TestClipboardEnd::waylandTextIsCleared_data()
{
    QTest::addColumn<bool>("copyBetween");
    QTest::newRow("cleared in time") << false;
    QTest::newRow("another text copied since is left alone") << true;
}

// After Orvane has ended on Wayland, orvane-clipboard runs wl-copy with the decrypted text and clears it in time,
// under a real compositor (Weston, which keeps the clipboard's text itself when its program ends).
void TestClipboardEnd::waylandTextIsCleared()
{
    QFETCH(bool, copyBetween);
    const QString socket = m_work.filePath(u"run/orvane-test"_s);
    if (!m_weston) {
        m_weston = std::make_unique<QProcess>();
        QProcessEnvironment environment = waylandEnvironment();
        environment.insert(u"DISPLAY"_s, m_display);
        m_weston->setProcessEnvironment(environment);
        m_weston->setStandardOutputFile(QProcess::nullDevice());
        m_weston->setStandardErrorFile(QProcess::nullDevice());
        m_weston->start(
            u"weston"_s,
            {u"--backend=x11-backend.so"_s, u"--use-pixman"_s, u"--socket=orvane-test"_s, u"--idle-time=0"_s});
        QVERIFY(m_weston->waitForStarted());
    }
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(socket) && wlPaste() != "(wl-paste did not answer)",
                              "Weston did not come up", 20000);
    const QString wlCopy = QStandardPaths::findExecutable(u"wl-copy"_s);
    QVERIFY(!wlCopy.isEmpty());

    const QByteArray text = plaintext(0).toUtf8();
    QProcess helper;
    helper.setProcessEnvironment(waylandEnvironment());
    helper.start(QDir(qEnvironmentVariable("ORVANE_BIN_DIR")).filePath(u"orvane-clipboard"_s),
                 {u"--wl-copy"_s, wlCopy});
    QVERIFY(helper.waitForStarted());
    helper.write("12000\n" + text);
    helper.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(helper.bytesAvailable() > 0, 20000);
    QCOMPARE(helper.read(1), QByteArray("y"));
    QTRY_COMPARE_WITH_TIMEOUT(wlPaste(), text, 20000);

    const QByteArray other = "copied since";
    if (copyBetween) {
        QProcess copy;
        copy.setProcessEnvironment(waylandEnvironment());
        copy.start(wlCopy, {QString::fromLatin1(other)});
        QVERIFY(copy.waitForFinished(20000));
        QTRY_COMPARE_WITH_TIMEOUT(wlPaste(), other, 20000);
    }
    // It ends once the text is cleared, or at once when another program took the clipboard.
    QVERIFY(helper.waitForFinished(20000));
    QTest::qWait(copyBetween ? 2500 : 0);
    QCOMPARE(wlPaste(), copyBetween ? other : QByteArray());
}

QTEST_MAIN(TestClipboardEnd)
#include "tst_clipboardend.moc"
