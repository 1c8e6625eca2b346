// Two real instances of Orvane started together on one PGP directory, under an X server of the test's own, with
// the real orvane-pgp over GnuPG: both list the key rings through the same batch and output files, one after
// the other, and both come up with the lists.

#include "gnupghome.h"
#include "programrun.h"
#include "xserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>
#include <utime.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int Timeout = 30000;
const QStringList Keys {u"Alice Example <alice@example.org>"_s, u"Bob Example <bob@example.org>"_s,
                        u"Carol Example <carol@example.org>"_s};

} // namespace

class TestTwoInstances : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void startedTogether_data();
    void startedTogether();

private:
    QByteArray run(const QString& program, const QStringList& arguments);
    QByteArray mainWindowOf(const QProcess& orvane);
    QString windowsOf(const QProcess& orvane);

    std::unique_ptr<GnupgHome> m_home;
    std::unique_ptr<XServer> m_x;
    QTemporaryDir m_private;
    QProcessEnvironment m_environment;
};

void TestTwoInstances::initTestCase()
{
    m_home = std::make_unique<GnupgHome>();
    for (const QString& key : Keys)
        QVERIFY2(m_home->makeKey(key, QString()), m_home->lastError().constData());
    m_x = std::make_unique<XServer>(Timeout);
    QVERIFY2(!m_x->display().isEmpty(), "Xvfb did not start");
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(u"DISPLAY"_s, m_x->display());
    m_environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    m_environment.insert(u"TEMP"_s, m_private.path());
    m_environment.insert(u"XDG_RUNTIME_DIR"_s, m_private.path());
    // No secret store: none is waited for.
    m_environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + m_private.filePath(u"no-bus"_s));
}

void TestTwoInstances::cleanupTestCase()
{
    m_x.reset();
    m_home.reset();
}

QByteArray TestTwoInstances::run(const QString& program, const QStringList& arguments)
{
    return runProgram(program, arguments, {}, Timeout, m_environment).out;
}

QByteArray TestTwoInstances::mainWindowOf(const QProcess& orvane)
{
    return run(u"xdotool"_s,
               {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(orvane.processId()),
                u"--name"_s, u"^Orvane$"_s})
        .split('\n')
        .value(0);
}

// The titles of an instance's windows, to say what it shows in place of its main window.
QString TestTwoInstances::windowsOf(const QProcess& orvane)
{
    QStringList titles;
    const QList<QByteArray> windows
        = run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(orvane.processId())})
              .split('\n');
    for (const QByteArray& window : windows) {
        if (!window.isEmpty())
            titles.append(
                QString::fromUtf8(run(u"xdotool"_s, {u"getwindowname"_s, QString::fromLatin1(window)}).trimmed()));
    }
    return titles.join(u", "_s);
}

void TestTwoInstances::startedTogether_data()
{
    QTest::addColumn<bool>("firstStart"); // no settings file yet; otherwise one older than the key rings
    QTest::newRow("two first starts") << true;
    QTest::newRow("two starts after the key rings changed") << false;
}

void TestTwoInstances::startedTogether()
{
    QFETCH(bool, firstStart);
    // A few rounds: the two starts meet at a different point of their listings each time.
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir pgp;
        QVERIFY(prepareRealPgpDir(pgp.path()));
        const QString ini = pgp.filePath(u"ORVANE.ini"_s);
        if (!firstStart) {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[ListOfUsers]\nNumberOfUsers= 1\nUser# 1=Gone\n[ListOfRecs]\nNumberOfRecs= 1\nREC# 1=Gone\n");
            file.close();
            const utimbuf old {1000000000, 1000000000};
            QCOMPARE(::utime(QFile::encodeName(ini).constData(), &old), 0);
        }
        QProcessEnvironment environment = m_environment;
        environment.insert(u"PGPPATH"_s, pgp.path());
        QProcess first;
        QProcess second;
        for (QProcess* orvane : {&first, &second}) {
            orvane->setProcessEnvironment(environment);
            orvane->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            orvane->start(qEnvironmentVariable("ORVANE_BIN_DIR") + u"/orvane"_s);
        }
        QVERIFY(first.waitForStarted(Timeout) && second.waitForStarted(Timeout));

        // Up and alone: no box beside the main window, and still running.
        for (QProcess* orvane : {&first, &second}) {
            QVERIFY2(!mainWindowOf(*orvane).isEmpty(),
                     qPrintable(u"round %1: no main window; shown instead: %2"_s.arg(round).arg(windowsOf(*orvane))));
            // Asked again while the list is momentarily empty: under load xdotool can meet the window as it is mapped.
            QTRY_COMPARE_WITH_TIMEOUT(windowsOf(*orvane), u"Orvane"_s, Timeout);
            QCOMPARE(orvane->state(), QProcess::Running);
        }
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray settings = file.readAll();
        QVERIFY2(settings.contains("NumberOfUsers= 3\n") && settings.contains("NumberOfRecs= 3\n"),
                 settings.constData());
        for (qsizetype i = 0; i < Keys.size(); ++i) {
            QVERIFY2(settings.contains("User# " + QByteArray::number(i + 1) + '=' + Keys.at(i).toUtf8() + '\n'),
                     settings.constData());
            QVERIFY2(settings.contains("REC# " + QByteArray::number(i + 1) + '=' + Keys.at(i).toUtf8() + '\n'),
                     settings.constData());
        }
        QCOMPARE(QDir(pgp.path()).entryList({u"~prkeys*"_s}, QDir::Files | QDir::Hidden | QDir::CaseSensitive),
                 QStringList());
        for (QProcess* orvane : {&first, &second}) {
            orvane->terminate();
            QVERIFY(orvane->waitForFinished(Timeout));
        }
    }
}

QTEST_MAIN(TestTwoInstances)
#include "tst_twoinstances.moc"
