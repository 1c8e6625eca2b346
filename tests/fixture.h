#pragma once

#include "consolewatchdog.h"
#include "fakepgp/fakepgpdir.h"
#include "fakeplatform.h"
#include "pgp/state.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

// What most test cases start from: a fresh state, the fake platform in place, a PGP directory with the fake
// PGP program (PgpPath and IniPath point into it; the settings file is not made) and a TEMP directory of its
// own. Made in init() and dropped in cleanup(), so no case sees another's files.
class TestFixture
{
public:
    TestFixture()
    {
        resetState();
        m_previousTemp = qgetenv("TEMP");
        qputenv("TEMP", temp.path().toLocal8Bit());
        state().PgpPath = pgp.path();
        state().IniPath = pgp.path() + QStringLiteral("ORVANE.ini");
    }
    ~TestFixture()
    {
        if (m_previousTemp.isEmpty())
            qunsetenv("TEMP");
        else
            qputenv("TEMP", m_previousTemp);
        resetState();
    }
    TestFixture(const TestFixture&) = delete;
    TestFixture& operator=(const TestFixture&) = delete;

    /** True when the directories are there; the reason otherwise. */
    bool isValid() const { return pgp.isValid() && temp.isValid(); }
    QString error() const { return pgp.isValid() ? QStringLiteral("no TEMP directory") : pgp.error(); }

    FakePlatform platform;
    FakePgpDir pgp;
    QTemporaryDir temp;
    ConsoleWatchdog watchdog; // a console run left waiting fails its case instead of hanging the test

private:
    QByteArray m_previousTemp;
};

// A file's text; empty when it cannot be read.
inline QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Replaces a file's content; the test fails when it cannot.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}
