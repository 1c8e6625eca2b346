/*
 * Reads and sets the clipboard, and keeps its text available after the program ends. Under X11 and
 * Wayland the owning program serves the text, so it would vanish with this process.
 * keepClipboardAfterEnd therefore hands a text we still own to another process: the helper on xcb,
 * wl-copy on Wayland. It needs the application object, so it has to run before that is destroyed.
 */
#include "clipboard.h"

#include "fdio.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <spawn.h>

// POSIX leaves this declaration to the program; the helper is started with our environment.
extern char** environ;

using namespace Qt::StringLiterals;

bool clipboardHasText()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

void setClipboardText(const QString& text, ClipboardText kind)
{
    // The clipboard takes ownership of this object in setMimeData, so it is not deleted here.
    auto* data = new QMimeData;
    data->setText(text);
    if (kind == ClipboardText::Secret)
        data->setData(QString::fromLatin1(SecretHintFormat), "secret");
    QGuiApplication::clipboard()->setMimeData(data);
}

namespace {

// wl-copy stays in the background serving the text until another program copies.
void copyWithWlCopy(const QString& text)
{
    const QString wlCopy = QStandardPaths::findExecutable(u"wl-copy"_s);
    if (wlCopy.isEmpty())
        return;
    QProcess copy;
    // The process that stays in the background inherits these outputs, so they must not be pipes
    // that end with us.
    copy.setStandardOutputFile(QProcess::nullDevice());
    copy.setStandardErrorFile(QProcess::nullDevice());
    copy.start(wlCopy, {u"--type"_s, u"text/plain;charset=utf-8"_s});
    if (!copy.waitForStarted(5000))
        return;
    copy.write(text.toUtf8());
    // End of input tells wl-copy that the text is complete.
    copy.closeWriteChannel();
    copy.waitForFinished(5000);
}

// orvane-clipboard, beside this program, takes the text over and answers once it owns the clipboard.
void serveWithHelper(const QString& text, bool secret)
{
    const QByteArray helper = QFile::encodeName(QCoreApplication::applicationDirPath() + u"/orvane-clipboard"_s);
    int input[2];
    int answer[2];
    // Close-on-exec keeps our pipe ends out of the helper. If it held the write end of its own
    // input, it would never see the end of the text.
    if (::pipe2(input, O_CLOEXEC) != 0)
        return;
    if (::pipe2(answer, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, answer[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(helper.constData()), nullptr};
    pid_t pid = 0;
    const bool started = ::posix_spawn(&pid, helper.constData(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(answer[1]);
    if (started) {
        // A helper that died early must not end this program through SIGPIPE before its own end.
        std::signal(SIGPIPE, SIG_IGN);
        // The first character carries the secret flag and the text follows as UTF-8: a secret
        // "abc" is sent as "1abc".
        QByteArray bytes = QByteArray(secret ? "1" : "0") + text.toUtf8();
        const bool handed = writeAll(input[1], bytes);
        bytes.fill('\0');
        ::close(input[1]);
        // Bounded: a helper that does not answer must not keep the program from ending.
        pollfd wait {answer[0], POLLIN, 0};
        char owned = 0;
        // A helper that exits without answering closes its end, which also wakes poll, so the full
        // five seconds pass only when it hangs.
        if (handed && ::poll(&wait, 1, 5000) == 1)
            (void)!::read(answer[0], &owned, 1);
    } else {
        ::close(input[1]);
    }
    ::close(answer[0]);
}

} // namespace

void keepClipboardAfterEnd()
{
    if (!qGuiApp)
        return;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // A text owned by another program is served by that program and needs nothing from us.
    const QMimeData* data = clipboard->ownsClipboard() ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasText())
        return;
    const QString text = data->text();
    const QString platformName = QGuiApplication::platformName();
    if (platformName == u"xcb"_s)
        serveWithHelper(text, data->hasFormat(QString::fromLatin1(SecretHintFormat)));
    else if (platformName.startsWith(u"wayland"_s)) {
        copyWithWlCopy(text);
    }
}
