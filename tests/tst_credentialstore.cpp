/*
 * Checks that passphrases live in the desktop's credential store while the INI file keeps only the
 * word NONE for them. The tests work on two layers: the credential functions talk to the store
 * directly, and LoadStoredPassphrase and SaveStoredPassphrase combine it with the INI file. Before
 * each test the state is reset and the INI path points into a new temporary folder. The store, in
 * contrast, is shared by the tests, so each takes out the entries it made.
 */
#include "fakeplatform.h"
#include "keys/settings.h"
#include "keys/storedpassphrases.h"
#include "pgp/state.h"
#include "platform/desktop/credentialstore.h"
#include "platform/files/profile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace Qt::StringLiterals;

// Runs against a real GNOME Keyring in a private session: scripts/with-keyring ctest -L keyring.
class TestCredentialStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void legacyPassphraseMovesIntoStore_data();
    void legacyPassphraseMovesIntoStore();
    void noneRemovesTheEntry();
    void newPassphraseReplacesOld();
    void slowStoreIsAwaited_data();
    void slowStoreIsAwaited();

private:
    QByteArray iniBytes() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_platform;
};

void TestCredentialStore::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so no test writes to a keyring unless
    // the variable is set.
    QVERIFY2(qEnvironmentVariableIsSet("ORVANE_PRIVATE_KEYRING"),
             "run inside scripts/with-keyring, so that the desktop's own keyring stays untouched");
}

void TestCredentialStore::init()
{
    resetState();
    // Assigning the new folder deletes the one before it, INI file included. The path set below
    // names a file that doesn't exist yet.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    state().IniPath = m_dir->filePath(u"ORVANE.ini"_s);
    m_platform = std::make_unique<FakePlatform>();
}

void TestCredentialStore::cleanup()
{
    // A failed check must not leave the store stopped for the tests after this one.
    if (const int daemon = qEnvironmentVariableIntValue("ORVANE_KEYRING_DAEMON_PID"); daemon > 0)
        ::kill(static_cast<pid_t>(daemon), SIGCONT);
    // Tests needn't look for unexpected messages themselves: one left in the fake platform fails
    // the test that has just run.
    QVERIFY(m_platform->messages.isEmpty());
    m_platform.reset();
}

QByteArray TestCredentialStore::iniBytes() const
{
    // Read without text mode, so that code page bytes and CRLF line ends can be compared exactly.
    // A file that can't be opened looks the same as an empty one.
    QFile file(state().IniPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestCredentialStore::roundTrip_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("neighbour"); // a different key that must not see the secret
    QTest::newRow("plain") << u"Ann Archer <ann@example.org>"_s << u"ann archer <ann@example.org>"_s;
    QTest::newRow("quotes") << u"Bob \"the Builder\" <bob@example.org>"_s << u"Bob the Builder <bob@example.org>"_s;
    QTest::newRow("blanks") << u"  Carl  Cook  "_s << u"Carl Cook"_s;
    QTest::newRow("non-ASCII") << u"Jörg Müller <joerg@example.org>"_s << u"Jorg Muller <joerg@example.org>"_s;
    QTest::newRow("equals and brackets") << u"[work] Dora=D <d@example.org>"_s << u"[work] Dora"_s;
}

void TestCredentialStore::roundTrip()
{
    QFETCH(QString, userId);
    QFETCH(QString, neighbour);
    const QString secret = u"pass \"phrase\" for "_s + userId;

    // Also shows that no earlier run left an entry behind, which would spoil the checks below.
    QCOMPARE(readCredential(userId).outcome, CredentialOutcome::NotFound);
    const CredentialResult written = writeCredential(userId, secret);
    QVERIFY2(written.outcome == CredentialOutcome::Done, qPrintable(written.errorMessage));

    const CredentialResult read = readCredential(userId);
    QCOMPARE(read.outcome, CredentialOutcome::Done);
    QCOMPARE(read.secret, secret);
    QCOMPARE(readCredential(neighbour).outcome, CredentialOutcome::NotFound);
    // Nothing was written to the INI file here, so the load must find the secret in the store
    // without an INI line to point to it.
    QCOMPARE(LoadStoredPassphrase(userId), secret);
    QCOMPARE(LoadStoredPassphrase(neighbour), u"NONE"_s);

    QCOMPARE(removeCredential(userId).outcome, CredentialOutcome::Done);
    QCOMPARE(readCredential(userId).outcome, CredentialOutcome::NotFound);
    // The entry is already gone, so the exact outcome is left open; it matters only that the store
    // could be reached.
    QVERIFY(removeCredential(userId).outcome != CredentialOutcome::Unreachable);
}

void TestCredentialStore::legacyPassphraseMovesIntoStore_data()
{
    QTest::addColumn<QByteArray>("before"); // null: written by Orvane itself
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("written here") << QByteArray() << u"Eve Early <eve@example.org>"_s << u"legacy secret"_s
                                  << QByteArray("[Passwords]\nEve Early <eve@example.org>=NONE\n");
    // Files from the original platform are in its code page; the other program's section stays as it was.
    QTest::newRow("Latin-1")
        << QByteArray("[Other]\nname=Fran\xe7ois\n[Passwords]\nEve Early <eve@example.org>=caf\xe9 au lait\n")
        << u"Eve Early <eve@example.org>"_s << u"café au lait"_s
        << QByteArray("[Other]\nname=Fran\xe7ois\n[Passwords]\nEve Early <eve@example.org>=NONE\n");
    // Bytes 80, 93 and 94 are the euro sign and curly quotes in Windows-1252 but control
    // characters in Latin-1, so this row tells the two apart. The key's own umlaut and the CRLF
    // line ends must survive the rewrite. In new rows, mind that a hex escape swallows any hex
    // digits that follow it.
    QTest::newRow("Windows-1252 user ID")
        << QByteArray("[Passwords]\r\nJ\xf6rg <j@x>=\x80uro \x93q\x94\r\n") << u"Jörg <j@x>"_s << u"€uro “q”"_s
        << QByteArray("[Passwords]\r\nJ\xf6rg <j@x>=NONE\r\n");
}

void TestCredentialStore::legacyPassphraseMovesIntoStore()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, userId);
    QFETCH(QString, secret);
    QFETCH(QByteArray, after);

    if (before.isNull()) {
        QVERIFY(WriteIniString(u"Passwords"_s, userId, secret, state().IniPath));
    } else {
        // The end of this block closes the file, which flushes the bytes before the first load
        // reads them.
        QFile file(state().IniPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), before.size());
    }

    // With no entry in the store, the load below can get the secret only from the INI file.
    QCOMPARE(readCredential(userId).outcome, CredentialOutcome::NotFound);
    QCOMPARE(LoadStoredPassphrase(userId), secret);

    SaveStoredPassphrase(userId, secret);
    const CredentialResult stored = readCredential(userId);
    QCOMPARE(stored.outcome, CredentialOutcome::Done);
    QCOMPARE(stored.secret, secret);
    QCOMPARE(ReadIniString(u"Passwords"_s, userId, u"(missing)"_s, state().IniPath), u"NONE"_s);
    QCOMPARE(iniBytes(), after);
    // NONE in the INI file doesn't mean that there is no passphrase: the store must still be
    // asked.
    QCOMPARE(LoadStoredPassphrase(userId), secret);

    QCOMPARE(removeCredential(userId).outcome, CredentialOutcome::Done);
}

void TestCredentialStore::noneRemovesTheEntry()
{
    const QString userId = u"Fay Forget <fay@example.org>"_s;
    SaveStoredPassphrase(userId, u"to be forgotten"_s);
    QCOMPARE(LoadStoredPassphrase(userId), u"to be forgotten"_s);

    SaveStoredPassphrase(userId, u"NONE"_s);
    QCOMPARE(readCredential(userId).outcome, CredentialOutcome::NotFound);
    QCOMPARE(LoadStoredPassphrase(userId), u"NONE"_s);
    // The default "(missing)" sets a line that reads NONE apart from a line that isn't there.
    QCOMPARE(ReadIniString(u"Passwords"_s, userId, u"(missing)"_s, state().IniPath), u"NONE"_s);

    // Clearing a user ID that never had a passphrase is no failure either.
    SaveStoredPassphrase(u"Gil Ghost <gil@example.org>"_s, u"NONE"_s);
    QCOMPARE(ReadIniString(u"Passwords"_s, u"Gil Ghost <gil@example.org>"_s, u"(missing)"_s, state().IniPath),
             u"NONE"_s);
}

void TestCredentialStore::newPassphraseReplacesOld()
{
    const QString first = u"Hal Hart <hal@example.org>"_s;
    const QString second = u"Hal Hart (work) <hal@example.org>"_s;
    SaveStoredPassphrase(first, u"one"_s);
    SaveStoredPassphrase(second, u"two"_s);
    SaveStoredPassphrase(first, u"three"_s);
    QCOMPARE(LoadStoredPassphrase(first), u"three"_s);
    QCOMPARE(LoadStoredPassphrase(second), u"two"_s);
    // Saving "three" must neither add a second line for the first user ID nor move it behind the
    // other.
    QCOMPARE(iniBytes(),
             QByteArray("[Passwords]\nHal Hart <hal@example.org>=NONE\n"
                        "Hal Hart (work) <hal@example.org>=NONE\n"));
    removeCredential(first);
    removeCredential(second);
}

void TestCredentialStore::slowStoreIsAwaited_data()
{
    QTest::addColumn<QString>("before"); // stored before the store stops; empty: nothing
    QTest::addColumn<QString>("saved"); // what Update saves while it is stopped
    QTest::newRow("store") << QString() << u"typed while the store slept"_s;
    QTest::newRow("clear") << u"to be cleared"_s << u"NONE"_s;
}

void TestCredentialStore::slowStoreIsAwaited()
{
    QFETCH(QString, before);
    QFETCH(QString, saved);
    const QString userId = u"Sam Slow <sam@example.org>"_s;
    if (!before.isEmpty())
        QVERIFY(SaveStoredPassphrase(userId, before).stored);
    const auto daemon = static_cast<pid_t>(qEnvironmentVariableIntValue("ORVANE_KEYRING_DAEMON_PID"));
    // An unset variable reads as 0, and kill with 0 would stop the whole process group, this test
    // included.
    QVERIFY2(daemon > 0, "scripts/with-keyring names its daemon in ORVANE_KEYRING_DAEMON_PID");

    // The store answers only after longer than any patience a job may have had.
    QCOMPARE(::kill(daemon, SIGSTOP), 0);
    // The timer belongs to this thread, so it fires only if SaveStoredPassphrase runs an event
    // loop while it waits. A save that blocked the thread would leave the daemon stopped.
    QTimer::singleShot(6000, [daemon] { ::kill(daemon, SIGCONT); });
    const PassphrasesSaved result = SaveStoredPassphrase(userId, saved);
    QVERIFY(result.stored);

    // The wait of six seconds must not turn into a report: the save counts as an ordinary success.
    QVERIFY(result.reports.isEmpty());
    const CredentialResult now = readCredential(userId);
    if (saved == u"NONE"_s) {
        QCOMPARE(now.outcome, CredentialOutcome::NotFound);
    } else {
        QCOMPARE(now.outcome, CredentialOutcome::Done);
        QCOMPARE(now.secret, saved);
        QCOMPARE(removeCredential(userId).outcome, CredentialOutcome::Done);
    }
}

// No window is needed, but the application object is: the timer in slowStoreIsAwaited depends on
// its event handling.
QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
