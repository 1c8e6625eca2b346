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
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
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

// Starts the program at path with argv, bytes on its standard input (closed after them), its errors thrown away and
// its output into the descriptor output, or thrown away too when that is -1. It is left running. False when it
// could not be started or did not take all of bytes.
bool startWithInput(const QByteArray& path, char* const argv[], const QByteArray& bytes, int output)
{
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    // A program that died early must not end this one through SIGPIPE before its own end.
    if (started)
        std::signal(SIGPIPE, SIG_IGN);
    const bool handed = started && writeAll(input[1], bytes);
    ::close(input[1]);
    return handed;
}

// orvane-clipboard, beside this program, takes the text over; with wlCopy, it serves the text through that wl-copy.
// With answer, its answer (once it owns the clipboard) goes into that descriptor.
bool startHelper(const QString& text, bool secret, qint64 clearAfterMs, const QByteArray& wlCopy, int answer)
{
    const QByteArray helper = QFile::encodeName(QCoreApplication::applicationDirPath() + u"/orvane-clipboard"_s);
    char wlCopyOption[] = "--wl-copy";
    char* argv[] = {const_cast<char*>(helper.constData()), wlCopy.isEmpty() ? nullptr : wlCopyOption,
                    const_cast<char*>(wlCopy.constData()), nullptr};
    QByteArray bytes = QByteArray(secret ? "1" : "0") + QByteArray::number(clearAfterMs) + '\n' + text.toUtf8();
    const bool handed = startWithInput(helper, argv, bytes, answer);
    bytes.fill('\0');
    return handed;
}

// On X11 orvane-clipboard answers once it owns the clipboard; this waits for that, bounded: a helper that does not
// answer must not keep the program from ending.
void serveWithHelper(const QString& text, bool secret, qint64 clearAfterMs)
{
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0)
        return;
    const bool handed = startHelper(text, secret, clearAfterMs, {}, answer[1]);
    ::close(answer[1]);
    pollfd wait {answer[0], POLLIN, 0};
    char owned = 0;
    if (handed && ::poll(&wait, 1, 5000) == 1)
        (void)!::read(answer[0], &owned, 1);
    ::close(answer[0]);
}

// How long the end waits for its successor to serve the text.
constexpr int SuccessorPatience = 5000;

// On Wayland the compositor tells the program with the keyboard which offer the clipboard holds. This waits, the
// event loop running without user input, until that is no longer ours but another program's offer of the same text:
// the successor serves it. While no window of ours has had the keyboard, the compositor tells only that our offer
// was replaced, which then has to do. False when neither was seen before the deadline.
bool awaitSuccessor(const QString& text, const QDeadlineTimer& deadline)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    QEventLoop loop;
    bool served = false;
    bool hadKeyboard = false;
    const auto look = [&] {
        hadKeyboard = hadKeyboard || QGuiApplication::focusWindow();
        if (served || clipboard->ownsClipboard())
            return;
        if (!hadKeyboard) {
            served = true;
        } else if (QGuiApplication::focusWindow()) {
            // The successor may take the keyboard for a moment to set its offer: it is read once ours is back.
            const QMimeData* data = clipboard->mimeData();
            served = data && data->hasText() && data->text() == text;
        }
        if (served)
            loop.quit();
    };
    QObject::connect(clipboard, &QClipboard::changed, &loop, look);
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &loop, look);
    QTimer::singleShot(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)), &loop, &QEventLoop::quit);
    // Where the keyboard is now, and what our offer became, may wait among the events not yet handled.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    look();
    if (!served)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return served;
}

} // namespace

void keepClipboardAfterEnd()
{
    // An end asked for again while this one waits (a second signal, the compositor's close) ends at once.
    static bool keeping = false;
    if (!qGuiApp || keeping)
        return;
    keeping = true;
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
        return;
    }
    if (!platformName.startsWith(u"wayland"_s))
        return;
    const QByteArray wlCopy = QFile::encodeName(QStandardPaths::findExecutable(u"wl-copy"_s));
    if (wlCopy.isEmpty())
        return;
    const QDeadlineTimer deadline(SuccessorPatience);
    // The clipboard stays as it is while the end waits: a clearing still to come is for the successor to do.
    ++g_placed.number;
    bool handed = false;
    if (clearAfterMs == 0) {
        // wl-copy stays in the background serving the text until another program copies.
        char typeOption[] = "--type";
        char type[] = "text/plain;charset=utf-8";
        char* argv[] = {const_cast<char*>(wlCopy.constData()), typeOption, type, nullptr};
        QByteArray bytes = text.toUtf8();
        handed = startWithInput(wlCopy, argv, bytes, -1);
        bytes.fill('\0');
    } else {
        handed = startHelper(text, secret, clearAfterMs, wlCopy, -1);
    }
    if (!handed || !awaitSuccessor(text, deadline))
        std::fprintf(stderr,
                     "orvane: wl-copy did not take the clipboard's text over within %d seconds; it may be gone from "
                     "the clipboard\n",
                     SuccessorPatience / 1000);
}
