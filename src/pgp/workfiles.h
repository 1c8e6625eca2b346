#pragma once

#include "pgp/state.h"
#include "platform/platform.h"

#include <QString>
#include <QtGlobal>

#include <optional>

/**
 * The clipboard work files of the request under way. They hold plaintext, so they go when the request ends
 * and when the program ends. While they exist, a record of their names in the PGP directory, locked by this
 * run, lets a later start remove what a run that was killed outright (SIGKILL, power loss) left behind.
 */
class WorkFiles
{
public:
    WorkFiles();
    /** Removes the files still there and the record. */
    ~WorkFiles();
    WorkFiles(const WorkFiles&) = delete;
    WorkFiles& operator=(const WorkFiles&) = delete;

    /** A file of the request, recorded before the caller goes on. */
    void add(const QString& name);
    /** A directory of the request, made to hold its files; removed after them, and only when empty. */
    void addDirectory(const QString& name);
};

// Drops the list of work files to remove at the program's end (a fresh state).
void forgetWorkFiles();

// Removes the work files that dead runs of this user recorded in the PGP directory: only where no running
// Orvane holds the record, only regular files of this user named as work files ("~pr" + number, with ".txt",
// ".asc" or nothing after it), and then the empty directories of ours that held them.
void removeDeadRunsWorkFiles(const QString& pgpPath);

// The directory for clipboard work files, ending in "/": TEMP, else TMPDIR, else XDG_RUNTIME_DIR, else /tmp/.
QString WorkDirectory();

// A fresh name for a clipboard work file: the work directory + "~pr" + a number below 100000 + ".txt".
QString MakeTempFileName();

// Where PGP leaves its output for a clipboard work file and an operation.
QString ResultFileName(const QString& inputFileName, CryptOperation operation);

// For tests: where the numbers of work-file names come from (nullptr: at random).
void setWorkFileNumberSource(quint32 (*source)());

// Puts the clipboard's text into a fresh work file for PGP, in the work directory (inside a directory of its own
// where others can make names there), and records it and its result's name in files. Nothing is made in a work
// directory that others could change; the report says why, or why the file could not be made.
std::optional<Report> prepareClipboardWorkFile(CryptOperation operation, WorkFiles& files, QString* inputFile);

enum class ResultRead
{
    Read,
    Missing, // also a link or another user's file put in its place
    Failed,
};
// Reads PGP's output of a work file, at most a clipboard's worth; error says why it failed.
ResultRead readResultFile(const QString& name, QString* text, QString* error);

// Removes a work file now, rather than at the request's end.
void removeWorkFile(const QString& name);
