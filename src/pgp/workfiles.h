#pragma once

#include <QString>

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
