#pragma once

#include "state.h"

#include <QString>
#include <QtGlobal>

// Carries out the request in the Current... globals: one PGP run on a file or on the clipboard's text.
void ProcessMessage();

// A fresh name for a clipboard work file: the work directory + "~pr" + a number below 100000 + ".txt".
QString MakeTempFileName();

// Where PGP leaves its output for a clipboard work file and an operation.
QString ResultFileName(const QString& inputFileName, CryptOperation operation);

// For tests: where the numbers of work-file names come from (nullptr: at random).
void setWorkFileNumberSource(quint32 (*source)());

// The directory for clipboard work files, ending in "/": TEMP, else TMPDIR, else XDG_RUNTIME_DIR, else /tmp/.
QString WorkDirectory();
