/*
 * Runs a child process on a pseudo-terminal and shows it in a widget. Output travels from the pty
 * through readPty() into the TerminalScreen, whose damage callback asks for repaints that
 * paintEvent() serves cell by cell. Keys, pastes and typed text go the other way: the screen turns
 * them into bytes, its output callback queues them in pending, and writePending() hands them to
 * the pty. Everything works on the one Terminal object, and start() has to succeed before either
 * direction carries data. When the child ends, onChildFinished() either closes the window or
 * leaves it waiting for a key.
 */
#include "consolewindow.h"

#include "consolekeys.h"
#include "terminalscreen.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QWheelEvent>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

constexpr int WheelLines = 3;

// A function-local static, so the list is built on first use. The constructor adds a window;
// closeEvent() and the destructor both take it out.
QList<ConsoleWindow*>& windowList()
{
    static QList<ConsoleWindow*> windows;
    return windows;
}

} // namespace

// The window's side of the terminal: the child on its pty, the fonts and cell metrics, and where it stands.
struct ConsoleWindow::Terminal
{
    Terminal(ConsoleWindow* owner, const QString& windowTitle, bool closeWhenDone);

    // Turns a rectangle of view cells into widget pixels, for repaints.
    QRect viewRect(const QRect& cells) const;
    CellPos cellPosAt(QPointF point) const;

    ConsoleWindow* window;
    QString title;
    // Applies only to exit status 0 or an interrupt; after other endings the window stays open
    // regardless.
    bool closeOnExit;

    TerminalScreen screen {25, 80};

    ChildProcess child;
    std::unique_ptr<QSocketNotifier> readNotifier;
    // Enabled only while pending holds bytes the pty refused.
    std::unique_ptr<QSocketNotifier> writeNotifier;
    QByteArray pending; // keyboard bytes the pty has not taken yet

    std::array<QFont, 4> fonts; // plain, bold, italic, bold italic
    int cellWidth = 8;
    int cellHeight = 16;
    int ascent = 12;
    // Wheel movement, in Qt's angle units, that has not yet made up a whole notch; its sign is the
    // direction.
    int wheelRemainder = 0;

    bool finished = false; // the child has ended and the window waits for the user
    // Set by closeEvent() before it hangs up the child, so that onChildFinished() neither writes
    // to the screen nor closes the window again.
    bool closing = false;
    // Keeps closed() to a single emission, however many close events arrive.
    bool closedSent = false;
};

ConsoleWindow::Terminal::Terminal(ConsoleWindow* owner, const QString& windowTitle, bool closeWhenDone)
    : window(owner)
    , title(windowTitle)
    , closeOnExit(closeWhenDone)
{
    QFont font(u"DejaVu Sans Mono"_s);
    font.setFamilies({u"DejaVu Sans Mono"_s, u"Monospace"_s});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(11);
    font.setKerning(false);
    // The index is a bit mask, 1 for bold and 2 for italic, so fonts[3] is both. paintEvent()
    // builds the same mask from a cell's attributes; the two must change together.
    for (int i = 0; i < 4; ++i) {
        fonts[i] = font;
        fonts[i].setBold(i & 1);
        fonts[i].setItalic(i & 2);
    }
    // The plain font alone sets the grid that all four fonts are drawn on. The lower bound of 1
    // matters because painting, resizing and mouse handling divide by the cell size.
    const QFontMetrics metrics(font);
    cellWidth = std::max(1, metrics.horizontalAdvance(u'M'));
    cellHeight = std::max(1, metrics.height());
    ascent = metrics.ascent();

    // The callbacks are only stored here. They must not run before the window's constructor has
    // its m_terminal, since writePending() goes through it.
    screen.onDamage = [this](const QRect& cells) {
        if (cells.isEmpty())
            window->update();
        else
            window->update(viewRect(cells));
    };
    // Bytes join the end of the queue before the write is tried, so new input cannot overtake what
    // the pty has yet to take.
    screen.onOutput = [this](const char* bytes, size_t length) {
        pending.append(bytes, static_cast<qsizetype>(length));
        window->writePending();
    };
    screen.onBell = [] { QApplication::beep(); };
    // Tells the child's side the initial size now: a first resizeEvent() that works out to the
    // same 25 by 80 changes nothing and would not report it.
    child.setWindowSize(screen.rows(), screen.columns());
}

QRect ConsoleWindow::Terminal::viewRect(const QRect& cells) const
{
    return QRect(cells.left() * cellWidth, cells.top() * cellHeight, cells.width() * cellWidth,
                 cells.height() * cellHeight);
}

CellPos ConsoleWindow::Terminal::cellPosAt(QPointF point) const
{
    // A drag may leave the widget, so the row is held to the visible ones. Taking off the scroll
    // offset below turns a view row into a line: row 2 with 5 lines of scroll-back shown is line
    // -3.
    const int row = std::clamp(static_cast<int>(point.y()) / cellHeight, 0, screen.rows() - 1);
    // Rounds to the nearest boundary between cells, not to the cell under the pointer. With cells
    // 8 pixels wide, x = 11 gives column 1 and x = 13 gives column 2. The result may equal
    // columns(), because a selection's end is exclusive.
    const int column = std::clamp(static_cast<int>(point.x() / cellWidth + 0.5), 0, screen.columns());
    return {row - screen.scrollOffset(), column};
}

ConsoleWindow::ConsoleWindow(const QString& title, bool closeOnExit, QWidget* parent)
    : QWidget(parent)
    , m_terminal(std::make_unique<Terminal>(this, title, closeOnExit))
{
    setWindowTitle(title);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before painting, so paintEvent() has to fill the whole
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setCursor(Qt::IBeamCursor);
    connect(&m_terminal->child, &ChildProcess::finished, this, &ConsoleWindow::onChildFinished);
    windowList().append(this);
}

ConsoleWindow::~ConsoleWindow()
{
    // Needed for a window destroyed without a close event; after one, the entry is already gone
    // and this does nothing.
    windowList().removeAll(this);
    m_terminal->readNotifier.reset();
    m_terminal->writeNotifier.reset();
}

// Can be called again after a child has ended: notifiers and unsent bytes of the former run are
// dropped first, as they belong to its pty. On failure it returns false with no notifiers set up,
// and the finished state and title stay as they were.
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
    // pause. writePending() turns it on when a write would block.
    t.writeNotifier->setEnabled(false);
    connect(t.writeNotifier.get(), &QSocketNotifier::activated, this, &ConsoleWindow::writePending);
    update();
    return true;
}

bool ConsoleWindow::childRunning() const
{
    return m_terminal->child.isRunning();
}

// Does nothing without a running child. The text reaches the pty by way of the screen's output
// callback, like keys do.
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

// Width is the columns and height the rows, the reverse of the order TerminalScreen takes them in.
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
    // Returns a copy, so a caller may close windows while going through it.
    return windowList();
}

// Called by the read notifier, and once more by onChildFinished() for the remaining output. One
// call takes at most 64 reads of 16384 bytes, 1 MiB; if more is waiting, the notifier fires again.
// Damage is announced once at the end instead of per chunk.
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
        // Drained for now: the notifier stays enabled and calls again when the child writes more.
        if (got < 0 && errno == EAGAIN)
            break;
        // EIO or end of file: nobody holds the terminal's other side any more.
        t.readNotifier->setEnabled(false);
        break;
    }
    t.screen.flushDamage();
}

// Sends as much of the queue as the pty takes. A short write removes just the bytes taken: of 10
// bytes with 4 written, the other 6 go round the loop again. If the pty is full, the rest stays
// queued and the write notifier resumes the work. With no running child, or on another error, the
// queue is dropped, since nobody would read it.
void ConsoleWindow::writePending()
{
    Terminal& t = *m_terminal;
    const int master = t.child.ptyMaster();
    while (!t.pending.isEmpty()) {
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
    // Emitted before closing is checked, so a slot that closes the window right here also ends
    // this method early.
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
    const QString ending
        = exitCode == 0 ? QString() : u"\r\n%1 ended with exit status %2."_s.arg(t.title).arg(exitCode);
    // The text goes through the terminal like program output, so it needs "\r\n": a line feed
    // alone would move down without returning to the first column.
    const QByteArray lastLine = (ending + u"\r\nPress any key to close this window."_s).toUtf8();
    t.screen.write(lastLine.constData(), static_cast<size_t>(lastLine.size()));
    t.screen.flushDamage();
    update();
}

// A finished mouse selection passes false and goes to the selection clipboard where the platform
// has one, otherwise to the ordinary clipboard. An empty selection leaves both untouched.
void ConsoleWindow::copySelection(bool toClipboard)
{
    const QString text = m_terminal->screen.selectedText();
    if (text.isEmpty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!toClipboard && clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
    else
        clipboard->setText(text, QClipboard::Clipboard);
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
    // Also covers the strip right of and below the last whole cell, which the loops never reach.
    painter.fillRect(area, screen.colour(blank.bg));

    const VTermPos cursor = screen.cursor();
    const bool showCursor = screen.cursorVisible() && t.child.isRunning();

    const int firstRow = std::max(0, area.top() / t.cellHeight);
    const int lastRow = std::min(screen.rows() - 1, area.bottom() / t.cellHeight);
    // Start one cell early: a wide character to the left may reach into the area.
    const int firstColumn = std::max(0, area.left() / t.cellWidth - 1);
    const int lastColumn = std::min(screen.columns() - 1, area.right() / t.cellWidth);
    for (int row = firstRow; row <= lastRow; ++row) {
        const int line = row - screen.scrollOffset();
        const int y = row * t.cellHeight;
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const VTermScreenCell cell = screen.cellAt(line, column);
            // The right half of a wide character: the cell to its left has already painted it with
            // a box two cells wide.
            if (cell.chars[0] == TerminalScreen::WideCharContinuation)
                continue;
            const int width = std::max(1, static_cast<int>(cell.width));
            const QRect box(column * t.cellWidth, y, width * t.cellWidth, t.cellHeight);
            QColor foreground = screen.colour(cell.fg);
            QColor background = screen.colour(cell.bg);
            if (cell.attrs.reverse)
                std::swap(foreground, background);
            // Each swap undoes the one before, so selected text that is already reversed shows in
            // its plain colours and still stands out from its surroundings.
            if (screen.selected(line, column))
                std::swap(foreground, background);
            // Compared as lines, not view rows, so the cursor moves with the text when the view is
            // scrolled back: on screen row 5 with an offset of 3 it is drawn in view row 8.
            const bool cursorHere = showCursor && line == cursor.row && column == cursor.col;
            // The window has the keyboard even when no widget in it holds the focus.
            if (cursorHere && isActiveWindow())
                std::swap(foreground, background);
            painter.fillRect(box, background);
            if (cursorHere && !isActiveWindow()) {
                painter.setPen(foreground);
                // An outline drawn with a one-pixel pen reaches one pixel past its rectangle to
                // the right and below; the smaller box keeps it inside the cell.
                painter.drawRect(box.adjusted(0, 0, -1, -1));
            }
            // Blank cells have their background and cursor by now and need no glyph; underline and
            // strike are skipped for them too.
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
    // Only whole cells count: 643 by 401 pixels with cells of 8 by 16 give 80 columns and 25 rows.
    // Even a tiny window keeps one of each.
    const int rows = std::max(1, height() / t.cellHeight);
    const int columns = std::max(1, width() / t.cellWidth);
    // The child hears of a new size only when the cell count changed, not for every pixel of a
    // drag.
    if (t.screen.resize(rows, columns))
        t.child.setWindowSize(rows, columns);
}

// The order of the checks matters: window shortcuts first, then the key that closes a finished
// window, then whatever needs a running child. Keys that sendKeyPress() does not take go on to
// QWidget.
void ConsoleWindow::keyPressEvent(QKeyEvent* event)
{
    Terminal& t = *m_terminal;
    // Without the keypad flag, the keypad's Page Up or Insert matches the same shortcuts as the
    // main keys.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Copying and scrolling belong to the window, so they still work once the program has ended.
    if (modifiers == ctrlShift && key == Qt::Key_C) {
        copySelection(true);
        return;
    }
    if (modifiers == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        // One row less than the screen, so a line of the previous page stays in view: 24 lines for
        // 25 rows.
        const int page = std::max(1, t.screen.rows() - 1);
        t.screen.scrollView(key == Qt::Key_PageUp ? page : -page);
        return;
    }
    if (t.finished) {
        // A modifier alone must not close the window, or Ctrl+Shift+C could never be completed to
        // copy the final output.
        if (!isModifierKey(key))
            close();
        return;
    }
    if (!t.child.isRunning()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if ((modifiers == ctrlShift && key == Qt::Key_V) || (modifiers == Qt::ShiftModifier && key == Qt::Key_Insert)) {
        sendPaste(t.screen, QGuiApplication::clipboard()->text());
        t.screen.scrollToBottom();
        return;
    }
    if (!sendKeyPress(t.screen, key, modifiers, event->text())) {
        QWidget::keyPressEvent(event);
        return;
    }
    t.screen.scrollToBottom();
}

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
    // Fine-grained devices send parts of a notch, which add up here. Three steps of 50 make 150:
    // one notch of 120, so 3 lines, with 30 kept. Division truncates toward zero, so scrolling
    // down works alike with negative numbers.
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
    // Ignores movement that no left-button press in this window began.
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
    if (t.screen.hasSelection())
        copySelection(false);
}

bool ConsoleWindow::focusNextPrevChild(bool)
{
    // Refusing the focus change makes Qt deliver Tab and Shift+Tab to keyPressEvent().
    return false; // Tab belongs to the program in the terminal
}
