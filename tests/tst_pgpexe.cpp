#include "pgpexe/ptysession.h"
#include "testkey.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

struct KeyInfo
{
    QString fingerprint;
    QString created; // YYYY/MM/DD
    int bits = 0;
    QStringList userIds; // not revoked, in order
    bool secret = false;
};

const QByteArray AliceId = "Alice <alice@example.org>";
const QByteArray BobId = "Bob <bob@example.org>";
const QByteArray CarolId = "Carol <carol@example.org>";
const QByteArray CarolPass = "carol's secret";
const QByteArray Text = "Dear Bob,\nthe meeting is at noon.\n";

} // namespace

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
    void decryptsWhatGpgMade_data();
    void decryptsWhatGpgMade();
    void roundTripsWithItself();
    void reportsBadSignature();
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
    void addsKeys();
    void removesKey_data();
    void removesKey();
    void extractsKey_data();
    void extractsKey();
    void generatesKeyInBatchMode();
    void generatesKeyOnTerminal();
    void rejectsBadInput_data();
    void rejectsBadInput();
    void neverReplacesItsInput();
    void leavesNothingWhenKilled();
    void reportsRevokedSigner();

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
    void writeFile(const QString& name, const QByteArray& content);
    QByteArray readFile(const QString& name);
    int mode(const QString& name) const;

    std::vector<std::unique_ptr<QTemporaryDir>> m_homes;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_home;
    QString m_program;
    QString m_alice, m_bob, m_carol, m_max, m_danLong, m_danShort;
    QString m_patKeyFile; // Pat's public key, made in another home: never certified here
};

QString TestPgpExe::newHome()
{
    m_homes.push_back(std::make_unique<QTemporaryDir>());
    QString home = m_homes.back()->path();
    // A cheap key derivation keeps protected keys fast in tests; the pass phrase is checked all the same.
    QFile conf(home + u"/gpg-agent.conf"_s);
    if (conf.open(QIODevice::WriteOnly))
        conf.write("s2k-count 65536\n");
    return home;
}

Run TestPgpExe::gpg(const QStringList& arguments, const QByteArray& input, const QString& home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"GNUPGHOME"_s, home.isEmpty() ? m_home : home);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_work->path());
    process.start(u"gpg"_s, QStringList {u"--batch"_s, u"--yes"_s} + arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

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

Run TestPgpExe::pgp(const QStringList& arguments, std::optional<QByteArray> passFd, const QString& home,
                    const QByteArray& input)
{
    int pipeFds[2] = {-1, -1};
    if (passFd) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return {};
        if (write(pipeFds[1], passFd->constData(), static_cast<size_t>(passFd->size())) != passFd->size())
            return {};
        close(pipeFds[1]);
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"GNUPGHOME"_s, home.isEmpty() ? m_home : home);
    environment.remove(u"PGPPASSFD"_s);
    if (passFd)
        environment.insert(u"PGPPASSFD"_s, u"9"_s);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_work->path());
    int readFd = pipeFds[0];
    // No controlling terminal: questions then go to standard error and answers come from standard input.
    process.setChildProcessModifier([readFd] {
        setsid();
        if (readFd >= 0) {
            if (readFd == 9)
                fcntl(9, F_SETFD, 0);
            else
                dup2(readFd, 9);
        }
    });
    process.start(m_program, arguments);
    process.write(input);
    process.closeWriteChannel();
    bool finished = process.waitForFinished(30000);
    if (readFd >= 0)
        close(readFd);
    if (!finished) {
        process.kill();
        process.waitForFinished();
        return {-2, process.readAllStandardOutput(), process.readAllStandardError()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

bool TestPgpExe::startPty(PtySession& session, const QStringList& arguments, const QString& home)
{
    return session.start(m_program, arguments, m_work->path(),
                         {{"GNUPGHOME", (home.isEmpty() ? m_home : home).toUtf8()}, {"PGPPASSFD", ""}});
}

QString TestPgpExe::validSigner(const QString& file)
{
    Run verified = gpg({u"--status-fd"_s, u"1"_s, u"--verify"_s, file});
    for (const QByteArray& line : verified.out.split('\n')) {
        if (line.startsWith("[GNUPG:] VALIDSIG "))
            return QString::fromLatin1(line.split(' ').value(11)); // the primary key's fingerprint
    }
    return {};
}

QList<KeyInfo> TestPgpExe::gpgKeys(const QString& home, bool secret)
{
    QList<KeyInfo> keys;
    Run listed = gpg({u"--with-colons"_s, secret ? u"--list-secret-keys"_s : u"--list-keys"_s}, {}, home);
    bool inPrimary = false;
    for (const QByteArray& line : listed.out.split('\n')) {
        QList<QByteArray> fields = line.split(':');
        QByteArray type = fields.value(0);
        if (type == "pub" || type == "sec") {
            KeyInfo key;
            key.bits = fields.value(2).toInt();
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

void TestPgpExe::writeFile(const QString& name, const QByteArray& content)
{
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray TestPgpExe::readFile(const QString& name)
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int TestPgpExe::mode(const QString& name) const
{
    struct stat info
    { };
    return stat(QFile::encodeName(path(name)).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

bool TestPgpExe::forgetCachedPassphrases()
{
    QProcess reload;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"GNUPGHOME"_s, m_home);
    reload.setProcessEnvironment(environment);
    reload.start(u"gpgconf"_s, {u"--reload"_s, u"gpg-agent"_s});
    return reload.waitForFinished(10000) && reload.exitCode() == 0;
}

void TestPgpExe::initTestCase()
{
    m_program = qEnvironmentVariable("ORVANE_BIN_DIR") + u"/orvane-pgp"_s;
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));
    m_work = std::make_unique<QTemporaryDir>();
    m_home = newHome();
    m_alice = makeKey(AliceId);
    m_bob = makeKey(BobId);
    m_carol = makeKey(CarolId, CarolPass);
    m_max = makeKey("Max One <max1@example.org>");
    m_danLong = makeKey("Dan Exampleson <dan@example.org>");
    m_danShort = makeKey("Dan");
    for (const QString& fingerprint : {m_alice, m_bob, m_carol, m_max, m_danLong, m_danShort})
        QVERIFY(!fingerprint.isEmpty());
    QCOMPARE(gpg({u"--quick-add-uid"_s, m_max, u"Max Two <max2@example.org>"_s}).exitCode, 0);
    QCOMPARE(gpg({u"--quick-add-uid"_s, m_max, u"Max Old <maxold@example.org>"_s}).exitCode, 0);
    QCOMPARE(gpg({u"--quick-revoke-uid"_s, m_max, u"Max Old <maxold@example.org>"_s}).exitCode, 0);

    QString otherHome = newHome();
    QString pat = makeKey("Pat <pat@example.org>", {}, otherHome);
    QVERIFY(!pat.isEmpty());
    Run exported = gpg({u"--armor"_s, u"--export"_s, pat}, {}, otherHome);
    QCOMPARE(exported.exitCode, 0);
    QCOMPARE(gpg({u"--import"_s}, exported.out).exitCode, 0);
}

void TestPgpExe::init()
{
    // Every test starts in an empty folder; the key homes stay.
    QDir work(m_work->path());
    for (const QString& name : work.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        QFileInfo info(work.filePath(name));
        if (info.isDir())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
    }
    writeFile(u"msg.txt"_s, Text);
}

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

    // Only Bob's key was used: a home holding Alice's and Carol's secret keys only cannot read it.
    QString otherHome = newHome();
    Run secret = gpg({u"--armor"_s, u"--export-secret-keys"_s, m_alice, m_carol});
    QCOMPARE(gpg({u"--import"_s}, secret.out, otherHome).exitCode, 0);
    QVERIFY(gpg({u"--decrypt"_s, u"msg.asc"_s}, {}, otherHome).exitCode != 0);
}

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
}

void TestPgpExe::roundTripsWithItself()
{
    Run encrypted = pgp({u"-es"_s, u"msg.txt"_s, u"carol"_s, u"-u"_s, u"bob"_s});
    QVERIFY2(encrypted.exitCode == 0, encrypted.err.constData());
    QVERIFY(QFile::remove(path(u"msg.txt"_s)));
    Run decrypted = pgp({u"msg.asc"_s, u"-u"_s, u"carol"_s}, CarolPass + '\n');
    QVERIFY2(decrypted.exitCode == 0, decrypted.err.constData());
    QCOMPARE(readFile(u"msg"_s), Text);
    QVERIFY(decrypted.err.contains("Good signature from user \"" + BobId + "\"."));
}

void TestPgpExe::reportsBadSignature()
{
    QCOMPARE(pgp({u"-sta"_s, u"msg.txt"_s, u"-u"_s, u"alice"_s}).exitCode, 0);
    QByteArray forged = readFile(u"msg.asc"_s).replace("noon", "dawn");
    writeFile(u"msg.asc"_s, forged);
    Run run = pgp({u"msg.asc"_s, u"-u"_s, u"bob"_s});
    QVERIFY(run.exitCode != 0);
    QVERIFY(run.err.contains("Bad signature"));
    QVERIFY(!run.err.contains("Good signature"));
}

void TestPgpExe::matchesUserIds_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("signer"); // empty: no key matches
    // "Dan Exampleson" is older and contains "Dan", but the exact user ID wins.
    QTest::newRow("exact wins") << u"Dan"_s << u"danShort"_s;
    QTest::newRow("part, other case") << u"dan@EXAMPLE.org"_s << u"danLong"_s;
    QTest::newRow("part of the name") << u"xampleso"_s << u"danLong"_s;
    QTest::newRow("by key ID") << u"0x"_s << u"alice"_s;
    QTest::newRow("unknown") << u"Nobody"_s << QString();
}

void TestPgpExe::matchesUserIds()
{
    QFETCH(QString, userId);
    QFETCH(QString, signer);
    QString expected = signer == u"danShort"_s ? m_danShort
        : signer == u"danLong"_s               ? m_danLong
        : signer == u"alice"_s                 ? m_alice
                                               : QString();
    if (userId == u"0x"_s)
        userId += m_alice.right(8).toLower();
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

void TestPgpExe::asksBeforeUntrustedKey_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("answered yes") << u"y"_s << true;
    QTest::newRow("answered no") << u"n"_s << false;
    QTest::newRow("+force") << u"+force"_s << true;
    QTest::newRow("+batchmode") << u"+batchmode"_s << false;
}

void TestPgpExe::asksBeforeUntrustedKey()
{
    QFETCH(QString, how);
    QFETCH(bool, encrypted);
    QStringList arguments {u"-es"_s, u"msg.txt"_s, u"Pat"_s, u"-u"_s, u"alice"_s};
    int exitCode;
    QByteArray shown;
    if (how.startsWith(u'+')) {
        Run run = pgp(arguments + QStringList {how});
        exitCode = run.exitCode;
        shown = run.err;
    } else {
        PtySession session;
        QVERIFY(startPty(session, arguments));
        QVERIFY(session.expect("Are you sure you want to use this public key (y/N)? "));
        session.sendLine(how.toUtf8());
        QVERIFY(session.waitForExit());
        exitCode = session.exitCode();
        shown = session.transcript();
    }
    QVERIFY(shown.contains("not certified with a trusted signature"));
    QCOMPARE(exitCode == 0, encrypted);
    QCOMPARE(QFile::exists(path(u"msg.asc"_s)), encrypted);
}

void TestPgpExe::takesPassphrase_data()
{
    QTest::addColumn<bool>("decrypt");
    QTest::addColumn<QByteArray>("fromFd"); // empty: PGPPASSFD not set
    QTest::addColumn<QByteArray>("fromOption");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("sign, PGPPASSFD") << false << CarolPass + '\n' << QByteArray() << true;
    QTest::newRow("sign, PGPPASSFD without line end") << false << CarolPass << QByteArray() << true;
    QTest::newRow("sign, -z") << false << QByteArray() << CarolPass << true;
    QTest::newRow("sign, PGPPASSFD wins over -z") << false << CarolPass + '\n' << QByteArray("wrong") << true;
    QTest::newRow("sign, PGPPASSFD wrong") << false << QByteArray("wrong\n") << QByteArray() << false;
    QTest::newRow("sign, PGPPASSFD wrong, -z right") << false << QByteArray("wrong\n") << CarolPass << false;
    QTest::newRow("sign, -z wrong") << false << QByteArray() << QByteArray("wrong") << false;
    QTest::newRow("decrypt, PGPPASSFD") << true << CarolPass + '\n' << QByteArray() << true;
    QTest::newRow("decrypt, PGPPASSFD wrong") << true << QByteArray("wrong\n") << QByteArray() << false;
}

void TestPgpExe::takesPassphrase()
{
    QFETCH(bool, decrypt);
    QFETCH(QByteArray, fromFd);
    QFETCH(QByteArray, fromOption);
    QFETCH(bool, accepted);
    QString output = decrypt ? u"msg"_s : u"msg.asc"_s;
    if (decrypt) {
        QCOMPARE(gpg({u"-a"_s, u"-r"_s, u"carol"_s, u"-o"_s, u"msg.asc"_s, u"-e"_s, u"msg.txt"_s}).exitCode, 0);
        QVERIFY(QFile::remove(path(u"msg.txt"_s)));
    }
    // The rows share one gpg-agent, which remembers a right pass phrase from an earlier row: a wrong one must
    // still be refused.

    QStringList arguments = decrypt ? QStringList {u"msg.asc"_s} : QStringList {u"-sta"_s, u"msg.txt"_s};
    arguments << u"-u"_s << u"Carol"_s;
    if (!fromOption.isEmpty())
        arguments << u"-z"_s << QString::fromUtf8(fromOption);
    Run run = pgp(arguments, fromFd.isEmpty() ? std::nullopt : std::optional<QByteArray>(fromFd));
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
        QVERIFY(run.err.contains("Bad pass phrase"));
        QVERIFY(!run.err.contains("Enter pass phrase")); // a given pass phrase is never asked for again
        QStringList left = QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList {decrypt ? u"msg.asc"_s : u"msg.txt"_s});
    }
}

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

void TestPgpExe::wipes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("-staw") << QStringList {u"-staw"_s, u"msg.txt"_s, u"-u"_s, u"alice"_s} << true;
    QTest::newRow("-esw") << QStringList {u"-esw"_s, u"msg.txt"_s, u"bob"_s, u"-u"_s, u"alice"_s} << true;
    QTest::newRow("-staw, unknown user") << QStringList {u"-staw"_s, u"msg.txt"_s, u"-u"_s, u"nobody"_s} << false;
}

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

void TestPgpExe::asksBeforeOverwriting_data()
{
    QTest::addColumn<QString>("how"); // an answer typed on the terminal, or an option
    QTest::addColumn<bool>("overwritten");
    QTest::newRow("answered no") << u"n"_s << false;
    QTest::newRow("answered with Enter") << QString() << false;
    QTest::newRow("answered yes") << u"yes"_s << true;
    QTest::newRow("+force") << u"+force"_s << true;
    QTest::newRow("+batchmode") << u"+batchmode"_s << false;
}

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

void TestPgpExe::listsKeyRings()
{
    for (bool secret : {false, true}) {
        Run run = pgp({u"-kv"_s, secret ? u"secring.pgp"_s : u"pubring.pgp"_s});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QList<KeyInfo> keys = gpgKeys(m_home, secret);
        QCOMPARE(keys.size(), secret ? 6 : 7); // Pat's key is public only
        QStringList expected {QString(), u"Type bits/keyID    Date       User ID"_s};
        for (const KeyInfo& key : keys) {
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

void TestPgpExe::listsEmptyAndSingleKeyRings()
{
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
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[2].mid(30), BobId);
    QCOMPARE(lines[3], QByteArray("1 matching key found."));
    QCOMPARE(pgp({u"-kv"_s, u"secring.pgp"_s}, std::nullopt, home).out.split('\n').value(2),
             QByteArray("0 matching keys found."));
}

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
    QCOMPARE(shown.contains("cannot be recovered"), secretPart && how != u"+batchmode"_s);
    bool publicLeft = gpg({u"--list-keys"_s, victim}).exitCode == 0;
    bool secretLeft = gpg({u"--list-secret-keys"_s, victim}).exitCode == 0;
    QCOMPARE(publicLeft, !removed);
    QCOMPARE(secretLeft, secretPart && !removed);
    QVERIFY(gpg({u"--list-keys"_s, m_alice}).exitCode == 0); // nothing else went
    if (!removed)
        QCOMPARE(gpg({u"--delete-secret-and-public-keys"_s, victim}).exitCode, 0);
}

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
    // A signing primary key and an encryption subkey, Ed25519 and Cv25519, neither of them expiring.
    QStringList records;
    for (const QByteArray& line : listed.out.split('\n')) {
        QList<QByteArray> fields = line.split(':');
        if (fields.value(0) == "sec" || fields.value(0) == "ssb")
            records << QString::fromLatin1(fields.value(0) + ' ' + fields.value(3) + ' ' + fields.value(6) + ' '
                                           + fields.value(11).left(2));
    }
    QCOMPARE(records, (QStringList {u"sec 22  sc"_s, u"ssb 18  e"_s}));
    QString colons = QString::fromUtf8(listed.out);
    QVERIFY(colons.contains(u"Gen Batch <gen@example.org>"_s));

    // Both secret keys are protected by the pass phrase: the agent reports them so ("P").
    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"GNUPGHOME"_s, home);
    agent.setProcessEnvironment(environment);
    agent.start(u"gpg-connect-agent"_s, {u"keyinfo --list"_s, u"/bye"_s});
    QVERIFY(agent.waitForFinished(10000));
    QList<QByteArray> infos = agent.readAllStandardOutput().split('\n');
    int protectedKeys = 0;
    for (const QByteArray& info : infos) {
        if (info.startsWith("S KEYINFO "))
            protectedKeys += info.split(' ').value(7) == "P" ? 1 : 0;
    }
    QCOMPARE(protectedKeys, 2);
}

void TestPgpExe::generatesKeyOnTerminal()
{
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
    QVERIFY(session.waitForExit());
    QCOMPARE(session.exitCode(), 0);
    QVERIFY(!session.transcript().contains("tty secret"));
    QList<KeyInfo> keys = gpgKeys(home, true);
    QCOMPARE(keys.size(), 1);
    QCOMPARE(keys[0].userIds, QStringList {u"Gen Tty <tty@example.org>"_s});
    QCOMPARE(keys[0].bits, 255);

    // The key works with the pass phrase typed last, and only with it.
    QStringList sign {u"--pinentry-mode"_s, u"loopback"_s, u"-u"_s, u"tty@example.org"_s, u"--clearsign"_s};
    QCOMPARE(gpg(QStringList {u"--passphrase"_s, u"tty secret"_s} + sign, "x\n", home).exitCode, 0);
}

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
    QTest::newRow("decrypt, no extension") << QStringList {u"plain"_s} << QByteArray("no extension");
    QTest::newRow("-kx, no file, +batchmode")
        << QStringList {u"-kx"_s, u"alice"_s, u"+batchmode"_s} << QByteArray("+batchmode");
    QTest::newRow("-kg, unknown type") << QStringList {u"-kg"_s, u"9"_s, u"X"_s} << QByteArray("Unknown key type");
}

void TestPgpExe::rejectsBadInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, reason);
    writeFile(u"plain"_s, "x\n");
    Run run = pgp(arguments);
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.err.contains(reason), run.err.constData());
    QStringList left = QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, (QStringList {u"msg.txt"_s, u"plain"_s}));
}

void TestPgpExe::neverReplacesItsInput()
{
    writeFile(u"letter.asc"_s, Text);
    Run run = pgp({u"-staw"_s, u"letter.asc"_s, u"-u"_s, u"alice"_s, u"+force"_s});
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.err.contains("replace the input"), run.err.constData());
    QCOMPARE(readFile(u"letter.asc"_s), Text);
}

void TestPgpExe::leavesNothingWhenKilled()
{
    // Killed while it asks for the pass phrase, with its output already open: no trace of the output stays.
    QVERIFY(forgetCachedPassphrases());
    {
        PtySession session;
        QVERIFY(startPty(session, {u"-sta"_s, u"msg.txt"_s, u"-u"_s, u"carol"_s}));
        QVERIFY(session.expect("Enter pass phrase: "));
    }
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"msg.txt"_s});
}

void TestPgpExe::reportsRevokedSigner()
{
    const QString home = newHome();
    const QString signer = makeKey("Rex Revoked <rex@example.org>", {}, home);
    QVERIFY(!signer.isEmpty());
    QCOMPARE(pgp({u"-sta"_s, u"msg.txt"_s, u"-u"_s, u"rex"_s}, std::nullopt, home).exitCode, 0);
    // GnuPG keeps a revocation certificate of every key it makes; importing it revokes the key.
    QFile certificate(home + u"/openpgp-revocs.d/"_s + signer + u".rev"_s);
    QVERIFY(certificate.open(QIODevice::ReadOnly));
    const QByteArray revocation = certificate.readAll().replace(":-----BEGIN", "-----BEGIN");
    QCOMPARE(gpg({u"--import"_s}, revocation, home).exitCode, 0);

    Run run = pgp({u"msg.asc"_s, u"-u"_s, u"rex"_s}, std::nullopt, home);
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.err.contains("REVOKED"), run.err.constData());
    QVERIFY(!run.err.contains("Good signature"));
}

QTEST_GUILESS_MAIN(TestPgpExe)
#include "tst_pgpexe.moc"
