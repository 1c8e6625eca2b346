/*
 * Checks how settings and stored passphrases are read, written and reported when the desktop's
 * secret store is missing or refuses requests. The session bus is chosen once, before the first
 * test, and each test or data row then starts with reset state, a new temporary directory for the
 * settings file and a fake platform that collects message boxes. The tests write known bytes to
 * that file, call the settings and passphrase functions or drive the user setup dialog, and
 * compare the returned values, the reports and the file's exact bytes. The bus address is shared
 * by the whole run, so a test that puts something on the bus has to take it off again.
 */
#include "fakeplatform.h"
#include "forms/usrsetup.h"
#include "keys/settings.h"
#include "keys/storedpassphrases.h"
#include "pgp/state.h"
#include "platform/desktop/credentialstore.h"
#include "platform/widgets/dropdownlist.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A secret service that is there and refuses every request.
class RefusingStore final : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return {}; }
    // Answers whatever call arrives with an access error. Returning true tells QtDBus that the
    // message is dealt with; with false it would send an error reply of its own as well.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        connection.send(message.createErrorReply(u"org.freedesktop.DBus.Error.AccessDenied"_s, u"Refused."_s));
        return true;
    }
};

} // namespace

// The settings file's procedures on a desktop whose secret store cannot be reached: ORVANE_TEST_BUS=bare gives
// a private session bus without any store, otherwise the session bus address names a socket that is missing.
class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void readAndWrite_data();
    void readAndWrite();
    void failedWriteReportsZero();
    void storeIsUnreachable();
    void loadFallsBackToFile();
    void saveFailsVisiblyAndKeepsFile();
    void clearingUnreachedStoreIsReported();
    void failedUpdateKeepsPreviousPassphrase_data();
    void failedUpdateKeepsPreviousPassphrase();
    void goneUserWhereTheStoreRefuses_data();
    void goneUserWhereTheStoreRefuses();

private:
    QByteArray iniBytes() const;
    // The checks inside are QtTest macros, which return only from this helper: the failure is
    // recorded, but the calling test carries on.
    void writeIni(const QByteArray& bytes);

    // Holds the bus configuration and socket. It is declared before the process so that it is
    // destroyed after it, members being destroyed in reverse order.
    QTemporaryDir m_busDir;
    QProcess m_bus;
    // Replaced by init() for each test or data row, which deletes the previous directory along
    // with its settings file.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_platform;
};

void TestSettings::initTestCase()
{
    QVERIFY(m_busDir.isValid());
    if (qEnvironmentVariable("ORVANE_TEST_BUS") != u"bare"_s) {
        // Nothing creates this path inside the test's own directory, so connecting fails whatever
        // desktop the test runs on. The variable has to be set before the session connection is
        // first opened, because QtDBus then keeps that connection for the process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_busDir.filePath(u"no-bus"_s)));
        return;
    }
    // No service directories: nothing can be started on this bus, a secret store least of all.
    const QString config = m_busDir.filePath(u"bus.conf"_s);
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The permission to own names is what lets a test register a secret service of its own on this
    // bus.
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
               + QFile::encodeName(m_busDir.path())
               + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                 "</policy></busconfig>\n");
    // Closing flushes the buffered text, so the daemon started next reads a complete
    // configuration.
    file.close();
    // Without forking, the daemon stays a direct child that cleanupTestCase() can stop. It prints
    // its address on standard output, where QProcess can read it.
    m_bus.start(u"dbus-daemon"_s, {u"--nofork"_s, u"--print-address=1"_s, u"--config-file="_s + config});
    QVERIFY2(m_bus.waitForStarted(), qPrintable(m_bus.errorString()));
    // Being started does not mean that the address is printed yet; this keeps the event loop
    // running until a whole line is there.
    QTRY_VERIFY(m_bus.canReadLine());
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY(address.startsWith("unix:"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}

void TestSettings::cleanupTestCase()
{
    // The process was never started when the address names a missing socket, so there is nothing
    // to stop then.
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        QVERIFY(m_bus.waitForFinished());
    }
}

void TestSettings::init()
{
    resetState();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Set after the reset, so that the reset cannot undo it.
    state().IniPath = m_dir->filePath(u"ORVANE.ini"_s);
    m_platform = std::make_unique<FakePlatform>();
}

void TestSettings::cleanup()
{
    m_platform.reset();
}

QByteArray TestSettings::iniBytes() const
{
    QFile file(state().IniPath);
    // The marker text lets a comparison tell a file that cannot be opened from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void TestSettings::writeIni(const QByteArray& bytes)
{
    QFile file(state().IniPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

void TestSettings::readAndWrite_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // null: read only
    QTest::addColumn<QString>("read"); // what the key reads afterwards, default "NONE"
    QTest::addColumn<QByteArray>("after");

    // The blank after the equals sign in the counts is part of the value: the first row expects "
    // 2", not "2".
    const QByteArray lists
        = "[ListOfUsers]\nNumberOfUsers= 2\nUser# 1=Ann\nUser# 2=Bob\n[ListOfRecs]\nNumberOfRecs= 1\n"
          "REC# 1=Cy\n";
    const QString value300(300, u'v');
    QTest::newRow("count as written by a listing")
        << lists << u"ListOfUsers"_s << u"NumberOfUsers"_s << QString() << u" 2"_s << lists;
    QTest::newRow("missing entry gives the default")
        << lists << u"ListOfUsers"_s << u"User# 3"_s << QString() << u"NONE"_s << lists;
    QTest::newRow("empty file gives the default")
        << QByteArray() << u"ListOfUsers"_s << u"NumberOfUsers"_s << QString() << u"NONE"_s << QByteArray();
    // Only reading is cut: the file keeps all 300 characters, while the value read back is the
    // first 254.
    QTest::newRow("300 characters come back as 254")
        << QByteArray() << u"ListOfRecs"_s << u"REC# 1"_s << value300 << value300.left(254)
        << "[ListOfRecs]\nREC# 1=" + value300.toLatin1() + "\n";
    // The empty literal is not a null string, so readAndWrite() does perform this write; a null
    // value would have skipped it.
    QTest::newRow("empty value removes the entry")
        << lists << u"ListOfUsers"_s << u"User# 1"_s << u""_s << u"NONE"_s
        << QByteArray("[ListOfUsers]\nNumberOfUsers= 2\nUser# 2=Bob\n[ListOfRecs]\nNumberOfRecs= 1\nREC# 1=Cy\n");
    // The value "x" is ignored when the key is empty: the heading and its three entries go, and
    // the other section stays as it was.
    QTest::newRow("empty key removes the section") << lists << u"ListOfUsers"_s << u""_s << u"x"_s << u"NONE"_s
                                                   << QByteArray("[ListOfRecs]\nNumberOfRecs= 1\nREC# 1=Cy\n");
    QTest::newRow("sections in the order first written")
        << QByteArray("[ListOfUsers]\nNumberOfUsers=0\n[ListOfRecs]\nNumberOfRecs=0\n") << u"Defaults"_s
        << u"PassphraseWarning"_s << u"FALSE"_s << u"FALSE"_s
        << QByteArray("[ListOfUsers]\nNumberOfUsers=0\n[ListOfRecs]\nNumberOfRecs=0\n[Defaults]\n"
                      "PassphraseWarning=FALSE\n");
}

void TestSettings::readAndWrite()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, read);
    QFETCH(QByteArray, after);

    writeIni(before);
    // Rows without a value go straight to reading, and the final comparison then shows that
    // reading leaves the file's bytes alone.
    if (!value.isNull())
        QVERIFY(WriteIniString(section, key, value, state().IniPath) != 0);
    QCOMPARE(ReadIniString(section, key, u"NONE"_s, state().IniPath), read);
    QCOMPARE(iniBytes(), after);
}

void TestSettings::failedWriteReportsZero()
{
    // The parent directory does not exist, so the file can be neither created nor read: writes
    // return 0 and reads give the default passed in.
    const QString nowhere = m_dir->filePath(u"missing/ORVANE.ini"_s);
    QCOMPARE(WriteIniString(u"Defaults"_s, u"PassphraseWarning"_s, u"TRUE"_s, nowhere), 0);
    QCOMPARE(ReadIniString(u"Defaults"_s, u"PassphraseWarning"_s, u"TRUE"_s, nowhere), u"TRUE"_s);
    // Outside a listing or a dialog every failure is news.
    QCOMPARE(WriteIniString(u"Defaults"_s, u"PassphraseWarning"_s, u"FALSE"_s, nowhere), 0);
    const QList<Report> reports = takeSettingsWriteReports();
    // One report for each of the two failed writes; the read in between adds none.
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports[0].title, u"Orvane"_s);
    QCOMPARE(reports[0].style, int(MbExclamation));
    QVERIFY2(reports[0].text.contains(nowhere), qPrintable(reports[0].text));
    // Kept for the window to say, once.
    QVERIFY(m_platform->messages.isEmpty());
    QVERIFY(takeSettingsWriteReports().isEmpty());
    {
        // While this object lives, repeated failures give a single report. The write here and the
        // one in the nested scope both fail, yet one report is taken; the third failure, after the
        // nested scope has closed, adds nothing, so neither taking the report nor leaving the
        // inner scope starts the count afresh.
        const SettingsWriteReport report;
        QCOMPARE(WriteIniString(u"Defaults"_s, u"PassphraseWarning"_s, u"TRUE"_s, nowhere), 0);
        {
            // A listing inside a dialog: its failure is the dialog's first, and it is the one said.
            const SettingsWriteReport listing;
            QCOMPARE(WriteIniString(u"ListOfUsers"_s, u"NumberOfUsers"_s, u" 0"_s, nowhere), 0);
            QCOMPARE(takeSettingsWriteReports().size(), 1);
        }
        QCOMPARE(WriteIniString(u"ListOfUsers"_s, u"NumberOfUsers"_s, u" 0"_s, nowhere), 0);
    }
    QVERIFY(takeSettingsWriteReports().isEmpty());
    // With both scopes closed, a failure is reported again.
    QCOMPARE(WriteIniString(u"Defaults"_s, u"PassphraseWarning"_s, u"TRUE"_s, nowhere), 0);
    QCOMPARE(takeSettingsWriteReports().size(), 1);
}

void TestSettings::storeIsUnreachable()
{
    // "No entry" would let a legacy passphrase hide a failed store; the store must say it cannot be reached.
    const CredentialResult read = readCredential(u"Ann <ann@example.org>"_s);
    QCOMPARE(read.outcome, CredentialOutcome::Unreachable);
    QVERIFY(!read.errorMessage.isEmpty());
    QCOMPARE(writeCredential(u"Ann <ann@example.org>"_s, u"secret"_s).outcome, CredentialOutcome::Unreachable);
    QCOMPARE(removeCredential(u"Ann <ann@example.org>"_s).outcome, CredentialOutcome::Unreachable);
}

void TestSettings::loadFallsBackToFile()
{
    // Bob's line holds the text NONE and Cy has no line at all; both load as "NONE", so callers
    // see no difference between them.
    writeIni("[Passwords]\nAnn <ann@example.org>=legacy secret\nBob=NONE\n");
    QCOMPARE(LoadStoredPassphrase(u"Ann <ann@example.org>"_s), u"legacy secret"_s);
    QCOMPARE(LoadStoredPassphrase(u"Bob"_s), u"NONE"_s);
    QCOMPARE(LoadStoredPassphrase(u"Cy"_s), u"NONE"_s);
    QVERIFY(m_platform->messages.isEmpty());
}

void TestSettings::saveFailsVisiblyAndKeepsFile()
{
    // The name contains quotes, a blank and angle brackets, which must survive unchanged as a key
    // in the file and as text in the report.
    const QByteArray before = "[Passwords]\nAnn \"A\" <ann@example.org>=legacy secret\n";
    writeIni(before);
    const PassphrasesSaved saved = SaveStoredPassphrase(u"Ann \"A\" <ann@example.org>"_s, u"new secret"_s);

    QVERIFY(!saved.stored);
    QCOMPARE(saved.reports.size(), 1);
    const Report& message = saved.reports.constFirst();
    QCOMPARE(message.style, int(MbExclamation));
    QCOMPARE(message.title, u"Orvane"_s);
    QVERIFY(message.text.contains(u"Ann \"A\" <ann@example.org>"_s));
    QVERIFY(message.text.contains(u"not stored"_s));
    // The text searched for is "new secret", the passphrase being saved: a report may name the
    // user but must not reveal the passphrase.
    QVERIFY(!message.text.contains(u"secret"_s.prepend(u"new "_s)));
    QCOMPARE(iniBytes(), before);
    QCOMPARE(LoadStoredPassphrase(u"Ann \"A\" <ann@example.org>"_s), u"legacy secret"_s);
}

void TestSettings::clearingUnreachedStoreIsReported()
{
    // The file's copy goes, but the store may still hold one that comes back at the next start.
    writeIni("[Passwords]\nAnn=legacy secret\n");
    // Saving the text NONE is how a passphrase is cleared. Unlike a failed save of a real
    // passphrase, this changes the file even though the result says it was not stored.
    const PassphrasesSaved saved = SaveStoredPassphrase(u"Ann"_s, u"NONE"_s);
    QVERIFY(!saved.stored);
    QCOMPARE(saved.reports.size(), 1);
    QCOMPARE(saved.reports[0].title, u"Orvane"_s);
    QCOMPARE(saved.reports[0].style, int(MbExclamation));
    QVERIFY2(saved.reports[0].text.contains(u"Ann was not cleared"_s), qPrintable(saved.reports[0].text));
    QCOMPARE(iniBytes(), QByteArray("[Passwords]\nAnn=NONE\n"));
    QCOMPARE(LoadStoredPassphrase(u"Ann"_s), u"NONE"_s);
}

void TestSettings::failedUpdateKeepsPreviousPassphrase_data()
{
    QTest::addColumn<QString>("typed"); // empty: the user clears the passphrase
    QTest::addColumn<QString>("message");
    QTest::newRow("new passphrase") << u"new secret"_s << u"Ann was not stored"_s;
    QTest::newRow("cleared") << QString() << u"Ann was not cleared"_s;
}

void TestSettings::failedUpdateKeepsPreviousPassphrase()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    writeIni("[Passwords]\nAnn=legacy secret\nBob=bob's legacy\n");
    KeyLists& s = keyLists();
    // The order fixes the indexes used below: Bob is 0 and Ann is 1.
    s.setUsers(QStringList {u"Bob"_s, u"Ann"_s}, QStringList {});
    frmUserSetup dialog;
    dialog.RefreshList();
    QCOMPARE(s.Passphrase(0), u"bob's legacy"_s);
    QCOMPARE(s.Passphrase(1), u"legacy secret"_s);
    // Ann is looked up by name, so the test does not rely on her position in the box, and she is
    // chosen before the text is set so that the text counts as hers.
    dialog.cboUserName->setCurrentIndex(dialog.cboUserName->findText(u"Ann"_s));
    dialog.txtPassphrase->setText(typed);
    dialog.btnUpdate->click();

    // One box for the chosen user; Bob, who would fail the same way, is not tried.
    QCOMPARE(m_platform->messages.size(), 1);
    QVERIFY2(m_platform->messages[0].text.contains(message), qPrintable(m_platform->messages[0].text));
    // What the store did not take is not used for the next request either.
    QCOMPARE(s.Passphrase(0), u"bob's legacy"_s);
    QCOMPARE(s.Passphrase(1), u"legacy secret"_s);
    // The field goes back too: in the first row "new secret" was typed, and after the refused
    // update it shows "legacy secret" again.
    QCOMPARE(dialog.txtPassphrase->text(), u"legacy secret"_s);
}

// The macro's main() creates the application object that the dialog test needs before any widget
// is built. It requires only the class declaration, so members may be defined after it.
QTEST_MAIN(TestSettings)
void TestSettings::goneUserWhereTheStoreRefuses_data()
{
    QTest::addColumn<bool>("storeThere");
    QTest::newRow("no store on the bus: nothing to remove, nothing to say") << false;
    // Only a bus of the test's own can hold a store of the test's own.
    if (qEnvironmentVariable("ORVANE_TEST_BUS") == u"bare"_s)
        QTest::newRow("a store that refuses: the user is told") << true;
}

// A user ID that has left the secret ring: its Passwords line goes in any case; a store that refused to remove its
// entry is named in one box, as a failed save is.
void TestSettings::goneUserWhereTheStoreRefuses()
{
    QFETCH(bool, storeThere);
    const QString gone = u"Gone <gone@example.org>"_s;
    writeIni("[Passwords]\n" + gone.toUtf8() + "=legacy\nStays=NONE\n");
    RefusingStore store;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (storeThere) {
        QVERIFY(bus.registerService(u"org.freedesktop.secrets"_s));
        // Registered at the root with its sub-paths, the object receives calls for whatever path a
        // client of the service asks for.
        QVERIFY(bus.registerVirtualObject(u"/"_s, &store, QDBusConnection::SubPath));
    }
    const QList<Report> reports = ForgetStoredPassphrases({gone});
    if (storeThere) {
        // Taken down before the checks, because a failed check returns at once and would leave the
        // name on the shared connection for later tests, with the object behind it already
        // destroyed.
        bus.unregisterObject(u"/"_s, QDBusConnection::UnregisterTree);
        bus.unregisterService(u"org.freedesktop.secrets"_s);
    }
    // The same in both rows: the line is removed outright, not set to NONE as when a passphrase is
    // cleared, and the other user's line is untouched.
    QCOMPARE(iniBytes(), QByteArray("[Passwords]\nStays=NONE\n"));
    // An absent store is passed over silently here, whereas saving or clearing a passphrase
    // reports it.
    QCOMPARE(reports.size(), storeThere ? 1 : 0);
    if (storeThere) {
        QVERIFY2(reports[0].text.contains(gone) && reports[0].text.contains(u"was not removed"_s),
                 qPrintable(reports[0].text));
        QCOMPARE(reports[0].title, u"Orvane"_s);
    }
}

#include "tst_settings.moc"
