#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

/**
 * A temporary PGP directory for tests: PGP.EXE (a copy of the fake PGP program), PGP1.PIF, PGP2.PIF and
 * ~PRKEYS.PIF from the project's pgpdir templates.
 *
 * The fake appends one JSON object per run to FAKEPGP.LOG: "args" (its arguments), "cwd", "passphrase" (read
 * from the descriptor in PGPPASSFD, without the newline; null when PGPPASSFD is unset), "cmdline" (its
 * /proc/self/cmdline, argv[0] first), "answers" (one string per question asked) and "exit".
 *
 * Its behaviour comes from the rules in FAKEPGP.TXT (setScript()). A rule starts with `when TEXT` (the
 * arguments joined by single blanks contain TEXT) or `always`; the first matching rule's action lines run in
 * order: `stdout TEXT`, `output TEXT` (written to the file PGP would write: for -sta/-staw/-es/-esw the input
 * with ".asc" for its extension, otherwise the input without its extension), `write PATH TEXT`,
 * `ask QUESTION` (on the terminal; reads one line), `sleep MS`, `exit CODE` (ends the actions). TEXT knows
 * the escapes \n, \t and \\. Without a matching rule the fake exits with 0.
 */
class FakePgpDir
{
public:
    FakePgpDir();

    /** False, with error() telling why, when the directory could not be prepared. */
    bool isValid() const;
    QString error() const;

    /** The directory, ending in '/': what PgpPath is set to. */
    QString path() const;
    QString filePath(const QString& name) const;

    /** Replaces FAKEPGP.TXT. */
    void setScript(const QString& rules);
    /** Every run recorded so far, oldest first. */
    QList<QJsonObject> runs() const;
    void clearRuns();

    /** The built fake program itself. */
    static QString fakeProgram();

private:
    QTemporaryDir m_dir;
    QString m_error;
};
