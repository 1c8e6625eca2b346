/*
 * Runs the built orvane-pgp as a child process beside real gpg and sq programs and judges it from
 * outside: by exit code, by what it prints, by the files it leaves in a work folder, and by what
 * gpg then says of them. Keys are made once in initTestCase() and init() empties the work folder
 * before each data row, so rows share key homes but not files. A run without a terminal goes
 * through pgp(), while answers typed by a user go through startPty() and a PtySession. The more
 * costly key homes are built on first use and then kept, so a test that changes a shared key ring
 * has to undo it or work in a home of its own.
 */
#include "pgpexe/ptysession.h"
#include "testkey.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// What is left of a child process once it has ended. The helpers read both streams after the
// process is done, so a test can look for a text in out or err without regard to when it was
// printed.
struct Run
{
    // Negative values come from the helpers and not from the program: -1 for a crash, or for a
    // pipe that could not be set up, and -2 for a run that pgp() had to kill after its time limit.
    // Checks written as "> 0" therefore accept an orderly refusal and reject a crash or a hang,
    // which "!= 0" would let through.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// One primary key with its user IDs, as gpgKeys() reads it from gpg's colon listing. Tests build
// the listing they expect from orvane-pgp out of this, so gpg itself is the measure and no key ID
// or date has to be written into a test.
struct KeyInfo
{
    QString fingerprint;
    QString created; // YYYY/MM/DD
    // The size gpg states for the primary key, not for its subkeys: 255 for an Ed25519 key, which
    // is why expected listing lines show "255/".
    int bits = 0;
    QStringList userIds; // not revoked, in order
    bool secret = false;
};

// The full user ID, which matters in two ways: given to -u or as a recipient it is an exact match,
// and other keys in the planted home carry this same text inside their own user IDs to see whether
// they are taken for this one.
const QByteArray AliceId = "Alice <alice@example.org>";
const QByteArray BobId = "Bob <bob@example.org>";
const QByteArray CarolId = "Carol <carol@example.org>";
// Holds a space and an apostrophe, so it also shows that a pass phrase comes through a descriptor,
// a command-line argument and a terminal unchanged. The tests search the program's output for it
// to see that it is not echoed.
const QByteArray CarolPass = "carol's secret";
// The tests for changed text replace "noon" by "dawn". Both have four letters, so the lengths
// stored in the packets stay right and the signature check is what has to notice the change, not
// the packet parser.
const QByteArray Text = "Dear Bob,\nthe meeting is at noon.\n";

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data supplies
// the rows for the slot of the same name, and init() runs again before each row. The object lives
// for the whole run, so members set by one test are still there for the next.
class TestPgpExe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void signs_data();
    void signs();
    void encryptsForGpg();
    void encryptsToSelf_data();
    void encryptsToSelf();
    void keepsPlaintextItsAuthorCouldNotRead_data();
    void keepsPlaintextItsAuthorCouldNotRead();
    void decryptsWhatGpgMade_data();
    void decryptsWhatGpgMade();
    void roundTripsWithItself_data();
    void roundTripsWithItself();
    void refusesForgedMessages_data();
    void refusesForgedMessages();
    void decryptsWhatSqMade_data();
    void decryptsWhatSqMade();
    void checksDetachedSignatures_data();
    void checksDetachedSignatures();
    void matchesUserIds_data();
    void matchesUserIds();
    void asksBeforeUntrustedKey_data();
    void asksBeforeUntrustedKey();
    void takesPassphrase_data();
    void takesPassphrase();
    void asksPassphraseOnTerminal();
    void wipes_data();
    void wipes();
    void asksBeforeOverwriting_data();
    void asksBeforeOverwriting();
    void listsKeyRings();
    void listsEmptyAndSingleKeyRings();
    void listsSecretRingOfManyKeys_data();
    void listsSecretRingOfManyKeys();
    void addsKeys();
    void asksBeforeAddingSecretKeys_data();
    void asksBeforeAddingSecretKeys();
    void removesKey_data();
    void removesKey();
    void extractsKey_data();
    void extractsKey();
    void generatesKeyInBatchMode();
    void generatesKeyOnTerminal_data();
    void generatesKeyOnTerminal();
    void rejectsBadInput_data();
    void rejectsBadInput();
    void neverReplacesItsInput();
    void writesWithoutProc();
    void leavesNothingWhenKilled();
    void reportsRevokedSigner();
    void forgetsOnlyTheKeysUsed();
    void listsHostileUserIdsOnOneLine();
    void selectsEscapedUserIds_data();
    void selectsEscapedUserIds();
    void namesWhyAKeyCannotBeUsed_data();
    void namesWhyAKeyCannotBeUsed();
    void listsKeyOf10240Bits();
    void asksWhichKeyOfAKeyId_data();
    void asksWhichKeyOfAKeyId();
    void namesTheValidUserId_data();
    void namesTheValidUserId();
    void selectsByBareFingerprint_data();
    void selectsByBareFingerprint();
    void neverTakesAnswersFromFiles_data();
    void neverTakesAnswersFromFiles();
    void saysWhatAKeyFileAdded_data();
    void saysWhatAKeyFileAdded();
    void verifiesOldLayoutMessages_data();
    void verifiesOldLayoutMessages();
    void namesTheRealReason_data();
    void namesTheRealReason();
    void listsRevokedKeys();
    void runsOnlyTheGnupgItNeeds_data();
    void runsOnlyTheGnupgItNeeds();
    void saysWhenGnupgCannotBeUsed_data();
    void saysWhenGnupgCannotBeUsed();
    void showsKeyBeforeUse_data();
    void showsKeyBeforeUse();
    void warnsOfSha1AsTheRingNowIs_data();
    void warnsOfSha1AsTheRingNowIs();
    void certifiesKey_data();
    void certifiesKey();

private:
    QString newHome();
    Run gpg(const QStringList& arguments, const QByteArray& input = {}, const QString& home = {});
    QString makeKey(const QByteArray& userId, const QByteArray& passphrase = {}, const QString& home = {});
    Run pgp(const QStringList& arguments, std::optional<QByteArray> passFd = std::nullopt, const QString& home = {},
            const QByteArray& input = {});
    bool startPty(PtySession& session, const QStringList& arguments, const QString& home = {});
    QString validSigner(const QString& file); // the fingerprint gpg --verify reports, empty when it fails
    QList<KeyInfo> gpgKeys(const QString& home, bool secret);
    QString path(const QString& name) const { return m_work->filePath(name); }
    bool forgetCachedPassphrases(); // so that gpg-agent has no pass phrase left from an earlier test
    Run shell(const QString& script, const QString& home); // sh -c, for arguments that are not UTF-8
    Run sq(const QStringList& arguments);
    QStringList cachedGrips(const QString& home);
    QStringList grips(const QString& fingerprint, const QString& home);
    QString recipientKeyId(const QString& file); // the key ID an encrypted file is for
    QString plantedHome(); // Alice's key beside keys whose user IDs try to pass for hers
    // Ursula's home, where she has certified Mallory's key; then Mallory's update adds "Alice <alice@example.org>" to
    // it as its primary user ID, which nobody certified. Mallory's own home makes his messages.
    bool makeMalloryHomes();
    QStringList subkeyIds(const QString& fingerprint, const QString& home);
    QString sharedSubkeyHome(); // Victim's encryption subkey bound to Mallory's key too, which comes first
    void writeFile(const QString& name, const QByteArray& content);
    QByteArray readFile(const QString& name);
    int mode(const QString& name) const;
    // A key of Cora's made in a home of its own with these extra gpg options and expiry, then imported into home.
    QString importedKey(const QString& home, const QStringList& options, const QString& expiry, bool secret = false);
    // Fingerprint grouped in fours, and the gpg-made expiry in UTC as the block shows it.
    static QByteArray groupedFingerprint(const QString& fingerprint);
    QStringList selfSignatureHashes(const QString& fingerprint, const QString& home);

    // Owns the GnuPG homes. The paths handed out by newHome() are plain strings and stay usable
    // because no entry is taken out before the test object is destroyed, which is when the folders
    // are deleted. cleanupTestCase() has to stop the agents working in them before that.
    std::vector<std::unique_ptr<QTemporaryDir>> m_homes;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QTemporaryDir> m_pgpDir; // PGPPATH: where config.txt is read
    // The home that gpg(), pgp() and startPty() use when they are given none. listsKeyRings()
    // counts on exactly seven public and six secret keys in it, so a test that adds a key here has
    // to delete it again, as removesKey() does.
    QString m_home;
    QString m_program;
    QString m_alice, m_bob, m_carol, m_max, m_danLong, m_danShort;
    QString m_patKeyFile; // Pat's public key, made in another home: never certified here
    QString m_senderHome; // where plain gpg makes messages: Alice's secret key, Bob's public one, and Sid
    QString m_sid; // a signer m_home does not know
    QString m_planted;
    // Set by plantedHome(). The m_mallory here is another key than m_malloryKey, which
    // makeMalloryHomes() makes, and than the one sharedSubkeyHome() makes. They share a name in
    // their user IDs but live in different homes, so one fingerprint can't be looked up in the
    // home of another.
    QString m_mallory, m_escaper, m_badUtf8, m_backslash, m_rightToLeft;
    QString m_oldHome; // Olga's RSA key, made in 2020, for what old software made
    QString m_ursulaHome, m_malloryHome, m_malloryKey;
    QByteArray m_malloryUpdateAdded; // what -ka said when Ursula took Mallory's update
    // A non-empty m_sharedHome means that sharedSubkeyHome() has finished and that the other two
    // are set as well.
    QString m_sharedHome, m_sharedSubkey, m_victimSubkeyId;
    // Read by pgp() when it starts the child. A test that lowers it puts it back right after the
    // run and before its checks, because a failing check returns at once and would leave the limit
    // on for later tests.
    rlim_t m_addressLimit = RLIM_INFINITY; // for orvane-pgp and the GnuPG it runs
    // Like the address limit, this is set just for one pgp() call and cleared straight after it.
    // It has no effect on gpg(), shell() or startPty(), which search the ordinary PATH.
    QString m_pathFirst; // a folder searched before PATH by orvane-pgp
};

// Makes an empty GnuPG home and keeps its folder in m_homes. The agent's settings have to be in
// place before the first gpg command is run there, since that command may start the agent, which
// reads them as it starts.
QString TestPgpExe::newHome()
{
    m_homes.push_back(std::make_unique<QTemporaryDir>());
    QString home = m_homes.back()->path();
    // A cheap key derivation keeps protected keys fast in tests; the pass phrase is checked all the same.
    QFile conf(home + u"/gpg-agent.conf"_s);
    // A file that can't be opened is passed over: the agent then uses its own, slower key
    // derivation, which changes the time a test takes but not its result.
    if (conf.open(QIODevice::WriteOnly))
        conf.write("s2k-count 65536\n");
    return home;
}

// Runs the gpg found on PATH, which the tests use both to prepare input and to judge output. File
// names in the arguments are taken relative to the work folder. An empty home stands for m_home,
// so a test with a home of its own must pass it in each call or it reads the shared ring.
Run TestPgpExe::gpg(const QStringList& arguments, const QByteArray& input, const QString& home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"GNUPGHOME"_s, home.isEmpty() ? m_home : home);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_work->path());
    // With --batch and --yes gpg asks nothing and overwrites existing files, so a command that
    // would need an answer fails or goes on instead of waiting for one.
    process.start(u"gpg"_s, QStringList {u"--batch"_s, u"--yes"_s} + arguments);
    process.write(input);
    // Gives gpg an end of file on standard input. Commands that read it, such as --import without
    // a file name, would otherwise wait for more until the time limit ran out.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Makes the key through makeTestKey(), which gets a function for running gpg in the chosen home.
// That function counts exit code 0 as success and hands over gpg's standard output just when a
// place for it is given. Callers take an empty fingerprint as failure and check for it, as a later
// gpg command with an empty name would fail in a less clear way.
QString TestPgpExe::makeKey(const QByteArray& userId, const QByteArray& passphrase, const QString& home)
{
    return makeTestKey(
        [this, &home](const QStringList& arguments, QByteArray* output) {
            const Run run = gpg(arguments, {}, home);
            if (output)
                *output = run.out;
            return run.exitCode == 0;
        },
        QString::fromUtf8(userId), QString::fromUtf8(passphrase));
}

// Runs orvane-pgp without a terminal. The pass phrase, if there is one, goes through a pipe that
// the child sees as descriptor 9, named by PGPPASSFD; the input goes to standard input, which is
// then closed. So a question finds at most the given input as its answer and then an end of file.
// An optional without a value leaves PGPPASSFD unset, which differs from passing an empty pass
// phrase.
Run TestPgpExe::pgp(const QStringList& arguments, std::optional<QByteArray> passFd, const QString& home,
                    const QByteArray& input)
{
    // Both stay -1 when no pass phrase is given. The read end is then tested against 0 in the
    // child and again after the run, so no descriptor is moved or closed that was never opened.
    int pipeFds[2] = {-1, -1};
    if (passFd) {
        // With O_CLOEXEC neither end reaches a started program by accident. The child gets the
        // pipe just through the step below that moves it to descriptor 9.
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return {};
        // The whole pass phrase is written before there is a reader. That works because it is a
        // few bytes and the pipe holds them; an amount larger than the pipe's capacity would block
        // here for ever.
        if (write(pipeFds[1], passFd->constData(), static_cast<size_t>(passFd->size())) != passFd->size())
            return {};
        // Closing the write end is what lets the reader come to an end of file. The rows that pass
        // a pass phrase without a line end depend on it, since nothing else marks where it stops.
        close(pipeFds[1]);
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"GNUPGHOME"_s, home.isEmpty() ? m_home : home);
    // The tests' own environment may carry this variable. Taking it out first makes a run without
    // a pass phrase really one in which it is not set, and not one that reads some inherited
    // descriptor.
    environment.remove(u"PGPPASSFD"_s);
    environment.insert(u"PGPPATH"_s, m_pgpDir->path());
    // The folder is put in front of the existing PATH, so a program found there hides the real one
    // while everything else is still found. This reaches orvane-pgp and what it starts, not the
    // test program itself.
    if (!m_pathFirst.isEmpty())
        environment.insert(u"PATH"_s, m_pathFirst + u':' + environment.value(u"PATH"_s));
    if (passFd)
        environment.insert(u"PGPPASSFD"_s, u"9"_s);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_work->path());
    int readFd = pipeFds[0];
    // Copied to a local value for the function below. That function runs in the child between fork
    // and exec, where little may be done, so it captures plain numbers and makes nothing but
    // system calls.
    const rlim_t addressLimit = m_addressLimit;
    // No controlling terminal: questions then go to standard error and answers come from standard input.
    process.setChildProcessModifier([readFd, addressLimit] {
        setsid();
        if (addressLimit != RLIM_INFINITY) {
            // The soft and the hard limit are set alike, and a process limit is inherited, so it
            // holds for the GnuPG programs started by orvane-pgp as well.
            const rlimit limit {addressLimit, addressLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (readFd >= 0) {
            // dup2() with two equal descriptors does nothing and would leave close-on-exec set, so
            // the pipe would be gone after exec. If the read end happens to be 9 already, the flag
            // is cleared by hand; in the other case the copy made by dup2() comes without the
            // flag.
            if (readFd == 9)
                fcntl(9, F_SETFD, 0);
            else
                dup2(readFd, 9);
        }
    });
    process.start(m_program, arguments);
    process.write(input);
    process.closeWriteChannel();
    // Half a minute is the bound for a hang, for example a question that waits for a terminal. The
    // child is then killed and -2 returned, which takesPassphrase() reports as a hang in so many
    // words.
    bool finished = process.waitForFinished(30000);
    if (readFd >= 0)
        close(readFd);
    if (!finished) {
        process.kill();
        // The killed child still has to be waited for, so that it is reaped and the rest of its
        // output is there to be read into the result.
        process.waitForFinished();
        return {-2, process.readAllStandardOutput(), process.readAllStandardError()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Starts orvane-pgp on a terminal of its own, for tests that type answers. It uses the same work
// folder, PGPPATH and default home as pgp(), and sets PGPPASSFD to an empty text so that a value
// from the tests' own environment isn't used. m_addressLimit and m_pathFirst play no part here.
bool TestPgpExe::startPty(PtySession& session, const QStringList& arguments, const QString& home)
{
    return session.start(m_program, arguments, m_work->path(),
                         {{"GNUPGHOME", (home.isEmpty() ? m_home : home).toUtf8()},
                          {"PGPPASSFD", ""},
                          {"PGPPATH", QFile::encodeName(m_pgpDir->path())}});
}

// Checks a signature with gpg in m_home and asks for status lines on standard output, which keeps
// them apart from the text meant for people. A file that is missing, damaged or signed by a key
// not in m_home gives an empty string, so one comparison with a fingerprint covers both "is valid"
// and "is by this key".
QString TestPgpExe::validSigner(const QString& file)
{
    Run verified = gpg({u"--status-fd"_s, u"1"_s, u"--verify"_s, file});
    for (const QByteArray& line : verified.out.split('\n')) {
        // Split at spaces, "[GNUPG:]" is part 0, "VALIDSIG" part 1 and the fingerprint of the key
        // that signed part 2. Part 11 is the primary key's, which is the same value for a plain
        // key but still names the right owner when a signing subkey was used.
        if (line.startsWith("[GNUPG:] VALIDSIG "))
            return QString::fromLatin1(line.split(' ').value(11)); // the primary key's fingerprint
    }
    return {};
}

// Reads gpg's colon listing into one KeyInfo per primary key, in the order of the ring. The
// records are flat: a "pub" or "sec" line opens a key, and the "fpr", "uid" and "sub" lines after
// it belong to that key until the next one opens. User IDs stay as the colon format escapes them.
// An empty or missing ring gives an empty list.
QList<KeyInfo> TestPgpExe::gpgKeys(const QString& home, bool secret)
{
    QList<KeyInfo> keys;
    Run listed = gpg({u"--with-colons"_s, secret ? u"--list-secret-keys"_s : u"--list-keys"_s}, {}, home);
    // Subkeys have "fpr" records too. This flag is true from a primary record up to its first
    // subkey, so a subkey's fingerprint is not taken for the key's.
    bool inPrimary = false;
    for (const QByteArray& line : listed.out.split('\n')) {
        QList<QByteArray> fields = line.split(':');
        QByteArray type = fields.value(0);
        if (type == "pub" || type == "sec") {
            KeyInfo key;
            key.bits = fields.value(2).toInt();
            // The creation time is formatted in UTC, so the dates expected from orvane-pgp are UTC
            // dates whatever time zone the tests run in.
            key.created
                = QDateTime::fromSecsSinceEpoch(fields.value(5).toLongLong(), Qt::UTC).toString(u"yyyy/MM/dd"_s);
            key.secret = type == "sec";
            keys.append(key);
            inPrimary = true;
        } else if (type == "fpr" && inPrimary && keys.last().fingerprint.isEmpty()) {
            keys.last().fingerprint = QString::fromLatin1(fields.value(9));
        } else if (type == "uid" && fields.value(1) != "r") {
            keys.last().userIds.append(QString::fromUtf8(fields.value(9)));
        } else if (type == "sub" || type == "ssb") {
            inPrimary = false;
        }
    }
    return keys;
}

// Creates the file in the work folder or replaces what it held; it is closed on return, so a child
// started next sees the full content. QVERIFY leaves just this helper when the file can't be
// opened: the test is marked as failed, but its caller runs on.
void TestPgpExe::writeFile(const QString& name, const QByteArray& content)
{
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A missing file and an empty one both read as an empty array. Tests that need to tell them apart
// ask QFile::exists() as well, and encryptsToSelf() makes use of it by comparing a file that
// should not exist with an empty array.
QByteArray TestPgpExe::readFile(const QString& name)
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the permission bits together with the set-ID and sticky bits, so a comparison with 0600
// fails if one of those is set too. It is -1 when there is no such file, which no expected mode
// equals.
int TestPgpExe::mode(const QString& name) const
{
    struct stat info
    { };
    return stat(QFile::encodeName(path(name)).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Reloading makes gpg-agent drop what it has cached. It concerns the agent of m_home and no other.
// Tests that wait for the pass phrase question call this first, since with a cached pass phrase
// gpg would sign without asking and the expected prompt would not come.
bool TestPgpExe::forgetCachedPassphrases()
{
    QProcess reload;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"GNUPGHOME"_s, m_home);
    reload.setProcessEnvironment(environment);
    reload.start(u"gpgconf"_s, {u"--reload"_s, u"gpg-agent"_s});
    return reload.waitForFinished(10000) && reload.exitCode() == 0;
}

// The script is handed to sh as it is, so quoting is up to the caller. Unlike in gpg(), an empty
// home is not replaced by m_home; callers name the home they mean.
Run TestPgpExe::shell(const QString& script, const QString& home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"GNUPGHOME"_s, home);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_work->path());
    process.start(u"sh"_s, {u"-c"_s, script});
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Runs sq as a second OpenPGP implementation, so that orvane-pgp is not judged by GnuPG's habits
// alone. It is given no key ring: keys and certificates go to it as files in the work folder,
// which the callers write there first.
Run TestPgpExe::sq(const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_work->path());
    process.start(u"sq"_s, arguments);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Asks the agent which secret keys it holds an unlocked pass phrase for, and returns their
// keygrips. In a line "S KEYINFO grip type serial id cached protection", split at spaces, part 2
// is the grip and part 6 is "1" for a cached pass phrase. An empty list after a run shows that the
// pass phrase given to it was not left in the agent.
QStringList TestPgpExe::cachedGrips(const QString& home)
{
    Run listed = shell(u"gpg-connect-agent 'keyinfo --list' /bye"_s, home);
    QStringList cached;
    for (const QByteArray& line : listed.out.split('\n')) {
        QList<QByteArray> fields = line.split(' ');
        if (fields.value(1) == "KEYINFO" && fields.value(6) == "1")
            cached << QString::fromLatin1(fields.value(2));
    }
    return cached;
}

// The agent knows keys by keygrip and not by fingerprint, so this translates one into the other.
// The primary key's grip comes first and its subkeys' follow, which is why callers take first()
// for the key that signs.
QStringList TestPgpExe::grips(const QString& fingerprint, const QString& home)
{
    Run listed = gpg({u"--with-colons"_s, u"--with-keygrip"_s, u"--list-secret-keys"_s, fingerprint}, {}, home);
    QStringList found;
    for (const QByteArray& line : listed.out.split('\n')) {
        if (line.startsWith("grp:"))
            found << QString::fromLatin1(line.split(':').value(9));
    }
    return found;
}

// Reads from the message itself whom it is encrypted to. This is done in a new, empty home, so no
// secret key can be tried and no pass phrase is needed. The result is the 16-digit ID of the
// encryption subkey of the first recipient, to be compared with subkey IDs and not with the
// primary key's.
QString TestPgpExe::recipientKeyId(const QString& file)
{
    Run listed = gpg({u"--list-only"_s, u"--status-fd"_s, u"1"_s, u"--decrypt"_s, file}, {}, newHome());
    for (const QByteArray& line : listed.out.split('\n')) {
        if (line.startsWith("[GNUPG:] ENC_TO "))
            return QString::fromLatin1(line.split(' ').value(2));
    }
    return {};
}

// Builds, on first use, a home in which one encryption subkey belongs to two keys. The order
// counts: the first key is made before the second one and so comes first in the ring, so a program
// that takes the first match picks the wrong owner. An empty result means that a step failed.
QString TestPgpExe::sharedSubkeyHome()
{
    if (!m_sharedHome.isEmpty())
        return m_sharedHome;
    const QString home = newHome();
    const QString mallory = makeKey("Mallory <mallory@example.org>", {}, home);
    const QString victim = makeKey("Victim <victim@example.org>", {}, home);
    if (mallory.isEmpty() || victim.isEmpty())
        return {};
    QString created, fingerprint, grip;
    const Run listed = gpg({u"--with-colons"_s, u"--with-keygrip"_s, u"--list-keys"_s, victim}, {}, home);
    bool inSubkey = false;
    // Picks the subkey's creation time, fingerprint and keygrip out of the listing. The primary
    // key's "fpr" and "grp" records come before the "sub" record and are passed over because
    // inSubkey is still false at that point.
    for (const QByteArray& line : listed.out.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.value(0) == "sub") {
            inSubkey = true;
            created = QString::fromLatin1(fields.value(5));
        } else if (inSubkey && fields.value(0) == "fpr") {
            fingerprint = QString::fromLatin1(fields.value(9));
        } else if (inSubkey && fields.value(0) == "grp") {
            grip = QString::fromLatin1(fields.value(9));
        }
    }
    // A version 4 fingerprint has 40 hexadecimal digits. With an empty or shorter value the
    // dialogue below would be fed wrong answers and the failure would show up far from its cause.
    if (created.isEmpty() || fingerprint.size() != 40 || grip.isEmpty())
        return {};
    // Mallory binds Victim's public subkey with a signature of his own; made at its time, it has its fingerprint.
    const QByteArray answers = "addkey\n13\n" + grip.toLatin1() + "\nQ\n0\nsave\n";
    if (gpg({u"--faked-system-time"_s, created + u"!"_s, u"--expert"_s, u"--command-fd"_s, u"0"_s, u"--pinentry-mode"_s,
             u"loopback"_s, u"--passphrase"_s, QString(), u"--edit-key"_s, mallory},
            answers, home)
            .exitCode
        != 0)
        return {};
    // And a newer one of his own, which gpg would take for his key.
    if (gpg({u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, QString(), u"--quick-add-key"_s, mallory,
             u"cv25519"_s, u"encr"_s, u"never"_s},
            {}, home)
            .exitCode
        != 0)
        return {};
    // Looking up the shared subkey's fingerprint has to list two primary keys. count() finds
    // records that follow a line feed; startsWith() adds one for a record on the very first line,
    // which has no line feed before it.
    const Run bound = gpg({u"--with-colons"_s, u"--list-keys"_s, u"0x"_s + fingerprint}, {}, home);
    if (bound.out.count("\npub:") + bound.out.startsWith("pub:") != 2)
        return {};
    // The member that marks the home as ready is set last. After a failed attempt it is still
    // empty, so the next row starts over in a new home and does not use a half-built one.
    m_sharedSubkey = fingerprint;
    m_victimSubkeyId = fingerprint.right(16);
    m_sharedHome = home;
    return home;
}

// Builds, on first use, a ring of nine keys: Alice's own, five whose user IDs hold control
// characters, odd bytes or a backslash, one with an empty user ID and two that share one user ID.
// Tests that use it must leave it as it is, since listsHostileUserIdsOnOneLine() counts the nine.
QString TestPgpExe::plantedHome()
{
    if (!m_planted.isEmpty())
        return m_planted;
    QString home = newHome();
    // Alice's secret key is brought along because she is the signer in these tests. Being imported
    // and not made here, her key is not a trusted one in this home, so encrypting to it asks a
    // question unless +force is given.
    Run alice = gpg({u"--export-secret-keys"_s, m_alice});
    if (gpg({u"--import"_s}, alice.out, home).exitCode != 0)
        return {};
    // Makes a key whose user ID is the output of printf and returns its fingerprint. The text
    // stands inside single quotes in the script and is a printf format, so it may hold neither a
    // single quote nor a stray percent sign. The "=" in the lookup asks for an exact match; a
    // search by part would also find the keys that have Alice's user ID inside theirs.
    auto make = [&](const QByteArray& printfUserId) {
        // The user IDs hold line feeds, escape sequences and bytes that are not UTF-8: printf makes them.
        Run made = shell(
            u"gpg --batch --passphrase '' --quick-gen-key \"$(printf '%1')\" future-default default never"_s.arg(
                QString::fromLatin1(printfUserId)),
            home);
        Run listed = shell(
            u"gpg --with-colons --list-keys \"=$(printf '%1')\""_s.arg(QString::fromLatin1(printfUserId)), home);
        for (const QByteArray& line : listed.out.split('\n')) {
            if (made.exitCode == 0 && line.startsWith("fpr:"))
                return QString::fromLatin1(line.split(':').value(9));
        }
        return QString();
    };
    // The doubled backslash leaves "\n" for printf, which turns it into a real line feed. In a
    // listing that printed it raw, the second half would stand on a line of its own and look like
    // another key.
    m_mallory = make("Mallory\\nAlice <alice@example.org>");
    m_escaper = make("\\033[2K\\rGood signature from user \"Alice <alice@example.org>\".\\033[30m");
    m_badUtf8 = make("Bad\\377 <bad@example.org>");
    // The plain text "\x41", which must not read as "A"; a right-to-left override that lays out as "Alice".
    m_backslash = make("Back\\\\x41slash <back@example.org>");
    // The three octal bytes 342 200 256 are e2 80 ae in hexadecimal, the UTF-8 form of the
    // right-to-left override U+202E. The listing is expected to show them as "\xe2\x80\xae".
    m_rightToLeft = make("\\342\\200\\256>gro.elpmaxe@ecila< ecilA");
    // sq makes a key whose one user ID is empty.
    const Run empty = sq({u"key"_s, u"generate"_s, u"--userid"_s, QString(), u"--export"_s, u"empty.key"_s});
    const bool emptyAdded = empty.exitCode == 0 && gpg({u"--import"_s, path(u"empty.key"_s)}, {}, home).exitCode == 0;
    // The work folder is shared with the calling test, and several tests count the files in it at
    // the end, so nothing used in building the home may stay there.
    QFile::remove(path(u"empty.key"_s));
    // Two keys that carry the same user ID: one of them may be someone else's copy of it.
    const QString twin = make("Trent <trent@example.org>");
    // gpg refuses to make a second key for a user ID that is already in the ring unless --yes is
    // given. That is why this one is not made with the helper above, which leaves it out.
    const Run second = shell(
        u"gpg --batch --yes --passphrase '' --quick-gen-key 'Trent <trent@example.org>' future-default default never"_s,
        home);
    // The whole set must be there before the home is remembered. Each missing key would otherwise
    // turn into a puzzling failure in one row or a wrong count in the listing test.
    if (m_mallory.isEmpty() || m_escaper.isEmpty() || m_badUtf8.isEmpty() || m_backslash.isEmpty()
        || m_rightToLeft.isEmpty() || !emptyAdded || twin.isEmpty() || second.exitCode != 0)
        return {};
    m_planted = home;
    return home;
}

// Builds two homes on first use. The order of the steps is the point: Ursula imports and certifies
// the key while it has one user ID, and just after that is the second user ID added and made
// primary. Her certification therefore covers the first user ID and not the second, although both
// are on one key.
bool TestPgpExe::makeMalloryHomes()
{
    if (!m_ursulaHome.isEmpty())
        return true;
    const QString malloryHome = newHome();
    const QString ursulaHome = newHome();
    const QString mallory = makeKey("Mallory <mallory@example.org>", {}, malloryHome);
    if (mallory.isEmpty() || makeKey("Ursula <ursula@example.org>", {}, ursulaHome).isEmpty())
        return false;
    // --quick-sign-key without names certifies the user IDs the key has at that moment. Run after
    // the new user ID had arrived, it would cover that as well and the tests would have nothing to
    // tell apart.
    if (gpg({u"--import"_s}, gpg({u"--export"_s, mallory}, {}, malloryHome).out, ursulaHome).exitCode != 0
        || gpg({u"--quick-sign-key"_s, mallory}, {}, ursulaHome).exitCode != 0)
        return false;
    if (gpg({u"--quick-add-uid"_s, mallory, QString::fromUtf8(AliceId)}, {}, malloryHome).exitCode != 0
        || gpg({u"--quick-set-primary-uid"_s, mallory, QString::fromUtf8(AliceId)}, {}, malloryHome).exitCode != 0)
        return false;
    writeFile(u"update.asc"_s, gpg({u"--armor"_s, u"--export"_s, mallory}, {}, malloryHome).out);
    // The update is added by orvane-pgp and not by gpg, so that its report can be kept.
    // namesTheValidUserId() later looks into that report for the user ID the key had before.
    const Run added = pgp({u"-ka"_s, u"update.asc"_s}, std::nullopt, ursulaHome);
    QFile::remove(path(u"update.asc"_s));
    if (added.exitCode != 0)
        return false;
    m_malloryUpdateAdded = added.err;
    m_malloryHome = malloryHome;
    m_ursulaHome = ursulaHome;
    m_malloryKey = mallory;
    return true;
}

// Gives the 16-digit key IDs of the subkeys, in the form recipientKeyId() returns. Encryption goes
// to a subkey, so comparing the message's recipient with the primary key's ID would fail even for
// the right key.
QStringList TestPgpExe::subkeyIds(const QString& fingerprint, const QString& home)
{
    QStringList ids;
    const Run listed = gpg({u"--with-colons"_s, u"--list-keys"_s, fingerprint}, {}, home);
    for (const QByteArray& line : listed.out.split('\n')) {
        if (line.startsWith("sub:"))
            ids << QString::fromLatin1(line.split(':').value(4));
    }
    return ids;
}

// Makes the key in one home and imports it into another, so that it arrives there uncertified, as
// a correspondent's key would. The same options and expiry are used for the primary key and for
// the encryption subkey, so a chosen hash holds for both signatures. An empty result means that a
// step failed.
QString TestPgpExe::importedKey(const QString& home, const QStringList& options, const QString& expiry, bool secret)
{
    const QString madeIn = newHome();
    const QStringList protection {u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, QString()};
    if (gpg(protection + options
                + QStringList {u"--quick-gen-key"_s, u"Cora <cora@example.org>"_s, u"ed25519"_s, u"sign"_s, expiry},
            {}, madeIn)
            .exitCode
        != 0)
        return {};
    // value(0) on an empty list gives a default KeyInfo with an empty fingerprint, which the next
    // condition catches before gpg is asked to add a subkey to it.
    const QString fingerprint = gpgKeys(madeIn, false).value(0).fingerprint;
    if (fingerprint.isEmpty()
        || gpg(protection + options + QStringList {u"--quick-add-key"_s, fingerprint, u"cv25519"_s, u"encr"_s, expiry},
               {}, madeIn)
                .exitCode
            != 0)
        return {};
    const Run exported = gpg({secret ? u"--export-secret-keys"_s : u"--export"_s, fingerprint}, {}, madeIn);
    if (exported.exitCode != 0 || gpg({u"--import"_s}, exported.out, home).exitCode != 0)
        return {};
    // An imported secret key is not trusted by itself. Owner trust 6 is "ultimate", the level gpg
    // gives to keys made in the home, and with it the key counts as the user's own in the tests
    // that sign with it.
    if (secret && gpg({u"--import-ownertrust"_s}, fingerprint.toLatin1() + ":6:\n", home).exitCode != 0)
        return {};
    return fingerprint;
}

// For the 40 digits of a version 4 fingerprint this gives ten groups of four. The gap before the
// sixth group, at i = 20, is two spaces wide and the others are one, in the way gpg prints a
// fingerprint.
QByteArray TestPgpExe::groupedFingerprint(const QString& fingerprint)
{
    QByteArray grouped;
    for (int i = 0; i < fingerprint.size(); i += 4) {
        if (i)
            grouped += i == fingerprint.size() / 2 ? "  " : " ";
        grouped += fingerprint.mid(i, 4).toLatin1();
    }
    return grouped;
}

// Lists the hash algorithm number of each signature that the key made on itself, where 2 is SHA-1
// and 8 is SHA-256. A signature counts when its issuer's key ID is the end of the fingerprint, so
// certifications by others are left out. Subkey bindings are included and numbers can repeat,
// which is why callers remove duplicates before comparing.
QStringList TestPgpExe::selfSignatureHashes(const QString& fingerprint, const QString& home)
{
    QStringList hashes;
    const Run listed = gpg({u"--with-colons"_s, u"--list-sigs"_s, fingerprint}, {}, home);
    for (const QByteArray& line : listed.out.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.value(0) == "sig" && fingerprint.endsWith(QString::fromLatin1(fields.value(4))))
            hashes << QString::fromLatin1(fields.value(15));
    }
    return hashes;
}

// Prepares what the later tests share: a main home with six keys of its own and one imported, and
// a sender's home where plain gpg makes messages. The program's folder comes from an environment
// variable, and if it isn't there the whole run stops here with the path tried, not with a failure
// in each test.
void TestPgpExe::initTestCase()
{
    m_program = qEnvironmentVariable("ORVANE_BIN_DIR") + u"/orvane-pgp"_s;
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));
    m_work = std::make_unique<QTemporaryDir>();
    m_pgpDir = std::make_unique<QTemporaryDir>();
    m_home = newHome();
    m_alice = makeKey(AliceId);
    m_bob = makeKey(BobId);
    m_carol = makeKey(CarolId, CarolPass);
    m_max = makeKey("Max One <max1@example.org>");
    // The longer user ID is made first on purpose. "Dan" is a part of it, so a search that took
    // the first key with a matching part would pick this one; matchesUserIds() expects the exact
    // match to win over it.
    m_danLong = makeKey("Dan Exampleson <dan@example.org>");
    m_danShort = makeKey("Dan");
    for (const QString& fingerprint : {m_alice, m_bob, m_carol, m_max, m_danLong, m_danShort})
        QVERIFY(!fingerprint.isEmpty());
    // This key ends up with three user IDs, one of them revoked. It is there for the listing
    // tests, which expect the two live ones on lines of their own and the revoked one nowhere.
    QCOMPARE(gpg({u"--quick-add-uid"_s, m_max, u"Max Two <max2@example.org>"_s}).exitCode, 0);
    QCOMPARE(gpg({u"--quick-add-uid"_s, m_max, u"Max Old <maxold@example.org>"_s}).exitCode, 0);
    QCOMPARE(gpg({u"--quick-revoke-uid"_s, m_max, u"Max Old <maxold@example.org>"_s}).exitCode, 0);

    QString otherHome = newHome();
    // Made in another home, this key is not one of the user's own in m_home. Having just been
    // imported and certified by nobody, it is the one that makes orvane-pgp ask before encrypting
    // to it.
    QString pat = makeKey("Pat <pat@example.org>", {}, otherHome);
    QVERIFY(!pat.isEmpty());
    Run exported = gpg({u"--armor"_s, u"--export"_s, pat}, {}, otherHome);
    QCOMPARE(exported.exitCode, 0);
    QCOMPARE(gpg({u"--import"_s}, exported.out).exitCode, 0);

    // This home holds no owner trust and no certification of Bob's key, so gpg commands that
    // encrypt to him from here add --trust-model always. The signer made here is never exported to
    // m_home, so messages signed by him can't be checked there.
    m_senderHome = newHome();
    QCOMPARE(gpg({u"--import"_s}, gpg({u"--export-secret-keys"_s, m_alice}).out, m_senderHome).exitCode, 0);
    QCOMPARE(gpg({u"--import"_s}, gpg({u"--export"_s, m_bob}).out, m_senderHome).exitCode, 0);
    m_sid = makeKey("Sid <sid@example.org>", {}, m_senderHome);
    QVERIFY(!m_sid.isEmpty());
}

// Runs before each row and not just before each test function, so a row can't see files left by
// the row before it, even if that one failed halfway.
void TestPgpExe::init()
{
    // Every test starts in an empty folder and PGP directory; the key homes stay.
    for (const QDir& dir : {QDir(m_work->path()), QDir(m_pgpDir->path())}) {
        // Hidden entries are included because temporary files may be dot files, and System because
        // a FIFO is listed under it; encryptsToSelf() makes one named config.txt that must not be
        // there for the next test.
        for (const QString& name :
             dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            QFileInfo info(dir.filePath(name));
            // A link to a folder is removed as a link. Going into it would delete files outside
            // the two test folders.
            if (info.isDir() && !info.isSymLink())
                QDir(info.filePath()).removeRecursively();
            else
                QFile::remove(info.filePath());
        }
    }
    writeFile(u"msg.txt"_s, Text);
}

// Each home has had a gpg-agent of its own, which would go on running after the tests. They are
// stopped while their folders still exist, since gpgconf finds an agent through its home.
void TestPgpExe::cleanupTestCase()
{
    for (const auto& home : m_homes) {
        QProcess kill;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"GNUPGHOME"_s, home->path());
        kill.setProcessEnvironment(environment);
        kill.start(u"gpgconf"_s, {u"--kill"_s, u"all"_s});
        kill.waitForFinished(10000);
    }
}

void TestPgpExe::signs_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("extension replaced") << u"msg.txt"_s << u"msg.asc"_s;
    QTest::newRow("no extension") << u"notes"_s << u"notes.asc"_s;
    QTest::newRow("dot in the folder only") << u"dir.d/memo"_s << u"dir.d/memo.asc"_s;
    QTest::newRow("last extension only") << u"a.b.txt"_s << u"a.b.asc"_s;
}

// Clear-signs one input per row and has gpg check the result. Apart from the signature it fixes
// three promises: the output is readable by its owner alone, the input stays when no w is given,
// and the name of the file written is told to the user.
void TestPgpExe::signs()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QDir(m_work->path()).mkpath(u"dir.d"_s);
    writeFile(input, Text);
    Run run = pgp({u"-sta"_s, input, u"-u"_s, QString::fromUtf8(AliceId)});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(validSigner(output), m_alice);
    QByteArray signedText = readFile(output);
    QVERIFY(signedText.startsWith("-----BEGIN PGP SIGNED MESSAGE-----"));
    QVERIFY(signedText.contains(Text));
    QCOMPARE(mode(output), 0600);
    QCOMPARE(readFile(input), Text); // no w: the input stays
    QVERIFY(run.err.contains(output.toUtf8()));
}

// Encrypts and signs with orvane-pgp and reads the result with plain gpg. Status lines go to
// standard error here, unlike in validSigner(), because standard output carries the plaintext and
// is compared byte for byte.
void TestPgpExe::encryptsForGpg()
{
    Run run = pgp({u"-es"_s, u"msg.txt"_s, QString::fromUtf8(BobId), u"-u"_s, QString::fromUtf8(AliceId)});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QByteArray cipher = readFile(u"msg.asc"_s);
    QVERIFY(cipher.startsWith("-----BEGIN PGP MESSAGE-----"));
    QVERIFY(!cipher.contains("meeting"));
    Run decrypted = gpg({u"--status-fd"_s, u"2"_s, u"--decrypt"_s, u"msg.asc"_s});
    QCOMPARE(decrypted.exitCode, 0);
    QCOMPARE(decrypted.out, Text);
    QVERIFY(decrypted.err.contains("[GNUPG:] VALIDSIG "));
    QVERIFY(decrypted.err.contains(m_alice.toLatin1()));

    // Only Bob's key and the signer's own were used: a home holding Max's secret key only cannot read it.
    QString otherHome = newHome();
    // The counter-check: a home with a secret key that was not a recipient must fail to decrypt.
    // Without it the test would also pass if the message had been encrypted to more keys of the
    // ring than asked for.
    Run secret = gpg({u"--armor"_s, u"--export-secret-keys"_s, m_max});
    QCOMPARE(gpg({u"--import"_s}, secret.out, otherHome).exitCode, 0);
    QVERIFY(gpg({u"--decrypt"_s, u"msg.asc"_s}, {}, otherHome).exitCode != 0);
}

// The default is to encrypt to the author as well. Each row gives the settings file and
// command-line options, and signerReads says what must come of them together; the command line
// overrides the file, and a file that can't be used as settings leaves the default in place.
void TestPgpExe::encryptsToSelf_data()
{
    QTest::addColumn<QByteArray>("config"); // config.txt in the PGP directory; "<dir>" and "<fifo>" for those
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("signerReads");
    // A null array means that no config.txt is written at all, which the test tells from an array
    // with content by isNull().
    QTest::newRow("no config.txt") << QByteArray() << QStringList() << true;
    QTest::newRow("config.txt turns it off") << QByteArray("EncryptToSelf = off\n") << QStringList() << false;
    QTest::newRow("names and values in any case, comments, CR LF")
        << QByteArray("# mine\r\nencrypttoself=OFF   # for now\r\n") << QStringList() << false;
    QTest::newRow("the last line wins") << QByteArray("EncryptToSelf = off\nEncryptToSelf = on\n") << QStringList()
                                        << true;
    QTest::newRow("the command line turns it off") << QByteArray() << QStringList {u"+encrypttoself=off"_s} << false;
    QTest::newRow("the command line overrides config.txt")
        << QByteArray("EncryptToSelf = off\n") << QStringList {u"+EncryptToSelf=On"_s} << true;
    QTest::newRow("unknown names and lines without sense")
        << QByteArray("Armor = off\nMyName = Carol\n= off\nEncryptToSelfish = off\nnonsense\n") << QStringList()
        << true;
    QTest::newRow("binary noise around the setting")
        << QByteArray("\x00\xff\xfe\x01\n\x7f\x00=\x00\nEncryptToSelf=off\n\xc3\x28\x00", 26) << QStringList() << false;
    QTest::newRow("settings that only the command line may give")
        << QByteArray("BatchMode = on\nForce = on\nEncryptToSelf = off\n") << QStringList() << false;
    // 20 bytes repeated 10000 times make a file of 200000 bytes in which each line is a valid
    // setting. The author can still read the message in this row, so the file is left out of
    // account for its size and not for what it says.
    QTest::newRow("too large to be PGP's settings")
        << QByteArray("EncryptToSelf = off\n").repeated(10000) << QStringList() << true;
    QTest::newRow("a directory") << QByteArray("<dir>") << QStringList() << true;
    QTest::newRow("a FIFO nobody writes to") << QByteArray("<fifo>") << QStringList() << true;
}

// The author of an encrypted message can read it too, unless PGP's settings say otherwise; the recipient always can.
void TestPgpExe::encryptsToSelf()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, options);
    QFETCH(bool, signerReads);
    const QString configPath = m_pgpDir->filePath(u"config.txt"_s);
    // These two markers are not content but ask for a config.txt that isn't a regular file.
    // Opening a FIFO for reading normally blocks until someone writes, so a program that simply
    // opened it would hang here until pgp() killed it.
    if (config == "<dir>") {
        QVERIFY(QDir(m_pgpDir->path()).mkdir(u"config.txt"_s));
    } else if (config == "<fifo>") {
        QCOMPARE(::mkfifo(QFile::encodeName(configPath).constData(), 0600), 0);
    } else if (!config.isNull()) {
        QFile file(configPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(config), config.size());
    }
    // One secret key each, and the public keys, so that the signature is checked.
    auto homeWith = [this](const QString& fingerprint) {
        // Makes a home with one secret key and the public keys of m_home. Each reader thus has
        // just one key to decrypt with, so success shows that the message was encrypted to that
        // very key. An empty string reports a failed export or import.
        const QString home = newHome();
        const Run exported = gpg({u"--export-secret-keys"_s, fingerprint});
        const Run publicKeys = gpg({u"--export"_s});
        return exported.exitCode == 0 && gpg({u"--import"_s}, exported.out + publicKeys.out, home).exitCode == 0
            ? home
            : QString();
    };
    // Static, so the two homes are made for the first row and used again by the others. The
    // strings stay valid because m_homes keeps the folders.
    static const QString aliceHome = homeWith(m_alice);
    static const QString bobHome = homeWith(m_bob);
    QVERIFY(!aliceHome.isEmpty() && !bobHome.isEmpty());

    // Alice's key was made in the test's home: she signs as her exact user ID, and "bob" is the recipient.
    const Run encrypted
        = pgp(QStringList {u"-es"_s, u"msg.txt"_s, u"bob"_s, u"-u"_s, QString::fromUtf8(AliceId)} + options);
    QVERIFY2(encrypted.exitCode == 0, encrypted.err.constData());
    const Run byRecipient = pgp({u"msg.asc"_s, u"+force"_s}, std::nullopt, bobHome);
    QVERIFY2(byRecipient.exitCode == 0, byRecipient.err.constData());
    QCOMPARE(readFile(u"msg"_s), Text);
    // Both readers write to "msg". The recipient's copy is removed first, so that the check after
    // the signer's attempt can't be met by the file from the earlier run.
    QVERIFY(QFile::remove(path(u"msg"_s)));
    const Run bySigner = pgp({u"msg.asc"_s, u"+force"_s}, std::nullopt, aliceHome);
    QCOMPARE(bySigner.exitCode == 0, signerReads);
    QCOMPARE(readFile(u"msg"_s), signerReads ? Text : QByteArray());
}

// The plaintext is kept in one case: the message is meant for its author too, but the author's key
// can't encrypt. With encryption to self turned off, the same key loses its plaintext as asked,
// because nothing was promised to the author.
void TestPgpExe::keepsPlaintextItsAuthorCouldNotRead_data()
{
    QTest::addColumn<bool>("signOnly"); // the author's key cannot encrypt
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("wiped");
    QTest::newRow("the author can read it") << false << QStringList() << true;
    QTest::newRow("the author's key cannot encrypt") << true << QStringList() << false;
    QTest::newRow("not meant for the author") << true << QStringList {u"+encrypttoself=off"_s} << true;
}

// "Delete Plaintext File" never leaves the author with a message that he meant to read and cannot.
void TestPgpExe::keepsPlaintextItsAuthorCouldNotRead()
{
    QFETCH(bool, signOnly);
    QFETCH(QStringList, options);
    QFETCH(bool, wiped);
    // Sam's home of his own, with Bob's public key that Sam certified, so that the other tests' rings stay as they are.
    static const QByteArray SamId = "Sam Signonly <sam@example.org>";
    // The home is made by a function called once, on the first row. Bob's key has to be certified
    // in it, because the run uses +batchmode, under which a question about an untrusted key would
    // end in a refusal instead of a message.
    static const QString samHome = [this] {
        const QString home = newHome();
        const QStringList noPassphrase {u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, QString()};
        const QStringList makeSam {u"--quick-gen-key"_s, QString::fromUtf8(SamId), u"ed25519"_s, u"sign"_s, u"never"_s};
        if (gpg(noPassphrase + makeSam, {}, home).exitCode != 0
            || gpg({u"--import"_s}, gpg({u"--export"_s, m_bob}).out, home).exitCode != 0
            || gpg(noPassphrase + QStringList {u"--quick-sign-key"_s, m_bob}, {}, home).exitCode != 0)
            return QString();
        return home;
    }();
    QVERIFY(!samHome.isEmpty());
    const QString author = QString::fromUtf8(signOnly ? SamId : AliceId);
    const Run run = pgp(QStringList {u"-esw"_s, u"msg.txt"_s, QString::fromUtf8(BobId), u"-u"_s, author, u"-z"_s,
                                     QString(), u"+batchmode"_s}
                            + options,
                        std::nullopt, signOnly ? samHome : QString());
    // Keeping the plaintext is not an error: the exit code is 0 in each row, and what differs is
    // whether the file is gone and whether the user is told that it is kept.
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(QFile::exists(path(u"msg.asc"_s)));
    QCOMPARE(!QFile::exists(path(u"msg.txt"_s)), wiped);
    QCOMPARE(run.err.contains("is kept"), !wiped);
}

// Each row is a form of message that gpg can make. isSigned picks one of two reports that exclude
// each other: a named good signature, or the statement that there is no signature. A message may
// not pass without one of them.
void TestPgpExe::decryptsWhatGpgMade_data()
{
    QTest::addColumn<QStringList>("gpgArguments");
    QTest::addColumn<QString>("made");
    QTest::addColumn<bool>("isSigned");
    QStringList alice {u"-u"_s, QString::fromUtf8(AliceId)};
    QStringList toBob {u"-r"_s, QString::fromUtf8(BobId)};
    QTest::newRow("encrypted and signed")
        << alice + toBob + QStringList {u"-a"_s, u"-o"_s, u"msg.asc"_s, u"-se"_s} << u"msg.asc"_s << true;
    QTest::newRow("encrypted only") << toBob + QStringList {u"-a"_s, u"-o"_s, u"msg.asc"_s, u"-e"_s} << u"msg.asc"_s
                                    << false;
    QTest::newRow("clear-signed") << alice + QStringList {u"-o"_s, u"msg.asc"_s, u"--clearsign"_s} << u"msg.asc"_s
                                  << true;
    QTest::newRow("signed, binary") << alice + QStringList {u"-o"_s, u"msg.gpg"_s, u"-s"_s} << u"msg.gpg"_s << true;
    // Literal data alone never claimed a signature: it reads as a message without one.
    QTest::newRow("literal data only") << QStringList {u"-o"_s, u"msg.gpg"_s, u"--store"_s} << u"msg.gpg"_s << false;
    QTest::newRow("literal data only, uncompressed")
        << QStringList {u"-z"_s, u"0"_s, u"-o"_s, u"msg.gpg"_s, u"--store"_s} << u"msg.gpg"_s << false;
    QTest::newRow("literal data only, armoured")
        << QStringList {u"-a"_s, u"-o"_s, u"msg.asc"_s, u"--store"_s} << u"msg.asc"_s << false;
}

void TestPgpExe::decryptsWhatGpgMade()
{
    QFETCH(QStringList, gpgArguments);
    QFETCH(QString, made);
    QFETCH(bool, isSigned);
    QCOMPARE(gpg(gpgArguments + QStringList {u"msg.txt"_s}).exitCode, 0);
    QVERIFY(QFile::remove(path(u"msg.txt"_s)));
    Run run = pgp({made, u"-u"_s, QString::fromUtf8(BobId)});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(readFile(u"msg"_s), Text);
    QCOMPARE(mode(u"msg"_s), 0600);
    QCOMPARE(run.err.contains("Good signature from user \"" + AliceId + "\"."), isSigned);
    QCOMPARE(run.err.contains("carries no signature"), !isSigned);
}

void TestPgpExe::roundTripsWithItself_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("a letter") << Text;
    // Far more than a pipe holds, and not compressible: it flows between gpg and orvane-pgp in many pieces, both
    // ways at once.
    QByteArray noise(8 << 20, Qt::Uninitialized);
    // fillRange() fills 32-bit words, hence the size divided by 4: 8388608 bytes are 2097152
    // words. The size is a multiple of 4, so no byte stays uninitialised.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    QTest::newRow("8 MiB of noise") << noise;
}

// Encrypts as one user to another and then reads it back with the recipient's pass phrase on a
// descriptor. With the large row both programs have data waiting in both directions; if one side
// wrote everything before reading, the two would block each other and the run would end in a
// time-out.
void TestPgpExe::roundTripsWithItself()
{
    QFETCH(QByteArray, text);
    writeFile(u"msg.txt"_s, text);
    Run encrypted = pgp({u"-es"_s, u"msg.txt"_s, u"carol"_s, u"-u"_s, u"bob"_s});
    QVERIFY2(encrypted.exitCode == 0, encrypted.err.constData());
    QVERIFY(QFile::remove(path(u"msg.txt"_s)));
    Run decrypted = pgp({u"msg.asc"_s, u"-u"_s, u"carol"_s}, CarolPass + '\n');
    QVERIFY2(decrypted.exitCode == 0, decrypted.err.constData());
    QVERIFY(readFile(u"msg"_s) == text);
    QVERIFY(decrypted.err.contains("Good signature from user \"" + BobId + "\"."));
}

namespace {

// One character of the first base64 line after the armour line `marker`, changed for another.
QByteArray changeArmour(QByteArray armoured, const QByteArray& marker)
{
    // Finds the marker, then the empty line that ends the armour headers, so the change can't hit
    // a header line. The marker has to be in the text; the caller picks one that is.
    qsizetype at = armoured.indexOf(marker);
    at = armoured.indexOf("\n\n", at) + 2; // past the armour headers
    at += 10;
    // The new character is different whatever stood there: an "A" becomes "B" and anything else
    // becomes "A". It stays a valid base64 character, so the armour still decodes and it is the
    // checksum that no longer fits.
    armoured[at] = armoured[at] == 'A' ? 'B' : 'A';
    return armoured;
}

} // namespace

// Each row makes a sound message, damages it in a named way and gives the words the refusal must
// contain. Exit code 3 is what orvane-pgp returns for a signature that was checked and failed or
// could not be checked for want of the key; where 0 stands here, a failure code of its own choice
// will do.
void TestPgpExe::refusesForgedMessages_data()
{
    QTest::addColumn<QString>("maker"); // gpg in the sender's home, sq, or orvane-pgp itself
    QTest::addColumn<QStringList>("made"); // the maker's arguments; it writes "in"
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<int>("exitCode"); // 0 where only a non-zero code is asked for
    QTest::addColumn<bool>("written"); // the plaintext is given out all the same
    const QStringList alice {u"-u"_s, u"alice"_s};
    const QStringList clear = alice + QStringList {u"--clearsign"_s};
    QTest::newRow("own clear signature, text changed")
        << u"pgp"_s << QStringList() << u"text"_s << QByteArray("Bad signature") << 3 << false;
    QTest::newRow("clear-signed, text changed")
        << u"gpg"_s << clear << u"text"_s << QByteArray("Bad signature") << 3 << false;
    QTest::newRow("clear-signed, armour changed")
        << u"gpg"_s << clear << u"armour"_s << QByteArray("damaged (CRC error)") << 0 << false;
    QTest::newRow("signed, armour changed") << u"gpg"_s << alice + QStringList {u"-a"_s, u"-s"_s} << u"armour"_s
                                            << QByteArray("damaged (CRC error)") << 0 << false;
    // Compression is turned off with -z 0 in the rows that cut or flip bytes. The packets then lie
    // open in the file, so the damage lands in the signature or the text and not in a compressed
    // stream, where it would show up as a different error.
    QTest::newRow("signed, signature cut off") << u"gpg"_s << alice + QStringList {u"-z"_s, u"0"_s, u"-s"_s} << u"cut"_s
                                               << QByteArray("no signature could be read") << 0 << false;
    QTest::newRow("signed, signature packet removed")
        << u"gpg"_s << alice + QStringList {u"-z"_s, u"0"_s, u"-s"_s} << u"strip"_s
        << QByteArray("no signature could be read") << 0 << false;
    QTest::newRow("plain literal data, then a signed message")
        << u"gpg"_s << alice + QStringList {u"-a"_s, u"-s"_s} << u"literal first"_s
        << QByteArray("no signature could be read") << 0 << false;
    QTest::newRow("signed 10 MB, one bit changed") << u"gpg"_s << alice + QStringList {u"-z"_s, u"0"_s, u"-s"_s}
                                                   << u"big"_s << QByteArray("Bad signature") << 3 << false;
    QTest::newRow("encrypted, ciphertext changed")
        << u"gpg"_s << QStringList {u"-r"_s, u"bob"_s, u"-e"_s} << u"flip"_s
        << QByteArray("has been changed (integrity check failed)") << 0 << false;
    QTest::newRow("encrypted, armour changed") << u"gpg"_s << QStringList {u"-r"_s, u"bob"_s, u"-a"_s, u"-e"_s}
                                               << u"armour"_s << QByteArray("damaged (CRC error)") << 0 << false;
    QTest::newRow("encrypted and signed, signature unreadable")
        << u"gpg"_s << alice + QStringList {u"-z"_s, u"0"_s, u"-s"_s} << u"cut, then encrypt"_s
        << QByteArray("no signature could be read") << 0 << false;
    // The one row whose text is given out. Nothing is known to be wrong with it, the key is just
    // not in the ring, so the user gets the text together with a warning and the exit code 3.
    QTest::newRow("clear-signed by an unknown key")
        << u"gpg"_s << QStringList {u"-u"_s, u"sid"_s, u"--clearsign"_s} << QString()
        << QByteArray("Can't check the signature") << 3 << true;
    QTest::newRow("sq, clear-signed, text changed") << u"sq"_s << QStringList {u"sign"_s, u"--cleartext-signature"_s}
                                                    << u"text"_s << QByteArray("Bad signature") << 3 << false;
    QTest::newRow("sq, signed, signature cut off") << u"sq"_s << QStringList {u"sign"_s, u"--binary"_s} << u"cut"_s
                                                   << QByteArray("no signature could be read") << 0 << false;
}

// Works in three steps: one of three makers writes "in", the fault changes its bytes, and
// orvane-pgp reads it as "msg.in". After a refusal the plaintext must not be on disk, under its
// own name or in a temporary file, and the words "Good signature" must not have been printed even
// in passing.
void TestPgpExe::refusesForgedMessages()
{
    QFETCH(QString, maker);
    QFETCH(QStringList, made);
    QFETCH(QString, fault);
    QFETCH(QByteArray, reason);
    QFETCH(int, exitCode);
    QFETCH(bool, written);
    QByteArray plaintext = Text;
    if (fault == u"big"_s) {
        // One line has 44 characters with its line feed, so the division gives 238312 lines or
        // 10485728 bytes, just under 10 MiB. That is enough for plaintext to be streaming out long
        // before the signature at the end can be checked.
        plaintext = QByteArray("All work and no play makes Jack a dull boy.\n").repeated(10 * 1024 * 1024 / 44);
        writeFile(u"msg.txt"_s, plaintext);
    }
    if (maker == u"pgp"_s) {
        QCOMPARE(pgp({u"-sta"_s, u"msg.txt"_s, u"-u"_s, u"alice"_s}).exitCode, 0);
        QVERIFY(QFile::rename(path(u"msg.asc"_s), path(u"in"_s)));
    } else if (maker == u"sq"_s) {
        writeFile(u"alice.key"_s, gpg({u"--export-secret-keys"_s, m_alice}).out);
        Run run = sq(made + QStringList {u"--signer-key"_s, u"alice.key"_s, u"--output"_s, u"in"_s, u"msg.txt"_s});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(QFile::remove(path(u"alice.key"_s)));
    } else {
        Run run
            = gpg(QStringList {u"--trust-model"_s, u"always"_s} + made + QStringList {u"-o"_s, u"in"_s, u"msg.txt"_s},
                  {}, m_senderHome);
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }
    QByteArray message = readFile(u"in"_s);
    if (fault == u"text"_s) {
        QVERIFY(message.contains("noon"));
        message.replace("noon", "dawn");
    } else if (fault == u"armour"_s) {
        // A clear-signed message also contains "MESSAGE-----" in its first line, and what follows
        // that is the readable text. The signature marker is therefore looked for first, so that
        // the changed character lies in base64 in both kinds.
        message = changeArmour(message, message.contains("SIGNATURE-----") ? "SIGNATURE-----" : "MESSAGE-----");
    } else if (fault == u"cut"_s || fault == u"cut, then encrypt"_s) {
        message.chop(30); // into the signature packet
    } else if (fault == u"strip"_s) {
        // The one-pass header still promises the signature that no longer follows the text.
        const QByteArray listed = gpg({u"--list-packets"_s, u"in"_s}).out;
        // gpg lists each packet with its offset and tag, and tag 2 is a signature. The offset is
        // the last "off=" before that tag; with a line such as "off=120 ctb=.. tag=2" the message
        // is cut to its first 120 bytes, which removes the whole packet and leaves the ones before
        // it intact.
        const qsizetype tag = listed.indexOf(" tag=2 ");
        QVERIFY(tag > 0);
        const qsizetype offset = listed.lastIndexOf("off=", tag);
        message.truncate(listed.mid(offset + 4, listed.indexOf(' ', offset) - offset - 4).toInt());
        QVERIFY(message.size() > 0);
    } else if (fault == u"literal first"_s) {
        // GnuPG reads only the first block: the unsigned text in front would pass for the message.
        writeFile(u"other.txt"_s, "Pay Mallory.\n");
        const Run stored = gpg({u"-a"_s, u"--store"_s, u"-o"_s, u"-"_s, u"other.txt"_s}, {}, m_senderHome);
        QCOMPARE(stored.exitCode, 0);
        QVERIFY(QFile::remove(path(u"other.txt"_s)));
        message = stored.out + message;
    } else if (fault == u"big"_s) {
        // The middle of a 10 MB message lies in the text, as the packets around it take up few
        // bytes. Flipping the lowest bit keeps the length, so the signature alone can show the
        // change.
        message[message.size() / 2] = static_cast<char>(message[message.size() / 2] ^ 1);
    } else if (fault == u"flip"_s) {
        // Twenty bytes before the end is still inside the encrypted data, so decryption goes on
        // almost to the end before the integrity check fails. The plaintext made up to then must
        // not be left behind.
        message[message.size() - 20] = static_cast<char>(message[message.size() - 20] ^ 1);
    }
    writeFile(u"in"_s, message);
    if (fault == u"cut, then encrypt"_s) {
        // GnuPG takes the damaged packets as they are, not as a literal text, into the encrypted message.
        Run run = gpg({u"--trust-model"_s, u"always"_s, u"--no-literal"_s, u"-z"_s, u"0"_s, u"-r"_s, u"bob"_s, u"-o"_s,
                       u"in.gpg"_s, u"-e"_s, u"in"_s},
                      {}, m_senderHome);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(QFile::remove(path(u"in"_s)));
        QVERIFY(QFile::rename(path(u"in.gpg"_s), path(u"in"_s)));
    }
    // The new name makes "msg" the output. With msg.txt removed as well, the folder holds one file
    // before the run, which is what the count at the end is based on.
    QVERIFY(QFile::rename(path(u"in"_s), path(u"msg.in"_s)));
    QVERIFY(QFile::remove(path(u"msg.txt"_s)));

    Run run = pgp({u"msg.in"_s, u"-u"_s, u"bob"_s});
    // Where no certain code is asked for, it still has to be above zero: a crash or a hang gives a
    // negative value and does not count as a refusal.
    QVERIFY2(exitCode ? run.exitCode == exitCode : run.exitCode > 0, run.err.constData());
    QVERIFY2(run.err.contains(reason), run.err.constData());
    QVERIFY(!run.err.contains("Good signature"));
    QCOMPARE(QFile::exists(path(u"msg"_s)), written);
    if (written)
        QCOMPARE(readFile(u"msg"_s), plaintext);
    // One file is the message itself and the second, if there is one, the plaintext. Hidden files
    // are counted too, so a temporary file that was not cleaned up makes this fail.
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden).size(), written ? 2 : 1);
}

// The same kinds of message as gpg makes, written by another implementation, whose packets may be
// laid out differently. The file names in the rows are those that the test writes before it calls
// sq.
void TestPgpExe::decryptsWhatSqMade_data()
{
    QTest::addColumn<QStringList>("made");
    QTest::addColumn<bool>("isSigned");
    QTest::newRow("encrypted and signed")
        << QStringList {u"encrypt"_s, u"--recipient-cert"_s, u"bob.cert"_s, u"--signer-key"_s, u"alice.key"_s} << true;
    QTest::newRow("encrypted, uncompressed, binary")
        << QStringList {u"encrypt"_s, u"--binary"_s,         u"--compression"_s,
                        u"none"_s,    u"--recipient-cert"_s, u"bob.cert"_s}
        << false;
    QTest::newRow("encrypted to two") << QStringList {u"encrypt"_s, u"--recipient-cert"_s, u"alice.cert"_s,
                                                      u"--recipient-cert"_s, u"bob.cert"_s}
                                      << false;
    QTest::newRow("clear-signed") << QStringList {u"sign"_s, u"--cleartext-signature"_s, u"--signer-key"_s,
                                                  u"alice.key"_s}
                                  << true;
    QTest::newRow("signed") << QStringList {u"sign"_s, u"--signer-key"_s, u"alice.key"_s} << true;
}

// Goes both ways: first orvane-pgp reads what sq made, then sq reads a signed and encrypted reply
// by orvane-pgp. sq gets the signer's certificate for that, so its success covers the signature as
// well as the decryption.
void TestPgpExe::decryptsWhatSqMade()
{
    QFETCH(QStringList, made);
    QFETCH(bool, isSigned);
    writeFile(u"alice.key"_s, gpg({u"--export-secret-keys"_s, m_alice}).out);
    writeFile(u"alice.cert"_s, gpg({u"--export"_s, m_alice}).out);
    writeFile(u"bob.cert"_s, gpg({u"--export"_s, m_bob}).out);
    Run making = sq(made + QStringList {u"--output"_s, u"msg.asc"_s, u"msg.txt"_s});
    QVERIFY2(making.exitCode == 0, making.err.constData());
    QVERIFY(QFile::remove(path(u"msg.txt"_s)));
    Run run = pgp({u"msg.asc"_s, u"-u"_s, u"bob"_s});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(readFile(u"msg"_s), Text);
    QCOMPARE(run.err.contains("Good signature from user \"" + AliceId + "\"."), isSigned);
    QCOMPARE(run.err.contains("carries no signature"), !isSigned);

    // And sq reads what orvane-pgp makes.
    writeFile(u"reply.txt"_s, Text);
    QCOMPARE(pgp({u"-es"_s, u"reply.txt"_s, u"alice"_s, u"-u"_s, u"bob"_s}).exitCode, 0);
    Run read
        = sq({u"decrypt"_s, u"--recipient-key"_s, u"alice.key"_s, u"--signer-cert"_s, u"bob.cert"_s, u"reply.asc"_s});
    QVERIFY2(read.exitCode == 0, read.err.constData());
    QCOMPARE(read.out, Text);
}

// In these rows the signature is in a file of its own and the signed text stays where it is. Its
// name is the signature's name without the last extension: "msg.txt.asc" belongs to "msg.txt".
void TestPgpExe::checksDetachedSignatures_data()
{
    QTest::addColumn<QStringList>("made"); // gpg's arguments in the sender's home; it signs msg.txt
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<bool>("good");
    const QStringList detached {u"-u"_s, u"alice"_s, u"--detach-sign"_s};
    QTest::newRow("armoured") << detached + QStringList {u"-a"_s, u"-o"_s, u"msg.txt.asc"_s} << u"msg.txt.asc"_s
                              << QString() << QByteArray("Good signature") << true;
    QTest::newRow("binary") << detached + QStringList {u"-o"_s, u"msg.txt.sig"_s} << u"msg.txt.sig"_s << QString()
                            << QByteArray("Good signature") << true;
    QTest::newRow("text changed") << detached + QStringList {u"-a"_s, u"-o"_s, u"msg.txt.asc"_s} << u"msg.txt.asc"_s
                                  << u"text"_s << QByteArray("Bad signature") << false;
    QTest::newRow("signed file missing, +batchmode")
        << detached + QStringList {u"-a"_s, u"-o"_s, u"msg.txt.asc"_s} << u"msg.txt.asc"_s << u"missing"_s
        << QByteArray("Please enter filename") << false;
}

void TestPgpExe::checksDetachedSignatures()
{
    QFETCH(QStringList, made);
    QFETCH(QString, signature);
    QFETCH(QString, fault);
    QFETCH(QByteArray, reason);
    QFETCH(bool, good);
    QCOMPARE(gpg(made + QStringList {u"msg.txt"_s}, {}, m_senderHome).exitCode, 0);
    QByteArray text = Text;
    // replace() changes the variable as well as giving the content to write. The comparison near
    // the end thus expects the changed text to be still there, not the original.
    if (fault == u"text"_s)
        writeFile(u"msg.txt"_s, text.replace("noon", "dawn"));
    else if (fault == u"missing"_s)
        QVERIFY(QFile::rename(path(u"msg.txt"_s), path(u"elsewhere.txt"_s)));
    // A detached signature produces no output file. The list taken here is compared with the one
    // after the run, since treating it as an ordinary message would write to "msg.txt", the very
    // file being checked.
    QStringList before = QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden);

    Run run = pgp({signature, u"-u"_s, u"bob"_s, u"+batchmode"_s});
    QVERIFY2(good ? run.exitCode == 0 : run.exitCode > 0, run.err.constData());
    QVERIFY2(run.err.contains(reason), run.err.constData());
    QCOMPARE(run.err.contains("Good signature"), good);
    // Nothing is written: the signed file is neither replaced nor truncated.
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden), before);
    QCOMPARE(readFile(fault == u"missing"_s ? u"elsewhere.txt"_s : u"msg.txt"_s), text);

    if (fault == u"missing"_s) {
        // Asked on a terminal, the user names the signed file.
        PtySession session;
        QVERIFY(startPty(session, {signature, u"-u"_s, u"bob"_s}));
        QVERIFY(session.expect("Please enter filename of material that signature applies to: "));
        session.sendLine("elsewhere.txt");
        QVERIFY(session.waitForExit());
        QCOMPARE(session.exitCode(), 0);
        QVERIFY(session.transcript().contains("Good signature"));
    }
}

// The order of preference is what is tested: a key ID or fingerprint, then an exact user ID, then
// a part of one in any case. As these rows choose a signer, a key without its secret half counts
// as not found, even though it is in the public ring.
void TestPgpExe::matchesUserIds_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("signer"); // empty: no key matches
    // "Dan Exampleson" is older and contains "Dan", but the exact user ID wins.
    QTest::newRow("exact wins") << u"Dan"_s << u"danShort"_s;
    QTest::newRow("part, other case") << u"dan@EXAMPLE.org"_s << u"danLong"_s;
    QTest::newRow("part of the name") << u"xampleso"_s << u"danLong"_s;
    QTest::newRow("by key ID") << u"0x"_s << u"alice"_s;
    QTest::newRow("by fingerprint") << u"fingerprint"_s << u"alice"_s;
    QTest::newRow("unknown") << u"Nobody"_s << QString();
    // Pat's public key is in the ring, his secret key is not.
    QTest::newRow("public key only") << u"pat@example.org"_s << QString();
}

void TestPgpExe::matchesUserIds()
{
    QFETCH(QString, userId);
    QFETCH(QString, signer);
    QString expected = signer == u"danShort"_s ? m_danShort
        : signer == u"danLong"_s               ? m_danLong
        : signer == u"alice"_s                 ? m_alice
                                               : QString();
    // The two row values are filled in here because the fingerprints aren't known until the keys
    // are made. A key ID is the end of the fingerprint, here its last eight digits, and it is
    // written in lower case to show that case doesn't matter.
    if (userId == u"0x"_s)
        userId += m_alice.right(8).toLower();
    if (userId == u"fingerprint"_s)
        userId = m_alice;
    Run run = pgp({u"-sta"_s, u"msg.txt"_s, u"-u"_s, userId});
    if (expected.isEmpty()) {
        QVERIFY(run.exitCode != 0);
        QVERIFY(run.err.contains("not found"));
        QVERIFY(!QFile::exists(path(u"msg.asc"_s)));
    } else {
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(validSigner(u"msg.asc"_s), expected);
    }
}

// asked says whether the warning must be shown and encrypted whether a message comes of it. They
// differ: +force shows the warning and goes on, +batchmode shows it and stops, and a user ID
// certified by a trusted key gives no warning at all.
void TestPgpExe::asksBeforeUntrustedKey_data()
{
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("how"); // an answer typed on the terminal, or options
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("encrypted");
    const QString pat = u"Pat"_s;
    QTest::newRow("answered yes") << pat << u"y"_s << true << true;
    QTest::newRow("answered no") << pat << u"n"_s << true << false;
    QTest::newRow("+force") << pat << u"+force"_s << true << true;
    QTest::newRow("+batchmode") << pat << u"+batchmode"_s << true << false;
    QTest::newRow("+batchmode=ON") << pat << u"+batchmode=ON"_s << true << false;
    // In Ursula's home: her certification of Mallory's own user ID says nothing of the other one he added.
    const QString alice = u"alice@example.org"_s;
    QTest::newRow("uncertified user ID of a certified key, +batchmode") << alice << u"+batchmode"_s << true << false;
    QTest::newRow("uncertified user ID of a certified key, answered no") << alice << u"n"_s << true << false;
    QTest::newRow("uncertified user ID of a certified key, answered yes") << alice << u"y"_s << true << true;
    QTest::newRow("certified user ID of the same key, +batchmode")
        << u"mallory@example.org"_s << u"+batchmode"_s << false << true;
}

// The first recipient lives in m_home and the others in Ursula's home, where she and not Alice is
// the signer. Each row then runs either with an option and no terminal or with a typed answer, and
// both ways end in the same three checks.
void TestPgpExe::asksBeforeUntrustedKey()
{
    QFETCH(QString, recipient);
    QFETCH(QString, how);
    QFETCH(bool, asked);
    QFETCH(bool, encrypted);
    QString home;
    QString signer = u"alice"_s;
    if (recipient != u"Pat"_s) {
        QVERIFY(makeMalloryHomes());
        home = m_ursulaHome;
        signer = u"ursula"_s;
    }
    QStringList arguments {u"-es"_s, u"msg.txt"_s, recipient, u"-u"_s, signer};
    int exitCode;
    QByteArray shown;
    if (how.startsWith(u'+')) {
        Run run = pgp(arguments + QStringList {how}, std::nullopt, home);
        exitCode = run.exitCode;
        shown = run.err;
        if (how.startsWith(u"+batchmode"_s) && asked)
            QVERIFY2(shown.contains("under +batchmode"), shown.constData());
    } else {
        PtySession session;
        QVERIFY(startPty(session, arguments, home));
        QVERIFY(session.expect("Are you sure you want to use this public key (y/N)? "));
        session.sendLine(how.toUtf8());
        QVERIFY(session.waitForExit());
        exitCode = session.exitCode();
        shown = session.transcript();
    }
    QVERIFY2((exitCode == 0) == encrypted, shown.constData());
    QCOMPARE(QFile::exists(path(u"msg.asc"_s)), encrypted);
    QCOMPARE(shown.contains("WARNING: Because this public key is not certified with a trusted signature, it is not "
                            "known with high confidence that this public key actually belongs to: \""),
             asked);
    // The warning has to name the user ID that was asked for. The key's other user ID is
    // certified, so naming that one would make the question look pointless and invite a yes.
    if (recipient == u"alice@example.org"_s)
        QVERIFY(shown.contains("belongs to: \"" + AliceId + "\"."));
}

// The pass phrase can come from a descriptor or from -z, and the descriptor wins in both
// directions: a right one there beats a wrong -z, and a wrong one is not rescued by a right -z.
// The symmetric rows have no key at all, just a pass phrase.
void TestPgpExe::takesPassphrase_data()
{
    QTest::addColumn<QString>("mode"); // sign, decrypt, or symmetric: decrypt what a pass phrase alone protects
    QTest::addColumn<QByteArray>("fromFd"); // empty: PGPPASSFD not set
    QTest::addColumn<QByteArray>("fromOption");
    QTest::addColumn<bool>("accepted");
    const QString sign = u"sign"_s;
    const QString decrypt = u"decrypt"_s;
    QTest::newRow("sign, PGPPASSFD") << sign << CarolPass + '\n' << QByteArray() << true;
    QTest::newRow("sign, PGPPASSFD without line end") << sign << CarolPass << QByteArray() << true;
    QTest::newRow("sign, -z") << sign << QByteArray() << CarolPass << true;
    QTest::newRow("sign, PGPPASSFD wins over -z") << sign << CarolPass + '\n' << QByteArray("wrong") << true;
    QTest::newRow("sign, PGPPASSFD wrong") << sign << QByteArray("wrong\n") << QByteArray() << false;
    QTest::newRow("sign, PGPPASSFD wrong, -z right") << sign << QByteArray("wrong\n") << CarolPass << false;
    QTest::newRow("sign, -z wrong") << sign << QByteArray() << QByteArray("wrong") << false;
    QTest::newRow("decrypt, PGPPASSFD") << decrypt << CarolPass + '\n' << QByteArray() << true;
    QTest::newRow("decrypt, PGPPASSFD wrong") << decrypt << QByteArray("wrong\n") << QByteArray() << false;
    QTest::newRow("symmetric, right") << u"symmetric"_s << QByteArray("shared words\n") << QByteArray() << true;
    QTest::newRow("symmetric, wrong after right") << u"symmetric"_s << QByteArray("wrong\n") << QByteArray() << false;
}

// Checks two sides of a given pass phrase: it is used, and it is the one that decides. A wrong one
// must fail though the agent may have the right one cached, the user is not asked again, and
// afterwards the agent holds nothing for the keys of this home.
void TestPgpExe::takesPassphrase()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, fromFd);
    QFETCH(QByteArray, fromOption);
    QFETCH(bool, accepted);
    // True for the symmetric rows as well, since they also read msg.asc and write "msg".
    const bool decrypt = mode != u"sign"_s;
    QString output = decrypt ? u"msg"_s : u"msg.asc"_s;
    if (mode == u"decrypt"_s) {
        QCOMPARE(gpg({u"-a"_s, u"-r"_s, u"carol"_s, u"-o"_s, u"msg.asc"_s, u"-e"_s, u"msg.txt"_s}).exitCode, 0);
        QVERIFY(QFile::remove(path(u"msg.txt"_s)));
    } else if (mode == u"symmetric"_s) {
        QCOMPARE(gpg({u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, u"shared words"_s, u"-a"_s, u"-o"_s,
                      u"msg.asc"_s, u"--symmetric"_s, u"msg.txt"_s})
                     .exitCode,
                 0);
        QVERIFY(QFile::remove(path(u"msg.txt"_s)));
        if (!accepted) {
            // The agent keys a symmetric pass phrase by the message: the same message, read once rightly, first.
            QCOMPARE(pgp({u"msg.asc"_s}, QByteArray("shared words\n")).exitCode, 0);
            QVERIFY(QFile::remove(path(u"msg"_s)));
        }
    }
    // The rows share one gpg-agent, which remembers a right pass phrase from an earlier row: a wrong one must
    // still be refused.

    QStringList arguments = decrypt ? QStringList {u"msg.asc"_s} : QStringList {u"-sta"_s, u"msg.txt"_s};
    arguments << u"-u"_s << u"Carol"_s;
    if (!fromOption.isEmpty())
        arguments << u"-z"_s << QString::fromUtf8(fromOption);
    Run run = pgp(arguments, fromFd.isEmpty() ? std::nullopt : std::optional<QByteArray>(fromFd));
    // A hang is told apart from a refusal here. Asking for the pass phrase again without a
    // terminal is the likely way to get one, and the later checks would blame it on the exit code.
    QVERIFY2(run.exitCode != -2, "the program hung");
    QVERIFY(!run.err.contains(CarolPass));
    if (accepted) {
        QVERIFY2(run.exitCode == 0, run.err.constData());
        if (decrypt)
            QCOMPARE(readFile(output), Text);
        else
            QCOMPARE(validSigner(output), m_carol);
    } else {
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("Bad pass phrase"), run.err.constData());
        QVERIFY(!run.err.contains("Enter pass phrase")); // a given pass phrase is never asked for again
        QStringList left = QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList {decrypt ? u"msg.asc"_s : u"msg.txt"_s});
    }
    QVERIFY(cachedGrips(m_home).isEmpty()); // the pass phrase given did not stay behind
}

// The full exchange on a terminal: a wrong pass phrase is refused and asked for again, the right
// one signs. PtySession keeps what appeared on the screen, so looking for both pass phrases there
// shows whether typing was echoed.
void TestPgpExe::asksPassphraseOnTerminal()
{
    QVERIFY(forgetCachedPassphrases());

    PtySession session;
    QVERIFY(startPty(session, {u"-sta"_s, u"msg.txt"_s, u"-u"_s, u"carol"_s}));
    QVERIFY(session.expect("Enter pass phrase: "));
    session.sendLine("not it");
    QVERIFY(session.expect("Bad pass phrase"));
    QVERIFY(session.expect("Enter pass phrase: "));
    session.sendLine(CarolPass);
    QVERIFY(session.waitForExit());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(validSigner(u"msg.asc"_s), m_carol);
    QVERIFY(!session.transcript().contains(CarolPass)); // echo was off
    QVERIFY(!session.transcript().contains("not it"));
}

// The w option removes the plaintext once the output exists. The third row is the important one,
// as a failed run must not cost the user the text.
void TestPgpExe::wipes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("-staw") << QStringList {u"-staw"_s, u"msg.txt"_s, u"-u"_s, u"alice"_s} << true;
    QTest::newRow("-esw") << QStringList {u"-esw"_s, u"msg.txt"_s, u"bob"_s, u"-u"_s, u"alice"_s} << true;
    QTest::newRow("-staw, unknown user") << QStringList {u"-staw"_s, u"msg.txt"_s, u"-u"_s, u"nobody"_s} << false;
}

// After success the name msg.txt is gone, and the second name shows 34 zero bytes, the length of
// the text: the content was overwritten in place before the name was removed. After a failure the
// text is intact and there is no output.
void TestPgpExe::wipes()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, succeeds);
    // A second name for the same file shows what became of its contents after the first name is gone.
    QVERIFY(link(path(u"msg.txt"_s).toLocal8Bit().constData(), path(u"other.lnk"_s).toLocal8Bit().constData()) == 0);
    Run run = pgp(arguments);
    if (succeeds) {
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(QFile::exists(path(u"msg.asc"_s)));
        QVERIFY(!QFile::exists(path(u"msg.txt"_s)));
        QCOMPARE(readFile(u"other.lnk"_s), QByteArray(Text.size(), '\0'));
    } else {
        QVERIFY(run.exitCode != 0);
        QCOMPARE(readFile(u"msg.txt"_s), Text);
        QVERIFY(!QFile::exists(path(u"msg.asc"_s)));
    }
}

// Yes has to be said outright: Enter alone counts as no. The rows with a value after the equals
// sign show that an option may be written with ON or Yes in any case and then acts like the bare
// one.
void TestPgpExe::asksBeforeOverwriting_data()
{
    QTest::addColumn<QString>("how"); // an answer typed on the terminal, or an option
    QTest::addColumn<bool>("overwritten");
    QTest::newRow("answered no") << u"n"_s << false;
    QTest::newRow("answered with Enter") << QString() << false;
    QTest::newRow("answered yes") << u"yes"_s << true;
    QTest::newRow("+force") << u"+force"_s << true;
    QTest::newRow("+batchmode") << u"+batchmode"_s << false;
    QTest::newRow("+force=ON") << u"+force=ON"_s << true;
    QTest::newRow("+batchmode=Yes") << u"+batchmode=Yes"_s << false;
}

// The question is printed in each row, even when an option answers it, so the user can see what
// was decided. If it is declined the old file must be unchanged, and in both cases the folder
// holds the text and msg.asc and nothing else.
void TestPgpExe::asksBeforeOverwriting()
{
    QFETCH(QString, how);
    QFETCH(bool, overwritten);
    writeFile(u"msg.asc"_s, "old\n");
    QStringList arguments {u"-sta"_s, u"msg.txt"_s, u"-u"_s, u"alice"_s};
    int exitCode;
    if (how.startsWith(u'+')) {
        Run run = pgp(arguments + QStringList {how});
        exitCode = run.exitCode;
        QVERIFY(run.err.contains("Output file 'msg.asc' already exists. Overwrite (y/N)?"));
        if (how.startsWith(u"+batchmode"_s))
            QVERIFY2(run.err.contains("under +batchmode"), run.err.constData());
    } else {
        PtySession session;
        QVERIFY(startPty(session, arguments));
        QVERIFY(session.expect("Output file 'msg.asc' already exists. Overwrite (y/N)? "));
        session.sendLine(how.toUtf8());
        QVERIFY(session.waitForExit());
        exitCode = session.exitCode();
    }
    QCOMPARE(exitCode == 0, overwritten);
    if (overwritten)
        QCOMPARE(validSigner(u"msg.asc"_s), m_alice);
    else
        QCOMPARE(readFile(u"msg.asc"_s), QByteArray("old\n"));
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary file left
}

// Compares the whole listing of both rings, line by line, with one built from gpg's own. The
// format is a contract with a reader that cuts at fixed columns, so a changed space is a failure
// here, not a matter of taste.
void TestPgpExe::listsKeyRings()
{
    for (bool secret : {false, true}) {
        Run run = pgp({u"-kv"_s, secret ? u"secring.pgp"_s : u"pubring.pgp"_s});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QList<KeyInfo> keys = gpgKeys(m_home, secret);
        QCOMPARE(keys.size(), secret ? 6 : 7); // Pat's key is public only
        QStringList expected {QString(), u"Type bits/keyID    Date       User ID"_s};
        for (const KeyInfo& key : keys) {
            // The part before the user ID is 30 characters wide: "pub", two spaces, four for the
            // bits, a slash, eight for the key ID, a space, ten for the date and a space. User IDs
            // therefore start in column 31, and further ones are indented by 30 spaces.
            expected << QString::asprintf("%s  %4d/%s %s ", secret ? "sec" : "pub", key.bits,
                                          qPrintable(key.fingerprint.right(8).toUpper()), qPrintable(key.created))
                    + key.userIds.first();
            for (qsizetype i = 1; i < key.userIds.size(); ++i)
                expected << QString(30, u' ') + key.userIds[i];
        }
        expected << u"%1 matching keys found."_s.arg(keys.size()) << QString();
        QStringList lines = QString::fromUtf8(run.out).split(u'\n');
        QCOMPARE(lines, expected);

        // What the key-ring reader takes from column 31: each user ID, the revoked one left out.
        QStringList fromColumn31;
        // Drops four pieces: the empty line and the heading at the start, the count line, and the
        // empty string that split() gives after the last line feed.
        for (const QString& line : lines.mid(2, lines.size() - 4))
            fromColumn31 << line.mid(30);
        QVERIFY(fromColumn31.contains(QString::fromUtf8(AliceId)));
        QVERIFY(fromColumn31.contains(u"Max Two <max2@example.org>"_s));
        QVERIFY(!fromColumn31.contains(u"Max Old <maxold@example.org>"_s));
        QCOMPARE(fromColumn31.contains(u"Pat <pat@example.org>"_s), !secret);
        auto max
            = std::find_if(keys.begin(), keys.end(), [this](const KeyInfo& key) { return key.fingerprint == m_max; });
        QVERIFY(max != keys.end());
        QCOMPARE(max->userIds.size(), 2);
        QVERIFY(lines.contains(u"                              "_s + max->userIds[1]));
        QVERIFY(lines.contains(
            QString::asprintf("%s   255/%s ", secret ? "sec" : "pub", qPrintable(m_alice.right(8).toUpper()))
            + keys.first().created + u" "_s + QString::fromUtf8(AliceId)));
    }
}

// An empty ring is a success with a count of 0, not an error. The first case goes further: a home
// that doesn't exist yet must not be created by a mere listing, and nothing may appear on standard
// error.
void TestPgpExe::listsEmptyAndSingleKeyRings()
{
    // A new user's first listing, before GnuPG made its home: no keys, and no agent started into nowhere.
    const QString missing = m_work->filePath(u"no-gnupg-home-yet"_s);
    const Run first = pgp({u"-kv"_s, u"secring.pgp"_s}, std::nullopt, missing);
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(first.out, QByteArray("\nType bits/keyID    Date       User ID\n0 matching keys found.\n"));
    QVERIFY2(first.err.isEmpty(), first.err.constData());
    QVERIFY(!QFileInfo::exists(missing));

    QString home = newHome();
    for (const QString& ring : {u"secring.pgp"_s, u"pubring.pgp"_s}) {
        Run run = pgp({u"-kv"_s, ring}, std::nullopt, home);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("\nType bits/keyID    Date       User ID\n0 matching keys found.\n"));
    }
    Run exported = gpg({u"--armor"_s, u"--export"_s, m_bob});
    QCOMPARE(gpg({u"--import"_s}, exported.out, home).exitCode, 0);
    Run run = pgp({u"-kv"_s, u"pubring.pgp"_s}, std::nullopt, home);
    QCOMPARE(run.exitCode, 0);
    QList<QByteArray> lines = run.out.split('\n');
    // The five pieces are the empty line, the heading, one key, the count and the empty string
    // after the last line feed. The count has a singular form, which this is the place to check.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[2].mid(30), BobId);
    QCOMPARE(lines[3], QByteArray("1 matching key found."));
    QCOMPARE(pgp({u"-kv"_s, u"secring.pgp"_s}, std::nullopt, home).out.split('\n').value(2),
             QByteArray("0 matching keys found."));
}

// The ways a secret key can be found depend on whether it is trusted as the user's own and on how
// many others there are, so the rows vary both numbers. The result must not depend on the way
// taken.
void TestPgpExe::listsSecretRingOfManyKeys_data()
{
    QTest::addColumn<int>("own"); // made in the home, so ultimately trusted there
    QTest::addColumn<int>("imported"); // secret keys from elsewhere, found by the agent's grips one by one
    QTest::newRow("own keys") << 3 << 0;
    QTest::newRow("imported and own keys") << 1 << 2;
    QTest::newRow("more imported keys than are looked up one by one") << 0 << 10;
}

// One more public key without a secret half is imported at the end, so a listing that simply
// showed the public ring would have one line too many. The expected lines come from gpg, which
// fixes the order too.
void TestPgpExe::listsSecretRingOfManyKeys()
{
    QFETCH(int, own);
    QFETCH(int, imported);
    // Whichever way the secret keys are found, the listing is GnuPG's, in the order of the ring.
    QString home = newHome();
    QString elsewhere = newHome();
    for (int n = 1; n <= imported; ++n)
        QVERIFY(!makeKey(u"Imported %1 <imported%1@example.org>"_s.arg(n).toUtf8(), {}, elsewhere).isEmpty());
    if (imported)
        QCOMPARE(gpg({u"--import"_s}, gpg({u"--export-secret-keys"_s}, {}, elsewhere).out, home).exitCode, 0);
    for (int n = 1; n <= own; ++n)
        QVERIFY(!makeKey(u"Owner %1 <owner%1@example.org>"_s.arg(n).toUtf8(), {}, home).isEmpty());
    QCOMPARE(gpg({u"--import"_s}, gpg({u"--export"_s, m_bob}).out, home).exitCode, 0);
    Run run = pgp({u"-kv"_s, u"secring.pgp"_s}, std::nullopt, home);
    QCOMPARE(run.exitCode, 0);
    QStringList expected {QString(), u"Type bits/keyID    Date       User ID"_s};
    for (const KeyInfo& key : gpgKeys(home, true))
        expected << u"sec   255/%1 %2 "_s.arg(key.fingerprint.right(8).toUpper(), key.created) + key.userIds.first();
    expected << u"%1 matching keys found."_s.arg(own + imported) << QString();
    QCOMPARE(QString::fromUtf8(run.out).split(u'\n'), expected);
}

// Adding the same file twice is no error; the second run says that nothing was new. A file without
// keys and a missing file do fail, and the count at the end shows that they changed nothing.
void TestPgpExe::addsKeys()
{
    QString home = newHome();
    writeFile(u"keys.asc"_s, gpg({u"--armor"_s, u"--export"_s, m_alice, m_bob}).out);
    Run run = pgp({u"-ka"_s, u"keys.asc"_s}, std::nullopt, home);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.err.contains(AliceId));
    QVERIFY(run.err.contains(BobId));
    QList<KeyInfo> keys = gpgKeys(home, false);
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys[0].fingerprint, m_alice);
    QCOMPARE(keys[1].fingerprint, m_bob);

    Run again = pgp({u"-ka"_s, u"keys.asc"_s}, std::nullopt, home);
    QCOMPARE(again.exitCode, 0);
    QVERIFY(again.err.contains("No new keys"));

    QVERIFY(pgp({u"-ka"_s, u"msg.txt"_s}, std::nullopt, home).exitCode != 0);
    QVERIFY(pgp({u"-ka"_s, u"missing.asc"_s}, std::nullopt, home).exitCode != 0);
    QCOMPARE(gpgKeys(home, false).size(), 2);
}

// A secret key in a file from someone else is unusual, and once added it can be used for signing.
// So it takes a yes or +force, while +batchmode, which can't ask, adds nothing.
void TestPgpExe::asksBeforeAddingSecretKeys_data()
{
    QTest::addColumn<QString>("how"); // the answer typed on the terminal, or an option
    QTest::addColumn<bool>("added");
    QTest::newRow("answered y") << u"y"_s << true;
    QTest::newRow("answered n") << u"n"_s << false;
    QTest::newRow("+force") << u"+force"_s << true;
    QTest::newRow("+batchmode") << u"+batchmode"_s << false;
}

void TestPgpExe::asksBeforeAddingSecretKeys()
{
    QFETCH(QString, how);
    QFETCH(bool, added);
    // A correspondent's key file, made by sq, that holds his secret key beside Alice's public one.
    Run made = sq(
        {u"key"_s, u"generate"_s, u"--userid"_s, u"Mallory <mallory@example.org>"_s, u"--export"_s, u"mallory.key"_s});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    // The secret key comes first and the public one second. If declined, the ring must stay empty,
    // so the question has to come before the file is imported and not after part of it has gone
    // in.
    writeFile(u"keys.asc"_s, readFile(u"mallory.key"_s) + gpg({u"--armor"_s, u"--export"_s, m_alice}).out);
    QString home = newHome();
    int exitCode;
    QByteArray shown;
    if (how.startsWith(u'+')) {
        Run run = pgp({u"-ka"_s, u"keys.asc"_s, how}, std::nullopt, home);
        exitCode = run.exitCode;
        shown = run.err;
    } else {
        PtySession session;
        QVERIFY(startPty(session, {u"-ka"_s, u"keys.asc"_s}, home));
        QVERIFY(session.expect("Mallory <mallory@example.org>"));
        QVERIFY(session.expect("Add this secret key to your secret key ring (y/N)? "));
        session.sendLine(how.toUtf8());
        QVERIFY(session.waitForExit());
        exitCode = session.exitCode();
        shown = session.transcript();
    }
    QVERIFY2((exitCode == 0) == added, shown.constData());
    QVERIFY(shown.contains("holds a secret key"));
    const QList<KeyInfo> secretKeys = gpgKeys(home, true);
    // An accepted file gives one secret key and two public ones, because the secret key brings its
    // public half with it. The comparison below counts on those two.
    QCOMPARE(secretKeys.size(), added ? 1 : 0);
    if (added)
        QCOMPARE(secretKeys.first().userIds, QStringList {u"Mallory <mallory@example.org>"_s});
    // Declined, nothing of the file is added.
    QCOMPARE(gpgKeys(home, false).size(), added ? 2 : 0);
}

// The answers are separated by one space, so "y " means y followed by Enter alone. Removing a
// public key takes one yes and a secret key two, and the second question can still stop the whole
// removal.
void TestPgpExe::removesKey_data()
{
    QTest::addColumn<bool>("secretPart");
    QTest::addColumn<QString>("how"); // answers typed on the terminal, one per question, or an option
    QTest::addColumn<bool>("removed");
    QTest::newRow("public, answered y") << false << u"y"_s << true;
    QTest::newRow("public, answered Y") << false << u"Y"_s << true;
    QTest::newRow("public, answered n") << false << u"n"_s << false;
    QTest::newRow("public, answered with Enter") << false << QString() << false;
    QTest::newRow("public, +force") << false << u"+force"_s << true;
    QTest::newRow("public, +batchmode") << false << u"+batchmode"_s << false;
    // A secret key takes a second, explicit yes.
    QTest::newRow("secret, answered y twice") << true << u"y y"_s << true;
    QTest::newRow("secret, second answer n") << true << u"y n"_s << false;
    QTest::newRow("secret, second answer Enter") << true << u"y "_s << false;
    QTest::newRow("secret, +force") << true << u"+force"_s << true;
    QTest::newRow("secret, +batchmode") << true << u"+batchmode"_s << false;
}

// The key to be removed is made anew for each row, in m_home for a secret key or imported from
// elsewhere for a public one. It is removed from the shared ring at the end of each row, by
// orvane-pgp or by gpg, so that the counts in other tests stay right.
void TestPgpExe::removesKey()
{
    QFETCH(bool, secretPart);
    QFETCH(QString, how);
    QFETCH(bool, removed);
    QString victim;
    if (secretPart) {
        victim = makeKey("Victim <victim@example.org>");
    } else {
        QString otherHome = newHome();
        victim = makeKey("Victim <victim@example.org>", {}, otherHome);
        QCOMPARE(gpg({u"--import"_s}, gpg({u"--export"_s, victim}, {}, otherHome).out).exitCode, 0);
    }
    QVERIFY(!victim.isEmpty());
    QStringList arguments {u"-kr"_s, u"Victim <victim@example.org>"_s};
    int exitCode;
    QByteArray shown;
    if (how.startsWith(u'+')) {
        Run run = pgp(arguments + QStringList {how});
        exitCode = run.exitCode;
        shown = run.err;
    } else {
        PtySession session;
        QVERIFY(startPty(session, arguments));
        QVERIFY(session.expect("Victim <victim@example.org>"));
        // Splitting an empty string gives a list with one empty entry, so first() is valid for the
        // row with Enter too and sends an empty line.
        const QStringList answers = how.split(u' ');
        QVERIFY(session.expect("Are you sure you want this key removed (y/N)? "));
        session.sendLine(answers.first().toUtf8());
        if (secretPart && answers.first().toLower() == u"y"_s) {
            QVERIFY(session.expect("cannot be recovered"));
            QVERIFY(session.expect("Do you really want to remove the secret key too (y/N)? "));
            session.sendLine(answers.value(1).toUtf8());
        }
        QVERIFY(session.waitForExit());
        exitCode = session.exitCode();
        shown = session.transcript();
    }
    QCOMPARE(exitCode == 0, removed);
    // The warning that a secret key can't be recovered belongs to the second question. Under
    // +batchmode the first question already ends the run, so the warning doesn't appear there.
    QCOMPARE(shown.contains("cannot be recovered"), secretPart && how != u"+batchmode"_s);
    bool publicLeft = gpg({u"--list-keys"_s, victim}).exitCode == 0;
    bool secretLeft = gpg({u"--list-secret-keys"_s, victim}).exitCode == 0;
    // With a removed secret key both halves must be gone, and with a declined one both must still
    // be there. A public half deleted before the second question was answered would be caught
    // here.
    QCOMPARE(publicLeft, !removed);
    QCOMPARE(secretLeft, secretPart && !removed);
    QVERIFY(gpg({u"--list-keys"_s, m_alice}).exitCode == 0); // nothing else went
    if (!removed)
        QCOMPARE(gpg({u"--delete-secret-and-public-keys"_s, victim}).exitCode, 0);
}

// A name without an extension gets .asc added, whether it comes from the command line or from the
// answer to the question; a name that has one is used as it is.
void TestPgpExe::extractsKey_data()
{
    QTest::addColumn<QString>("given"); // on the command line
    QTest::addColumn<QString>("typed"); // in answer to the question
    QTest::addColumn<QString>("written");
    QTest::newRow("file given") << u"alice.asc"_s << QString() << u"alice.asc"_s;
    QTest::newRow("file given without extension") << u"alice"_s << QString() << u"alice.asc"_s;
    QTest::newRow("file asked") << QString() << u"mine"_s << u"mine.asc"_s;
    QTest::newRow("file asked, with extension") << QString() << u"mine.key"_s << u"mine.key"_s;
}

// The extracted file is imported into an empty home and judged there: one key, the right one, and
// no secret part. The secret part is looked for explicitly because its owner is about to send this
// file to others.
void TestPgpExe::extractsKey()
{
    QFETCH(QString, given);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QStringList arguments {u"-kx"_s, u"alice"_s};
    if (!given.isEmpty()) {
        Run run = pgp(arguments + QStringList {given});
        QVERIFY2(run.exitCode == 0, run.err.constData());
    } else {
        PtySession session;
        QVERIFY(startPty(session, arguments));
        QVERIFY(session.expect(AliceId));
        QVERIFY(session.expect("Extract the above key into which file? "));
        session.sendLine(typed.toUtf8());
        QVERIFY(session.waitForExit());
        QCOMPARE(session.exitCode(), 0);
    }
    QByteArray key = readFile(written);
    QVERIFY(key.startsWith("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    QString home = newHome();
    QCOMPARE(gpg({u"--import"_s, path(written)}, {}, home).exitCode, 0);
    QList<KeyInfo> keys = gpgKeys(home, false);
    QCOMPARE(keys.size(), 1);
    QCOMPARE(keys[0].fingerprint, m_alice);
    QVERIFY(gpgKeys(home, true).isEmpty()); // no secret key went along
}

// The first run lacks the key type and user ID. Under +batchmode they can't be asked for, so it
// must fail and make no key. The second has them as arguments and the pass phrase on a descriptor,
// and what it made is then checked with gpg and with the agent.
void TestPgpExe::generatesKeyInBatchMode()
{
    QString home = newHome();
    Run refused = pgp({u"-kg"_s, u"+batchmode"_s}, QByteArray("new secret\n"), home);
    QVERIFY(refused.exitCode != 0);
    QVERIFY(gpgKeys(home, false).isEmpty());

    Run run
        = pgp({u"-kg"_s, u"1"_s, u"Gen Batch <gen@example.org>"_s, u"+batchmode"_s}, QByteArray("new secret\n"), home);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(!run.err.contains("new secret"));
    Run listed = gpg({u"--with-colons"_s, u"--with-keygrip"_s, u"--list-secret-keys"_s}, {}, home);
    // A signing primary key and an encryption subkey, Ed25519 and Cv25519, both valid for two years unasked.
    QStringList records;
    for (const QByteArray& line : listed.out.split('\n')) {
        QList<QByteArray> fields = line.split(':');
        // A record becomes text such as "sec 22 730 sc": type, algorithm number, lifetime in days
        // and uses. Adding 43200 seconds, half a day, before dividing by 86400 rounds to the
        // nearest day, so a few seconds' difference does not turn 730 into 729. The uses are cut
        // to two letters because a primary key's field goes on with those of the whole key.
        if (fields.value(0) == "sec" || fields.value(0) == "ssb")
            records << QString::fromLatin1(
                fields.value(0) + ' ' + fields.value(3) + ' '
                + QByteArray::number((fields.value(6).toLongLong() - fields.value(5).toLongLong() + 43200) / 86400)
                + ' ' + fields.value(11).left(2));
    }
    QCOMPARE(records, (QStringList {u"sec 22 730 sc"_s, u"ssb 18 730 e"_s}));
    QVERIFY2(run.err.contains("This key expires "), run.err.constData());
    QString colons = QString::fromUtf8(listed.out);
    QVERIFY(colons.contains(u"Gen Batch <gen@example.org>"_s));
    // The owner learns the fingerprint and where the revocation certificate is.
    const QString fingerprint = gpgKeys(home, true).value(0).fingerprint;
    QCOMPARE(fingerprint.size(), 40);
    // The first two groups of the fingerprint are enough to see that it is printed in fours.
    QVERIFY2(run.err.contains("Key fingerprint = " + fingerprint.left(4).toLatin1() + ' '
                              + fingerprint.mid(4, 4).toLatin1()),
             run.err.constData());
    const QString certificate = home + u"/openpgp-revocs.d/"_s + fingerprint + u".rev"_s;
    QVERIFY(QFile::exists(certificate));
    QVERIFY(run.err.contains(certificate.toUtf8()));
    QVERIFY(cachedGrips(home).isEmpty());

    // Both secret keys are protected by the pass phrase: the agent reports them so ("P").
    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"GNUPGHOME"_s, home);
    agent.setProcessEnvironment(environment);
    agent.start(u"gpg-connect-agent"_s, {u"keyinfo --list"_s, u"/bye"_s});
    QVERIFY(agent.waitForFinished(10000));
    QList<QByteArray> infos = agent.readAllStandardOutput().split('\n');
    int protectedKeys = 0;
    // Field 7 of the agent's line tells how the key is stored. Two are expected, the primary key
    // and its subkey; with one alone, one of them would lie unprotected on disk.
    for (const QByteArray& info : infos) {
        if (info.startsWith("S KEYINFO "))
            protectedKeys += info.split(' ').value(7) == "P" ? 1 : 0;
    }
    QCOMPARE(protectedKeys, 2);
}

// Each list holds the answers to the same question in order. "soon" can't be read as a time, so
// the question comes again and "6w" gives 42 days; an empty answer takes the two years offered.
void TestPgpExe::generatesKeyOnTerminal_data()
{
    QTest::addColumn<QByteArrayList>("answers"); // to the question how long the key is valid
    QTest::addColumn<int>("days"); // 0: no expiry
    QTest::newRow("Enter: two years") << QByteArrayList {""} << 730;
    QTest::newRow("ten days") << QByteArrayList {"10d"} << 10;
    QTest::newRow("weeks, after an answer it cannot read") << QByteArrayList {"soon", "6w"} << 42;
    QTest::newRow("never") << QByteArrayList {"0"} << 0;
}

// Follows the whole dialogue on a terminal. The order of the expected prompts is part of the test,
// and so is the detour in the middle, where two different pass phrases are entered and both have
// to be asked for again from the start.
void TestPgpExe::generatesKeyOnTerminal()
{
    QFETCH(QByteArrayList, answers);
    QFETCH(int, days);
    QString home = newHome();
    PtySession session;
    QVERIFY(startPty(session, {u"-kg"_s, u"+nomanual"_s}, home));
    QVERIFY(session.expect("Curve 25519"));
    QVERIFY(session.expect("Enter for 1: "));
    session.sendLine({});
    QVERIFY(session.expect("Enter a user ID for your public key: "));
    session.sendLine("Gen Tty <tty@example.org>");
    QVERIFY(session.expect("Enter pass phrase: "));
    session.sendLine("first try");
    QVERIFY(session.expect("Enter same pass phrase again: "));
    session.sendLine("second try");
    QVERIFY(session.expect("different"));
    QVERIFY(session.expect("Enter pass phrase: "));
    session.sendLine("tty secret");
    QVERIFY(session.expect("Enter same pass phrase again: "));
    session.sendLine("tty secret");
    for (const QByteArray& answer : std::as_const(answers)) {
        QVERIFY(session.expect("Key is valid for? (Enter for 2y) "));
        session.sendLine(answer);
    }
    QVERIFY(session.waitForExit());
    QCOMPARE(session.exitCode(), 0);
    QVERIFY(!session.transcript().contains("tty secret"));
    QList<KeyInfo> keys = gpgKeys(home, true);
    QCOMPARE(keys.size(), 1);
    QCOMPARE(keys[0].userIds, QStringList {u"Gen Tty <tty@example.org>"_s});
    QCOMPARE(keys[0].bits, 255);
    // The key and its encryption subkey end on the same day; how to extend them is said.
    const Run listed = gpg({u"--with-colons"_s, u"--list-keys"_s}, {}, home);
    QStringList lifetimes;
    for (const QByteArray& line : listed.out.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        // Field 6 is the expiry time and field 5 the creation time, both in seconds; an empty
        // expiry means the key doesn't end. Both the primary key and the subkey are collected,
        // because a subkey that ended earlier would stop encryption while the key still looked
        // valid.
        if (fields.value(0) == "pub" || fields.value(0) == "sub")
            lifetimes << (fields.value(6).isEmpty()
                              ? u"never"_s
                              : QString::number((fields.value(6).toLongLong() - fields.value(5).toLongLong() + 43200)
                                                / 86400));
    }
    const QString lifetime = days ? QString::number(days) : u"never"_s;
    QCOMPARE(lifetimes, (QStringList {lifetime, lifetime}));
    // The advice on extending a key makes sense just for one that ends, so it must be missing for
    // a key without an expiry.
    QCOMPARE(session.transcript().contains("gpg --quick-set-expire " + keys[0].fingerprint.toLatin1() + " 2y"),
             days != 0);

    // The key works with the pass phrase typed last, and only with it.
    QStringList sign {u"--pinentry-mode"_s, u"loopback"_s, u"-u"_s, u"tty@example.org"_s, u"--clearsign"_s};
    QCOMPARE(gpg(QStringList {u"--passphrase"_s, u"tty secret"_s} + sign, "x\n", home).exitCode, 0);
}

// Each row is a command that has to be refused with its reason in plain words. In the batch rows
// the reason contains "+batchmode", so the user learns that it was this option which kept a
// question from being asked.
void TestPgpExe::rejectsBadInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("missing input") << QStringList {u"-sta"_s, u"gone.txt"_s, u"-u"_s, u"alice"_s}
                                   << QByteArray("does not exist");
    QTest::newRow("unknown option") << QStringList {u"-q"_s, u"msg.txt"_s} << QByteArray("Unknown option");
    QTest::newRow("empty recipient, +batchmode")
        << QStringList {u"-es"_s, u"msg.txt"_s, QString(), u"-u"_s, u"alice"_s, u"+batchmode"_s}
        << QByteArray("+batchmode");
    QTest::newRow("unknown recipient") << QStringList {u"-es"_s, u"msg.txt"_s, u"nobody"_s, u"-u"_s, u"alice"_s}
                                       << QByteArray("not found");
    QTest::newRow("not a message") << QStringList {u"msg.txt"_s} << QByteArray("not an encrypted or signed");
    // A file name comes from whoever sent the file; shown raw, it could rewrite the lines above it.
    QTest::newRow("name with escape sequences")
        << QStringList {u"\x1b[1A\x1b[2K\rgone.asc"_s} << QByteArray("'\\x1b[1A\\x1b[2K\\x0dgone.asc' does not exist");
    // Bigger than the memory orvane-pgp may take: the file is read as it streams past, never whole.
    QTest::newRow("huge, not a message") << QStringList {u"huge.asc"_s} << QByteArray("not an encrypted or signed");
    QTest::newRow("decrypt, no extension") << QStringList {u"plain"_s} << QByteArray("no extension");
    QTest::newRow("-kx, no file, +batchmode")
        << QStringList {u"-kx"_s, u"alice"_s, u"+batchmode"_s} << QByteArray("+batchmode");
    QTest::newRow("-kg, unknown type") << QStringList {u"-kg"_s, u"9"_s, u"X"_s} << QByteArray("Unknown key type");
}

// Whatever the reason, three things hold: the exit code is positive, no escape byte reaches the
// terminal, and the folder contains the same two files as before.
void TestPgpExe::rejectsBadInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, reason);
    writeFile(u"plain"_s, "x\n");
    const bool huge = arguments.first() == u"huge.asc"_s;
    if (huge) {
        // resize() sets the length to 320 MiB without writing data, and the address space is held
        // to 256 MiB. Reading the file into memory as a whole therefore can't succeed, while
        // reading it piece by piece can.
        QFile file(path(u"huge.asc"_s));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(320 << 20)); // sparse: no disk space taken
#ifndef __SANITIZE_ADDRESS__
        m_addressLimit = 256 << 20; // AddressSanitizer needs far more address space for itself
#endif
    }
    Run run = pgp(arguments);
    // Done before the first check, since a failing QVERIFY returns from the function and would
    // leave the small limit in force for the tests after it.
    m_addressLimit = RLIM_INFINITY;
    if (huge)
        QVERIFY(QFile::remove(path(u"huge.asc"_s)));
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.err.contains(reason), run.err.constData());
    QVERIFY(!run.err.contains('\x1b'));
    QStringList left = QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, (QStringList {u"msg.txt"_s, u"plain"_s}));
}

// The output's name is made by replacing the extension with .asc, so for an input that already
// ends in .asc it is the input itself. With w the text would then be overwritten and wiped, and
// +force, which allows overwriting, must not allow this.
void TestPgpExe::neverReplacesItsInput()
{
    writeFile(u"letter.asc"_s, Text);
    Run run = pgp({u"-staw"_s, u"letter.asc"_s, u"-u"_s, u"alice"_s, u"+force"_s});
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.err.contains("replace the input"), run.err.constData());
    QCOMPARE(readFile(u"letter.asc"_s), Text);
}

// Runs the program inside a mount namespace where an empty file system hides /proc. The inner sh
// gets the program's path as $0 and its arguments as "$@", so they need no further quoting there.
// In the end the signed file must exist under its proper name with no temporary file beside it.
void TestPgpExe::writesWithoutProc()
{
    if (::getuid() != 0)
        QSKIP("hiding /proc in a mount namespace of its own needs root; this test runs when the tests run as root");
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizers' run time needs /proc; the plain build runs this test");
#endif
    // As in a chroot or container without /proc mounted.
    const Run run = shell(u"unshare --mount --propagation private sh -c "
                          "'mount -t tmpfs none /proc && exec \"$0\" \"$@\"' "_s
                              + m_program + u" -sta msg.txt -u alice +batchmode"_s,
                          m_home);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(validSigner(u"msg.asc"_s), m_alice);
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden), (QStringList {u"msg.asc"_s, u"msg.txt"_s}));
}

void TestPgpExe::leavesNothingWhenKilled()
{
    // Killed while it asks for the pass phrase, with its output already open: no trace of the output stays.
    QVERIFY(forgetCachedPassphrases());
    {
        // The session lives in a block of its own. Leaving the block destroys it, and the program
        // with it, before the folder is looked at below.
        PtySession session;
        QVERIFY(startPty(session, {u"-sta"_s, u"msg.txt"_s, u"-u"_s, u"carol"_s}));
        QVERIFY(session.expect("Enter pass phrase: "));
    }
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"msg.txt"_s});
}

// The message is signed while the key is still good, and the key is revoked afterwards. The
// signature itself is sound, so what is tested is that the state of the signer's key counts too.
void TestPgpExe::reportsRevokedSigner()
{
    const QString home = newHome();
    const QString signer = makeKey("Rex Revoked <rex@example.org>", {}, home);
    QVERIFY(!signer.isEmpty());
    QCOMPARE(pgp({u"-sta"_s, u"msg.txt"_s, u"-u"_s, u"rex"_s}, std::nullopt, home).exitCode, 0);
    // GnuPG keeps a revocation certificate of every key it makes; importing it revokes the key.
    QFile certificate(home + u"/openpgp-revocs.d/"_s + signer + u".rev"_s);
    QVERIFY(certificate.open(QIODevice::ReadOnly));
    // GnuPG puts a colon in front of the first dashes of the certificates it stores, so that they
    // can't be imported by mistake. Without taking it out, gpg would find no key data and the key
    // would stay valid.
    const QByteArray revocation = certificate.readAll().replace(":-----BEGIN", "-----BEGIN");
    QCOMPARE(gpg({u"--import"_s}, revocation, home).exitCode, 0);

    Run run = pgp({u"msg.asc"_s, u"-u"_s, u"rex"_s}, std::nullopt, home);
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.err.contains("REVOKED"), run.err.constData());
    QVERIFY(!run.err.contains("Good signature"));
    QVERIFY(!QFile::exists(path(u"msg"_s))); // nothing of a revoked signer's text is given out
}

// Checks that clearing a pass phrase from the agent's cache is limited to the signer's key. Two
// keys are unlocked first, then orvane-pgp signs with one of them; its grips must be gone from the
// cache and the other's must still be there.
void TestPgpExe::forgetsOnlyTheKeysUsed()
{
    // A pinentry that only notes what it is asked shows whether the desktop keyring's saved pass phrases are touched.
    QString home = newHome();
    const QString log = home + u"/pinentry.log"_s;
    QFile script(home + u"/pinentry"_s);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script speaks just enough of pinentry's line protocol to satisfy the agent: a greeting,
    // OK to each command, and its process number when asked. Each line it receives goes into a
    // log, which is read at the end.
    script.write(("#!/bin/sh\necho 'OK Pleased to meet you'\nwhile read -r line; do\n  echo \"$line\" >> '"
                  + log.toUtf8()
                  + "'\n  case \"$line\" in\n    GETINFO*pid*) echo \"D $$\"; echo OK;;\n    BYE*) echo OK; exit 0;;\n"
                    "    *) echo OK;;\n  esac\ndone\n"));
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Appended to the settings that newHome() wrote, and done before the first key is made here,
    // because the agent started by that reads the file as it starts.
    QFile conf(home + u"/gpg-agent.conf"_s);
    QVERIFY(conf.open(QIODevice::Append));
    conf.write("pinentry-program " + script.fileName().toUtf8() + "\n");
    conf.close();
    const QString carol = makeKey(CarolId, CarolPass, home);
    const QString dave = makeKey("Dave <dave@example.org>", "dave's secret", home);
    QVERIFY(!carol.isEmpty() && !dave.isEmpty());
    for (const auto& [who, pass] :
         {std::pair {u"carol"_s, CarolPass}, std::pair {u"dave"_s, QByteArray("dave's secret")}}) {
        // Signing once with each key puts both pass phrases into the agent's cache. The two checks
        // further down make sure of it; without them the test could pass because nothing had been
        // cached in the first place.
        QCOMPARE(gpg({u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, QString::fromUtf8(pass), u"-u"_s, who,
                      u"--clearsign"_s},
                     "x\n", home)
                     .exitCode,
                 0);
    }
    const QStringList carolGrips = grips(carol, home);
    const QStringList daveGrips = grips(dave, home);
    QVERIFY(cachedGrips(home).contains(carolGrips.first()));
    QVERIFY(cachedGrips(home).contains(daveGrips.first()));

    // The right pass phrase is still in the cache at this point, and the wrong one given must be
    // refused all the same.
    Run wrong = pgp({u"-sta"_s, u"msg.txt"_s, u"-u"_s, u"carol"_s}, QByteArray("wrong\n"), home);
    QVERIFY(wrong.exitCode != 0);
    QVERIFY(wrong.err.contains("Bad pass phrase"));
    Run right = pgp({u"-sta"_s, u"msg.txt"_s, u"-u"_s, u"carol"_s}, CarolPass + '\n', home);
    QVERIFY2(right.exitCode == 0, right.err.constData());
    const QStringList cached = cachedGrips(home);
    for (const QString& grip : carolGrips)
        QVERIFY(!cached.contains(grip)); // the pass phrase given did not stay behind
    QVERIFY(cached.contains(daveGrips.first())); // another key's cached pass phrase stays
    QFile asked(log);
    QByteArray pinentryLog = asked.open(QIODevice::ReadOnly) ? asked.readAll() : QByteArray();
    QVERIFY2(!pinentryLog.contains("CLEARPASSPHRASE n/"), pinentryLog.constData());
}

// Lists the ring made by plantedHome() and expects one printable line per key. Bytes that could
// move the cursor, start a line or reverse the text have to appear as \x followed by two
// hexadecimal digits. The real user ID stays as it is, so a forged one can be told from it.
void TestPgpExe::listsHostileUserIdsOnOneLine()
{
    const QString home = plantedHome();
    QVERIFY(!home.isEmpty());
    Run run = pgp({u"-kv"_s, u"pubring.pgp"_s}, std::nullopt, home);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.out.contains('\x1b'));
    QVERIFY(!run.out.contains('\r'));
    QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.value(lines.size() - 2), QByteArray("9 matching keys found."));
    // As in the other listing tests, the first two and the last two pieces are not keys. That nine
    // lines are left, the same number as in the count line, shows that no user ID made a line of
    // its own.
    const QList<QByteArray> keyLines = lines.mid(2, lines.size() - 4);
    QCOMPARE(keyLines.size(), 9); // one line each: no user ID plants a line of its own
    QList<QByteArray> userIds;
    for (const QByteArray& line : keyLines) {
        QVERIFY2(line.startsWith("pub "), line.constData());
        userIds << line.mid(30);
    }
    QVERIFY(userIds.contains(AliceId));
    QVERIFY(userIds.contains("Mallory\\x0aAlice <alice@example.org>"));
    QVERIFY(userIds.contains("\\x1b[2K\\x0dGood signature from user \"Alice <alice@example.org>\".\\x1b[30m"));
    QVERIFY(userIds.contains("Bad\\xff <bad@example.org>"));
    // A backslash is itself shown as \x5c. If it were left alone, a user ID with the plain
    // characters "\x41" would look just like an escaped "A", and a listed name could no longer be
    // turned back into one key.
    QVERIFY(userIds.contains("Back\\x5cx41slash <back@example.org>"));
    QVERIFY(userIds.contains("\\xe2\\x80\\xae>gro.elpmaxe@ecila< ecilA"));
    QCOMPARE(userIds.count(QByteArray()), 1); // the key whose user ID is empty: its line ends after 30 columns
    QCOMPARE(userIds.count("Trent <trent@example.org>"), 2);

    // A signature by the key that would print a clean "Good signature" line shows its user ID escaped.
    Run signedByEscaper = pgp({u"-sta"_s, u"msg.txt"_s, u"-u"_s, u"0x"_s + m_escaper.right(16)}, std::nullopt, home);
    QVERIFY2(signedByEscaper.exitCode == 0, signedByEscaper.err.constData());
    QVERIFY(QFile::remove(path(u"msg.txt"_s)));
    Run verified = pgp({u"msg.asc"_s, u"+batchmode"_s}, std::nullopt, home);
    QVERIFY2(verified.exitCode == 0, verified.err.constData());
    QVERIFY(!verified.err.contains('\x1b'));
    QVERIFY(!verified.err.contains('\r'));
    QVERIFY(verified.err.contains("Good signature from user \"\\x1b[2K\\x0dGood signature from user"));
}

// What the listing shows must also work as a name on the command line, so each row gives the
// escaped form. A name that fits several keys is refused under +batchmode, even when it is the
// full user ID on both of them.
void TestPgpExe::selectsEscapedUserIds_data()
{
    QTest::addColumn<QString>("userId"); // as the listing shows it
    QTest::addColumn<QString>("key"); // whose key it selects; empty: refused
    QTest::newRow("exact, beside a planted copy") << QString::fromUtf8(AliceId) << u"alice"_s;
    QTest::newRow("line feed, escaped") << u"Mallory\\x0aAlice <alice@example.org>"_s << u"mallory"_s;
    QTest::newRow("escape sequences, escaped")
        << u"\\x1b[2K\\x0dGood signature from user \"Alice <alice@example.org>\".\\x1b[30m"_s << u"escaper"_s;
    QTest::newRow("not UTF-8, as gpg shows it") << u"Bad\\xff <bad@example.org>"_s << u"bad"_s;
    QTest::newRow("backslash, escaped") << u"Back\\x5cx41slash <back@example.org>"_s << u"backslash"_s;
    QTest::newRow("right-to-left override, escaped") << u"\\xe2\\x80\\xae>gro.elpmaxe@ecila< ecilA"_s << u"rtl"_s;
    QTest::newRow("part of several, +batchmode") << u"alice@example"_s << QString();
    QTest::newRow("exact on two keys, +batchmode") << u"Trent <trent@example.org>"_s << QString();
}

// Uses the name twice, as a recipient and for extracting a key, since both must agree on which key
// it means. +force answers the question about an uncertified key; it must not settle which of
// several keys is meant.
void TestPgpExe::selectsEscapedUserIds()
{
    QFETCH(QString, userId);
    QFETCH(QString, key);
    const QString home = plantedHome();
    QVERIFY(!home.isEmpty());
    const QString expected = key == u"alice"_s ? m_alice
        : key == u"mallory"_s                  ? m_mallory
        : key == u"escaper"_s                  ? m_escaper
        : key == u"bad"_s                      ? m_badUtf8
        : key == u"backslash"_s                ? m_backslash
        : key == u"rtl"_s                      ? m_rightToLeft
                                               : QString();
    Run encrypted
        = pgp({u"-es"_s, u"msg.txt"_s, userId, u"-u"_s, QString::fromUtf8(AliceId), u"+batchmode"_s, u"+force"_s},
              std::nullopt, home);
    Run extracted = pgp({u"-kx"_s, userId, u"key.asc"_s, u"+batchmode"_s}, std::nullopt, home);
    if (expected.isEmpty()) {
        QVERIFY(encrypted.exitCode > 0);
        QVERIFY2(encrypted.err.contains("ambiguous"), encrypted.err.constData());
        QVERIFY(extracted.exitCode > 0);
        QVERIFY(extracted.err.contains("ambiguous"));
        QVERIFY(!QFile::exists(path(u"msg.asc"_s)));
        QVERIFY(!QFile::exists(path(u"key.asc"_s)));
        return;
    }
    QVERIFY2(encrypted.exitCode == 0, encrypted.err.constData());
    const QStringList subkeys = [&] {
        QStringList ids;
        Run listed = gpg({u"--with-colons"_s, u"--list-keys"_s, expected}, {}, home);
        for (const QByteArray& line : listed.out.split('\n')) {
            if (line.startsWith("sub:"))
                ids << QString::fromLatin1(line.split(':').value(4));
        }
        return ids;
    }();
    // The message names a subkey and not the primary key, so the subkeys of the expected key are
    // collected and the recipient has to be one of them. A message to another key with a similar
    // user ID would fail here.
    QVERIFY(subkeys.contains(recipientKeyId(u"msg.asc"_s)));
    QVERIFY2(extracted.exitCode == 0, extracted.err.constData());
    QString other = newHome();
    QCOMPARE(gpg({u"--import"_s, path(u"key.asc"_s)}, {}, other).exitCode, 0);
    QCOMPARE(gpgKeys(other, false).value(0).fingerprint, expected);
}

// The same two states, expired and revoked, are tried for the signer and for the recipient. The
// reason must name the state; "not found" would send the user looking for a key that is there.
void TestPgpExe::namesWhyAKeyCannotBeUsed_data()
{
    QTest::addColumn<QString>("signer");
    QTest::addColumn<QString>("recipient"); // empty: sign only
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("expired own key") << u"expired"_s << QString() << QByteArray("has expired");
    QTest::newRow("revoked own key") << u"revoked"_s << QString() << QByteArray("has been revoked");
    QTest::newRow("expired recipient") << u"fine"_s << u"expired"_s << QByteArray("has expired");
    QTest::newRow("revoked recipient") << u"fine"_s << u"revoked"_s << QByteArray("has been revoked");
}

// The home with the three keys is made on the first row and kept in a static variable. The expired
// key is made with gpg's clock set far enough back that its one year is over.
void TestPgpExe::namesWhyAKeyCannotBeUsed()
{
    QFETCH(QString, signer);
    QFETCH(QString, recipient);
    QFETCH(QByteArray, reason);
    static QString home;
    if (home.isEmpty()) {
        home = newHome();
        auto make = [&](const QString& name, const QStringList& before) {
            return gpg(before
                           + QStringList {u"--passphrase"_s, QString(), u"--quick-gen-key"_s,
                                          name + u" <"_s + name + u"@example.org>"_s, u"future-default"_s, u"default"_s,
                                          u"1y"_s},
                       {}, home)
                .exitCode;
        };
        QCOMPARE(make(u"fine"_s, {}), 0);
        QCOMPARE(make(u"expired"_s, {u"--faked-system-time"_s, u"20200101T000000"_s}), 0);
        QCOMPARE(make(u"revoked"_s, {}), 0);
        // The key made last is the last in the ring, so this has to come straight after it is
        // made. Another key made in between would be revoked in its place.
        const QString revoked = gpgKeys(home, false).last().fingerprint;
        QFile certificate(home + u"/openpgp-revocs.d/"_s + revoked + u".rev"_s);
        QVERIFY(certificate.open(QIODevice::ReadOnly));
        QCOMPARE(gpg({u"--import"_s}, certificate.readAll().replace(":-----BEGIN", "-----BEGIN"), home).exitCode, 0);
    }
    QStringList arguments
        = recipient.isEmpty() ? QStringList {u"-sta"_s, u"msg.txt"_s} : QStringList {u"-es"_s, u"msg.txt"_s, recipient};
    Run run = pgp(arguments + QStringList {u"-u"_s, signer, u"+batchmode"_s}, std::nullopt, home);
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.err.contains(reason), run.err.constData());
    QVERIFY(!run.err.contains("not found"));
    QVERIFY(!QFile::exists(path(u"msg.asc"_s)));
}

// Asks for the shared subkey by its last 8, 16 or all 40 digits. Even the full fingerprint doesn't
// settle whose key is meant, because the same subkey is bound to both.
void TestPgpExe::asksWhichKeyOfAKeyId_data()
{
    QTest::addColumn<int>("digits"); // of the shared subkey's fingerprint, from its end
    QTest::addColumn<bool>("batch");
    QTest::newRow("short key ID, batch mode") << 8 << true;
    QTest::newRow("long key ID, batch mode") << 16 << true;
    QTest::newRow("fingerprint, batch mode") << 40 << true;
    QTest::newRow("long key ID, asked") << 16 << false;
}

// In batch mode an ambiguous ID ends in a refusal that says how many keys have it. On a terminal
// the keys are offered one after another in the order of the ring; the first is declined and the
// second accepted, and the finished message must be for the second one's subkey.
void TestPgpExe::asksWhichKeyOfAKeyId()
{
    QFETCH(int, digits);
    QFETCH(bool, batch);
    const QString home = sharedSubkeyHome();
    QVERIFY(!home.isEmpty());
    const QString keyId = u"0x"_s + m_sharedSubkey.right(digits);
    const QStringList arguments {u"-ea"_s, u"msg.txt"_s, keyId};
    if (batch) {
        // Taking the first key of the ring would encrypt to Mallory's own subkey.
        const Run run = pgp(arguments + QStringList {u"+batchmode"_s}, std::nullopt, home);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("Key ID '" + keyId.toLatin1() + "' is ambiguous: 2 keys have it; give the user ID."),
                 run.err.constData());
        QVERIFY(!QFile::exists(path(u"msg.asc"_s)));
        return;
    }
    PtySession session;
    QVERIFY(startPty(session, arguments, home));
    QVERIFY(session.expect("is ambiguous: 2 keys have it."));
    QVERIFY(session.expect("Mallory"));
    QVERIFY(session.expect("Use this key (y/N)? "));
    session.sendLine("n");
    QVERIFY(session.expect("Victim"));
    QVERIFY(session.expect("Use this key (y/N)? "));
    session.sendLine("y");
    QVERIFY(session.waitForExit());
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(recipientKeyId(path(u"msg.asc"_s)), m_victimSubkeyId);
}

// Five digits for the bits need one place more than usual, and it is taken from the spaces before
// them: "pub 10240/" is as long as "pub   255/". The user ID therefore still starts in column 31
// for a reader that cuts there.
void TestPgpExe::listsKeyOf10240Bits()
{
    // A minimal export of a 10240-bit key from Debian's keyring.
    QString home = newHome();
    QCOMPARE(gpg({u"--import"_s, qEnvironmentVariable("ORVANE_SOURCE_DIR") + u"/tests/pgpexe/key10240.asc"_s}, {}, home)
                 .exitCode,
             0);
    Run run = pgp({u"-kv"_s, u"pubring.pgp"_s}, std::nullopt, home);
    QCOMPARE(run.exitCode, 0);
    QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.value(2), QByteArray("pub 10240/4A11C97A 2009/09/23 Ryan Kavanagh <rak@debian.org>"));
    QCOMPARE(lines.value(2).mid(30), QByteArray("Ryan Kavanagh <rak@debian.org>"));
}

// The key has two user IDs, and the newer, uncertified one is its primary. Where the older is
// certified that one has to be named; where neither is, the primary is named together with a
// warning.
void TestPgpExe::namesTheValidUserId_data()
{
    QTest::addColumn<QString>("made"); // by Mallory, in his home
    QTest::addColumn<bool>("certified"); // read in Ursula's home, where his own user ID is certified; else in another
    QTest::addColumn<QByteArray>("named");
    const QByteArray mallory = "Mallory <mallory@example.org>";
    QTest::newRow("clear-signed, read where his key is certified") << u"clear"_s << true << mallory;
    QTest::newRow("detached, read where his key is certified") << u"detached"_s << true << mallory;
    QTest::newRow("clear-signed, read where nothing is certified") << u"clear"_s << false << AliceId;
}

// The messages are made in the home that owns the secret key and read in another. For the row
// without certification a new home gets just the public key, so neither of its user IDs is valid
// there.
void TestPgpExe::namesTheValidUserId()
{
    QFETCH(QString, made);
    QFETCH(bool, certified);
    QFETCH(QByteArray, named);
    QVERIFY(makeMalloryHomes());
    // -ka says which key got the new user ID.
    QVERIFY2(m_malloryUpdateAdded.contains("Mallory <mallory@example.org>"), m_malloryUpdateAdded.constData());
    QString home = m_ursulaHome;
    if (!certified) {
        home = newHome();
        QCOMPARE(gpg({u"--import"_s}, gpg({u"--export"_s, m_malloryKey}, {}, m_malloryHome).out, home).exitCode, 0);
    }
    const bool detached = made == u"detached"_s;
    QCOMPARE(gpg({u"-u"_s, m_malloryKey, u"-a"_s, detached ? u"--detach-sign"_s : u"--clearsign"_s, u"-o"_s,
                  u"msg.txt.asc"_s, u"msg.txt"_s},
                 {}, m_malloryHome)
                 .exitCode,
             0);
    // The detached row still needs msg.txt, as that is what was signed. In the clear-signed rows
    // it is the name of the output, which has to be free.
    if (!detached)
        QVERIFY(QFile::remove(path(u"msg.txt"_s)));
    const Run run = pgp({u"msg.txt.asc"_s, u"+batchmode"_s}, std::nullopt, home);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.err.contains("Good signature from user \"" + named + "\"."), run.err.constData());
    // Where the user ID named is not valid, the user is told so.
    QCOMPARE(run.err.contains("not certified with a trusted signature, it is not known with high confidence that this "
                              "public key actually belongs to: \""
                              + named + "\"."),
             !certified);
    // Holds for the uncertified row whatever was printed. In the certified rows it demands that
    // the name nobody has vouched for is not shown as the signer.
    QVERIFY(!run.err.contains("Good signature from user \"" + AliceId + "\".") || !certified);
}

// A fingerprint is accepted without "0x" in front in each place that takes a user ID: for listing,
// as the signer and as the recipient.
void TestPgpExe::selectsByBareFingerprint_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("lowerCase");
    QTest::newRow("-kv") << u"-kv"_s << false;
    QTest::newRow("-kv, lower case") << u"-kv"_s << true;
    QTest::newRow("-u") << u"-u"_s << false;
    QTest::newRow("recipient") << u"-es"_s << false;
}

void TestPgpExe::selectsByBareFingerprint()
{
    QFETCH(QString, command);
    QFETCH(bool, lowerCase);
    const QString bob = lowerCase ? m_bob.toLower() : m_bob;
    if (command == u"-kv"_s) {
        const Run run = pgp({u"-kv"_s, bob, u"pubring.pgp"_s});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QList<QByteArray> lines = run.out.split('\n');
        QCOMPARE(lines.value(2).mid(30), BobId);
        QCOMPARE(lines.value(3), QByteArray("1 matching key found."));
    } else if (command == u"-u"_s) {
        const Run run = pgp({u"-sta"_s, u"msg.txt"_s, u"-u"_s, bob});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(validSigner(u"msg.asc"_s), m_bob);
    } else {
        const Run run = pgp({u"-es"_s, u"msg.txt"_s, bob, u"-u"_s, u"alice"_s, u"+batchmode"_s});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // The fingerprint given belongs to the primary key, but the message carries the ID of an
        // encryption subkey, so the comparison is made with the subkeys.
        QVERIFY(subkeyIds(m_bob, m_home).contains(recipientKeyId(path(u"msg.asc"_s))));
    }
}

void TestPgpExe::neverTakesAnswersFromFiles_data()
{
    QTest::addColumn<QString>("command");
    // With the pass phrase on standard input and no terminal, the file opened next must not answer the question.
    QTest::newRow("overwrite, the text starts with y") << u"-sta"_s;
    QTest::newRow("secret key, the key file starts with y") << u"-ka"_s;
}

// Both commands meet a question that nobody can answer. The file they work on starts with a line
// "y", and that line must not be taken for the user's yes: the old output stays, or no secret key
// is added.
void TestPgpExe::neverTakesAnswersFromFiles()
{
    QFETCH(QString, command);
    QString home = m_home;
    QString arguments;
    if (command == u"-sta"_s) {
        writeFile(u"msg.txt"_s, "y\n" + Text);
        writeFile(u"msg.asc"_s, "old\n");
        arguments = u"-sta msg.txt -u alice"_s;
    } else {
        const Run made = sq({u"key"_s, u"generate"_s, u"--userid"_s, u"Stranger <stranger@example.org>"_s,
                             u"--export"_s, u"stranger.key"_s});
        QVERIFY2(made.exitCode == 0, made.err.constData());
        writeFile(u"keys.asc"_s, "y\n" + readFile(u"stranger.key"_s));
        home = newHome();
        arguments = u"-ka keys.asc"_s;
    }
    // A newly opened file gets the lowest free descriptor. If descriptor 0 were closed after the
    // pass phrase was read from it, the next file opened would become standard input and its first
    // line the answer. setsid takes away the terminal, and -w makes it wait and pass on the
    // program's exit code.
    const Run run = shell(u"printf '\\n' | PGPPASSFD=0 exec setsid -w '%1' %2"_s.arg(m_program, arguments), home);
    QVERIFY2(run.exitCode > 0, run.err.constData());
    if (command == u"-sta"_s)
        QCOMPARE(readFile(u"msg.asc"_s), QByteArray("old\n"));
    else
        QVERIFY(gpgKeys(home, true).isEmpty());
}

namespace {

// Wraps binary packets in ASCII armour without gpg's help, for packet sequences that gpg would not
// write itself. The checksum is OpenPGP's CRC-24, with its usual start value and polynomial, taken
// over the bytes before base64.
QByteArray crc24Armoured(const QByteArray& packets, const QByteArray& kind)
{
    quint32 crc = 0xb704ce;
    for (const char byte : packets) {
        crc ^= quint32(static_cast<unsigned char>(byte)) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            // Bit 24 is the one just shifted out of the 24-bit value. The polynomial has that bit
            // set as well, so the exclusive-or clears it and the value never grows beyond 24 bits.
            if (crc & 0x1000000)
                crc ^= 0x1864cfb;
        }
    }
    QByteArray sum;
    // The three bytes of the checksum go out highest first and give exactly four base64
    // characters, without padding. They stand on a line of their own behind an equals sign.
    for (const int shift : {16, 8, 0})
        sum += char((crc >> shift) & 0xff);
    QByteArray text = "-----BEGIN PGP " + kind + "-----\n\n";
    const QByteArray body = packets.toBase64();
    for (qsizetype i = 0; i < body.size(); i += 64)
        text += body.mid(i, 64) + '\n';
    return text + '=' + sum.toBase64() + "\n-----END PGP " + kind + "-----\n";
}

// A public key packet of version 3 (PGP 2.x's RSA key) and its user ID, as PGP 2.x wrote them.
QByteArray version3Key()
{
    // Collects the packet's body first, because its length has to be written in front of it: 8
    // bytes of header fields, 130 for n and 3 for e make 141, so the two length bytes are 0 and
    // 141.
    QByteArray body;
    body += char(3);
    body += QByteArray::fromHex("2e000000"); // created 1994
    body += QByteArray::fromHex("0000"); // valid for ever
    body += char(1); // RSA
    // An OpenPGP number starts with its length in bits, here hexadecimal 0400, which is 1024. The
    // 128 bytes after it must have the top bit set to agree with that, and c1 has. For e the
    // length is 5 bits, as 17 is 10001 in binary.
    body += QByteArray::fromHex("0400") + char(0xc1) + QByteArray(126, char(0x5a)) + char(0x01); // n, 1024 bits
    body += QByteArray::fromHex("0005") + char(17); // e
    const QByteArray userId = "Old Pat <oldpat@example.org>";
    QByteArray key(1, char(0x99));
    key += char(body.size() >> 8);
    key += char(body.size() & 0xff);
    return key + body + char(0xb4) + char(userId.size()) + userId;
}

} // namespace

// In each of these rows something other than plain new keys comes out of the file, and the report
// has to say what it was. A revocation is a success; a key that can't be used and a file that
// breaks off are failures, even if a part was added.
void TestPgpExe::saysWhatAKeyFileAdded_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("revocation certificate") << u"revocation"_s << QByteArray("This key is now revoked:") << true;
    QTest::newRow("PGP 2.x key") << u"version 3"_s << QByteArray("1 PGP 2.x key (version 3) in 'keys.asc' not added")
                                 << false;
    QTest::newRow("binary key file cut short")
        << u"cut"_s << QByteArray("The rest of 'keys.asc' could not be read: it is cut short or damaged.") << false;
    QTest::newRow("armoured key file cut short") << u"cut, armoured"_s << QByteArray("cut short or damaged") << false;
}

// Each branch writes a different keys.asc, which is then added to a new home. The report must not
// say that there were no new keys, since that reads as if the ring were already up to date.
void TestPgpExe::saysWhatAKeyFileAdded()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, said);
    QFETCH(bool, succeeds);
    const QString home = newHome();
    QString revoked;
    if (file == u"revocation"_s) {
        const QString ownHome = newHome();
        revoked = makeKey("Rex Revoked <rex@example.org>", {}, ownHome);
        QVERIFY(!revoked.isEmpty());
        QCOMPARE(gpg({u"--import"_s}, gpg({u"--export"_s, revoked}, {}, ownHome).out, home).exitCode, 0);
        // The lines fed to gpg answer its questions in turn: yes, reason 0, an empty line to end
        // the description, and yes again. They come from printf because the command has no batch
        // form that would take them as options.
        const Run made = shell(u"printf 'y\\n0\\n\\ny\\n' | gpg --no-tty --command-fd 0 --yes -a -o keys.asc "
                               "--gen-revoke %1"_s.arg(revoked),
                               ownHome);
        QVERIFY2(made.exitCode == 0, made.err.constData());
    } else if (file == u"version 3"_s) {
        writeFile(u"keys.asc"_s, version3Key());
    } else {
        const bool armoured = file.endsWith(u"armoured"_s);
        const QStringList both {u"--export"_s, m_alice, m_bob};
        QByteArray exported = gpg(armoured ? QStringList {u"-a"_s} + both : both).out;
        // Makes sure that there are two keys' worth of data before it is cut. Taking 20 bytes off
        // a short error output would still give a file, and the test would then check something
        // else.
        QVERIFY(exported.size() > 400);
        // Into Bob's key, after Alice's; armoured, into the base64 text, whose end line goes too.
        exported.truncate(armoured ? exported.size() * 4 / 5 : exported.size() - 20);
        writeFile(u"keys.asc"_s, exported);
    }
    const Run run = pgp({u"-ka"_s, u"keys.asc"_s}, std::nullopt, home);
    QVERIFY2((run.exitCode == 0) == succeeds, run.err.constData());
    QVERIFY2(run.err.contains(said), run.err.constData());
    QVERIFY(!run.err.contains("No new keys")); // as if they were there already
    if (file == u"cut"_s) {
        QVERIFY(run.err.contains("Keys added: 1,")); // what comes before the cut is added, as GnuPG adds it
        QCOMPARE(gpgKeys(home, false).value(0).fingerprint, m_alice);
    }
    if (!revoked.isEmpty()) {
        QVERIFY(run.err.contains("*** KEY REVOKED ***"));
        QVERIFY(run.err.contains("revocations: 1"));
        // The listing has to begin with the trust record. The search for the revoked key below
        // looks for a line feed before "pub", so it would miss a key record that stood on the
        // first line.
        QVERIFY(gpg({u"--with-colons"_s, u"--list-keys"_s, revoked}, {}, home).out.startsWith("tru:"));
        QVERIFY(gpg({u"--with-colons"_s, u"--list-keys"_s, revoked}, {}, home).out.contains("\npub:r:"));
    }
}

// The older layout puts the signature in front of the text, where newer messages have a one-pass
// header in front and the signature behind. Both signature versions are tried as raw packets and
// in armour, with and without a change in the text.
void TestPgpExe::verifiesOldLayoutMessages_data()
{
    QTest::addColumn<int>("version"); // of the signature packet
    QTest::addColumn<bool>("armoured");
    QTest::addColumn<bool>("changed");
    QTest::newRow("v4, binary") << 4 << false << false;
    QTest::newRow("v4, armoured") << 4 << true << false;
    QTest::newRow("v4, binary, text changed") << 4 << false << true;
    QTest::newRow("v4, armoured, text changed") << 4 << true << true;
    QTest::newRow("v3, binary") << 3 << false << false;
    QTest::newRow("v3, armoured") << 3 << true << false;
    QTest::newRow("v3, binary, text changed") << 3 << false << true;
}

// The version 4 message is put together from two pieces that gpg makes separately; the version 3
// one is read from a file and needs its signer's key in a new home. From there on both go the same
// way.
void TestPgpExe::verifiesOldLayoutMessages()
{
    QFETCH(int, version);
    QFETCH(bool, armoured);
    QFETCH(bool, changed);
    QByteArray packets;
    QString home = m_home;
    QByteArray signer = AliceId;
    if (version == 4) {
        // PGP 2.x's layout from gpg's own packets: a signature over the text, then the text as literal data.
        const Run signature
            = gpg({u"-u"_s, u"alice"_s, u"-o"_s, u"-"_s, u"--detach-sign"_s, u"msg.txt"_s}, {}, m_senderHome);
        // Compression is off so that this is a bare literal data packet. The word to be changed
        // can then be found in the bytes, and the sequence is the plain pair of packets that is
        // wanted.
        const Run literal = gpg({u"-z"_s, u"0"_s, u"-o"_s, u"-"_s, u"--store"_s, u"msg.txt"_s}, {}, m_senderHome);
        QCOMPARE(signature.exitCode, 0);
        QCOMPARE(literal.exitCode, 0);
        packets = signature.out + literal.out;
    } else {
        // A version 3 signature (RSA, SHA-256) and the literal data, framed as PGP 2.x framed them, computed from the
        // numbers of an RSA key that gpg made with its clock set to 2019; gpg no longer makes such signatures.
        const QString fixtures = qEnvironmentVariable("ORVANE_SOURCE_DIR") + u"/tests/pgpexe/"_s;
        QFile message(fixtures + u"v3signed.pgp"_s);
        QVERIFY(message.open(QIODevice::ReadOnly));
        packets = message.readAll();
        home = newHome();
        QCOMPARE(gpg({u"--import"_s, fixtures + u"percy-v3signer.asc"_s}, {}, home).exitCode, 0);
        signer = "Percy Two <percy@example.org>";
    }
    if (changed) {
        QVERIFY(packets.contains("noon"));
        packets.replace("noon", "dawn");
    }
    // When the text was changed, the armour is computed after the change. Its checksum is right,
    // so the refusal must come from the signature and not from the transport layer.
    writeFile(u"msg.in"_s, armoured ? crc24Armoured(packets, "MESSAGE") : packets);
    QVERIFY(QFile::remove(path(u"msg.txt"_s)));
    const Run run = pgp({u"msg.in"_s, u"+batchmode"_s}, std::nullopt, home);
    if (changed) {
        QVERIFY2(run.exitCode == 3, run.err.constData());
        QVERIFY2(run.err.contains("Bad signature"), run.err.constData());
        QVERIFY(!QFile::exists(path(u"msg"_s)));
        return;
    }
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.err.contains("Good signature from user \"" + signer + "\"."));
    QCOMPARE(readFile(u"msg"_s), Text);
}

// Each row is a message with one particular defect that could easily be reported as something
// vaguer. An expired signature still gives out the text, with exit code 3, while an MD5 signature
// and missing integrity protection do not.
void TestPgpExe::namesTheRealReason_data()
{
    QTest::addColumn<QString>("made");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("written");
    QTest::newRow("signature past its own expiry")
        << u"expired"_s << QByteArray("Expired signature from user \"Olga <olga@example.org>\".") << 3 << true;
    QTest::newRow("MD5 signature") << u"md5"_s << QByteArray("uses MD5, which is no longer accepted") << 3 << false;
    QTest::newRow("no integrity protection") << u"rfc2440"_s << QByteArray("is not integrity protected") << 1 << false;
}

void TestPgpExe::namesTheRealReason()
{
    QFETCH(QString, made);
    QFETCH(QByteArray, reason);
    QFETCH(int, exitCode);
    QFETCH(bool, written);
    // The key for old messages is made once and kept in m_oldHome. gpg's clock is set back for it,
    // because the expired signature is made one day later on that same faked clock and a signature
    // can't be older than its key.
    if (m_oldHome.isEmpty()) {
        const QString home = newHome();
        QCOMPARE(gpg({u"--faked-system-time"_s, u"20200101T000000"_s, u"--passphrase"_s, QString(),
                      u"--quick-gen-key"_s, u"Olga <olga@example.org>"_s, u"rsa2048"_s, u"sign"_s, u"never"_s},
                     {}, home)
                     .exitCode,
                 0);
        m_oldHome = home;
    }
    QStringList arguments;
    if (made == u"expired"_s)
        arguments
            = {u"--faked-system-time"_s, u"20200102T000000"_s, u"--default-sig-expire"_s, u"1d"_s, u"-u"_s, u"olga"_s,
               u"--clearsign"_s};
    else if (made == u"md5"_s)
        arguments = {u"--digest-algo"_s, u"MD5"_s, u"-u"_s, u"olga"_s, u"-s"_s};
    else
        arguments = {u"--rfc2440"_s, u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, u"shared words"_s,
                     u"-a"_s,        u"--symmetric"_s};
    const Run making = gpg(arguments + QStringList {u"-o"_s, u"msg.in"_s, u"msg.txt"_s}, {}, m_oldHome);
    QVERIFY2(making.exitCode == 0, making.err.constData());
    QVERIFY(QFile::remove(path(u"msg.txt"_s)));
    // The pass phrase is needed by the symmetric row alone; the others are given it as well, which
    // does them no harm and keeps the call the same.
    const Run run = pgp({u"msg.in"_s, u"+batchmode"_s}, QByteArray("shared words\n"), m_oldHome);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QVERIFY2(run.err.contains(reason), run.err.constData());
    QVERIFY(!run.err.contains("Good signature"));
    // In the first two rows a signature was there and was read. Saying that none could be read
    // would hide the actual reason.
    QVERIFY(!run.err.contains("no signature could be read"));
    QCOMPARE(QFile::exists(path(u"msg"_s)), written);
    if (written)
        QCOMPARE(readFile(u"msg"_s), Text);
}

// A revoked key stays in the listing and in the count. Its first line carries a mark where the
// user ID would be, and the user ID moves to the line below, indented by 30 spaces.
void TestPgpExe::listsRevokedKeys()
{
    // The count tells the truth, and the revoked key is seen, under a mark that the key-ring reader never offers.
    const QString home = newHome();
    const QString rex = makeKey("Rex Revoked <rex@example.org>", {}, home);
    QVERIFY(!rex.isEmpty());
    QCOMPARE(gpg({u"--import"_s}, gpg({u"--export"_s, m_bob}).out, home).exitCode, 0);
    QFile certificate(home + u"/openpgp-revocs.d/"_s + rex + u".rev"_s);
    QVERIFY(certificate.open(QIODevice::ReadOnly));
    QCOMPARE(gpg({u"--import"_s}, certificate.readAll().replace(":-----BEGIN", "-----BEGIN"), home).exitCode, 0);
    for (bool secret : {false, true}) {
        const Run run = pgp({u"-kv"_s, secret ? u"secring.pgp"_s : u"pubring.pgp"_s}, std::nullopt, home);
        QCOMPARE(run.exitCode, 0);
        const QList<QByteArray> lines = run.out.split('\n');
        const QByteArray type = secret ? "sec" : "pub";
        const QByteArray rexLine = type + "   255/" + rex.right(8).toLatin1() + ' ';
        const auto found = std::find_if(lines.begin(), lines.end(),
                                        [&](const QByteArray& line) { return line.startsWith(rexLine); });
        QVERIFY2(found != lines.end(), run.out.constData());
        // The position in the list is needed to look at the line after the one found. The search
        // starts from the key ID, so it doesn't depend on where in the ring the key is.
        const qsizetype at = found - lines.begin();
        QVERIFY(lines[at].endsWith(" *** KEY REVOKED ***"));
        QCOMPARE(lines.value(at + 1), QByteArray(30, ' ') + "Rex Revoked <rex@example.org>");
        // The second to last piece is the count line. One secret key and two public ones are
        // expected, the revoked key among them in both.
        QCOMPARE(lines.value(lines.size() - 2),
                 secret ? QByteArray("1 matching key found.") : QByteArray("2 matching keys found."));
    }
    const Run named = pgp({u"-kv"_s, u"rex"_s}, std::nullopt, home);
    QVERIFY(named.out.contains("*** KEY REVOKED ***"));
    QVERIFY(named.out.contains("1 matching key found."));
}

// The rows cover the different points at which a command first needs GnuPG. In each, the message
// that it can't be used must be what the user sees, and not a later error that follows from it.
void TestPgpExe::saysWhenGnupgCannotBeUsed_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The commands that go on while gpg is asked for its version, and one that asks the user first.
    QTest::newRow("clear-sign") << QStringList {u"-sta"_s, u"msg.txt"_s, u"-u"_s, QString::fromUtf8(AliceId)};
    QTest::newRow("encrypt") << QStringList {u"-e"_s, u"msg.txt"_s, QString::fromUtf8(BobId)};
    QTest::newRow("key ring listing") << QStringList {u"-kv"_s, u"secring.pgp"_s};
    QTest::newRow("key generation, asked for nothing yet") << QStringList {u"-kg"_s};
}

// Puts a gpg that fails on PATH before the real one and runs a command. Standard input holds an
// answer in case a question is asked, but no question may appear: letting the user type a user ID
// and a pass phrase and then failing would waste the effort.
void TestPgpExe::saysWhenGnupgCannotBeUsed()
{
    QFETCH(QStringList, arguments);
    // A gpg first on PATH that cannot tell its version, as a broken or foreign one.
    QTemporaryDir bin;
    QFile broken(bin.filePath(u"gpg"_s));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("#!/bin/sh\nexit 2\n");
    broken.close();
    QVERIFY(broken.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_pathFirst = bin.path();
    const Run run = pgp(arguments, std::nullopt, {}, QByteArray("1\n"));
    // Cleared before the checks, as a failing one returns at once and would leave the broken gpg
    // in front for the tests that follow.
    m_pathFirst.clear();
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("GnuPG cannot be used: its engine is missing or too old."), run.err.constData());
    QVERIFY2(!run.err.contains('?') && !run.err.contains("Choose"), run.err.constData());
    QVERIFY(!QFile::exists(path(u"msg.asc"_s)));
}

// Starting GnuPG programs takes time, so their number and order are fixed for each command. A
// change that adds a lookup shows up here as an extra entry, even if its result is right.
void TestPgpExe::runsOnlyTheGnupgItNeeds_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("agentRunning");
    QTest::addColumn<bool>("redirected"); // the home's socket file names the agent's socket elsewhere
    QTest::addColumn<QStringList>("runs"); // each GnuPG program run, by name and first argument
    const QStringList sign {u"-sta"_s, u"msg.txt"_s, u"-u"_s, QString::fromUtf8(AliceId)};
    const QStringList encrypt {u"-es"_s, u"msg.txt"_s, QString::fromUtf8(BobId), u"-u"_s, QString::fromUtf8(AliceId)};
    // gpg's version, the key lookup, the operation; nothing asks gpgconf where things are, and the hash algorithms
    // of the keys' self-signatures come from the keybox itself.
    const QStringList three {u"gpg --version"_s, u"gpg"_s, u"gpg"_s};
    QTest::newRow("clear-sign") << sign << true << false << three;
    // The file is followed to the agent, as GnuPG follows it, without asking gpgconf.
    QTest::newRow("clear-sign, socket redirected") << sign << true << true << three;
    QTest::newRow("encrypt and sign") << encrypt << true << false << three;
    // gpg's lookup starts the agent, as it would for gpg alone.
    QTest::newRow("clear-sign, no agent yet") << sign << false << false << three;
    // gpg's version, the operation, the signer's key.
    QTest::newRow("decrypt") << QStringList {u"secret.asc"_s} << true << false
                             << QStringList {u"gpg --version"_s, u"gpg"_s, u"gpg"_s};
    // The agent, started the way gpg starts it, by the gpgconf beside that gpg.
    QTest::newRow("decrypt, no agent yet")
        << QStringList {u"secret.asc"_s} << false << false
        << QStringList {u"gpg --version"_s, u"gpgconf --list-dirs"_s, u"gpgconf --launch"_s, u"gpg"_s, u"gpg"_s};
}

// Prepares a home, brings its agent into the state that the row wants, and then runs the command
// with wrappers in front of the GnuPG programs. The log they write is compared with the expected
// list, order included.
void TestPgpExe::runsOnlyTheGnupgItNeeds()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, agentRunning);
    QFETCH(bool, redirected);
    QFETCH(QStringList, runs);
    QString home = newHome();
    QCOMPARE(gpg({u"--import"_s}, gpg({u"--export-secret-keys"_s, m_alice}).out, home).exitCode, 0);
    QCOMPARE(gpg({u"--import"_s}, gpg({u"--export"_s, m_bob}).out, home).exitCode, 0);
    // Both keys are given ultimate trust, so no question about an untrusted key comes up and no
    // extra gpg run is caused by one.
    QCOMPARE(gpg({u"--import-ownertrust"_s}, m_alice.toLatin1() + ":6:\n" + m_bob.toLatin1() + ":6:\n", home).exitCode,
             0);
    // Made in each row, though just the decrypting ones read it. Like the imports before it, it
    // starts the home's agent, so the rows that want none have to stop it again afterwards.
    QCOMPARE(gpg({u"--trust-model"_s, u"always"_s, u"-r"_s, m_alice, u"-u"_s, m_alice, u"-a"_s, u"-o"_s,
                  u"secret.asc"_s, u"-se"_s, u"msg.txt"_s},
                 {}, home)
                 .exitCode,
             0);
    if (!agentRunning || redirected) {
        QCOMPARE(shell(u"gpgconf --kill gpg-agent"_s, home).exitCode, 0);
        // gpgconf returns once the agent is told to go; the agent removes its socket as it ends.
        QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(home + u"/S.gpg-agent"_s),
                                  "gpg-agent's socket still there 10 s after gpgconf --kill", 10000);
    }
    // The agent then listens where the file in the home says, as where a home's path is too long for a socket.
    QTemporaryDir sockets(u"/tmp/orvane-sockets-XXXXXX"_s);
    if (redirected) {
        QFile file(home + u"/S.gpg-agent"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // GnuPG takes a regular file with this first line as a pointer to the real socket and
        // replaces the variable by its value from the environment. So orvane-pgp has to read the
        // file and do the same replacement to reach the agent.
        file.write("%Assuan%\nsocket=${ORVANE_TEST_SOCKETS}/agent\n");
        file.close();
        // Set in the tests' own environment, because shell() and pgp() both start from a copy of
        // it. The agent and orvane-pgp therefore see the same value.
        qputenv("ORVANE_TEST_SOCKETS", sockets.path().toLocal8Bit());
        QCOMPARE(shell(u"gpgconf --launch gpg-agent"_s, home).exitCode, 0);
        QVERIFY(QFileInfo(sockets.filePath(u"agent"_s)).exists());
    }

    // A GnuPG of the user's own, first on PATH: each program notes its run, then is the real one.
    QTemporaryDir bin;
    const QString log = bin.filePath(u"runs"_s);
    for (const QString& name : {u"gpg"_s, u"gpgconf"_s, u"gpgsm"_s, u"gpg-agent"_s}) {
        // The real program is looked up while PATH is still unchanged. Its full path goes into the
        // wrapper; a bare name would find the wrapper again and it would call itself without end.
        const QString real = QStandardPaths::findExecutable(name);
        QVERIFY2(!real.isEmpty(), qPrintable(name));
        QFile wrapper(bin.filePath(name));
        QVERIFY(wrapper.open(QIODevice::WriteOnly));
        wrapper.write("#!/bin/sh\nprintf '%s %s\\n' " + name.toUtf8() + " \"$1\" >> '" + log.toUtf8() + "'\nexec '"
                      + real.toUtf8() + "' \"$@\"\n");
        wrapper.close();
        QVERIFY(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    m_pathFirst = bin.path();
    // The wrappers are used for this one run and no gpg command of the test itself, so the log
    // contains what orvane-pgp started and nothing else.
    Run run = pgp(arguments, std::nullopt, home);
    m_pathFirst.clear();
    QVERIFY2(run.exitCode == 0, run.err.constData());

    QFile logged(log);
    QVERIFY(logged.open(QIODevice::ReadOnly));
    QStringList ran;
    for (const QByteArray& line : logged.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QString entry = QString::fromUtf8(line);
        // Only the version question is told apart from gpg's other runs, whose options GpgME chooses.
        ran.append(entry.startsWith(u"gpg "_s) && entry != u"gpg --version"_s ? u"gpg"_s : entry);
    }
    QCOMPARE(ran, runs);
}

// warnings lists what must be shown, and what is not listed must be missing. The rows go through
// the commands that work with one key, since the user should see the same block of facts about it
// before each of them.
void TestPgpExe::showsKeyBeforeUse_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("options"); // gpg's, for making Cora's key
    QTest::addColumn<QString>("expiry");
    QTest::addColumn<QByteArray>("validity");
    QTest::addColumn<QByteArrayList>("warnings");
    const QStringList sha1 {u"--cert-digest-algo"_s, u"SHA1"_s};
    const QByteArray unknown = "Validity: unknown (not certified by you or by anyone you trust)";
    const QByteArray own = "Validity: ultimate (one of your own keys)";
    const QByteArray soon = "WARNING: This key expires ";
    const QByteArray weak = "certifies its own user IDs with SHA-1 only";
    QTest::newRow("encrypt") << u"encrypt"_s << QStringList() << u"never"_s << unknown << QByteArrayList();
    QTest::newRow("encrypt, expires in 10 days")
        << u"encrypt"_s << QStringList() << u"10d"_s << unknown << QByteArrayList {soon};
    QTest::newRow("encrypt, self-signed with SHA-1")
        << u"encrypt"_s << sha1 << u"never"_s << unknown << QByteArrayList {weak};
    QTest::newRow("encrypt, both") << u"encrypt"_s << sha1 << u"10d"_s << unknown << QByteArrayList {soon, weak};
    QTest::newRow("sign") << u"sign"_s << QStringList() << u"never"_s << own << QByteArrayList();
    QTest::newRow("sign, expires in 10 days") << u"sign"_s << QStringList() << u"10d"_s << own << QByteArrayList {soon};
    QTest::newRow("sign, self-signed with SHA-1") << u"sign"_s << sha1 << u"never"_s << own << QByteArrayList {weak};
    QTest::newRow("-kx") << u"extract"_s << QStringList() << u"10d"_s << unknown << QByteArrayList {soon};
    QTest::newRow("-kr") << u"remove"_s << sha1 << u"never"_s << unknown << QByteArrayList {weak};
    QTest::newRow("the trust question") << u"asked"_s << QStringList() << u"never"_s << unknown << QByteArrayList();
}

// Makes a key with the properties of the row, checks with gpg that it has them, and then looks for
// the block in what orvane-pgp shows. The lines must come in the given order and be complete up to
// the line end.
void TestPgpExe::showsKeyBeforeUse()
{
    QFETCH(QString, command);
    QFETCH(QStringList, options);
    QFETCH(QString, expiry);
    QFETCH(QByteArray, validity);
    QFETCH(QByteArrayList, warnings);
    const QString home = newHome();
    QVERIFY(!makeKey("Own <own@example.org>", {}, home).isEmpty());
    // For signing the key is needed with its secret half, and importedKey() then also makes it
    // ultimately trusted, which is why those rows expect the validity of an own key.
    const QString cora = importedKey(home, options, expiry, command == u"sign"_s);
    QVERIFY(!cora.isEmpty());
    // Makes sure that the key was really made as the row says. If gpg ignored the option for
    // SHA-1, the check for the warning would otherwise fail and the fault would seem to lie with
    // orvane-pgp.
    QStringList hashes = selfSignatureHashes(cora, home);
    hashes.removeDuplicates();
    if (options.contains(u"SHA1"_s))
        QCOMPARE(hashes, QStringList {u"2"_s}); // as made: SHA-1 only
    else
        QVERIFY(!hashes.isEmpty() && !hashes.contains(u"2"_s));
    const QString coraId = u"Cora <cora@example.org>"_s;
    QByteArray shown;
    int exitCode = -1;
    if (command == u"asked"_s) {
        PtySession session;
        QVERIFY(startPty(session, {u"-es"_s, u"msg.txt"_s, coraId, u"-u"_s, u"own"_s}, home));
        QVERIFY(session.expect("Are you sure you want to use this public key (y/N)? "));
        // The block is on screen before the question.
        QVERIFY(session.transcript().contains(groupedFingerprint(cora)));
        session.sendLine("y");
        QVERIFY(session.waitForExit());
        exitCode = session.exitCode();
        shown = session.transcript();
    } else {
        QStringList arguments;
        if (command == u"encrypt"_s)
            arguments = {u"-es"_s, u"msg.txt"_s, coraId, u"-u"_s, u"own"_s, u"+force"_s};
        else if (command == u"sign"_s)
            arguments = {u"-sta"_s, u"msg.txt"_s, u"-u"_s, coraId};
        else if (command == u"extract"_s)
            arguments = {u"-kx"_s, coraId, u"cora.asc"_s};
        else
            arguments = {u"-kr"_s, coraId, u"+batchmode"_s};
        const Run run = pgp(arguments, std::nullopt, home);
        exitCode = run.exitCode;
        shown = run.err;
        QVERIFY(run.out.isEmpty() || command == u"sign"_s || command == u"encrypt"_s);
    }
    // Removing runs under +batchmode and is therefore refused. That is intended: the block has to
    // be shown before the question, so it must be there even when the answer is no.
    QCOMPARE(exitCode == 0, command != u"remove"_s);
    QByteArray expiryLine = "Does not expire.";
    if (expiry != u"never"_s) {
        const Run listed = gpg({u"--with-colons"_s, u"--list-keys"_s, cora}, {}, home);
        // The listing may start with a trust record, so the key's own record is looked for first.
        // Its field 6 is the expiry time, and the date shown must be that time in UTC, whatever
        // the local zone is.
        const qsizetype pub = listed.out.indexOf("pub:");
        const QDateTime expires = QDateTime::fromSecsSinceEpoch(
            listed.out.mid(pub, listed.out.indexOf('\n', pub) - pub).split(':').value(6).toLongLong(), Qt::UTC);
        const qint64 days = QDateTime::currentDateTimeUtc().date().daysTo(expires.date());
        QCOMPARE(days, 10);
        expiryLine = "Expires " + expires.toString(u"yyyy-MM-dd"_s).toLatin1() + ", in 10 days.";
    }
    const QByteArrayList block {"Key for user ID: Cora <cora@example.org>",
                                "Key fingerprint = " + groupedFingerprint(cora),
                                "Long key ID: " + cora.right(16).toLatin1(), expiryLine, validity};
    qsizetype at = shown.indexOf(block.first());
    QVERIFY2(at >= 0, shown.constData());
    for (const QByteArray& line : block) {
        // Each search begins where the last line was found, so lines in the wrong order fail. A
        // terminal turns a line feed into a carriage return and line feed, so the line end looked
        // for depends on where the text came from.
        const qsizetype next = shown.indexOf(line + (shown.contains("\r\n") ? "\r\n" : "\n"), at);
        QVERIFY2(next >= at, (line + " missing in:\n" + shown).constData());
        at = next;
    }
    for (const QByteArray& warning :
         {QByteArray("WARNING: This key expires "), QByteArray("certifies its own user IDs with SHA-1 only")})
        QCOMPARE(shown.contains(warning), warnings.contains(warning));
}

// The hash of a self-signature is read from where gpg keeps its keys, and this tests that it is
// read from the right place and is up to date. Each of the three kinds of storage is combined with
// both kinds of change.
void TestPgpExe::warnsOfSha1AsTheRingNowIs_data()
{
    // Where gpg keeps the keys: its keybox; the key ring of GnuPG 1 (pubring.gpg); or a keybox that gpg.conf names
    // in place of the default one, which is left as it was.
    QTest::addColumn<QString>("ring");
    // "renewed": Cora's SHA-1 self-signature gets a SHA-256 one beside it; "another key": Dora's key, self-signed
    // with SHA-256, is shown first, then Cora's.
    QTest::addColumn<QString>("change");
    for (const QString& ring : {u"keybox"_s, u"pubring.gpg"_s, u"gpg.conf"_s}) {
        for (const QString& change : {u"renewed"_s, u"another key"_s})
            QTest::newRow(qPrintable(ring + u", "_s + change)) << ring << change;
    }
}

// Shows a key, changes the ring with gpg and shows a key again. The second answer must follow the
// ring as it is by then: the warning disappears when a SHA-256 signature has been added, and
// appears when the second key has nothing but SHA-1.
void TestPgpExe::warnsOfSha1AsTheRingNowIs()
{
    QFETCH(QString, ring);
    QFETCH(QString, change);
    const QString madeIn = newHome();
    const QStringList loopback {u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, QString()};
    QCOMPARE(gpg(loopback
                     + QStringList {u"--cert-digest-algo"_s, u"SHA1"_s, u"--quick-gen-key"_s,
                                    u"Cora <cora@example.org>"_s, u"ed25519"_s, u"sign"_s, u"never"_s},
                 {}, madeIn)
                 .exitCode,
             0);
    const QString cora = gpgKeys(madeIn, false).value(0).fingerprint;
    QVERIFY(!cora.isEmpty());
    // Exported before the renewal below, so the same key is at hand in both states. Importing the
    // second over the first adds the new signature to the old one, as a correspondent's update
    // would.
    const QByteArray sha1Only = gpg({u"--export"_s, cora}, {}, madeIn).out;
    // gpg signs a renewed user ID with the hash of its old self-signature unless told otherwise.
    QCOMPARE(gpg(loopback + QStringList {u"--cert-digest-algo"_s, u"SHA256"_s, u"--quick-set-expire"_s, cora, u"5y"_s},
                 {}, madeIn)
                 .exitCode,
             0);
    const QByteArray renewed = gpg({u"--export"_s, cora}, {}, madeIn).out;
    QCOMPARE(
        gpg(loopback
                + QStringList {u"--quick-gen-key"_s, u"Dora <dora@example.org>"_s, u"ed25519"_s, u"sign"_s, u"never"_s},
            {}, madeIn)
            .exitCode,
        0);
    const QByteArray dora = gpg({u"--export"_s, u"dora@example.org"_s}, {}, madeIn).out;
    QVERIFY(!sha1Only.isEmpty() && !renewed.isEmpty() && !dora.isEmpty());

    const QString home = newHome();
    if (ring == u"pubring.gpg"_s) {
        QFile old(home + u"/pubring.gpg"_s);
        // Opening the file for writing creates it, and closing it leaves it empty. It has to be
        // there before the first import, because that is when gpg decides which kind of storage it
        // uses in this home.
        QVERIFY(old.open(QIODevice::WriteOnly)); // an empty key ring, which gpg then keeps using
    }
    const bool renewing = change == u"renewed"_s;
    const QByteArray first = renewing ? sha1Only : dora;
    QCOMPARE(gpg({u"--import"_s}, first, home).exitCode, 0);
    // The first import has already gone to the default keybox, and this second one fills the
    // keybox named in the settings. The default one then stays behind with the old state, so a
    // program that read it in place of the other would give the wrong answer after the change.
    if (ring == u"gpg.conf"_s) {
        QFile conf(home + u"/gpg.conf"_s);
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("no-default-keyring\nkeyring " + home.toUtf8() + "/other.kbx\n");
        conf.close();
        QCOMPARE(gpg({u"--import"_s}, first, home).exitCode, 0);
    }
    const QByteArray warning = "certifies its own user IDs with SHA-1 only";
    const QString firstName = renewing ? u"cora@example.org"_s : u"dora@example.org"_s;
    const Run before = pgp({u"-kx"_s, firstName, path(u"shown.asc"_s), u"+force"_s}, std::nullopt, home);
    QVERIFY2(before.exitCode == 0, before.err.constData());
    QCOMPARE(before.err.contains(warning), renewing);

    QCOMPARE(gpg({u"--import"_s}, renewing ? renewed : sha1Only, home).exitCode, 0);
    QStringList hashes = selfSignatureHashes(cora, home);
    hashes.removeDuplicates();
    hashes.sort();
    // A renewed key has both signatures, so 2 and 8 are expected together and the weaker one is
    // still present. The warning speaks of SHA-1 only, and must therefore go as soon as one better
    // signature is there.
    const QStringList expected = renewing ? QStringList {u"2"_s, u"8"_s} : QStringList {u"2"_s};
    QCOMPARE(hashes, expected);
    // Makes sure that the old kind of key ring was really kept. If gpg had made a keybox beside
    // it, this row would test the same thing as the first one.
    QCOMPARE(QFileInfo::exists(home + u"/pubring.kbx"_s), ring != u"pubring.gpg"_s);
    const Run after = pgp({u"-kx"_s, u"cora@example.org"_s, path(u"shown.asc"_s), u"+force"_s}, std::nullopt, home);
    QVERIFY2(after.exitCode == 0, after.err.constData());
    QVERIFY2(after.err.contains("Key fingerprint = " + groupedFingerprint(cora)), after.err.constData());
    QCOMPARE(after.err.contains(warning), !renewing);
}

// Certifying says that the key belongs to its owner, so it takes an outright yes, or +force in
// batch mode. The other rows vary how the signer's pass phrase arrives: typed, from a descriptor
// or with -z.
void TestPgpExe::certifiesKey_data()
{
    QTest::addColumn<QString>("how"); // "typed": on the terminal; else options for a run without a terminal
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("fromFd"); // PGPPASSFD; empty: not set
    QTest::addColumn<QByteArrayList>("typed"); // answers on the terminal, in order
    QTest::addColumn<bool>("certified");
    const QStringList mine {u"-u"_s, u"own"_s};
    const QStringList guarded {u"-u"_s, u"guarded"_s};
    const QStringList yes {u"+batchmode"_s, u"+force"_s};
    QTest::newRow("answered y") << u"typed"_s << mine << QByteArray() << QByteArrayList {"y"} << true;
    QTest::newRow("answered n") << u"typed"_s << mine << QByteArray() << QByteArrayList {"n"} << false;
    QTest::newRow("answered y, pass phrase typed")
        << u"typed"_s << guarded << QByteArray() << QByteArrayList {"y", CarolPass} << true;
    QTest::newRow("+batchmode") << u"run"_s << mine + QStringList {u"+batchmode"_s} << QByteArray() << QByteArrayList()
                                << false;
    QTest::newRow("+batchmode +force") << u"run"_s << mine + yes << QByteArray() << QByteArrayList() << true;
    QTest::newRow("PGPPASSFD") << u"run"_s << guarded + yes << CarolPass + '\n' << QByteArrayList() << true;
    QTest::newRow("PGPPASSFD wrong") << u"run"_s << guarded + yes << QByteArray("wrong\n") << QByteArrayList() << false;
    QTest::newRow("-z") << u"run"_s << guarded + yes + QStringList {u"-z"_s, QString::fromUtf8(CarolPass)}
                        << QByteArray() << QByteArrayList() << true;
}

// Each row has a home with two possible signers, one with a pass phrase and one without, and an
// uncertified key. What orvane-pgp reports is then compared with two independent facts: the
// signatures gpg finds on the key, and whether encrypting to it still raises a question.
void TestPgpExe::certifiesKey()
{
    QFETCH(QString, how);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, fromFd);
    QFETCH(QByteArrayList, typed);
    QFETCH(bool, certified);
    const QString home = newHome();
    const QString own = makeKey("Own <own@example.org>", {}, home);
    const QString guarded = makeKey("Guarded <guarded@example.org>", CarolPass, home);
    const QString cora = importedKey(home, {}, u"never"_s);
    QVERIFY(!own.isEmpty() && !guarded.isEmpty() && !cora.isEmpty());
    const QString signer = options.contains(u"guarded"_s) ? guarded : own;
    const QStringList arguments = QStringList {u"-ks"_s, u"cora@example.org"_s} + options;
    QByteArray shown;
    int exitCode = -1;
    if (how == u"typed"_s) {
        PtySession session;
        QVERIFY(startPty(session, arguments, home));
        QVERIFY(session.expect("Are you sure you want to certify this key (y/N)? "));
        // The fingerprint has to be on screen by the time the question is asked, since it is what
        // the user compares before saying yes. Looking at the transcript just at the end would not
        // show the order.
        QVERIFY(session.transcript().contains("Key fingerprint = " + groupedFingerprint(cora)));
        session.sendLine(typed.value(0));
        if (typed.size() > 1) {
            QVERIFY(session.expect("Enter pass phrase: "));
            session.sendLine(typed.value(1));
        }
        QVERIFY(session.waitForExit());
        exitCode = session.exitCode();
        shown = session.transcript();
    } else {
        const Run run = pgp(arguments, fromFd.isEmpty() ? std::nullopt : std::optional(fromFd), home);
        exitCode = run.exitCode;
        shown = run.err;
        QVERIFY2(shown.contains("Key fingerprint = " + groupedFingerprint(cora)), shown.constData());
    }
    QVERIFY(!shown.contains(CarolPass));
    QCOMPARE(exitCode == 0, certified);
    // gpg itself finds a good certification by the signer on Cora's user ID, or none.
    const Run checked = gpg({u"--with-colons"_s, u"--check-sigs"_s, cora}, {}, home);
    bool certification = false;
    for (const QByteArray& line : checked.out.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        // "!" in field 1 marks a signature that gpg has checked and found good. The issuer must be
        // the chosen signer, so the key's signatures on itself don't count as a certification.
        if (fields.value(0) == "sig" && fields.value(1) == "!" && signer.endsWith(QString::fromLatin1(fields.value(4))))
            certification = true;
    }
    QCOMPARE(certification, certified);
    // Encrypting to a certified key asks nothing, so +batchmode goes through; to one not certified it must ask.
    const Run encrypted
        = pgp({u"-es"_s, u"msg.txt"_s, u"cora@example.org"_s, u"-u"_s, u"own"_s, u"+batchmode"_s}, std::nullopt, home);
    QCOMPARE(encrypted.exitCode == 0, certified);
    QCOMPARE(encrypted.err.contains("Are you sure you want to use this public key"), !certified);
    // The pass phrase used for certifying must not stay in the agent, whichever way it came in and
    // whether or not it was right.
    QCOMPARE(cachedGrips(home), QStringList());
}

// Gives the test program a main() without a graphical session, so it can run where there is no
// display. The class with Q_OBJECT stands in this source file and not in a header, so the code
// that moc generates for it has to be included after it.
QTEST_GUILESS_MAIN(TestPgpExe)
#include "tst_pgpexe.moc"
