/*
 * Runs sign, encrypt and decrypt requests through ProcessMessage against a fake PGP and checks
 * what went in and what came out: the command text, PGP's arguments, the clipboard, the message
 * boxes and the files left behind. Before each test row, init builds a new fixture, and fixed
 * numbers replace the source of work file names, so that names can be predicted. A request is
 * described by fields of the shared OrvaneState, and its outcome is read back from the fixture's
 * recorded runs and messages. The observer is called once the input file is written and before the
 * result is read, so tests use it to look at the work file or to plant a result.
 */
#include "finishedwindows.h"
#include "fixture.h"
#include "pgp/message.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "pgp/workfiles.h"
#include "platform/desktop/clipboard.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Numbers still to be handed out for work file names, first one first. A test fills it after init
// has emptied it.
QList<quint32> g_numbers;

// With the queue empty this gives 7 each time, which is why tests that set no numbers expect
// ~pr7.txt and ~pr7.asc.
quint32 nextNumber()
{
    return g_numbers.isEmpty() ? 7 : g_numbers.takeFirst();
}

} // namespace

class TestMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void workDirectory_data();
    void workDirectory();
    void resultFileName_data();
    void resultFileName();
    void commands_data();
    void commands();
    void clipboardRoundTrip_data();
    void clipboardRoundTrip();
    void noResultFile_data();
    void noResultFile();
    void clipboardWithoutText();
    void clipboardLostDuringRun();
    void fileModeLookups();
    void unwritableWorkDirectory();
    void plantedNamesAreSkipped();
    void resultOfAnotherUserIsIgnored_data();
    void resultOfAnotherUserIsIgnored();

private:
    // The operation is an int because the data tables hold it so: 0 signs, 1 encrypts, 2 decrypts.
    // An empty file name makes it a clipboard request.
    void startRequest(int operation, const QString& fileName = {});
    QStringList workFiles() const;

    std::unique_ptr<TestFixture> m_fixture;
    // Command texts in the order the observer got them. It stays empty in tests that install an
    // observer of their own.
    QStringList m_commands;
};

// Qt Test calls this before each data row, not once per function, so no row sees the runs,
// messages or numbers of the one before.
void TestMessage::init()
{
    m_fixture = std::make_unique<TestFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->error()));
    m_commands.clear();
    setRunPgpObserver([this](const QString& text, int) { m_commands.append(text); });
    g_numbers.clear();
    setWorkFileNumberSource(nextNumber);
    // A known text, so that the failure tests can show that the clipboard was left as it was.
    setClipboardText(u"Meet me at noon."_s);
}

// The observer set in init captures this object and others capture a test's locals, so it is
// dropped before anything can call it again. TMPDIR belongs to the whole process and would
// otherwise carry over from workDirectory to later tests.
void TestMessage::cleanup()
{
    setRunPgpObserver({});
    setWorkFileNumberSource(nullptr);
    qunsetenv("TMPDIR");
    m_fixture.reset();
}

// Fills in the whole request and runs it to its end, showing its report, so callers can check
// results right after it returns. It overwrites the recipient and passphrase; a test that needs
// others has to set the state itself.
void TestMessage::startRequest(int operation, const QString& fileName)
{
    OrvaneState& s = state();
    s.CryptOption = static_cast<CryptOperation>(operation);
    s.CurrentUserId = u"Alice"_s;
    s.CurrentRecipient = u"Bob Smith"_s;
    s.CurrentPassphrase = u"pass word"_s;
    s.CurrentFileName = fileName;
    showReport(ProcessMessage());
}

// QDir::System also lists broken links, which a plain file listing would leave out, and
// QDir::Hidden the names that start with a dot.
QStringList TestMessage::workFiles() const
{
    return QDir(m_fixture->temp.path()).entryList(QDir::Files | QDir::System | QDir::Hidden);
}

// The rows fix the order of choice: TEMP, then TMPDIR, then XDG_RUNTIME_DIR, then /tmp. An empty
// cell means that the variable is unset. The directory always ends in exactly one separator.
void TestMessage::workDirectory_data()
{
    QTest::addColumn<QByteArray>("temp");
    QTest::addColumn<QByteArray>("tmpdir");
    QTest::addColumn<QByteArray>("runtime"); // XDG_RUNTIME_DIR
    QTest::addColumn<QString>("directory");

    QTest::newRow("TEMP") << QByteArray("/var/t") << QByteArray("/x") << QByteArray("/run/user/7") << u"/var/t/"_s;
    QTest::newRow("TEMP with separator") << QByteArray("/var/t/") << QByteArray() << QByteArray() << u"/var/t/"_s;
    QTest::newRow("TEMP with trailing blanks")
        << QByteArray("/var/t  ") << QByteArray() << QByteArray() << u"/var/t/"_s;
    // Blanks count as a value: cutting them leaves an empty path, and the added separator makes it
    // "/", with no fall back to /tmp.
    QTest::newRow("TEMP of blanks") << QByteArray("   ") << QByteArray() << QByteArray() << u"/"_s;
    QTest::newRow("TMPDIR") << QByteArray() << QByteArray("/run/u") << QByteArray("/run/user/7") << u"/run/u/"_s;
    QTest::newRow("XDG_RUNTIME_DIR") << QByteArray() << QByteArray() << QByteArray("/run/user/7") << u"/run/user/7/"_s;
    QTest::newRow("none of them") << QByteArray() << QByteArray() << QByteArray() << u"/tmp/"_s;
}

void TestMessage::workDirectory()
{
    QFETCH(QByteArray, temp);
    QFETCH(QByteArray, tmpdir);
    QFETCH(QByteArray, runtime);
    QFETCH(QString, directory);
    // Puts XDG_RUNTIME_DIR back when the function is left, also when a failed QCOMPARE returns
    // early.
    struct RuntimeKept
    {
        QByteArray value = qgetenv("XDG_RUNTIME_DIR");
        ~RuntimeKept() { value.isEmpty() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", value); }
    } kept;
    temp.isEmpty() ? qunsetenv("TEMP") : qputenv("TEMP", temp);
    tmpdir.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmpdir);
    runtime.isEmpty() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", runtime);
    QCOMPARE(WorkDirectory(), directory);
    // 42 is used without padding, while of 123456 only the last five digits are expected, giving
    // ~pr23456.txt.
    g_numbers = {42, 123456};
    QCOMPARE(MakeTempFileName(), directory + u"~pr42.txt"_s);
    QCOMPARE(MakeTempFileName(), directory + u"~pr23456.txt"_s);
}

// Signing and encrypting turn .txt into .asc; decrypting drops the extension and puts none in its
// place.
void TestMessage::resultFileName_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("result");
    QTest::newRow("sign") << 0 << u"/t/~pr42.asc"_s;
    QTest::newRow("encrypt") << 1 << u"/t/~pr42.asc"_s;
    QTest::newRow("decrypt") << 2 << u"/t/~pr42"_s;
}

void TestMessage::resultFileName()
{
    QFETCH(int, operation);
    QFETCH(QString, result);
    QCOMPARE(ResultFileName(u"/t/~pr42.txt"_s, static_cast<CryptOperation>(operation)), result);
}

// Each row holds two views of one command: the text given to the observer and the argument list
// that PGP really receives. They differ in quoting and in the passphrase.
void TestMessage::commands_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("keepOpen");
    QTest::addColumn<bool>("wipe");
    QTest::addColumn<bool>("fileMode");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("text"); // {dir} PGP directory, {in} input file
    QTest::addColumn<QStringList>("args");

    // The passphrase is in the text but in none of the args columns. The leading blank follows a
    // blank already at the end of some rows' text, so two in a row are expected there.
    const QString tail = u" -z \"pass word\" -u \"Alice\""_s;
    // Wiping is on, yet the options have no w: there is no plaintext file of the user's to wipe in
    // a clipboard request. The next row differs only in file mode and gets -staw.
    QTest::newRow("sign clipboard") << 0 << false << true << false << u"Bob"_s << u"{dir}PGP1.PIF -sta {in} "_s + tail
                                    << QStringList {u"-sta"_s, u"{in}"_s, u"-u"_s, u"Alice"_s};
    QTest::newRow("sign file, wipe") << 0 << false << true << true << u"Bob"_s << u"{dir}PGP1.PIF -staw {in} "_s + tail
                                     << QStringList {u"-staw"_s, u"{in}"_s, u"-u"_s, u"Alice"_s};
    // Keeping the window open selects PGP2.PIF instead of PGP1.PIF.
    QTest::newRow("encrypt file, wipe, keep open")
        << 1 << true << true << true << u"Bob Smith"_s << u"{dir}PGP2.PIF -esw {in} \"Bob Smith\""_s + tail
        << QStringList {u"-esw"_s, u"{in}"_s, u"Bob Smith"_s, u"-u"_s, u"Alice"_s};
    // An empty recipient has to stay as an empty argument; left out, the arguments after it would
    // move up one place.
    QTest::newRow("encrypt clipboard, empty recipient")
        << 1 << false << true << false << QString() << u"{dir}PGP1.PIF -es {in} \"\""_s + tail
        << QStringList {u"-es"_s, u"{in}"_s, QString(), u"-u"_s, u"Alice"_s};
    // In the text the quotes seem to end the recipient and add -kr, but PGP must get the whole
    // string as one argument.
    QTest::newRow("recipient that tries to add options")
        << 1 << false << false << false << u"Eve\" -kr \"Bob"_s
        << u"{dir}PGP1.PIF -es {in} \"Eve\" -kr \"Bob\""_s + tail
        << QStringList {u"-es"_s, u"{in}"_s, u"Eve\" -kr \"Bob"_s, u"-u"_s, u"Alice"_s};
    // Neither box has an effect here: PGP2.PIF is used although keepOpen is false, and no w
    // appears although wipe is true in file mode. The missing options leave two blanks before the
    // input.
    QTest::newRow("decrypt always keeps the window open")
        << 2 << false << true << true << u"Bob"_s << u"{dir}PGP2.PIF  {in} "_s + tail
        << QStringList {u"{in}"_s, u"-u"_s, u"Alice"_s};
}

void TestMessage::commands()
{
    QFETCH(int, operation);
    QFETCH(bool, keepOpen);
    QFETCH(bool, wipe);
    QFETCH(bool, fileMode);
    QFETCH(QString, recipient);
    QFETCH(QString, text);
    QFETCH(QStringList, args);

    // The blank in the name checks that the path reaches PGP as one argument.
    const QString input = m_fixture->temp.filePath(u"my letter.txt"_s);
    writeFile(input, "Dear Bob,\n");
    state().KeepWindowOpen = keepOpen;
    state().WipePlaintext = wipe;
    state().CurrentRecipient = recipient;
    // The state is filled in here and not by startRequest, which would replace the row's recipient
    // with its own.
    OrvaneState& s = state();
    s.CryptOption = static_cast<CryptOperation>(operation);
    s.CurrentUserId = u"Alice"_s;
    s.CurrentPassphrase = u"pass word"_s;
    s.CurrentFileName = fileMode ? input : QString();
    FinishedWindowCloser closer;
    showReport(ProcessMessage());
    // The condition covers both parts of the "or": one window is left to close if keepOpen is set
    // or the operation is a decryption, else none.
    QCOMPARE(closer.closed(), keepOpen || operation == 2 ? 1 : 0);

    const QString used = fileMode ? input : m_fixture->temp.filePath(u"~pr7.txt"_s);
    QCOMPARE(m_commands, QStringList {text.replace(u"{dir}"_s, m_fixture->pgp.path()).replace(u"{in}"_s, used)});
    const QList<QJsonObject> runs = m_fixture->pgp.runs();
    QCOMPARE(runs.size(), 1);
    args.replaceInStrings(u"{in}"_s, used);
    QCOMPARE(runs[0].value(u"args"_s).toVariant().toStringList(), args);
    QCOMPARE(runs[0].value(u"passphrase"_s).toString(), u"pass word"_s);
    // The passphrase has to reach PGP by another way than its command line, which other processes
    // can read in /proc.
    QVERIFY(!runs[0].value(u"cmdline"_s).toVariant().toStringList().join(u' ').contains(u"pass word"_s));
    QCOMPARE(s.WipePlaintext, wipe); // a clipboard request leaves the box's value alone
}

void TestMessage::clipboardRoundTrip_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<bool>("secret");
    QTest::newRow("sign") << 0 << u"~pr7.asc"_s << false;
    QTest::newRow("encrypt") << 1 << u"~pr7.asc"_s << false;
    QTest::newRow("decrypt") << 2 << u"~pr7"_s << true;
}

void TestMessage::clipboardRoundTrip()
{
    QFETCH(int, operation);
    QFETCH(QString, outputName);
    QFETCH(bool, secret);
    // The fake checks what it was given and answers with a result that ends in a line end.
    m_fixture->pgp.setScript(u"always\noutput -----BEGIN PGP MESSAGE-----\\nabc\\n-----END PGP MESSAGE-----\\n\n"_s);
    // The text has letters outside ASCII and no line end; the work file must hold it in a readable
    // encoding with one line end added.
    setClipboardText(u"Grüße, Bob\nSecond line"_s);
    QString inputSeen;
    // Takes the place of init's observer, since the input file exists only while the request runs.
    // A QCOMPARE that fails in here returns from the lambda alone, but the test still counts as
    // failed.
    setRunPgpObserver([&](const QString&, int) {
        inputSeen = readFile(m_fixture->temp.filePath(u"~pr7.txt"_s));
        struct stat info
        { };
        QCOMPARE(::stat(QFile::encodeName(m_fixture->temp.filePath(u"~pr7.txt"_s)).constData(), &info), 0);
        // The mask leaves out the file type bits; what remains must give access to the owner only,
        // as the file holds the plaintext.
        QCOMPARE(info.st_mode & 0777, 0600U);
    });
    FinishedWindowCloser closer;
    startRequest(operation);
    QCOMPARE(inputSeen, u"Grüße, Bob\nSecond line\n"_s);
    QCOMPARE(clipboardText(), u"-----BEGIN PGP MESSAGE-----\nabc\n-----END PGP MESSAGE-----\n"_s);
    // A decrypted text is kept out of clipboard managers' history.
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    // data() returns an empty array for a format that is not offered, so the sign and encrypt rows
    // check that the hint is absent.
    QCOMPARE(offered->data(QString::fromLatin1(SecretHintFormat)), secret ? QByteArray("secret") : QByteArray());
    QCOMPARE(m_fixture->platform.messages.size(), 0);
    QCOMPARE(workFiles(), QStringList());
    Q_UNUSED(outputName);
}

void TestMessage::noResultFile_data()
{
    QTest::addColumn<QString>("removed"); // a file taken out of the PGP directory first
    QTest::addColumn<QString>("text"); // the one box's text, or a part of it
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("title");
    QTest::newRow("PGP failed") << QString()
                                << u"Orvane encountered a problem. Make sure you have entered your User ID and "
                                   "Passphrase correctly."_s
                                << int(MbExclamation) << u"Orvane Halted"_s;
    QTest::newRow("PGP could not be started")
        << u"PGP1.PIF"_s << u"Orvane couldn't start PGP. "_s << int(MbStop) << u"PGP Halted"_s;
}

// Both rows end without a result file, but the boxes must tell a PGP that failed from one that
// never started. In either case the clipboard keeps its text and the input file is removed.
void TestMessage::noResultFile()
{
    QFETCH(QString, removed);
    QFETCH(QString, text);
    QFETCH(int, style);
    QFETCH(QString, title);
    if (!removed.isEmpty())
        QVERIFY(QFile::remove(m_fixture->pgp.filePath(removed)));
    m_fixture->pgp.setScript(u"always\nstdout Bad passphrase!\\n\nexit 1\n"_s);
    // PGP1.PIF's window closes when PGP ends, but not after a failure: the user reads why first.
    FinishedWindowCloser closer;
    startRequest(1);
    // A PGP that never started has no window to leave open.
    QCOMPARE(closer.closed(), removed.isEmpty() ? 1 : 0);
    if (removed.isEmpty())
        QVERIFY2(closer.lastScreen().contains(u"Bad passphrase!"_s), qPrintable(closer.lastScreen()));
    // Checked before messages[0] is used: a failed QCOMPARE returns, so the index is never out of
    // range.
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QVERIFY2(m_fixture->platform.messages[0].text.startsWith(text), qPrintable(m_fixture->platform.messages[0].text));
    QCOMPARE(m_fixture->platform.messages[0].style, style);
    QCOMPARE(m_fixture->platform.messages[0].title, title);
    QCOMPARE(clipboardText(), u"Meet me at noon."_s);
    QCOMPARE(workFiles(), QStringList());
}

// With only an image in the clipboard the request has to stop before it makes a work file or
// starts PGP.
void TestMessage::clipboardWithoutText()
{
    QGuiApplication::clipboard()->setImage(QImage(4, 4, QImage::Format_RGB32));
    startRequest(1);
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QCOMPARE(m_fixture->platform.messages[0].text,
             u"The clipboard does not contain text! To encrypt binary data, you must save "
             "it as a file and then encrypt it."_s);
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbStop));
    QCOMPARE(m_fixture->platform.messages[0].title, u"PGP Halted"_s);
    QCOMPARE(m_fixture->pgp.runs().size(), 0);
    QCOMPARE(workFiles(), QStringList());
}

void TestMessage::clipboardLostDuringRun()
{
    m_fixture->pgp.setScript(u"always\nsleep 400\noutput result\\n\n"_s);
    // The timer fires during the request, which therefore has to keep the event loop running while
    // PGP works. The fake's pause must outlast these 100 ms, so that the text is gone before the
    // result arrives.
    QTimer::singleShot(100, [] { QGuiApplication::clipboard()->setImage(QImage(4, 4, QImage::Format_RGB32)); });
    startRequest(0);
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QCOMPARE(m_fixture->platform.messages[0].text, u"Clipboard error. The clipboard's contents have been corrupted."_s);
    QCOMPARE(m_fixture->platform.messages[0].title, u"Orvane"_s);
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbExclamation));
    // The result must not be put over what another program has placed in the clipboard meanwhile.
    QVERIFY(!clipboardHasText());
    QCOMPARE(workFiles(), QStringList());
}

// A bare name is looked up in the PGP directory too, and PGP is given the full path. A name found
// nowhere ends in a box.
void TestMessage::fileModeLookups()
{
    writeFile(m_fixture->pgp.path() + u"inpgp.txt"_s, "x\n");
    startRequest(0, u"inpgp.txt"_s);
    QCOMPARE(m_fixture->pgp.runs().size(), 1);
    QCOMPARE(m_fixture->pgp.runs()[0].value(u"args"_s).toArray().at(1).toString(),
             m_fixture->pgp.path() + u"inpgp.txt"_s);

    startRequest(0, u"nowhere.txt"_s);
    // Runs add up within a test, so a count still at 1 means that the second request did not start
    // PGP.
    QCOMPARE(m_fixture->pgp.runs().size(), 1);
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QCOMPARE(m_fixture->platform.messages[0].text,
             u"Orvane couldn't find the file! Be sure to enter the complete drive, path, and file name."_s);
    QCOMPARE(m_fixture->platform.messages[0].title, u"PGP Halted"_s);
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbStop));
}

// TEMP names a directory that does not exist, so the input file cannot be made. PGP must not run,
// and the box has to name the directory.
void TestMessage::unwritableWorkDirectory()
{
    qputenv("TEMP", m_fixture->temp.filePath(u"missing"_s).toLocal8Bit());
    startRequest(1);
    QCOMPARE(m_fixture->pgp.runs().size(), 0);
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QVERIFY(m_fixture->platform.messages[0].text.contains(m_fixture->temp.filePath(u"missing/"_s)));
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbStop));
    QCOMPARE(clipboardText(), u"Meet me at noon."_s);
}

// A work file number is usable only if neither its input name nor its result name is taken.
// Writing through the link would destroy the victim file, and a result already there could be
// mistaken for PGP's.
void TestMessage::plantedNamesAreSkipped()
{
    const QString victim = m_fixture->temp.filePath(u"victim"_s);
    writeFile(victim, "precious");
    QVERIFY(QFile::link(victim, m_fixture->temp.filePath(u"~pr1.txt"_s))); // a link at the work file's name
    writeFile(m_fixture->temp.filePath(u"~pr2.asc"_s), "forged result"); // a result planted in advance
    writeFile(m_fixture->temp.filePath(u"~pr3.txt"_s), "someone's file");
    // 1 fails on the link and 3 on the existing file. 2 fails although ~pr2.txt is free, because
    // ~pr2.asc exists. 4 is the first with both names free.
    g_numbers = {1, 2, 3, 4};
    m_fixture->pgp.setScript(u"always\noutput real result\n"_s);
    startRequest(1);

    QCOMPARE(readFile(victim), u"precious"_s);
    QCOMPARE(readFile(m_fixture->temp.filePath(u"~pr2.asc"_s)), u"forged result"_s);
    QCOMPARE(readFile(m_fixture->temp.filePath(u"~pr3.txt"_s)), u"someone's file"_s);
    QCOMPARE(m_fixture->pgp.runs()[0].value(u"args"_s).toArray().at(1).toString(),
             m_fixture->temp.filePath(u"~pr4.txt"_s));
    QCOMPARE(clipboardText(), u"real result"_s);
    QVERIFY(!QFile::exists(m_fixture->temp.filePath(u"~pr4.txt"_s)));
}

void TestMessage::resultOfAnotherUserIsIgnored_data()
{
    QTest::addColumn<bool>("foreign"); // the result belongs to another user, else to us
    QTest::newRow("another user's file") << true;
    QTest::newRow("our own file") << false;
}

void TestMessage::resultOfAnotherUserIsIgnored()
{
    // A result file that is there when PGP is done but is not ours never reaches the clipboard, whoever put it
    // there; PGP itself writes nothing here.
    QFETCH(bool, foreign);
    // Only root can give a file to another user. Without root both rows fail here; they are not
    // skipped.
    QVERIFY2(::getuid() == 0, "another user's file is made by root");
    // The fake ends with success and writes nothing, so text can reach the clipboard only from the
    // file that the observer plants.
    m_fixture->pgp.setScript(u"always\nexit 0\n"_s);
    setClipboardText(u"Plain text"_s);
    const QString result = m_fixture->temp.filePath(u"~pr7.asc"_s);
    // The file is planted after the request has chosen number 7. Planted earlier, it would only
    // make the request pass over that number, as in plantedNamesAreSkipped.
    setRunPgpObserver([&](const QString&, int) {
        writeFile(result, "-----BEGIN PGP MESSAGE-----\nplanted\n-----END PGP MESSAGE-----\n");
        const uid_t owner = foreign ? 65534 : ::getuid();
        QCOMPARE(::chown(QFile::encodeName(result).constData(), owner, owner == 65534 ? 65534 : ::getgid()), 0);
    });
    startRequest(1);
    // The observer refers to locals of this function, so it is removed while they still exist.
    setRunPgpObserver({});
    // Our own file with the same content is accepted, which shows that the owner decides and not
    // the text. A foreign one counts as no result and brings up one box.
    QCOMPARE(clipboardText().contains(u"planted"_s), !foreign);
    QCOMPARE(m_fixture->platform.messages.size(), foreign ? 1 : 0);
}

// The clipboard needs a QGuiApplication, which QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(TestMessage)
#include "tst_message.moc"
