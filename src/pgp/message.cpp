#include "pgp/message.h"

#include "pgp/command.h"
#include "pgp/fileexists.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "pgp/workfiles.h"
#include "platform/desktop/clipboard.h"
#include "platform/files/ownership.h"
#include "platform/platform.h"
#include "platform/process/environment.h"
#include "platform/process/fdio.h"
#include "platform/process/launcher.h"

#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

quint32 (*g_numberSource)() = nullptr;

std::function<void(const MessageOutcome&)>& outcomeListener()
{
    static std::function<void(const MessageOutcome&)> listener;
    return listener;
}

// What identifies a file's version: a file written anew (PGP writes a new file and renames it) or changed in place
// differs in one of them.
struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified {};
    bool operator==(const FileStamp& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// Only a regular file of ours counts: a link or another user's file is no output of this run.
FileStamp stampOf(const QString& name)
{
    FileStamp stamp;
    struct stat info
    { };
    if (name.isEmpty() || ::lstat(QFile::encodeName(name).constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_uid != ::getuid())
        return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.modified = info.st_mtim;
    return stamp;
}

void reportOutcome(const MessageOutcome& outcome)
{
    if (outcomeListener())
        outcomeListener()(outcome);
}

// On Wayland only the program with the keyboard sees the clipboard.
const QString UnseenMessage = u"Orvane couldn't read the clipboard: another program has the keyboard. Click into "
                              "Orvane's window and press OK again."_s;

QString withoutTrailingBlanks(QString text)
{
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool pathExists(const QString& path)
{
    struct stat info
    { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString workFileName(const QString& directory)
{
    const quint32 number = (g_numberSource ? g_numberSource() : QRandomGenerator::global()->generate()) % 100000U;
    return directory + u"~pr"_s + QString::number(number) + u".txt"_s;
}

// Creates the clipboard work file in the directory, owner-only and never through an existing name or link.
// Another number is drawn while the name, or the name PGP will write its output to, is taken.
bool createWorkFile(const QString& text, CryptOperation operation, const QString& directory, QString* fileName,
                    QString* error)
{
    // PGP's text ends in a line end; one that is there already is not doubled, so the text comes back exactly.
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = workFileName(directory);
        if (pathExists(ResultFileName(name, operation)))
            continue;
        const int fd
            = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *error = errnoText(errno);
            return false;
        }
        const bool written = writeAll(fd, bytes);
        const int writeError = errno;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(QFile::encodeName(name).constData());
            *error = errnoText(written ? errno : writeError);
            return false;
        }
        *fileName = name;
        return true;
    }
    *error = u"every name tried was taken"_s;
    return false;
}

// Where others can make names, the work files go into a directory of ours made inside it: nobody else can
// then hold the work file's name or its result's, or swap either.
bool makePrivateDirectory(const QString& directory, QString* made, QString* error)
{
    QByteArray pattern = QFile::encodeName(directory + u"~orvane.XXXXXX"_s);
    if (!::mkdtemp(pattern.data())) {
        *error = errnoText(errno);
        return false;
    }
    *made = QFile::decodeName(pattern) + u'/';
    return true;
}

// Why the work directory is not safe for plaintext, and how to fix it; empty when it is (or cannot be
// checked, which creating the work file then reports).
QString unsafeWorkDirectory(const QString& directory, bool* shared)
{
    const OwnershipFault fault = checkWorkDirectory(directory, shared);
    switch (fault.kind) {
    case OwnershipFault::Kind::None:
    case OwnershipFault::Kind::Unreadable:
        return {};
    case OwnershipFault::Kind::ForeignOwner:
        return u"Orvane will not put the clipboard's text into %1: %2 belongs to the user %3, who could change "
               "the text before PGP reads it. Set your TEMP environment variable to a directory of your own and "
               "try again."_s.arg(directory, fault.path, fault.owner);
    case OwnershipFault::Kind::Writable:
        return u"Orvane will not put the clipboard's text into %1: other users can rename files in %2, and so "
               "change the text before PGP reads it. Make it writable by you alone (chmod go-w %3), or set your "
               "TEMP environment variable to a directory of your own, and try again."_s.arg(directory, fault.path,
                                                                                            shellWord(fault.path));
    }
    return {};
}

enum class ReadResult
{
    Read,
    Missing,
    Failed,
};

// Far more text than anyone copies; a small compressed message may expand to gigabytes, which the clipboard (and
// this process, holding it twice while it decodes) cannot take.
constexpr qint64 ClipboardTextLimit = qint64(64) << 20;

// Reads PGP's output, but only a regular file of ours: a link or another user's file planted there is ignored.
ReadResult readResultFile(const QString& name, QString* text, QString* error)
{
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP ? ReadResult::Missing
                                                 : (*error = errnoText(errno), ReadResult::Failed);
    struct stat info
    { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return ReadResult::Missing;
    }
    if (info.st_size > ClipboardTextLimit) {
        ::close(fd);
        *error = u"it is %1 MB, and the clipboard takes at most %2 MB; save the text to a file and process the "
                 "file instead"_s.arg(info.st_size >> 20)
                     .arg(ClipboardTextLimit >> 20);
        return ReadResult::Failed;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return ReadResult::Failed;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFile::NoError) {
        *error = file.errorString();
        return ReadResult::Failed;
    }
    *text = QString::fromUtf8(bytes);
    return ReadResult::Read;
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

void removeFile(const QString& name)
{
    if (!name.isEmpty())
        ::unlink(QFile::encodeName(name).constData());
}

} // namespace

QString WorkDirectory()
{
    QString directory = environmentValue("TEMP");
    if (directory.isEmpty())
        directory = environmentValue("TMPDIR");
    // The user's own directory in memory: plaintext there is nobody else's to see and never reaches a disk.
    if (directory.isEmpty())
        directory = environmentValue("XDG_RUNTIME_DIR");
    if (directory.isEmpty())
        return u"/tmp/"_s;
    directory = withoutTrailingBlanks(directory);
    if (!directory.endsWith(u'/'))
        directory += u'/';
    return directory;
}

QString MakeTempFileName()
{
    return workFileName(WorkDirectory());
}

void setWorkFileNumberSource(quint32 (*source)())
{
    g_numberSource = source;
}

QString ResultFileName(const QString& inputFileName, CryptOperation operation)
{
    const QString base = inputFileName.left(inputFileName.size() - 4);
    return operation == CryptOperation::Decrypt ? base : base + u".asc"_s;
}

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

void ProcessMessage()
{
    OrvaneState& s = state();
    const CryptOperation operation = s.CryptOption;
    const bool clipboardMode = s.CurrentFileName.isEmpty();
    QString inputFile;
    WorkFiles workFiles;

    if (!clipboardMode) {
        if (FileExists(s.CurrentFileName)) {
            inputFile = s.CurrentFileName;
        } else if (FileExists(s.PgpPath + s.CurrentFileName)) {
            inputFile = s.PgpPath + s.CurrentFileName;
        } else {
            platform().messageBox(u"Orvane couldn't find the file! Be sure to enter the complete drive, path, and "
                                  "file name."_s,
                                  MbStop, u"PGP Halted"_s);
            return;
        }
    } else {
        ClipboardState clipboard = ClipboardState::NoText;
        {
            // The windows stay alive while the clipboard's owner is asked: no second request meanwhile.
            const RunScope asking;
            clipboard = clipboardTextState();
        }
        if (clipboard == ClipboardState::NoAnswer) {
            platform().messageBox(clipboardNoAnswerMessage(), MbStop, u"PGP Halted"_s);
            return;
        }
        if (clipboard == ClipboardState::Unseen) {
            platform().messageBox(UnseenMessage, MbStop, u"PGP Halted"_s);
            return;
        }
        if (clipboard == ClipboardState::NoText) {
            platform().messageBox(u"The clipboard does not contain text! To encrypt binary data, you must save it "
                                  "as a file and then encrypt it."_s,
                                  MbStop, u"PGP Halted"_s);
            return;
        }
        bool shared = false;
        if (const QString unsafe = unsafeWorkDirectory(WorkDirectory(), &shared); !unsafe.isEmpty()) {
            platform().messageBox(unsafe, MbStop, u"PGP Halted"_s);
            return;
        }
        QString directory = WorkDirectory();
        QString error;
        bool created = !shared || makePrivateDirectory(WorkDirectory(), &directory, &error);
        if (shared && created)
            workFiles.addDirectory(directory);
        created = created && createWorkFile(clipboardText(), operation, directory, &inputFile, &error);
        if (!created) {
            platform().messageBox(
                u"Orvane couldn't create its work file in %1 (%2). Be sure that your TEMP "
                "environment variable names a directory you can write to."_s.arg(WorkDirectory(), error),
                MbStop, u"PGP Halted"_s);
            return;
        }
        workFiles.add(inputFile);
        workFiles.add(ResultFileName(inputFile, operation));
    }

    PgpCommand command;
    command.pif = s.KeepWindowOpen ? u"PGP2.PIF"_s : u"PGP1.PIF"_s;
    QString options;
    PgpToken recipient = plainToken({});
    switch (operation) {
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
    if (!options.isEmpty() && s.WipePlaintext && !clipboardMode)
        options += u'w';
    command.tokens
        = {plainToken(options), plainToken(fileArgument(inputFile)), recipient, passphraseToken(s.CurrentPassphrase),
           plainToken(u"-u"_s), quotedToken(s.CurrentUserId)};

    const QString expectedOutput = clipboardMode ? QString() : OutputFileName(inputFile, operation);
    const FileStamp before = stampOf(expectedOutput);
    const RunOutcome run = RunPgp(command, ShowMaximized);
    // The command's copy of the passphrase is not needed once PGP has it.
    for (PgpToken& token : command.tokens) {
        if (token.kind == PgpToken::Kind::Passphrase)
            wipeSecret(token.value);
    }

    MessageOutcome outcome {operation, operation == CryptOperation::Encrypt ? s.CurrentRecipient : QString(),
                            expectedOutput, before.exists};
    if (!clipboardMode) {
        if (const FileStamp after = stampOf(expectedOutput);
            run.started && run.exitCode == 0 && after.exists && !(after == before))
            reportOutcome(outcome);
        return;
    }
    if (!run.started) {
        // The launcher has said why; a second box about the passphrase would be wrong.
        removeFile(ResultFileName(inputFile, operation));
        removeFile(inputFile);
        return;
    }

    const QString resultFile = ResultFileName(inputFile, operation);
    ClipboardState clipboard = ClipboardState::NoText;
    {
        const RunScope asking;
        clipboard = clipboardTextState();
    }
    if (clipboard == ClipboardState::NoAnswer) {
        platform().messageBox(clipboardNoAnswerMessage(), MbExclamation, u"Orvane"_s);
        removeFile(resultFile);
    } else if (clipboard == ClipboardState::Text || clipboard == ClipboardState::Unseen) {
        // Unseen: the user is in another program now; the result goes to the clipboard all the same.
        QString text;
        QString error;
        switch (readResultFile(resultFile, &text, &error)) {
        case ReadResult::Missing:
            if (qint64 freeBytes = 0; run.exitCode != 0 && lacksRoomForOutput(inputFile, &freeBytes)) {
                platform().messageBox(u"PGP could not write its output: the disk that holds %1 is full (%2 bytes "
                                      "free). Make room there, or set TEMP to a directory with more space, and try "
                                      "again."_s.arg(WorkDirectory(), QString::number(freeBytes)),
                                      MbExclamation, u"Orvane Halted"_s);
                break;
            }
            platform().messageBox(u"Orvane encountered a problem. Make sure you have entered your User ID and "
                                  "Passphrase correctly."_s,
                                  MbExclamation, u"Orvane Halted"_s);
            break;
        case ReadResult::Failed:
            platform().messageBox(
                u"Orvane couldn't read PGP's output %1 (%2). The clipboard is unchanged."_s.arg(resultFile, error),
                MbExclamation, u"Orvane Halted"_s);
            removeFile(resultFile);
            break;
        case ReadResult::Read:
            // Only a decrypted text is secret; it does not stay on the clipboard for ever.
            if (operation == CryptOperation::Decrypt)
                setClipboardText(text, ClipboardText::Secret, s.ClearClipboardSeconds);
            else
                setClipboardText(text);
            removeFile(resultFile);
            if (run.exitCode == 0) {
                outcome.replaced = false;
                reportOutcome(outcome);
            }
            break;
        }
    } else {
        platform().messageBox(u"Clipboard error. The clipboard's contents have been corrupted."_s, MbExclamation,
                              u"Orvane"_s);
        removeFile(resultFile);
    }
    removeFile(inputFile);
}
