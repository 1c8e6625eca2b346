#pragma once

#include "pgp/state.h"
#include "platform/platform.h"

#include <QString>

#include <functional>
#include <optional>

// Carries out the request in the Current... globals: one PGP run on a file or on the clipboard's text. What the
// user must be told when the request could not go on, or its result did not reach the clipboard, is returned
// for the window to say, after the request's work files are gone.
std::optional<Report> ProcessMessage();

// A request that succeeded: PGP ended with status 0, and the output it was to write is there, written by this run
// (in clipboard mode: its text is in the clipboard). Console text is never read for it: a file name or user ID there
// may come from anyone.
struct MessageOutcome
{
    CryptOperation operation = CryptOperation::Sign;
    QString recipient; // encrypting
    QString output; // the file written; empty: the clipboard
    bool replaced = false; // the output file was there before, and PGP overwrote it when asked
};

// Who hears of each request that succeeded (the main window, for its hint line).
void setMessageOutcomeListener(std::function<void(const MessageOutcome&)> listener);

// The file PGP writes for a file it signs or encrypts (".asc" in place of the name's extension, or after a name
// without one) or decrypts (the name without its extension; empty when it has none).
QString OutputFileName(const QString& inputFileName, CryptOperation operation);
