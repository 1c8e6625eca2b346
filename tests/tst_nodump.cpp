// Orvane's programs hold passphrases and decrypted texts, which no other process of the same user may read from
// their memory or a core. Each real program runs here as a second local user (uid 65534): the kernel gives the
// /proc entries of a process that is not dumpable to root, those of any other to its user.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t OtherUser = 65534;
constexpr gid_t OtherGroup = 65534;

// The owner of /proc/PID/status, or -1 when the process is gone.
qint64 statusOwner(qint64 pid)
{
    struct stat info
    { };
    return ::stat(QFile::encodeName(u"/proc/%1/status"_s.arg(pid)).constData(), &info) == 0 ? qint64(info.st_uid) : -1;
}

} // namespace

class TestNoDump : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notDumpable_data();
    void notDumpable();
};

void TestNoDump::notDumpable_data()
{
    const QString bin = qEnvironmentVariable("ORVANE_BIN_DIR");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("dumpable");
    // Each waits: Orvane in its box about PGPPATH, the other two for their standard input.
    QTest::newRow("orvane") << bin + u"/orvane"_s << QStringList() << false;
    QTest::newRow("orvane-clipboard") << bin + u"/orvane-clipboard"_s << QStringList() << false;
    QTest::newRow("orvane-pgp") << bin + u"/orvane-pgp"_s << QStringList {u"-kg"_s} << false;
    // The check itself tells the two apart.
    QTest::newRow("a program that does not hide") << u"/bin/cat"_s << QStringList() << true;
}

void TestNoDump::notDumpable()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, dumpable);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    for (const char* dir : {"run", "gnupg"})
        QVERIFY(QDir(home.path()).mkdir(QString::fromLatin1(dir)));
    for (const QString& path : {home.path(), home.filePath(u"run"_s), home.filePath(u"gnupg"_s)}) {
        QCOMPARE(::chown(QFile::encodeName(path).constData(), OtherUser, OtherGroup), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0700), 0);
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"run"_s));
    environment.insert(u"GNUPGHOME"_s, home.filePath(u"gnupg"_s));
    environment.remove(u"PGPPATH"_s);
    environment.remove(u"DISPLAY"_s);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home.path());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(OtherGroup, OtherGroup, OtherGroup) != 0
            || ::setresuid(OtherUser, OtherUser, OtherUser) != 0)
            ::_exit(125);
    });
    process.start(program, arguments);
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
    const qint64 pid = process.processId();
    // Once the program runs (not the test's fork before it), it is the second user's; then it hides or not.
    const QString executable = QFileInfo(program).canonicalFilePath();
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid)) == executable,
                              "the program did not start as the second user", 10000);
    if (dumpable) {
        QCOMPARE(statusOwner(pid), qint64(OtherUser));
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(statusOwner(pid) == 0,
                                  qPrintable(u"/proc/%1/status stayed the second user's: the program can be "
                                             "read and traced by the user's other processes"_s.arg(pid)),
                                  10000);
    }
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    QVERIFY(process.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestNoDump)
#include "tst_nodump.moc"
