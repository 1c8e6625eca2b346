// Orvane's programs load their libraries from the system's paths only, never from the directory they are started in:
// a file there named like one of their libraries (a download, another user's file in a shared folder) would run as
// part of them. Each program starts here in a directory that holds a broken file for each library it needs. Nor do
// they run a program found there through an entry of PATH that is not absolute (an empty one, ".", a relative one).

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// The libraries the program needs, by the names the loader looks for, as ldd tells them.
QStringList neededLibraries(const QString& program)
{
    QProcess ldd;
    ldd.start(u"ldd"_s, {program});
    if (!ldd.waitForFinished(10000))
        return {};
    QStringList names;
    static const QRegularExpression needed(u"^\\s*(\\S+\\.so[.\\d]*)\\s+=>"_s, QRegularExpression::MultilineOption);
    for (auto match = needed.globalMatch(QString::fromLocal8Bit(ldd.readAllStandardOutput())); match.hasNext();)
        names.append(match.next().captured(1));
    return names;
}

} // namespace

class TestLoadPath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notFromStartingDirectory_data();
    void notFromStartingDirectory();
    void programsNotFromStartingDirectory_data();
    void programsNotFromStartingDirectory();
};

void TestLoadPath::notFromStartingDirectory_data()
{
    const QString bin = qEnvironmentVariable("ORVANE_BIN_DIR");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("orvane") << bin + u"/orvane"_s << QStringList {u"--version"_s};
    QTest::newRow("orvane-pgp") << bin + u"/orvane-pgp"_s << QStringList {u"--version"_s};
    // With nothing on its standard input it ends at once, saying so.
    QTest::newRow("orvane-clipboard") << bin + u"/orvane-clipboard"_s << QStringList();
}

void TestLoadPath::notFromStartingDirectory()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const QStringList libraries = neededLibraries(program);
    QVERIFY2(libraries.contains(u"libc.so.6"_s), qPrintable(u"ldd did not list the libraries of "_s + program));
    QTemporaryDir here;
    QVERIFY(here.isValid());
    for (const QString& library : libraries) {
        QFile planted(here.filePath(library));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("not a library\n");
    }

    QProcess process;
    process.setWorkingDirectory(here.path());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    QVERIFY2(process.waitForFinished(10000), "the program did not end within 10 s");
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(!errors.contains(u"error while loading shared libraries"_s), qPrintable(errors));
    QVERIFY2(process.exitCode() != 127, qPrintable(errors));
    if (!arguments.isEmpty()) {
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardOutput().contains("0."));
    }
}

void TestLoadPath::programsNotFromStartingDirectory_data()
{
    QTest::addColumn<QString>("searchPath");
    QTest::addColumn<QString>("plantedIn");
    QTest::newRow("empty entry") << u":/usr/bin:/bin"_s << QString();
    QTest::newRow("dot") << u".:/usr/bin:/bin"_s << QString();
    QTest::newRow("relative") << u"/nowhere:tools:/usr/bin:/bin"_s << u"tools"_s;
    QTest::newRow("only relative") << u"tools"_s << u"tools"_s;
}

// A first start lists both key rings through PGP.EXE, which runs gpg: started in a directory that holds a gpg,
// a gpgconf and a gpg-agent of someone else's, Orvane and its PGP use GnuPG's own.
void TestLoadPath::programsNotFromStartingDirectory()
{
    QFETCH(QString, searchPath);
    QFETCH(QString, plantedIn);
    const QString bin = qEnvironmentVariable("ORVANE_BIN_DIR");
    const QString source = qEnvironmentVariable("ORVANE_SOURCE_DIR");
    QTemporaryDir here, home, gnupgHome, runtime;
    QVERIFY(here.isValid() && home.isValid() && gnupgHome.isValid() && runtime.isValid());
    const QString marker = here.filePath(u"planted-ran"_s);
    const QString planted = here.filePath(plantedIn);
    QVERIFY(QDir().mkpath(planted));
    for (const QString& name : {u"gpg"_s, u"gpgconf"_s, u"gpg-agent"_s}) {
        QFile program(planted + u'/' + name);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write(u"#!/bin/sh\necho \"$0 $*\" >>'%1'\nexec /usr/bin/%2 \"$@\"\n"_s.arg(marker, name).toUtf8());
        program.close();
        QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QString pgpPath = home.filePath(u".pgp"_s);
    QCOMPARE(QProcess::execute(source + u"/scripts/prepare-pgp-dir"_s,
                               {pgpPath, bin + u"/orvane-pgp"_s, source + u"/pgpdir"_s}),
             0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PATH"_s, searchPath);
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"PGPPATH"_s, pgpPath);
    environment.insert(u"GNUPGHOME"_s, gnupgHome.path());
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    QProcess orvane;
    orvane.setProcessEnvironment(environment);
    orvane.setWorkingDirectory(here.path());
    orvane.setStandardInputFile(QProcess::nullDevice());
    orvane.start(bin + u"/orvane"_s, {});
    QVERIFY2(orvane.waitForStarted(10000), "Orvane did not start within 10 s");

    // The listing is done once the settings file holds both lists.
    QFile settings(pgpPath + u"/ORVANE.ini"_s);
    QDeadlineTimer deadline(20000);
    bool listed = false;
    while (!listed && !deadline.hasExpired() && orvane.state() == QProcess::Running) {
        if (settings.open(QIODevice::ReadOnly)) {
            const QByteArray text = settings.readAll();
            listed = text.contains("NumberOfUsers") && text.contains("NumberOfRecs");
            settings.close();
        }
        if (!listed)
            QThread::msleep(50);
    }
    orvane.terminate();
    if (!orvane.waitForFinished(10000))
        orvane.kill();
    orvane.waitForFinished(5000);
    QProcessEnvironment agentEnvironment = QProcessEnvironment::systemEnvironment();
    agentEnvironment.insert(u"GNUPGHOME"_s, gnupgHome.path());
    QProcess agents;
    agents.setProcessEnvironment(agentEnvironment);
    agents.start(u"/usr/bin/gpgconf"_s, {u"--kill"_s, u"all"_s});
    agents.waitForFinished(10000);

    QVERIFY2(listed,
             qPrintable(u"the first start's listing did not reach the settings file within 20 s: "_s
                        + QString::fromLocal8Bit(orvane.readAllStandardError())));
    QFile ran(marker);
    QVERIFY2(!ran.exists(), ran.open(QIODevice::ReadOnly) ? ran.readAll().constData() : "");
}

QTEST_GUILESS_MAIN(TestLoadPath)
#include "tst_loadpath.moc"
