#include "pgp/message.h"

#include "pgp/command.h"
#include "pgp/fileexists.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "pgp/workfiles.h"
#include "platform/desktop/clipboard.h"
#include "platform/files/filestamp.h"
#include "platform/platform.h"
#include "platform/process/launcher.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

std::function<void(const MessageOutcome&)>& outcomeListener()
{
    static std::function<void(const MessageOutcome&)> listener;
    return listener;
}

// What identifies a file's version: a file written anew (PGP writes a new file and renames it) or changed in place
// differs in one of them.
// Only a regular file of ours counts: a link or another user's file is no output of this run.
FileStamp stampOf(const QString& name)
{
    struct stat info
    { };
    if (name.isEmpty() || ::lstat(QFile::encodeName(name).constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_uid != ::getuid())
        return {};
    return fileStamp(info);
}

void reportOutcome(const MessageOutcome& outcome)
{
    if (outcomeListener())
        outcomeListener()(outcome);
}

// On Wayland only the program with the keyboard sees the clipboard.
const QString UnseenMessage = u"Orvane couldn't read the clipboard: another program has the keyboard. Click into "
                              "Orvane's window and press OK again."_s;

Report halted(const QString& text)
{
    return {text, MbStop, u"PGP Halted"_s};
}

// The request as OK left it in the globals, and the file PGP is to read.
struct Request
{
    CryptOperation operation = CryptOperation::Sign;
    bool clipboardMode = false;
    QString inputFile;
    QString expectedOutput; // file mode: what PGP is to write
};

// The windows stay alive while the clipboard's owner is asked: no second request meanwhile.
ClipboardState askClipboard()
{
    const RunScope asking;
    return clipboardTextState();
}

// The file as named, else in the PGP directory; or a clipboard that holds text.
std::optional<Report> readInput(Request& request)
{
    const OrvaneState& s = state();
    if (!request.clipboardMode) {
        if (FileExists(s.CurrentFileName))
            request.inputFile = s.CurrentFileName;
        else if (FileExists(s.PgpPath + s.CurrentFileName))
            request.inputFile = s.PgpPath + s.CurrentFileName;
        else
            return halted(
                u"Orvane couldn't find the file! Be sure to enter the complete drive, path, and file name."_s);
        return {};
    }
    switch (askClipboard()) {
    case ClipboardState::Text:
        return {};
    case ClipboardState::NoAnswer:
        return halted(clipboardNoAnswerMessage());
    case ClipboardState::Unseen:
        return halted(UnseenMessage);
    case ClipboardState::NoText:
        break;
    }
    return halted(u"The clipboard does not contain text! To encrypt binary data, you must save it as a file and "
                  "then encrypt it."_s);
}

PgpCommand buildCommand(const Request& request)
{
    const OrvaneState& s = state();
    PgpCommand command;
    command.pif = s.KeepWindowOpen ? u"PGP2.PIF"_s : u"PGP1.PIF"_s;
    QString options;
    PgpToken recipient = plainToken({});
    switch (request.operation) {
    case CryptOperation::Sign:
        options = u"-sta"_s;
        break;
    case CryptOperation::Encrypt:
        options = u"-es"_s;
        recipient = quotedToken(s.CurrentRecipient);
        break;
    default:
        command.pif = u"PGP2.PIF"_s;
        break;
    }
    if (!options.isEmpty() && s.WipePlaintext && !request.clipboardMode)
        options += u'w';
    command.tokens = {plainToken(options), plainToken(fileArgument(request.inputFile)),
                      recipient,           passphraseToken(s.CurrentPassphrase),
                      plainToken(u"-u"_s), quotedToken(s.CurrentUserId)};
    return command;
}

RunOutcome run(PgpCommand& command)
{
    RunOutcome outcome = RunPgp(command, ShowMaximized);
    // The command's copy of the passphrase is not needed once PGP has it.
    for (PgpToken& token : command.tokens) {
        if (token.kind == PgpToken::Kind::Passphrase)
            wipeSecret(token.value);
    }
    return outcome;
}

MessageOutcome succeeded(const Request& request, bool replaced)
{
    return {request.operation, request.operation == CryptOperation::Encrypt ? state().CurrentRecipient : QString(),
            request.expectedOutput, replaced};
}

// PGP's output takes about as much room as its input (a signature adds to it, armour outweighs compression):
// with less free space than the input's size beside it, the output could not have been written.
bool lacksRoomForOutput(const QString& inputFile, qint64* freeBytes)
{
    struct stat input
    { };
    struct statvfs disk
    { };
    if (::stat(QFile::encodeName(inputFile).constData(), &input) != 0
        || ::statvfs(QFile::encodeName(inputFile).constData(), &disk) != 0)
        return false;
    *freeBytes = static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_frsize);
    return *freeBytes < static_cast<qint64>(input.st_size);
}

// Puts PGP's output on the clipboard, or says why there is none.
std::optional<Report> takeResult(const Request& request, const RunOutcome& run, const QString& resultFile)
{
    QString text;
    QString error;
    switch (readResultFile(resultFile, &text, &error)) {
    case ResultRead::Missing:
        if (qint64 freeBytes = 0; run.exitCode != 0 && lacksRoomForOutput(request.inputFile, &freeBytes)) {
            return Report {u"PGP could not write its output: the disk that holds %1 is full (%2 bytes free). Make "
                           "room there, or set TEMP to a directory with more space, and try again."_s.arg(
                               WorkDirectory(), QString::number(freeBytes)),
                           MbExclamation, u"Orvane Halted"_s};
        }
        return Report {u"Orvane encountered a problem. Make sure you have entered your User ID and Passphrase "
                       "correctly."_s,
                       MbExclamation, u"Orvane Halted"_s};
    case ResultRead::Failed:
        removeWorkFile(resultFile);
        return Report {
            u"Orvane couldn't read PGP's output %1 (%2). The clipboard is unchanged."_s.arg(resultFile, error),
            MbExclamation, u"Orvane Halted"_s};
    case ResultRead::Read:
        break;
    }
    // Only a decrypted text is secret; it does not stay on the clipboard for ever.
    if (request.operation == CryptOperation::Decrypt)
        setClipboardText(text, ClipboardText::Secret, state().ClearClipboardSeconds);
    else
        setClipboardText(text);
    removeWorkFile(resultFile);
    if (run.exitCode == 0)
        reportOutcome(succeeded(request, false));
    return {};
}

// File mode: success is PGP's status 0 and an output of ours written by this run; PGP has said the rest.
std::optional<Report> judgeFileResult(const Request& request, const RunOutcome& run, const FileStamp& before)
{
    if (const FileStamp after = stampOf(request.expectedOutput);
        run.started && run.exitCode == 0 && after.exists && !(after == before))
        reportOutcome(succeeded(request, before.exists));
    return run.startFailure;
}

std::optional<Report> judgeClipboardResult(const Request& request, const RunOutcome& run)
{
    const QString resultFile = ResultFileName(request.inputFile, request.operation);
    std::optional<Report> report;
    if (!run.started) {
        // Why it could not start is all there is to say; a second box about the passphrase would be wrong.
        report = run.startFailure;
        removeWorkFile(resultFile);
    } else {
        switch (askClipboard()) {
        case ClipboardState::Text:
        case ClipboardState::Unseen:
            // Unseen: the user is in another program now; the result goes to the clipboard all the same.
            report = takeResult(request, run, resultFile);
            break;
        case ClipboardState::NoAnswer:
            report = Report {clipboardNoAnswerMessage(), MbExclamation, u"Orvane"_s};
            removeWorkFile(resultFile);
            break;
        case ClipboardState::NoText:
            report = Report {u"Clipboard error. The clipboard's contents have been corrupted."_s, MbExclamation,
                             u"Orvane"_s};
            removeWorkFile(resultFile);
            break;
        }
    }
    removeWorkFile(request.inputFile);
    return report;
}

} // namespace

void setMessageOutcomeListener(std::function<void(const MessageOutcome&)> listener)
{
    outcomeListener() = std::move(listener);
}

QString OutputFileName(const QString& inputFileName, CryptOperation operation)
{
    const qsizetype slash = inputFileName.lastIndexOf(u'/');
    const qsizetype dot = inputFileName.lastIndexOf(u'.');
    const bool hasExtension = dot > slash + 1;
    if (operation == CryptOperation::Decrypt)
        return hasExtension ? inputFileName.left(dot) : QString();
    return (hasExtension ? inputFileName.left(dot) : inputFileName) + u".asc"_s;
}

std::optional<Report> ProcessMessage()
{
    Request request;
    request.operation = state().CryptOption;
    request.clipboardMode = state().CurrentFileName.isEmpty();
    if (std::optional<Report> problem = readInput(request))
        return problem;
    WorkFiles workFiles;
    if (request.clipboardMode) {
        if (std::optional<Report> problem = prepareClipboardWorkFile(request.operation, workFiles, &request.inputFile))
            return problem;
    } else {
        request.expectedOutput = OutputFileName(request.inputFile, request.operation);
    }
    PgpCommand command = buildCommand(request);
    const FileStamp before = stampOf(request.expectedOutput);
    const RunOutcome outcome = run(command);
    if (!request.clipboardMode)
        return judgeFileResult(request, outcome, before);
    return judgeClipboardResult(request, outcome);
}
