// Orvane's programs load their libraries from the system's paths only, never from the directory they are started in:
// a file there named like one of their libraries (a download, another user's file in a shared folder) would run as
// part of them. Each program starts here in a directory that holds a broken file for each library it needs.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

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

QTEST_GUILESS_MAIN(TestLoadPath)
#include "tst_loadpath.moc"
