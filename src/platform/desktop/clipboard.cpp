#include "platform/desktop/clipboard.h"

#include "platform/desktop/xcbatom.h"
#include "platform/process/fdio.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <xcb/xcb.h>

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

namespace {

// As long as Qt itself waits for a clipboard owner.
constexpr int OwnerPatience = 5000;

// Asks the X11 clipboard's owner for its formats on a connection of our own, so that the wait for its answer
// runs the event loop; Qt's own request would block the windows until it gave up. True also when there is no
// owner to ask, or no X server to ask it through: Qt then answers at once.
bool clipboardOwnerAnswers()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return true;
    }
    const xcb_atom_t clipboard = internAtom(connection, "CLIPBOARD");
    const xcb_atom_t targets = internAtom(connection, "TARGETS");
    const xcb_atom_t property = internAtom(connection, "ORVANE_CLIPBOARD_PROBE");
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    if (!owned || clipboard == XCB_ATOM_NONE || targets == XCB_ATOM_NONE || property == XCB_ATOM_NONE) {
        xcb_disconnect(connection);
        return true;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    xcb_convert_selection(connection, window, clipboard, targets, property, XCB_CURRENT_TIME);
    xcb_flush(connection);

    bool answered = false;
    QEventLoop loop;
    const auto take = [&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7F) == XCB_SELECTION_NOTIFY)
                answered = true;
            std::free(event);
        }
        if (answered || xcb_connection_has_error(connection))
            loop.quit();
    };
    QSocketNotifier notifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, take);
    QTimer::singleShot(OwnerPatience, &loop, &QEventLoop::quit);
    // An answer read along with an earlier reply is already queued and wakes no notifier.
    take();
    if (!answered && !xcb_connection_has_error(connection))
        loop.exec();
    xcb_disconnect(connection);
    return answered;
}

// The text this program put on the clipboard last, and when it is to be cleared.
struct PlacedText
{
    quint64 number = 0;
    QDeadlineTimer clearAt {QDeadlineTimer::Forever};
};
PlacedText g_placed;

void clearIfStillHeld(quint64 number)
{
    if (number != g_placed.number || !QGuiApplication::clipboard()->ownsClipboard())
        return;
    // An empty text rather than none: a clipboard manager would fill an empty clipboard with an older entry.
    setClipboardText(QString());
}

// A Wayland client is offered the clipboard only while one of its windows has the keyboard: Qt drops the offer as
// the keyboard leaves (with a window of ours that closes, or to another program), and the compositor sends a fresh
// one as it comes back. This waits, with the event loop running and for a moment at most, until a window of ours
// has it again, asking for it when the compositor allows that.
constexpr int KeyboardPatience = 3000;

void awaitKeyboard()
{
    if (QGuiApplication::focusWindow())
        return;
    QEventLoop loop;
    const QMetaObject::Connection focused
        = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &loop, [&loop](QWindow* window) {
              if (window)
                  loop.quit();
          });
    QWindow* window = QGuiApplication::modalWindow();
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
        if (!window && candidate->isVisible() && (candidate->type() == Qt::Window || candidate->type() == Qt::Dialog))
            window = candidate;
    }
    if (window)
        window->requestActivate();
    QTimer::singleShot(KeyboardPatience, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(focused);
}

} // namespace

QString clipboardNoAnswerMessage()
{
    return u"Orvane couldn't read the clipboard! The program that owns it did not answer. Copy your text again, or "
           "close that program, and try again."_s;
}

ClipboardState clipboardTextState()
{
    // Asked even when Qt believes it owns the clipboard: it learns late that another program took it. Qt's own
    // answer comes through the event loop that runs while the question waits.
    if (QGuiApplication::platformName() == u"xcb"_s && !clipboardOwnerAnswers())
        return ClipboardState::NoAnswer;
    if (clipboardHasText())
        return ClipboardState::Text;
    if (QGuiApplication::platformName().startsWith(u"wayland"_s)) {
        awaitKeyboard();
        if (!QGuiApplication::focusWindow())
            return ClipboardState::Unseen;
    }
    return clipboardHasText() ? ClipboardState::Text : ClipboardState::NoText;
}

void setClipboardText(const QString& text, ClipboardText kind, int clearAfterSeconds)
{
    auto* data = new QMimeData;
    data->setText(text);
    if (kind == ClipboardText::Secret)
        data->setData(QString::fromLatin1(SecretHintFormat), "secret");
    ++g_placed.number;
    g_placed.clearAt = clearAfterSeconds > 0 ? QDeadlineTimer(std::chrono::seconds(clearAfterSeconds))
                                             : QDeadlineTimer(QDeadlineTimer::Forever);
    QGuiApplication::clipboard()->setMimeData(data);
    if (clearAfterSeconds > 0) {
        const quint64 number = g_placed.number;
        QTimer::singleShot(std::chrono::seconds(clearAfterSeconds), qApp, [number] { clearIfStillHeld(number); });
    }
}

namespace {

// wl-copy stays in the background serving the text until another program copies.
void copyWithWlCopy(const QString& text)
{
    const QString wlCopy = QStandardPaths::findExecutable(u"wl-copy"_s);
    if (wlCopy.isEmpty())
        return;
    QProcess copy;
    copy.setStandardOutputFile(QProcess::nullDevice());
    copy.setStandardErrorFile(QProcess::nullDevice());
    copy.start(wlCopy, {u"--type"_s, u"text/plain;charset=utf-8"_s});
    if (!copy.waitForStarted(5000))
        return;
    copy.write(text.toUtf8());
    copy.closeWriteChannel();
    copy.waitForFinished(5000);
}

// orvane-clipboard, beside this program, takes the text over and answers once it owns the clipboard; with wlCopy,
// it serves the text through that wl-copy.
void serveWithHelper(const QString& text, bool secret, qint64 clearAfterMs, const QByteArray& wlCopy = {})
{
    const QByteArray helper = QFile::encodeName(QCoreApplication::applicationDirPath() + u"/orvane-clipboard"_s);
    int input[2];
    int answer[2];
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
    char wlCopyOption[] = "--wl-copy";
    char* argv[] = {const_cast<char*>(helper.constData()), wlCopy.isEmpty() ? nullptr : wlCopyOption,
                    const_cast<char*>(wlCopy.constData()), nullptr};
    pid_t pid = 0;
    const bool started = ::posix_spawn(&pid, helper.constData(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(answer[1]);
    if (started) {
        // A helper that died early must not end this program through SIGPIPE before its own end.
        std::signal(SIGPIPE, SIG_IGN);
        QByteArray bytes = QByteArray(secret ? "1" : "0") + QByteArray::number(clearAfterMs) + '\n' + text.toUtf8();
        const bool handed = writeAll(input[1], bytes);
        bytes.fill('\0');
        ::close(input[1]);
        // Bounded: a helper that does not answer must not keep the program from ending.
        pollfd wait {answer[0], POLLIN, 0};
        char owned = 0;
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
    const QMimeData* data = clipboard->ownsClipboard() ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasText())
        return;
    const QString text = data->text();
    // A cleared text needs no keeping.
    if (text.isEmpty())
        return;
    qint64 clearAfterMs = 0;
    if (!g_placed.clearAt.isForever()) {
        clearAfterMs = g_placed.clearAt.remainingTime();
        // Its time is up, though the timer has not run yet: it is not kept.
        if (clearAfterMs <= 0)
            return;
    }
    const bool secret = data->hasFormat(QString::fromLatin1(SecretHintFormat));
    const QString platformName = QGuiApplication::platformName();
    if (platformName == u"xcb"_s) {
        serveWithHelper(text, secret, clearAfterMs);
    } else if (platformName.startsWith(u"wayland"_s)) {
        if (clearAfterMs == 0) {
            copyWithWlCopy(text);
        } else if (const QString wlCopy = QStandardPaths::findExecutable(u"wl-copy"_s); !wlCopy.isEmpty()) {
            serveWithHelper(text, secret, clearAfterMs, QFile::encodeName(wlCopy));
        }
    }
}
