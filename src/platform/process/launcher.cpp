/*
 * Starts the program a PIF names, in a console window or with none, and tracks each start by an
 * instance number. start() records the outcome of launch(), which checks the PIF and the program,
 * builds a ChildSpec, fills a pipe when there is a passphrase, and hands the spec to a
 * ChildProcess or a ConsoleWindow. From then on signals drive the state: they store the exit code
 * and lead to finish(), which drops the usage count and emits ended(). The stored error and exit
 * code belong to the most recent start, so the next start() replaces them.
 */
#include "platform/process/launcher.h"

#include "platform/console/consolewindow.h"
#include "platform/files/ownership.h"
#include "platform/platform.h"
#include "platform/process/childprocess.h"
#include "platform/process/pif.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The descriptor number under which the child finds the passphrase; PGP reads it from PGPPASSFD.
constexpr int PassphraseFd = 3;

// A pipe already holding the passphrase and closed for writing; the read end is closed with the object.
class PassphrasePipe
{
public:
    PassphrasePipe() = default;
    // A copy would close the same descriptor a second time, perhaps after the number has been
    // reused.
    PassphrasePipe(const PassphrasePipe&) = delete;
    PassphrasePipe& operator=(const PassphrasePipe&) = delete;
    ~PassphrasePipe()
    {
        if (m_readFd >= 0)
            ::close(m_readFd);
    }

    bool fill(const QString& passphrase, QString* errorMessage)
    {
        int fds[2];
        // Close-on-exec keeps both ends out of programs that are not handed them; a write end left
        // open in the child would keep it from ever seeing the end of the data.
        if (::pipe2(fds, O_CLOEXEC) < 0) {
            *errorMessage
                = u"No pipe for the passphrase could be made: %1."_s.arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        m_readFd = fds[0];
        // Non-blocking: a passphrase larger than the pipe must fail, not hang us.
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        // Room for the line end from the start: growing the text would leave a copy of it in freed memory.
        QByteArray bytes(passphrase.size() * 3 + 1, Qt::Uninitialized);
        // Three bytes per UTF-16 unit are enough: a single unit takes at most 3 in UTF-8, and a
        // surrogate pair takes 4 of the 6 reserved for its two units.
        QStringEncoder encoder(QStringEncoder::Utf8);
        char* end = encoder.appendToBuffer(bytes.data(), passphrase);
        *end++ = '\n';
        bytes.truncate(end - bytes.constData());
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::write(fds[1], bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            // A full pipe ends here with EAGAIN instead of blocking; done then stays below the
            // size and the call fails.
            if (written <= 0)
                break;
            done += written;
        }
        const bool complete = done == bytes.size();
        // Our encoded copy is overwritten before its memory is released, whether or not the write
        // was complete.
        bytes.fill('\0');
        ::close(fds[1]);
        if (!complete)
            *errorMessage = u"The passphrase could not be handed to PGP: it is too long."_s;
        return complete;
    }

    int readFd() const { return m_readFd; }

private:
    int m_readFd = -1;
};

} // namespace

Launcher& Launcher::instance()
{
    // Never destroyed: children still watched at exit are hung up by the end-of-program hooks instead.
    static auto* launcher = new Launcher;
    return *launcher;
}

int Launcher::start(const QString& pifPath, const QStringList& arguments, const std::optional<QString>& passphrase,
                    int showCode)
{
    // Wraps from INT_MAX to 1, so 0 is never handed out and the addition cannot overflow.
    m_lastInstance = m_lastInstance == INT_MAX ? 1 : m_lastInstance + 1;
    const int instance = m_lastInstance;
    m_lastError.clear();
    // Until this start's program reports its end, the exit code reads as unknown, not as that of
    // the program before it.
    m_lastExitCode = -1;
    m_lastStarted = launch(instance, pifPath, arguments, passphrase, showCode, &m_lastError);
    return instance;
}

bool Launcher::lastStarted() const
{
    return m_lastStarted;
}

std::optional<Report> Launcher::lastStartFailure() const
{
    if (m_lastStarted)
        return {};
    return Report {u"Orvane couldn't start PGP. %1"_s.arg(m_lastError), MbStop, u"PGP Halted"_s};
}

int Launcher::lastExitCode() const
{
    return m_lastExitCode;
}

int Launcher::usageCount(int instance) const
{
    return m_usage.value(instance, 0);
}

bool Launcher::launch(int instance, const QString& pifPath, const QStringList& arguments,
                      const std::optional<QString>& passphrase, int showCode, QString* errorMessage)
{
    // Whoever else can write the PIF, the program or a directory above them could run his commands as us.
    if (QFileInfo::exists(pifPath) && !isOwnedSafely(pifPath, errorMessage))
        return false;
    // A PIF that does not exist skips the ownership check above, so that the message about a
    // missing file comes from readProgramInfo().
    ProgramInfo info;
    if (!readProgramInfo(pifPath, &info, errorMessage))
        return false;

    const QString program = info.programPath(pifPath);
    const QFileInfo programFile(program);
    const QString shownProgram = QDir::toNativeSeparators(program);
    const QString shownPif = QDir::toNativeSeparators(QFileInfo(pifPath).absoluteFilePath());
    if (!programFile.exists()) {
        *errorMessage = u"The program %1, named in %2, does not exist."_s.arg(shownProgram, shownPif);
        return false;
    }
    if (!programFile.isFile()) {
        *errorMessage = u"The program %1, named in %2, is not a file."_s.arg(shownProgram, shownPif);
        return false;
    }
    // A batch file only has to be readable, because /bin/sh reads it; anything else is executed
    // directly.
    if (info.isBatch() ? !programFile.isReadable() : !programFile.isExecutable()) {
        *errorMessage = info.isBatch()
            ? u"The batch file %1, named in %2, cannot be read."_s.arg(shownProgram, shownPif)
            : u"The program %1, named in %2, cannot be run: it is not an executable file."_s.arg(shownProgram,
                                                                                                 shownPif);
        return false;
    }

    if (!isOwnedSafely(program, errorMessage))
        return false;

    ChildSpec childSpec;
    if (info.isBatch()) {
        childSpec.program = u"/bin/sh"_s;
        // The script's path comes first, so the shell runs it and passes it the remaining
        // arguments.
        childSpec.arguments = QStringList {program} + arguments;
    } else {
        childSpec.program = program;
        childSpec.arguments = arguments;
    }

    // Lives until launch() returns and then closes our read end, so the child must hold its own
    // copy by the time either start() below returns.
    PassphrasePipe pipe;
    if (passphrase) {
        if (!pipe.fill(*passphrase, errorMessage))
            return false;
        childSpec.inheritedFd = pipe.readFd();
        childSpec.childFd = PassphraseFd;
        childSpec.extraEnvironment.append({QByteArrayLiteral("PGPPASSFD"), QByteArray::number(PassphraseFd)});
    }

    // Any other show code gets a console window.
    if (showCode == ShowMinimized) {
        auto* child = new ChildProcess(this);
        if (!child->start(childSpec, false, errorMessage)) {
            delete child;
            return false;
        }
        // Counted only after a successful start: a failed one leaves no entry, and usageCount()
        // gives 0 for it.
        m_usage.insert(instance, 1);
        connect(child, &ChildProcess::finished, this, [this, child, instance](int exitCode) {
            // An older child that ends late must not overwrite the exit code of a newer start.
            if (instance == m_lastInstance)
                m_lastExitCode = exitCode;
            child->deleteLater();
            finish(instance);
        });
        return true;
    }

    auto* window = new ConsoleWindow(info.title, info.closeOnExit);
    if (!window->start(childSpec, errorMessage)) {
        delete window;
        return false;
    }
    m_usage.insert(instance, 1);
    // The end of the child only stores its exit code; the instance stays in use until the window
    // is closed.
    connect(window, &ConsoleWindow::childFinished, this, [this, instance](int exitCode) {
        if (instance == m_lastInstance)
            m_lastExitCode = exitCode;
    });
    connect(window, &ConsoleWindow::closed, this, [this, window, instance] {
        window->deleteLater();
        finish(instance);
    });
    window->showMaximized();
    window->activateWindow();
    return true;
}

void Launcher::finish(int instance)
{
    // remove() is true only if the instance was still listed, so ended() is emitted once at most,
    // and usageCount() is already 0 when its receivers run.
    if (m_usage.remove(instance))
        Q_EMIT ended(instance);
}
