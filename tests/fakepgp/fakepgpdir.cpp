/*
 * Sets up a throwaway directory that looks like a PGP installation and exchanges files with the
 * fake program in it: rules go in as FAKEPGP.TXT before a run, and records come back from
 * FAKEPGP.LOG after it. Setup errors are kept for the caller to check.
 */
#include "fakepgpdir.h"

#include <QFile>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

// The environment variable wins over the built-in path; an empty value counts as unset.
QString sourceDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("ORVANE_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(ORVANE_SOURCE_DIR_DEFAULT) : fromEnvironment;
}

} // namespace

FakePgpDir::FakePgpDir()
{
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return;
    }
    // Keeps only the first error, though later copies are still tried.
    const auto copy = [this](const QString& from, const QString& name) {
        if (!QFile::copy(from, filePath(name)) && m_error.isEmpty())
            m_error = u"cannot copy %1 to %2"_s.arg(from, filePath(name));
    };
    copy(fakeProgram(), u"PGP.EXE"_s);
    QFile::setPermissions(filePath(u"PGP.EXE"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString& pif : {u"PGP1.PIF"_s, u"PGP2.PIF"_s, u"~PRKEYS.PIF"_s})
        copy(sourceDirectory() + u"/pgpdir/"_s + pif, pif);
}

bool FakePgpDir::isValid() const
{
    return m_dir.isValid() && m_error.isEmpty();
}

QString FakePgpDir::error() const
{
    return m_error;
}

QString FakePgpDir::path() const
{
    return m_dir.path() + u'/';
}

QString FakePgpDir::filePath(const QString& name) const
{
    return path() + name;
}

void FakePgpDir::setScript(const QString& rules)
{
    QFile file(filePath(u"FAKEPGP.TXT"_s));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(rules.toUtf8());
}

QList<QJsonObject> FakePgpDir::runs() const
{
    QList<QJsonObject> result;
    QFile file(filePath(u"FAKEPGP.LOG"_s));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The log ends with a newline, so the split leaves an empty last piece, which must not count
    // as a run.
    for (const QByteArray& line : lines) {
        if (!line.isEmpty())
            result.append(QJsonDocument::fromJson(line).object());
    }
    return result;
}

void FakePgpDir::clearRuns()
{
    QFile::remove(filePath(u"FAKEPGP.LOG"_s));
}

QString FakePgpDir::fakeProgram()
{
    return QStringLiteral(FAKEPGP_PROGRAM);
}
