/*
 * Shows a child process in a terminal widget and carries data both ways between its pty and a
 * TerminalScreen. Output is read in readPty(), fed to the screen, then painted and announced to
 * assistive technology. Keys and pastes go through the screen's encoder, whose output callback
 * queues bytes in pending for writePending() to hand to the pty. Two socket notifiers drive the
 * reading and the delayed writing, and start() sets them up anew for each child. Closing passes
 * through closeEvent(), which hangs up a running child and emits closed() once.
 */
#include "platform/console/consolewindow.h"

#include "platform/console/consolekeys.h"
#include "platform/console/terminalscreen.h"
#include "platform/desktop/clipboard.h"
#include "platform/platform.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSocketNotifier>
#include <QWheelEvent>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int WheelLines = 3;

// Pointers without ownership: the constructor adds a window, and both closeEvent() and the
// destructor take it out, so whichever comes second finds nothing to remove.
QList<ConsoleWindow*>& windowList()
{
    static QList<ConsoleWindow*> windows;
    return windows;
}

QStringList readableLines(const TerminalScreen& screen)
{
    QStringList lines = screen.screenText().split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A screen reader sees a terminal whose text is the screen, so PGP's questions can be read out and answered.
class ConsoleAccessible final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit ConsoleAccessible(ConsoleWindow* window)
        : QAccessibleWidget(window, QAccessible::Terminal)
    { }

    // The cast to the exact base matters: with two bases, a void pointer made from plain "this"
    // could point at the wrong part of the object.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiLine = true;
        state.readOnly = true;
        return state;
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return console()->readableText();
        return QAccessibleWidget::text(type);
    }

    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return console()->readableCursor(); }
    void setCursorPosition(int) override { }
    QString text(int startOffset, int endOffset) const override
    {
        // Offsets count in readableText(), the same text that readableCursor() and the events of
        // announceChanges() refer to.
        return console()->readableText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(console()->readableText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    ConsoleWindow* console() const { return static_cast<ConsoleWindow*>(widget()); }
};

QAccessibleInterface* consoleAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("ConsoleWindow") && object && object->isWidgetType())
        return new ConsoleAccessible(static_cast<ConsoleWindow*>(object));
    return nullptr;
}

} // namespace

// The window's side of the terminal: the child on its pty, the fonts and cell metrics, and where it stands.
struct ConsoleWindow::Terminal
{
    Terminal(ConsoleWindow* owner, QString windowTitle, bool closeWhenDone);

    QRect viewRect(const QRect& cells) const;
    CellPos cellPosAt(QPointF point) const;

    ConsoleWindow* window;
    QString title;
    bool closeOnExit;

    TerminalScreen screen {25, 80};

    // Declared before the notifiers, so that it is destroyed after them and they do not outlive
    // the child whose pty they watch.
    ChildProcess child;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    QByteArray pending; // keyboard bytes the pty has not taken yet

    std::array<QFont, 4> fonts; // plain, bold, italic, bold italic
    int cellWidth = 8;
    int cellHeight = 16;
    int ascent = 12;
    int wheelRemainder = 0;

    bool finished = false; // the child has ended and the window waits for the user
    QString announcedText; // the readable text as assistive technology last heard of it
    // The screen's count of pushed lines at the last announcement; the difference to the present
    // count tells how many have scrolled off since.
    quint64 announcedPushed = 0;
    // Set before the child is hung up, so that onChildFinished() leaves a closing window alone.
    bool closing = false;
    // Keeps closed() to one emission when close events repeat.
    bool closedSent = false;
};

ConsoleWindow::Terminal::Terminal(ConsoleWindow* owner, QString windowTitle, bool closeWhenDone)
    : window(owner)
    , title(std::move(windowTitle))
    , closeOnExit(closeWhenDone)
{
    QFont font(u"DejaVu Sans Mono"_s);
    font.setFamilies({u"DejaVu Sans Mono"_s, u"Monospace"_s});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(11);
    font.setKerning(false);
    // Bit 0 of the index is bold and bit 1 italic, so 3 is both; paintEvent() builds the same
    // index.
    for (int i = 0; i < 4; ++i) {
        fonts[i] = font;
        fonts[i].setBold(i & 1);
        fonts[i].setItalic(i & 2);
    }
    const QFontMetrics metrics(font);
    // All four fonts share the plain font's cell. The sizes are at least 1, because other methods
    // divide by them.
    cellWidth = std::max(1, metrics.horizontalAdvance(u'M'));
    cellHeight = std::max(1, metrics.height());
    ascent = metrics.ascent();

    screen.onDamage = [this](const QRect& cells) {
        if (cells.isEmpty())
            window->update();
        else
            window->update(viewRect(cells));
    };
    screen.onOutput = [this](const char* bytes, size_t length) {
        // Queued first, then written: bytes that the pty refused earlier must leave before these.
        pending.append(bytes, static_cast<qsizetype>(length));
        window->writePending();
    };
    screen.onBell = [] { QApplication::beep(); };
    // resizeEvent() reports a size only when it changes, so the initial 25 by 80 has to be passed
    // on here.
    child.setWindowSize(screen.rows(), screen.columns());
}

QRect ConsoleWindow::Terminal::viewRect(const QRect& cells) const
{
    return {cells.left() * cellWidth, cells.top() * cellHeight, cells.width() * cellWidth, cells.height() * cellHeight};
}

// The row is the one under the pointer, but the column is rounded to the nearest cell border, so
// that a selection ends between two characters: with cells 8 wide, x = 11 gives column 1 and x =
// 13 column 2. The column may equal the number of columns, the border after the last cell.
// Scrolled up by 5, view row 0 is line -5.
CellPos ConsoleWindow::Terminal::cellPosAt(QPointF point) const
{
    const int row = std::clamp(static_cast<int>(point.y()) / cellHeight, 0, screen.rows() - 1);
    const int column = std::clamp(qRound(point.x() / cellWidth), 0, screen.columns());
    return {row - screen.scrollOffset(), column};
}

ConsoleWindow::ConsoleWindow(const QString& title, bool closeOnExit, QWidget* parent)
    : QWidget(parent)
    , m_terminal(std::make_unique<Terminal>(this, title, closeOnExit))
{
    // The static makes the factory install once, with the first window.
    static const bool accessible = (QAccessible::installFactory(consoleAccessible), true);
    Q_UNUSED(accessible);
    setWindowTitle(title);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setCursor(Qt::IBeamCursor);
    connect(&m_terminal->child, &ChildProcess::finished, this, &ConsoleWindow::onChildFinished);
    windowList().append(this);
}

ConsoleWindow::~ConsoleWindow()
{
    windowList().removeAll(this);
    m_terminal->readNotifier.reset();
    m_terminal->writeNotifier.reset();
}

// The old notifiers and unsent bytes go first, as they belong to the pty of an earlier child. On
// failure the window stays without notifiers, and its title and finished state are as before.
bool ConsoleWindow::start(const ChildSpec& childSpec, QString* errorMessage)
{
    Terminal& t = *m_terminal;
    t.readNotifier.reset();
    t.writeNotifier.reset();
    t.pending.clear();
    if (!t.child.start(childSpec, true, errorMessage))
        return false;
    t.finished = false;
    setWindowTitle(t.title);
    const int master = t.child.ptyMaster();
    t.readNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
    connect(t.readNotifier.get(), &QSocketNotifier::activated, this, &ConsoleWindow::readPty);
    t.writeNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Write);
    // A pty can take bytes nearly all the time, so an enabled write notifier would fire without
    // pause; writePending() turns it on when bytes have to wait.
    t.writeNotifier->setEnabled(false);
    connect(t.writeNotifier.get(), &QSocketNotifier::activated, this, &ConsoleWindow::writePending);
    update();
    return true;
}

bool ConsoleWindow::childRunning() const
{
    return m_terminal->child.isRunning();
}

void ConsoleWindow::typeText(const QString& text)
{
    Terminal& t = *m_terminal;
    if (!t.child.isRunning())
        return;
    sendTypedText(t.screen, text);
    t.screen.scrollToBottom();
}

QString ConsoleWindow::screenText() const
{
    return m_terminal->screen.screenText();
}

QString ConsoleWindow::readableText() const
{
    return readableLines(m_terminal->screen).join(u'\n');
}

int ConsoleWindow::readableCursor() const
{
    // Below the last written line the cursor stands at the end of the text.
    const QStringList lines = readableLines(m_terminal->screen);
    const VTermPos cursor = m_terminal->screen.cursor();
    if (cursor.row >= lines.size())
        return static_cast<int>(lines.join(u'\n').size());
    // Each line above counts its length and one line break: with "ab" and "cde", row 1 and column
    // 2 give 3 + 2 = 5. The column is capped because the line's trailing blanks were cut off.
    qsizetype offset = 0;
    for (int row = 0; row < cursor.row; ++row)
        offset += lines.at(row).size() + 1;
    return static_cast<int>(offset + std::min<qsizetype>(cursor.col, lines.at(cursor.row).size()));
}

QSize ConsoleWindow::terminalSize() const
{
    return {m_terminal->screen.columns(), m_terminal->screen.rows()};
}

QSize ConsoleWindow::sizeHint() const
{
    return {80 * m_terminal->cellWidth, 25 * m_terminal->cellHeight};
}

QList<ConsoleWindow*> ConsoleWindow::openWindows()
{
    return windowList();
}

// Makes up to 64 reads of 16 KiB and leaves the rest to the notifier, which fires again. The loop
// relies on a non-blocking descriptor to end with EAGAIN. At end of file the notifier is switched
// off, since the descriptor would stay readable and keep it firing.
void ConsoleWindow::readPty()
{
    Terminal& t = *m_terminal;
    const int master = t.child.ptyMaster();
    if (master < 0 || !t.readNotifier)
        return;
    char buffer[16384];
    // A bounded number of chunks per call keeps the window responsive to a flood of output.
    for (int chunk = 0; chunk < 64; ++chunk) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            t.screen.write(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            break;
        // EIO or end of file: nobody holds the terminal's other side any more.
        t.readNotifier->setEnabled(false);
        break;
    }
    t.screen.flushDamage();
    announceChanges();
}

// Tells assistive technology what changed on the screen as text: lines that scrolled off the top went, and what
// the program wrote came in, so a new question is read out on its own.
void ConsoleWindow::announceChanges()
{
    Terminal& t = *m_terminal;
    const QString now = readableText();
    const quint64 pushed = t.screen.linesPushed();
    QString before = t.announcedText;
    // Cut as many lines from the front of the old text as have scrolled off: with "a\nb\nc" and
    // one line gone, "a\n" is reported removed and "b\nc" is left to compare. Without this step
    // nearly the whole screen would count as changed.
    if (const quint64 scrolled = pushed - t.announcedPushed; scrolled > 0 && !before.isEmpty()) {
        qsizetype cut = 0;
        for (quint64 line = 0; line < scrolled && cut < before.size(); ++line) {
            const qsizetype end = before.indexOf(u'\n', cut);
            cut = end < 0 ? before.size() : end + 1;
        }
        QAccessibleTextRemoveEvent removed(this, 0, before.left(cut));
        QAccessible::updateAccessibility(&removed);
        before.remove(0, cut);
    }
    t.announcedPushed = pushed;
    t.announcedText = now;
    // The common beginning decides the event: text added at the end is an insertion, text missing
    // there a removal, anything else an update of all that follows the common part. From "b\nc" to
    // "b\nc\nd", "\nd" is inserted at 3. Equal texts send none of the three.
    qsizetype common = 0;
    const qsizetype shorter = std::min(before.size(), now.size());
    while (common < shorter && before.at(common) == now.at(common))
        ++common;
    const int position = static_cast<int>(common);
    if (common == before.size() && common < now.size()) {
        QAccessibleTextInsertEvent inserted(this, position, now.mid(common));
        QAccessible::updateAccessibility(&inserted);
    } else if (common == now.size() && common < before.size()) {
        QAccessibleTextRemoveEvent removed(this, position, before.mid(common));
        QAccessible::updateAccessibility(&removed);
    } else if (common < shorter) {
        QAccessibleTextUpdateEvent updated(this, position, before.mid(common), now.mid(common));
        QAccessible::updateAccessibility(&updated);
    }
    // Sent even when the text is the same, since the cursor may have moved alone.
    QAccessibleTextCursorEvent moved(this, readableCursor());
    QAccessible::updateAccessibility(&moved);
}

// Called directly for new bytes, and by the write notifier when the pty has room again. A partial
// write leaves the rest at the front of the queue.
void ConsoleWindow::writePending()
{
    Terminal& t = *m_terminal;
    const int master = t.child.ptyMaster();
    while (!t.pending.isEmpty()) {
        // Without a child nobody will read the bytes, and they must not reach the next one.
        if (master < 0 || !t.child.isRunning()) {
            t.pending.clear();
            break;
        }
        const ssize_t written = ::write(master, t.pending.constData(), static_cast<size_t>(t.pending.size()));
        if (written > 0) {
            t.pending.remove(0, written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            if (t.writeNotifier)
                t.writeNotifier->setEnabled(true);
            // Returning here skips the lines below that turn the notifier off, so it fires when
            // the pty can take more.
            return;
        } else {
            t.pending.clear();
        }
    }
    if (t.writeNotifier)
        t.writeNotifier->setEnabled(false);
}

void ConsoleWindow::onChildFinished(int exitCode)
{
    Terminal& t = *m_terminal;
    // What the child wrote last is still in the pty; show it before the window changes.
    if (t.readNotifier && t.readNotifier->isEnabled())
        readPty();
    t.pending.clear();
    // Emitted even when the window is closing; when the window closes itself below,
    // childFinished() comes before closed().
    Q_EMIT childFinished(exitCode);
    if (t.closing)
        return;
    // A failure stays on screen, whatever the window was made for, so that its reason can be read; a run the
    // user stopped with Ctrl+C is no news to him.
    if (t.closeOnExit && (exitCode == 0 || exitCode == 128 + SIGINT)) {
        close();
        return;
    }
    t.finished = true;
    setWindowTitle(u"Finished - "_s + t.title);
    // These lines go straight to the screen, without a pty that would turn "\n" into "\r\n", so
    // they carry both.
    const QString ending
        = exitCode == 0 ? QString() : u"\r\n%1 ended with exit status %2."_s.arg(t.title).arg(exitCode);
    const QByteArray lastLine = (ending + u"\r\nPress any key to close this window."_s).toUtf8();
    t.screen.write(lastLine.constData(), static_cast<size_t>(lastLine.size()));
    t.screen.flushDamage();
    announceChanges();
    update();
}

void ConsoleWindow::copySelection(bool toClipboard)
{
    const QString text = m_terminal->screen.selectedText();
    if (text.isEmpty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // As in any console, a mouse selection goes only where the desktop keeps selections (X11's primary one), never
    // onto the clipboard: it must not replace what was copied there, nor put a text shown here (a secret) on it.
    // Without such a place it stays on screen for Ctrl+Shift+C.
    if (toClipboard)
        clipboard->setText(text, QClipboard::Clipboard);
    else if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}

void ConsoleWindow::changeEvent(QEvent* event)
{
    // The cursor is drawn solid while the window has the keyboard, hollow otherwise.
    if (event->type() == QEvent::ActivationChange)
        update();
    QWidget::changeEvent(event);
}

void ConsoleWindow::paintEvent(QPaintEvent* event)
{
    const Terminal& t = *m_terminal;
    const TerminalScreen& screen = t.screen;
    QPainter painter(this);
    const QRect area = event->rect();
    const VTermScreenCell blank = screen.blankCell();
    // Also covers the strip right of and below the last whole cell, which the loops do not reach;
    // Qt does not clear it, because of WA_OpaquePaintEvent.
    painter.fillRect(area, screen.colour(blank.bg));

    const VTermPos cursor = screen.cursor();
    const bool showCursor = screen.cursorVisible() && t.child.isRunning();

    const int firstRow = std::max(0, area.top() / t.cellHeight);
    const int lastRow = std::min(screen.rows() - 1, area.bottom() / t.cellHeight);
    // Start one cell early: a wide character to the left may reach into the area.
    const int firstColumn = std::max(0, area.left() / t.cellWidth - 1);
    const int lastColumn = std::min(screen.columns() - 1, area.right() / t.cellWidth);
    for (int row = firstRow; row <= lastRow; ++row) {
        // View rows become screen lines here, negative ones in the scrollback; the cursor and the
        // selection are compared in these numbers.
        const int line = row - screen.scrollOffset();
        const int y = row * t.cellHeight;
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const VTermScreenCell cell = screen.cellAt(line, column);
            if (cell.chars[0] == TerminalScreen::WideCharContinuation)
                continue;
            const int width = std::max(1, static_cast<int>(cell.width));
            const QRect box(column * t.cellWidth, y, width * t.cellWidth, t.cellHeight);
            QColor foreground = screen.colour(cell.fg);
            QColor background = screen.colour(cell.bg);
            // The swaps add up: reverse, selection and a solid cursor each exchange the colours,
            // so a selected cell in reverse shows its plain colours again.
            if (cell.attrs.reverse)
                std::swap(foreground, background);
            if (screen.selected(line, column))
                std::swap(foreground, background);
            const bool cursorHere = showCursor && line == cursor.row && column == cursor.col;
            // The window has the keyboard even when no widget in it holds the focus.
            if (cursorHere && isActiveWindow())
                std::swap(foreground, background);
            painter.fillRect(box, background);
            if (cursorHere && !isActiveWindow()) {
                painter.setPen(foreground);
                // drawRect() with a one-pixel pen reaches one pixel beyond the rectangle's size,
                // hence the -1.
                painter.drawRect(box.adjusted(0, 0, -1, -1));
            }
            if (cell.chars[0] == 0 || cell.chars[0] == U' ')
                continue;
            painter.setPen(foreground);
            painter.setFont(t.fonts[(cell.attrs.bold ? 1 : 0) | (cell.attrs.italic ? 2 : 0)]);
            painter.drawText(QPoint(box.left(), y + t.ascent), TerminalScreen::cellText(cell));
            if (cell.attrs.underline)
                painter.drawLine(box.left(), y + t.ascent + 1, box.right(), y + t.ascent + 1);
            if (cell.attrs.strike)
                painter.drawLine(box.left(), y + t.cellHeight / 2, box.right(), y + t.cellHeight / 2);
        }
    }
}

void ConsoleWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Terminal& t = *m_terminal;
    // Whole cells count: 805 pixels at 8 each are 100 columns, and 5 pixels stay over. A window
    // smaller than a cell still has one row and one column.
    const int rows = std::max(1, height() / t.cellHeight);
    const int columns = std::max(1, width() / t.cellWidth);
    if (t.screen.resize(rows, columns))
        t.child.setWindowSize(rows, columns);
}

// The order of the checks matters: the window's own shortcuts come first, then closing a finished
// window, then the paste shortcuts, and what is left goes to the child.
void ConsoleWindow::keyPressEvent(QKeyEvent* event)
{
    Terminal& t = *m_terminal;
    // Without the keypad bit the comparisons below hold for keypad keys as well.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Copying and scrolling belong to the window, so they still work once the program has ended.
    if (modifiers == ctrlShift && key == Qt::Key_C) {
        copySelection(true);
        return;
    }
    if (modifiers == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        // One row less than the screen, so a line of the last page stays in view: 25 rows scroll
        // by 24.
        const int page = std::max(1, t.screen.rows() - 1);
        t.screen.scrollView(key == Qt::Key_PageUp ? page : -page);
        return;
    }
    if (t.finished) {
        if (!isModifierKey(key))
            close();
        return;
    }
    if (!t.child.isRunning()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if ((modifiers == ctrlShift && key == Qt::Key_V) || (modifiers == Qt::ShiftModifier && key == Qt::Key_Insert)) {
        // The clipboard's owner is asked with the event loop running, in which this window may go.
        const QPointer<ConsoleWindow> alive(this);
        const ClipboardState clipboard = clipboardTextState();
        // alive is tested first, as t refers to memory that went with the window if it was
        // deleted.
        if (!alive || !t.child.isRunning())
            return;
        if (clipboard == ClipboardState::NoAnswer) {
            platform().messageBox(clipboardNoAnswerMessage(), MbExclamation, u"Orvane"_s);
            return;
        }
        sendPaste(t.screen, QGuiApplication::clipboard()->text());
        t.screen.scrollToBottom();
        return;
    }
    // A key that the terminal has no use for goes to the base class, and the view stays where the
    // user scrolled it.
    if (!sendKeyPress(t.screen, key, modifiers, event->text())) {
        QWidget::keyPressEvent(event);
        return;
    }
    t.screen.scrollToBottom();
}

// closing is set before hangUp(), so that the child's end, whenever it is reported, neither writes
// to the screen nor closes the window again. The signal comes last because a slot may delete the
// window.
void ConsoleWindow::closeEvent(QCloseEvent* event)
{
    Terminal& t = *m_terminal;
    t.closing = true;
    if (t.child.isRunning())
        t.child.hangUp();
    event->accept();
    windowList().removeAll(this);
    if (!t.closedSent) {
        t.closedSent = true;
        Q_EMIT closed();
    }
}

void ConsoleWindow::wheelEvent(QWheelEvent* event)
{
    Terminal& t = *m_terminal;
    // Qt counts 120 per notch, and fine wheels and touchpads send parts of it: three steps of 50
    // make 150, which scrolls one notch, 3 lines, and keeps 30.
    t.wheelRemainder += event->angleDelta().y();
    const int notches = t.wheelRemainder / 120;
    t.wheelRemainder -= notches * 120;
    t.screen.scrollView(notches * WheelLines);
    event->accept();
}

void ConsoleWindow::mousePressEvent(QMouseEvent* event)
{
    Terminal& t = *m_terminal;
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    t.screen.startSelection(t.cellPosAt(event->position()));
}

void ConsoleWindow::mouseMoveEvent(QMouseEvent* event)
{
    Terminal& t = *m_terminal;
    // Output that scrolls a line off the screen drops the selection in mid-drag; moves then do
    // nothing until the next press.
    if (!t.screen.selecting())
        return;
    t.screen.extendSelection(t.cellPosAt(event->position()), false);
}

void ConsoleWindow::mouseReleaseEvent(QMouseEvent* event)
{
    Terminal& t = *m_terminal;
    if (event->button() != Qt::LeftButton || !t.screen.selecting()) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    t.screen.extendSelection(t.cellPosAt(event->position()), true);
    // A click without movement selects nothing, so it leaves the desktop's selection as it was.
    if (t.screen.hasSelection())
        copySelection(false);
}

bool ConsoleWindow::focusNextPrevChild(bool)
{
    return false; // Tab belongs to the program in the terminal
}
