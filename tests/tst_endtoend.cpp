/*
 * Drives the Orvane window against real key rings and a real PGP program, and checks the results
 * with GnuPG. The keys for Alice and Bob are made once for the run, while the window is started
 * anew before a case and destroyed after it. A case puts text on the clipboard or writes a file,
 * then goes through request(), which fills in the form and clicks OK. What came of it is read back
 * from the clipboard, the output file, the recorded messages or the info panel. The work directory
 * doubles as TEMP, so clipboard cases can check that no temporary file stays behind.
 */
#include "consoleanswers.h"
#include "finishedwindows.h"
#include "forms/orvane.h"
#include "forms/outcomehint.h"
#include "keys/settings.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "platform/console/consolewindow.h"
#include "platform/desktop/clipboard.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"
#include "realwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/mount.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Alice's key is made with a passphrase and Bob's without one. Cases that work as Bob therefore
// pass "unused" as the passphrase.
const QString Alice = u"Alice Example <alice@example.org>"_s;
const QString Bob = u"Bob Example <bob@example.org>"_s;
const QString AlicePassphrase = u"alice's pass phrase"_s;

// Puts a PGP.EXE in front of the real one that writes down the arguments and the environment it was started
// with, then runs the real one with them: the passphrase must be in neither. Taken away again when it goes.
class PgpStartRecorder
{
public:
    // Moves the real program into the temporary directory and writes a shell script under its old
    // name, so whoever starts PGP.EXE by that path runs the script first. The script file is
    // closed when the constructor returns, which also flushes it to disk before it can be run.
    explicit PgpStartRecorder(const QString& pgpDir)
        : m_program(pgpDir + u"/PGP.EXE"_s)
        , m_real(m_log.filePath(u"real-pgp"_s))
    {
        m_ok = m_log.isValid() && QFile::rename(m_program, m_real);
        if (!m_ok)
            return;
        QFile script(m_program);
        // The arg() call with two values fills both places in one pass, and printf's %s is left
        // alone because it is no numbered place. "$@" keeps arguments with blanks whole. Only the
        // braces are redirected, so PGP's own output is untouched, and exec lets the real program
        // take over the script's process, with its environment and open descriptors. The > empties
        // the file first, so it tells of the latest start.
        m_ok = script.open(QIODevice::WriteOnly)
            && script.write(u"#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo; env; } >'%1'\nexec '%2' \"$@\"\n"_s
                                .arg(m_log.filePath(u"started"_s), m_real)
                                .toUtf8())
                > 0
            && script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~PgpStartRecorder()
    {
        // The script has to go first, because QFile::rename() does not replace an existing file.
        QFile::remove(m_program);
        QFile::rename(m_real, m_program);
    }
    bool isValid() const { return m_ok; }
    // What PGP was started with: its arguments, an empty line, its environment; empty when it never started.
    QByteArray started() const
    {
        QFile file(m_log.filePath(u"started"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // Declared before m_real, whose initialiser asks it for a path. The destructor's body runs
    // before this directory is deleted, so the real program is moved back in time.
    QTemporaryDir m_log;
    QString m_program;
    QString m_real;
    bool m_ok = false;
};

// Watches the arguments of every process this test started while a request runs (PGP's own helpers too):
// the passphrase must never be among them. Other programs on the machine (other tests making keys with a
// passphrase) are not ours.
class ArgumentWatch
{
public:
    // The secret is kept as UTF-8 bytes for comparison with the raw contents of /proc. The timer
    // fires only while this thread handles events, so scans take place during a request as far as
    // it runs an event loop.
    explicit ArgumentWatch(const QString& secret)
        : m_secret(secret.toUtf8())
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { scan(); });
        m_timer.start(5);
    }
    bool sawSecret() const { return m_sawSecret; }

private:
    void scan()
    {
        // Entries that are no process, such as "sys", turn into 0 in toLongLong(), and
        // descendsFromUs() returns false for 0 without opening a file.
        const QStringList pids = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& pid : pids) {
            if (!descendsFromUs(pid.toLongLong()))
                continue;
            QFile file(u"/proc/"_s + pid + u"/cmdline"_s);
            // The arguments in cmdline are separated by NUL bytes, so a secret within one argument
            // is found as an unbroken run. A process that ended since the listing cannot be opened
            // and is passed over. Once set, the flag stays set.
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(m_secret))
                m_sawSecret = true;
        }
    }

    // Climbs from parent to parent until it meets this process. If the test is 500, its child 510
    // and a grandchild 520, then 520 leads to 510 and on to 500, found at depth 2. The test itself
    // is met at depth 0 and does not count as its own descendant. The climb ends at process 1, at
    // a process that has gone, or after 64 steps.
    static bool descendsFromUs(qint64 pid)
    {
        const qint64 us = QCoreApplication::applicationPid();
        for (int depth = 0; depth < 64 && pid > 1; ++depth) {
            if (pid == us)
                return depth > 0;
            QFile stat(u"/proc/%1/stat"_s.arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            // "pid (name) state ppid ...": the name may hold blanks and parentheses, so count from the last ')'.
            const QByteArray line = stat.readAll();
            // Skipping two characters from the last ')' lands on the state: "520 (a) b) S 510 ..."
            // leaves "S 510 ...", and item 1 is the parent, 510. A line that cannot be read this
            // way gives 0, which ends the loop.
            pid = line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
        }
        return false;
    }

    QByteArray m_secret;
    QTimer m_timer;
    bool m_sawSecret = false;
};

} // namespace

// QtTest calls initTestCase() and cleanupTestCase() once, and init() and cleanup() around a case
// and around its single data rows. A slot ending in _data supplies the rows for the slot of the
// same name, wherever it is declared. Two cases also call init() themselves to get a window that
// has read newly made keys.
class TestEndToEnd : public QObject, private RealWindowFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void startupListsBothRings();
    void encryptClipboardForBob();
    void decryptClipboard();
    void clipboardTextComesBackExactly_data();
    void clipboardTextComesBackExactly();
    void decryptsNoBombIntoTheClipboard();
    void signFile();
    void saysWhatEachFileNowHolds();
    void fileNamesAreNeverOptions_data();
    void fullDiskIsNamed();
    void fileNamesAreNeverOptions();
    void recipientsAreNeverOptions_data();
    void recipientsAreNeverOptions();
    void listsEveryKeyAndTakesItsUserIdBack_data();
    void listsEveryKeyAndTakesItsUserIdBack();

private:
    // Operation 0 signs, 1 signs and encrypts, and 2 decrypts. An empty file name makes the
    // clipboard both source and target.
    void request(int operation, const QString& user, const QString& recipient, const QString& file,
                 const QString& passphrase);

    QTemporaryDir m_work;
};

void TestEndToEnd::initTestCase()
{
    // Has to come first, since the keys are made through m_home. TEMP is set in this process
    // before the first window starts, and the programs started from here inherit it.
    QVERIFY(prepareRealPgp());
    QVERIFY2(m_home->makeKey(Alice, AlicePassphrase), m_home->lastError().constData());
    QVERIFY2(m_home->makeKey(Bob, QString()), m_home->lastError().constData());
    qputenv("TEMP", m_work.path().toLocal8Bit());
}

void TestEndToEnd::cleanupTestCase()
{
    m_home.reset();
}

// Every case starts Orvane afresh, as on a first start: it lists both rings.
void TestEndToEnd::init()
{
    QVERIFY(startWindow());
}

void TestEndToEnd::cleanup()
{
    // The window goes before the files it may have worked with. Hidden and system entries are
    // listed too, so leftovers of those kinds cannot spoil the next case's check for an empty
    // directory.
    m_window.reset();
    for (const QString& name : QDir(m_work.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(m_work.filePath(name));
}

void TestEndToEnd::startupListsBothRings()
{
    QCOMPARE(m_platform.messages.size(), 0);
    QCOMPARE(m_window->cboUserName->entries(), (QStringList {Alice, Bob}));
    QCOMPARE(m_window->cboRecName->entries(), (QStringList {Alice, Bob}));
    // The count is stored with a blank before the number, so the text to expect is " 2" and not
    // "2".
    QCOMPARE(ReadIniString(u"ListOfUsers"_s, u"NumberOfUsers"_s, {}, state().IniPath), u" 2"_s);
    QCOMPARE(ReadIniString(u"ListOfRecs"_s, u"NumberOfRecs"_s, {}, state().IniPath), u" 2"_s);
    // Listing the rings must leave no file of this pattern in PGP's directory.
    QVERIFY(QDir(m_pgpDir.path()).entryList({u"~prkeys*"_s}, QDir::Files | QDir::CaseSensitive).isEmpty());
}

// The user and the recipient are looked up by their listed text, so they must already be in the
// window's lists. Callers check the outcome right after this returns, without waiting for anything
// further.
void TestEndToEnd::request(int operation, const QString& user, const QString& recipient, const QString& file,
                           const QString& passphrase)
{
    QTest::mouseClick(m_window->optCrypt[operation], Qt::LeftButton);
    m_window->cboUserName->setCurrentIndex(m_window->cboUserName->findText(user));
    m_window->cboRecName->setCurrentIndex(m_window->cboRecName->findText(recipient));
    m_window->txtFileName->setText(file);
    // Has to exist before the click, because the passphrase is asked for while the click is being
    // handled. It goes out of scope when the request is over.
    const PromptAnswer answer(passphrase);
    QTest::mouseClick(m_window->btnOK, Qt::LeftButton);
}

void TestEndToEnd::encryptClipboardForBob()
{
    setClipboardText(u"Meet me at noon, Bob."_s);
    PgpStartRecorder recorder(m_pgpDir.path());
    QVERIFY(recorder.isValid());
    // The recorder sees how PGP.EXE itself was started, and the watch covers the processes below
    // this test, including PGP's helpers. Both are set up before the request.
    ArgumentWatch watch(AlicePassphrase);
    request(1, Alice, Bob, {}, AlicePassphrase);
    QCOMPARE(m_platform.messages.size(), 0);
    const QByteArray started = recorder.started();
    // The line break in front of PGPPASSFD ties the match to the start of a line, so a variable
    // whose name merely ends that way does not count. Its presence shows that PGP was told to read
    // the passphrase from a descriptor.
    QVERIFY2(started.startsWith("-es\n") && started.contains("\nPGPPASSFD="), started.constData());
    QVERIFY2(!started.contains(AlicePassphrase.toUtf8()), started.constData());
    QVERIFY(!watch.sawSecret());

    const QByteArray cipherText = clipboardText().toUtf8();
    QVERIFY2(cipherText.startsWith("-----BEGIN PGP MESSAGE-----"), cipherText.constData());
    QByteArray plain;
    QVERIFY2(m_home->gpg({u"--decrypt"_s}, &plain, cipherText), m_home->lastError().constData());
    // The copied text has no line end, so one is added: 21 characters go in and 22 bytes come out.
    QCOMPARE(plain, QByteArray("Meet me at noon, Bob.\n"));
    QVERIFY(m_home->lastError().contains("Good signature"));
    QVERIFY(QDir(m_work.path()).isEmpty());
}

void TestEndToEnd::decryptClipboard()
{
    // A message from Alice to Bob, made by GnuPG itself.
    QByteArray cipherText;
    // Loopback mode lets gpg take the passphrase from its arguments instead of opening a prompt.
    // The text already ends in a line end, so it should come back unchanged.
    QVERIFY2(m_home->gpg({u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, AlicePassphrase, u"--armor"_s,
                          u"--local-user"_s, Alice, u"--recipient"_s, Bob, u"--sign"_s, u"--encrypt"_s},
                         &cipherText, "Meet me at noon, Bob.\n"),
             m_home->lastError().constData());
    setClipboardText(QString::fromUtf8(cipherText));
    FinishedWindowCloser closer;
    request(2, Bob, Bob, {}, u"unused"_s);
    QCOMPARE(m_platform.messages.size(), 0);
    QCOMPARE(clipboardText(), u"Meet me at noon, Bob.\n"_s);
    QVERIFY2(closer.lastScreen().contains(u"Good signature"_s, Qt::CaseInsensitive), qPrintable(closer.lastScreen()));
    QVERIFY(QDir(m_work.path()).isEmpty());
}

void TestEndToEnd::clipboardTextComesBackExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("no line end") << u"a"_s;
    QTest::newRow("a line end") << u"a\n"_s;
    QTest::newRow("CR LF") << u"a\r\n"_s;
    QTest::newRow("an empty line at the end") << u"a\n\n"_s;
}

// What is signed or encrypted is the copied text, with a line end only where it had none; decrypting and encrypting
// again and again never changes it.
void TestEndToEnd::clipboardTextComesBackExactly()
{
    QFETCH(QString, text);
    // "a" is expected back as "a\n", while "a\n", "a\r\n" and "a\n\n" already end in a line feed
    // and are expected back as they are.
    const QByteArray expected = text.endsWith(u'\n') ? text.toUtf8() : text.toUtf8() + '\n';
    FinishedWindowCloser closer;

    setClipboardText(text);
    request(0, Bob, Bob, {}, u"unused"_s);
    QByteArray plain;
    // gpg --decrypt also accepts a message that is only signed, and writes out the text that was
    // signed.
    QVERIFY2(m_home->gpg({u"--decrypt"_s}, &plain, clipboardText().toUtf8()), m_home->lastError().constData());
    QCOMPARE(plain, expected);

    setClipboardText(text);
    // The second trip starts from the text that the first one decrypted. If a line end were added
    // without looking, "a" would come back as "a\n\n" here.
    for (int trip = 0; trip < 2; ++trip) {
        request(1, Bob, Bob, {}, u"unused"_s);
        const QByteArray cipherText = clipboardText().toUtf8();
        QVERIFY2(m_home->gpg({u"--decrypt"_s}, &plain, cipherText), m_home->lastError().constData());
        QCOMPARE(plain, expected);
        request(2, Bob, Bob, {}, u"unused"_s);
        QCOMPARE(clipboardText().toUtf8(), expected);
    }
    QCOMPARE(m_platform.messages.size(), 0);
    QVERIFY(QDir(m_work.path()).isEmpty());
}

void TestEndToEnd::decryptsNoBombIntoTheClipboard()
{
    // A small message that expands to more text than the clipboard takes.
    QByteArray cipherText;
    // 65 << 20 is 68,157,440 bytes, one megabyte over the 64 MB limit. As a run of a single letter
    // it compresses to less than 1 MB, which the check below confirms, so the encrypted text
    // itself fits on the clipboard.
    QVERIFY2(m_home->gpg({u"--armor"_s, u"--compress-level"_s, u"9"_s, u"--recipient"_s, Bob, u"--encrypt"_s},
                         &cipherText, QByteArray(65 << 20, 'A')),
             m_home->lastError().constData());
    QVERIFY(cipherText.size() < (1 << 20));
    setClipboardText(QString::fromUtf8(cipherText));
    FinishedWindowCloser closer;
    request(2, Bob, Bob, {}, u"unused"_s);
    QCOMPARE(m_platform.messages.size(), 1);
    const FakePlatform::Message message = m_platform.messages.takeFirst();
    QVERIFY2(message.text.contains(u"it is 65 MB, and the clipboard takes at most 64 MB; save the text to a file and "
                                   "process the file instead). The clipboard is unchanged."_s),
             qPrintable(message.text));
    // The refused request must leave the encrypted text in place, and the decrypted copy must be
    // gone from the work directory.
    QCOMPARE(clipboardText(), QString::fromUtf8(cipherText));
    QVERIFY(QDir(m_work.path()).isEmpty());
}

void TestEndToEnd::signFile()
{
    // The blanks in the name check that the path reaches PGP as one argument. The output takes the
    // same name with .asc in place of .txt, and the original must remain.
    const QString letter = m_work.filePath(u"letter to bob.txt"_s);
    QFile file(letter);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Signed and sealed.\n");
    file.close();
    request(0, Alice, Bob, letter, AlicePassphrase);
    const QString signature = m_work.filePath(u"letter to bob.asc"_s);
    QVERIFY(QFile::exists(signature));
    QVERIFY2(m_home->gpg({u"--verify"_s, signature}), m_home->lastError().constData());
    QVERIFY(QFile::exists(letter));
}

void TestEndToEnd::saysWhatEachFileNowHolds()
{
    const QString letter = m_work.filePath(u"letter.txt"_s);
    QFile file(letter);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Dear Bob,\n");
    file.close();
    const QString output = m_work.filePath(u"letter.asc"_s);
    request(0, Alice, Bob, letter, AlicePassphrase);
    // The tooltip carries the full path, while the caption is only required to end with the file
    // name.
    QCOMPARE(m_window->pnlInfo->toolTip(), u"Signed: "_s + output);
    QVERIFY(m_window->pnlInfo->caption().endsWith(u"letter.asc"_s));
    // A few seconds later the line tells again what is in use.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->pnlInfo->toolTip(), QString(), OutcomeHint::ShownMilliseconds + 5000);
    QVERIFY2(!m_window->pnlInfo->caption().contains(u"letter"_s), qPrintable(m_window->pnlInfo->caption()));

    // Encrypting the same file writes the same name: PGP asks, and the hint says what the file held.
    {
        // The answers must be waiting before the request starts, because the question comes while
        // request() is running. "\r" stands for the Enter key.
        ConsoleAnswers answers({{u"Overwrite (y/N)?"_s, u"y\r"_s}});
        request(1, Alice, Bob, letter, AlicePassphrase);
        QVERIFY2(answers.allAnswered(), qPrintable(answers.lastScreen()));
    }
    QCOMPARE(m_window->pnlInfo->toolTip(),
             u"Encrypted for "_s + Bob + u": "_s + output + u", which held the signed text until now"_s);
    QFile written(output);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().startsWith("-----BEGIN PGP MESSAGE-----"));

    // Declined, the file keeps what it had and nothing is said to be done.
    {
        FinishedWindowCloser closer;
        ConsoleAnswers answers({{u"Overwrite (y/N)?"_s, u"n\r"_s}});
        request(0, Alice, Bob, letter, AlicePassphrase);
        QVERIFY2(answers.allAnswered(), qPrintable(answers.lastScreen()));
    }
    QCOMPARE(m_window->pnlInfo->toolTip(), QString());
    QVERIFY(!m_window->pnlInfo->caption().contains(u"Signed"_s));
    QFile kept(output);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The file still begins as the encrypted message from the second request, so the declined
    // signing did not write over it.
    QVERIFY(kept.readAll().startsWith("-----BEGIN PGP MESSAGE-----"));
}

// A name that begins with - or + is expected to get "./" in front, so that PGP reads it as a path.
// The last row has its dash inside the name and must stay unchanged.
void TestEndToEnd::fileNamesAreNeverOptions_data()
{
    QTest::addColumn<QString>("name"); // typed relative to the current directory
    QTest::addColumn<QString>("shown"); // as the command text shows it
    QTest::newRow("wipe option") << u"-w.txt"_s << u"./-w.txt"_s;
    QTest::newRow("remove-key option") << u"-kr.txt"_s << u"./-kr.txt"_s;
    QTest::newRow("long option") << u"--help.txt"_s << u"./--help.txt"_s;
    QTest::newRow("plus option") << u"+batchmode.txt"_s << u"./+batchmode.txt"_s;
    QTest::newRow("dash inside") << u"my-w.txt"_s << u"my-w.txt"_s;
}

void TestEndToEnd::fileNamesAreNeverOptions()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QVERIFY(m_window);
    const QString previous = QDir::currentPath();
    // The name is typed without a directory, so it only resolves from within the work directory.
    // The old directory is set again before the results are checked, since a failing check returns
    // at once and the following cases would run from the wrong place.
    QVERIFY(QDir::setCurrent(m_work.path()));
    QFile file(m_work.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Not an option.\n");
    file.close();
    QString commandText;
    setRunPgpObserver([&commandText](const QString& text, int) { commandText = text; });
    FinishedWindowCloser closer;
    request(0, Alice, Bob, name, AlicePassphrase);
    // The observer holds a reference to the local commandText, so it has to be taken away before
    // this function returns.
    setRunPgpObserver({});
    QDir::setCurrent(previous);

    QVERIFY2(commandText.contains(u"-sta "_s + shown + u"  -z"_s), qPrintable(commandText));
    // Dropping the last four characters removes ".txt": "-w.txt" gives "-w.asc".
    const QString signature = m_work.filePath(name.left(name.size() - 4) + u".asc"_s);
    QVERIFY2(QFile::exists(signature), qPrintable(closer.lastScreen()));
    QVERIFY2(m_home->gpg({u"--verify"_s, signature}), m_home->lastError().constData());
    QVERIFY(QFile::exists(file.fileName()));
    QFile::remove(signature);
    QFile::remove(file.fileName());
}

void TestEndToEnd::recipientsAreNeverOptions_data()
{
    QTest::addColumn<QString>("recipient"); // a user ID anyone may give his key
    QTest::newRow("passphrase option") << u"-z"_s;
    QTest::newRow("sign and wipe options") << u"-sw"_s;
    QTest::newRow("plus option") << u"+force"_s;
}

void TestEndToEnd::recipientsAreNeverOptions()
{
    QFETCH(QString, recipient);
    QVERIFY2(m_home->makeKey(recipient, QString()), m_home->lastError().constData());
    QByteArray listing;
    // The leading "=" makes gpg match the whole user ID exactly, so a short one such as "-z"
    // cannot pick up another key.
    QVERIFY(m_home->gpg({u"--with-colons"_s, u"--list-keys"_s, u"="_s + recipient}, &listing));
    QString subkey;
    QString fingerprint;
    // In gpg's colon listing, item 9 of an fpr line is the fingerprint and item 4 of a sub line is
    // the key ID. The primary key's fpr line comes first, so only the first one is kept; later
    // ones belong to subkeys.
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.value(0) == "fpr" && fingerprint.isEmpty())
            fingerprint = QString::fromLatin1(fields.value(9));
        if (fields.value(0) == "sub")
            subkey = QString::fromLatin1(fields.value(4));
    }
    QVERIFY(!subkey.isEmpty());
    init(); // lists the rings again, with the new key
    const QString letter = m_work.filePath(u"letter.txt"_s);
    QFile file(letter);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("For the one I chose.\n");
    file.close();
    QString commandText;
    setRunPgpObserver([&commandText](const QString& text, int) { commandText = text; });
    request(1, Alice, recipient, letter, AlicePassphrase);
    setRunPgpObserver({});
    // The key is deleted before the checks, because a failing check would return and leave it in
    // the rings. Later cases rely on this, and one of them counts the keys.
    const bool removed = m_home->gpg({u"--delete-secret-and-public-key"_s, fingerprint});

    // For the recipient "-z" the command must contain "-z" in quotes followed by the bare option
    // -z, so the two stay distinct.
    QVERIFY2(commandText.contains(u" \""_s + recipient + u"\" -z"_s), qPrintable(commandText));
    QCOMPARE(m_platform.messages.size(), 0);
    QByteArray status;
    // With --list-only gpg names the recipients without decrypting. The message is encrypted to
    // the subkey, so ENC_TO is compared with the subkey's ID and not with the primary fingerprint.
    QVERIFY(m_home->gpg({u"--status-fd"_s, u"1"_s, u"--list-only"_s, u"--decrypt"_s, m_work.filePath(u"letter.asc"_s)},
                        &status));
    QVERIFY2(status.contains("ENC_TO " + subkey.toLatin1()), status.constData());
    QVERIFY(QFile::exists(letter)); // not wiped
    QVERIFY(removed);
}

void TestEndToEnd::listsEveryKeyAndTakesItsUserIdBack_data()
{
    QTest::addColumn<QString>("userId"); // as gpg holds it
    QTest::addColumn<QString>("listed"); // as Orvane's list shows it and hands it to PGP.EXE
    // The backslash is itself shown as \x5c, so a user ID that really contains the characters \x41
    // cannot be confused with an escaped "A". In the next row, U+202E is the UTF-8 bytes e2 80 ae,
    // shown as three escapes.
    QTest::newRow("backslash") << u"Back\\x41slash <back@example.org>"_s << u"Back\\x5cx41slash <back@example.org>"_s;
    QTest::newRow("right-to-left override")
        << u"\u202E>gro.elpmaxe@ecila< ecilA"_s << u"\\xe2\\x80\\xae>gro.elpmaxe@ecila< ecilA"_s;
}

void TestEndToEnd::listsEveryKeyAndTakesItsUserIdBack()
{
    QFETCH(QString, userId);
    QFETCH(QString, listed);
    // A key whose user ID is empty (sq makes one) lies between this user ID's key and Zed's in the ring.
    QVERIFY2(m_home->makeKey(userId, QString()), m_home->lastError().constData());
    QProcess sq;
    sq.start(u"sq"_s,
             {u"key"_s, u"generate"_s, u"--userid"_s, QString(), u"--export"_s, m_work.filePath(u"empty.key"_s)});
    // waitForFinished() also returns false when sq cannot be started, so a machine without it
    // fails here.
    QVERIFY2(sq.waitForFinished(30000) && sq.exitCode() == 0, sq.readAllStandardError().constData());
    QVERIFY(m_home->gpg({u"--import"_s, m_work.filePath(u"empty.key"_s)}));
    const QString zed = u"Zed <zed@example.org>"_s;
    QVERIFY2(m_home->makeKey(zed, QString()), m_home->lastError().constData());
    QByteArray listing;
    QVERIFY(m_home->gpg({u"--with-colons"_s, u"--list-keys"_s}, &listing));
    QStringList keys; // primary fingerprints in ring order: the last three were made here, and go afterwards
    QString subkey;
    QByteArray previous;
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        // An fpr line directly after a pub line belongs to a primary key; one after a sub line
        // does not and is left out.
        if (fields.value(0) == "fpr" && previous == "pub")
            keys << QString::fromLatin1(fields.value(9));
        previous = fields.value(0);
        // "next" is a marker: it is set on the uid line that equals userId, and the first sub line
        // after it replaces the marker with its key ID.
        if (fields.value(0) == "uid" && fields.value(9) == userId.toUtf8())
            subkey = u"next"_s;
        else if (fields.value(0) == "sub" && subkey == u"next"_s)
            subkey = QString::fromLatin1(fields.value(4));
    }
    init(); // lists the rings again, with the new keys
    const QStringList recipients = m_window->cboRecName->entries();
    const QStringList users = m_window->cboUserName->entries();
    const QString letter = m_work.filePath(u"letter.txt"_s);
    QFile file(letter);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("For the one I chose.\n");
    file.close();
    // A missing entry is not reported yet, so that the keys are still deleted below. The check for
    // it comes after that.
    if (recipients.contains(listed))
        request(1, Alice, listed, letter, AlicePassphrase);
    QByteArray status;
    const bool read = m_home->gpg(
        {u"--status-fd"_s, u"1"_s, u"--list-only"_s, u"--decrypt"_s, m_work.filePath(u"letter.asc"_s)}, &status);
    int removed = 0;
    // The three keys made here are the last in ring order. Successes are counted rather than
    // checked one by one, so one failure does not stop the other deletions.
    for (const QString& fingerprint : keys.mid(keys.size() - 3))
        removed += m_home->gpg({u"--delete-secret-and-public-key"_s, fingerprint}) ? 1 : 0;

    // Zed's key lies after the one with the empty user ID, so finding it shows that the listing
    // did not stop there.
    QVERIFY2(recipients.contains(zed), qPrintable(recipients.join(u" | "_s)));
    QVERIFY(users.contains(zed));
    QVERIFY2(recipients.contains(listed), qPrintable(recipients.join(u" | "_s)));
    QVERIFY(!recipients.contains(QString()));
    QCOMPARE(m_platform.messages.size(), 0);
    QVERIFY(read);
    QVERIFY2(status.contains("ENC_TO " + subkey.toLatin1()), status.constData());
    // Alice, Bob and the three keys made here add up to five. Another number would mean that a key
    // from an earlier case was left behind.
    QCOMPARE(keys.size(), 5);
    QCOMPARE(removed, 3);
}

void TestEndToEnd::fullDiskIsNamed()
{
    QVERIFY(m_window);
    if (::getuid() != 0)
        QSKIP("mounting a tiny file system needs root; this test runs when the tests run as root");
    QTemporaryDir mountPoint;
    // Room for the clipboard's text, but not for its signed copy beside it.
    QCOMPARE(::mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0, "size=64k,mode=700"), 0);
    const QByteArray oldTemp = qgetenv("TEMP");
    qputenv("TEMP", mountPoint.path().toLocal8Bit());
    QString text;
    for (int line = 0; text.size() < 40000; ++line)
        text += u"Line %1 of a letter that fills most of a small disk.\n"_s.arg(line);
    setClipboardText(text);
    FinishedWindowCloser closer;
    request(0, Alice, Bob, {}, AlicePassphrase);
    // The leftovers have to be listed before the file system is unmounted, because its contents
    // vanish with it.
    const QStringList left = QDir(mountPoint.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // TEMP is put back and the disk unmounted ahead of the checks on the message, so that a
    // failure there does not leave later code using the tiny disk. Unmounting fails while a
    // process still has a file open on it, so this also shows that none does.
    qputenv("TEMP", oldTemp);
    QCOMPARE(::umount(QFile::encodeName(mountPoint.path()).constData()), 0);

    QCOMPARE(m_platform.messages.size(), 1);
    const FakePlatform::Message message = m_platform.messages.takeFirst();
    QVERIFY2(message.text.startsWith(
                 u"PGP could not write its output: the disk that holds %1/ is full"_s.arg(mountPoint.path())),
             qPrintable(message.text));
    QCOMPARE(message.title, u"Orvane Halted"_s);
    // The signing failed, so the copied text must still be on the clipboard, and no partial file
    // may be left on the full disk.
    QCOMPARE(clipboardText(), text);
    QCOMPARE(left, QStringList());
}

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc has to be included
// here, after the class.
QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
