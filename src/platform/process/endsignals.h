#pragma once

#include <QStringList>

// Makes every end that can still run code an orderly one, so that no plaintext work file outlives it:
// SIGTERM, SIGHUP, SIGINT and SIGQUIT reach the event loop through a self-pipe and end the program as Exit
// does; when Qt gives up on a lost display connection with exit(), the end-of-program hooks run on the way out.
// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) can still run a little code: it kills the children and
// removes the files named below, then dies as it would have. Call once, after the application object exists.
void installOrderlyEnds();

// What a crash must remove, kept where its handler reaches it without allocating or locking.
void setCrashRemovedFiles(const QStringList& paths);
// The children a crash kills first, so that none writes a file after its removal.
void addCrashKilledChild(int pid);
void removeCrashKilledChild(int pid);
