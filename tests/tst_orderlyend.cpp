#include "fakepgpdir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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

// An X server of the test's own: display number chosen by the server, gone with the object.
class XServer
{
public:
    XServer()
    {
        m_process.start(u"Xvfb"_s,
                        {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s, u"-nolisten"_s, u"tcp"_s});
        if (m_process.waitForStarted() && m_process.waitForReadyRead(Timeout))
            m_display = u':' + QString::fromLatin1(m_process.readLine().trimmed());
    }
    ~XServer() { stop(); }
    QString display() const { return m_display; }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(Timeout);
        }
    }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace

class TestOrderlyEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workFilesGoWhateverTheEnd_data();
    void workFilesGoWhateverTheEnd();
};

void TestOrderlyEnd::workFilesGoWhateverTheEnd_data()
{
    QTest::addColumn<int>("signalNumber"); // 0: the X server goes away
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGQUIT") << int(SIGQUIT);
    QTest::newRow("X connection lost") << 0;
}

void TestOrderlyEnd::workFilesGoWhateverTheEnd()
{
    QFETCH(int, signalNumber);
    FakePgpDir pgp;
    QVERIFY2(pgp.isValid(), qPrintable(pgp.error()));
    QTemporaryDir work;
    QTemporaryDir markers;
    const QString marker = markers.filePath(u"started"_s);
    pgp.setScript(u"always\nwrite "_s + marker + u" yes\nsleep 60000\n"_s);
    QVERIFY(writeFile(pgp.filePath(u"ORVANE.ini"_s), Settings));

    XServer x;
    QVERIFY2(!x.display().isEmpty(), "Xvfb did not start");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, x.display());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"PGPPATH"_s, pgp.path());
    environment.insert(u"TEMP"_s, work.path());
    // No secret store: the passphrase comes from the settings file, and no store is waited for.
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + markers.filePath(u"no-bus"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, markers.path());

    QProcess clipboard;
    clipboard.setProcessEnvironment(environment);
    clipboard.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-i"_s});
    QVERIFY(clipboard.waitForStarted());
    clipboard.write(Plaintext);
    clipboard.closeWriteChannel();
    QVERIFY(clipboard.waitForBytesWritten(Timeout));
    // xclip owns the clipboard only once it has read all of its input.
    QProcess paste;
    paste.setProcessEnvironment(environment);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&paste] {
            paste.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
            return paste.waitForFinished(Timeout) && paste.readAllStandardOutput() == Plaintext;
        }(),
        Timeout);

    QProcess orvane;
    orvane.setProcessEnvironment(environment);
    orvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    orvane.start(qEnvironmentVariable("ORVANE_BIN_DIR") + u"/orvane"_s);
    QVERIFY(orvane.waitForStarted());

    // OK, pressed as the user would: the main window has the focus and OK is its default button.
    QProcess xdotool;
    xdotool.setProcessEnvironment(environment);
    xdotool.start(u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, u"^Orvane$"_s});
    QVERIFY(xdotool.waitForFinished(Timeout));
    const QString window = QString::fromLatin1(xdotool.readAllStandardOutput().split('\n').value(0));
    QVERIFY(!window.isEmpty());
    xdotool.start(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, window, u"key"_s, u"Return"_s});
    QVERIFY(xdotool.waitForFinished(Timeout));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), Timeout);
    const QStringList workFiles = QDir(work.path()).entryList({u"~pr*"_s}, QDir::Files | QDir::Hidden);
    QCOMPARE(workFiles.size(), 1);
    QVERIFY(!processesUsing(pgp.path()).isEmpty());

    if (signalNumber)
        QCOMPARE(::kill(static_cast<pid_t>(orvane.processId()), signalNumber), 0);
    else
        x.stop();
    QVERIFY(orvane.waitForFinished(Timeout));
    clipboard.kill();
    clipboard.waitForFinished();

    QCOMPARE(QDir(work.path()).entryList({u"~pr*"_s}, QDir::Files | QDir::Hidden), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(processesUsing(pgp.path()), QStringList(), Timeout);
}

QTEST_GUILESS_MAIN(TestOrderlyEnd)
#include "tst_orderlyend.moc"
