// Clipboard requests of the real program with the real orvane-pgp, in a TEMP directory that a second local
// user shares: he must neither change what is signed nor hold the names the request needs.

#include "finishedwindows.h"
#include "forms/orvane.h"
#include "pgp/state.h"
#include "platform/desktop/clipboard.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"
#include "realwindow.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString Alice = u"Alice Example <alice@example.org>"_s;
const QString AlicePassphrase = u"alice's pass phrase"_s;
const QString Letter = u"Meet me at noon."_s;
// Owner given to the foreign directories. The rows expect the box to call this id "nobody", so the
// system's user database has to map it to that name.
constexpr uid_t OtherUser = 65534;

// A directory in /tmp with the owner and mode a case asks for; removed with all it holds.
class SharedDirectory
{
public:
    SharedDirectory(uid_t owner, mode_t mode)
        : m_dir(u"/tmp/orvane-shared-XXXXXX"_s)
    {
        // The path is encoded to the bytes the file system uses. chmod sets the mode as given,
        // untouched by the umask, so 01777 really is open to others. A constructor cannot fail a
        // test, so the three results go into m_ready for the caller to check.
        const QByteArray name = QFile::encodeName(m_dir.path());
        m_ready
            = m_dir.isValid() && ::chown(name.constData(), owner, owner) == 0 && ::chmod(name.constData(), mode) == 0;
    }
    bool isReady() const { return m_ready; }
    QString path() const { return m_dir.path(); }
    QStringList entries() const
    {
        // Hidden and System make dot files, sockets and dangling links count too, so a work file
        // left behind shows whatever its name or kind. The list comes sorted, which lets two of
        // them be compared directly.
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
};

// The second user at work in a directory (tests/otheruser.cpp); he stops when this goes.
class OtherUserAt
{
public:
    OtherUserAt(const QString& mode, const QString& directory)
    {
        // The helper lies in the directory that ORVANE_TEST_BIN_DIR names; mode chooses what he
        // does there.
        m_process.start(QDir(qEnvironmentVariable("ORVANE_TEST_BIN_DIR")).filePath(u"otheruser"_s), {mode, directory});
        // Taking every name makes 100,000 files first.
        const QDeadlineTimer deadline(60000);
        // The wait ends on his "ready" line, on the deadline, or when he is no longer running, so
        // a helper that failed to start does not cost the whole minute. Output is gathered in
        // m_output because the line may arrive in pieces.
        while (!m_output.contains("ready\n") && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            m_output += m_process.readAllStandardOutput();
        }
    }
    ~OtherUserAt() { stop(); }
    bool isReady() const { return m_output.contains("ready\n"); }
    QString why() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    // What he saw and did, once he has stopped.
    QByteArray stop()
    {
        // A case calls this and the destructor calls it again; the second call finds him ended and
        // gives the same output.
        if (m_process.state() != QProcess::NotRunning) {
            // End of file on his standard input is the request to stop. If he has not ended after
            // 5 seconds he is killed, and the second wait collects him.
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
        // The "ready" line stays in the result, so exactly "ready\n" means that he reported
        // nothing after it.
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

// The window, the key home and the recording platform come from the fixture. A case prepares its
// directory, starts the helper, sets TEMP and then signs, in that order, so that the helper is at
// work before the request begins.
class TestSharedTemp : public QObject, private RealWindowFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void unsafeTempIsRefused_data();
    void unsafeTempIsRefused();
    void sharedTempKeepsItsNames_data();
    void sharedTempKeepsItsNames();
    void runtimeDirectoryIsUsed();

private:
    void signClipboard();
    void verifySignedLetter();
};

void TestSharedTemp::initTestCase()
{
    // Only root may give a directory to another user. A failure here keeps the test functions from
    // running.
    QVERIFY2(::getuid() == 0, "a second user's files are made by root");
    QVERIFY(prepareRealPgp());
    QVERIFY2(m_home->makeKey(Alice, AlicePassphrase), m_home->lastError().constData());
}

void TestSharedTemp::cleanupTestCase()
{
    m_home.reset();
}

void TestSharedTemp::init()
{
    QVERIFY(startWindow());
    setClipboardText(Letter);
}

void TestSharedTemp::cleanup()
{
    m_window.reset();
    // The directory TEMP named goes with its case, and runtimeDirectoryIsUsed counts on finding
    // the variable unset.
    qunsetenv("TEMP");
}

void TestSharedTemp::signClipboard()
{
    QTest::mouseClick(m_window->optCrypt[0], Qt::LeftButton);
    m_window->cboUserName->setCurrentIndex(m_window->cboUserName->findText(Alice));
    // With no file name the request works on the clipboard.
    m_window->txtFileName->clear();
    // The answer has to exist before the click, since the passphrase is asked for while the click
    // is being handled.
    const PromptAnswer answer(AlicePassphrase);
    QTest::mouseClick(m_window->btnOK, Qt::LeftButton);
}

// A failing check here returns from this helper alone: the case is marked failed, but its caller
// goes on to the next line.
void TestSharedTemp::verifySignedLetter()
{
    const QString signedText = clipboardText();
    QVERIFY2(signedText.startsWith(u"-----BEGIN PGP SIGNED MESSAGE-----"_s), qPrintable(signedText));
    QVERIFY2(signedText.contains(Letter) && !signedText.contains(u"Mallory"_s), qPrintable(signedText));
    QByteArray plain;
    // gpg checks the signature as it gives back the signed text. The text is trimmed below because
    // a clear-signed message ends its last line with a line break.
    QVERIFY2(m_home->gpg({u"--decrypt"_s}, &plain, signedText.toUtf8()), m_home->lastError().constData());
    QCOMPARE(plain.trimmed(), Letter.toUtf8());
}

void TestSharedTemp::unsafeTempIsRefused_data()
{
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("fix");
    // QTest compares the type of a streamed value with that of its column, hence the casts. The
    // sticky bit does not help in this row: a directory's owner may rename what others put in it.
    QTest::newRow("another user's directory, sticky")
        << uint(OtherUser) << uint(01777) << u"belongs to the user nobody"_s << u"a directory of your own"_s;
    QTest::newRow("another user's directory")
        << uint(OtherUser) << uint(0755) << u"belongs to the user nobody"_s << u"a directory of your own"_s;
    QTest::newRow("root's, writable by all, not sticky")
        << uint(0) << uint(0777) << u"other users can rename files in"_s << u"chmod go-w"_s;
}

// He swaps the work file between Orvane's write and PGP's read, where he can: the request must stop first.
void TestSharedTemp::unsafeTempIsRefused()
{
    QFETCH(uint, owner);
    QFETCH(uint, mode);
    QFETCH(QString, problem);
    QFETCH(QString, fix);
    SharedDirectory temp(owner, mode);
    QVERIFY(temp.isReady());
    OtherUserAt other(u"swap"_s, temp.path());
    QVERIFY2(other.isReady(), qPrintable(other.why()));
    qputenv("TEMP", temp.path().toLocal8Bit());
    FinishedWindowCloser closer;
    signClipboard();

    // He is stopped before the first check, so his report is complete and the directory no longer
    // changes.
    const QByteArray seen = other.stop();
    QCOMPARE(m_platform.messages.size(), 1);
    const FakePlatform::Message message = m_platform.messages.takeFirst();
    QVERIFY2(message.text.contains(temp.path() + u'/') && message.text.contains(problem) && message.text.contains(fix),
             qPrintable(message.text));
    QCOMPARE(message.title, u"PGP Halted"_s);
    QCOMPARE(message.style, int(MbStop));
    // The letter still being there unsigned shows that the request ended before it replaced the
    // clipboard.
    QCOMPARE(clipboardText(), Letter);
    QVERIFY2(seen == "ready\n", seen.constData());
    QCOMPARE(temp.entries(), QStringList());
}

void TestSharedTemp::sharedTempKeepsItsNames_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("every work-file name taken") << u"take"_s;
    QTest::newRow("result names taken as work files appear") << u"squat"_s;
    QTest::newRow("work files swapped as they are written") << u"swap"_s;
}

// A sticky directory of root's, like /tmp: accepted, and whatever he does there the request goes through.
void TestSharedTemp::sharedTempKeepsItsNames()
{
    QFETCH(QString, mode);
    SharedDirectory temp(0, 01777);
    QVERIFY(temp.isReady());
    OtherUserAt other(mode, temp.path());
    QVERIFY2(other.isReady(), qPrintable(other.why()));
    // The names he holds before the request. The directory must hold the same ones afterwards, so
    // no work file of Orvane's stays and none of his goes missing.
    const QStringList his = temp.entries();
    qputenv("TEMP", temp.path().toLocal8Bit());
    FinishedWindowCloser closer;
    signClipboard();

    const QByteArray seen = other.stop();
    // The list is empty when this holds, so value(0) is used for the text: it gives a default
    // message where an index would be out of range.
    QVERIFY2(m_platform.messages.isEmpty(), qPrintable(m_platform.messages.value(0).text));
    verifySignedLetter();
    QVERIFY2(seen == "ready\n", seen.constData());
    QCOMPARE(temp.entries(), his);
}

// The default when TEMP and TMPDIR are unset: the user's own runtime directory passes the rule.
void TestSharedTemp::runtimeDirectoryIsUsed()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray previousTmpdir = qgetenv("TMPDIR");
    // TMPDIR would be taken ahead of the runtime directory. Both variables are put back right
    // after the request, before a failing check can leave the function.
    qunsetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    FinishedWindowCloser closer;
    signClipboard();
    qputenv("XDG_RUNTIME_DIR", previousRuntime);
    if (!previousTmpdir.isEmpty())
        qputenv("TMPDIR", previousTmpdir);

    QVERIFY2(m_platform.messages.isEmpty(), qPrintable(m_platform.messages.value(0).text));
    verifySignedLetter();
    QVERIFY(QDir(runtime.path()).isEmpty());
}

QTEST_MAIN(TestSharedTemp)
#include "tst_sharedtemp.moc"
