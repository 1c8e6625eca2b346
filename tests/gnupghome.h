#pragma once

#include "testkey.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A GnuPG home of its own for a test, made the current one (GNUPGHOME) while it lives; its agent is
// stopped afterwards.
class GnupgHome
{
public:
    GnupgHome()
    {
        m_previous = qgetenv("GNUPGHOME");
        qputenv("GNUPGHOME", m_dir.path().toLocal8Bit());
        // A cheap passphrase hash: each use of a protected key would otherwise cost seconds here.
        QFile agent(m_dir.filePath(QStringLiteral("gpg-agent.conf")));
        if (agent.open(QIODevice::WriteOnly))
            agent.write("s2k-count 65536\n");
    }
    ~GnupgHome()
    {
        QProcess::execute(QStringLiteral("gpgconf"), {QStringLiteral("--kill"), QStringLiteral("all")});
        if (m_previous.isEmpty())
            qunsetenv("GNUPGHOME");
        else
            qputenv("GNUPGHOME", m_previous);
    }

    QString path() const { return m_dir.path(); }

    /** Runs gpg in batch mode; false when it failed. */
    bool gpg(const QStringList& arguments, QByteArray* output = nullptr, const QByteArray& input = {}) const
    {
        QProcess process;
        process.start(QStringLiteral("gpg"),
                      QStringList {QStringLiteral("--batch"), QStringLiteral("--yes")} + arguments);
        if (!process.waitForStarted())
            return false;
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(60000))
            return false;
        if (output)
            *output = process.readAllStandardOutput();
        m_lastError = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    /** A quick Curve 25519 key (see makeTestKey); false when gpg failed. */
    bool makeKey(const QString& userId, const QString& passphrase) const
    {
        return !makeTestKey([this](const QStringList& arguments, QByteArray* output) { return gpg(arguments, output); },
                            userId, passphrase)
                    .isEmpty();
    }

    QByteArray lastError() const { return m_lastError; }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    mutable QByteArray m_lastError;
};

// Gives a directory what a real PGP directory holds: orvane-pgp as PGP.EXE and the three PIFs.
inline bool prepareRealPgpDir(const QString& directory)
{
    const QString pgp = directory + QStringLiteral("/");
    if (!QFile::copy(qEnvironmentVariable("ORVANE_BIN_DIR") + QStringLiteral("/orvane-pgp"),
                     pgp + QStringLiteral("PGP.EXE")))
        return false;
    for (const char* pif : {"PGP1.PIF", "PGP2.PIF", "~PRKEYS.PIF"}) {
        const QString name = QString::fromLatin1(pif);
        if (!QFile::copy(qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/pgpdir/") + name, pgp + name))
            return false;
    }
    return true;
}
