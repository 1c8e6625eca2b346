#include "consolewindow.h"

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
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int ScrollbackLines = 1000;
constexpr int WheelLines = 3;
constexpr uint32_t WideCharContinuation = 0xFFFFFFFF;

QList<ConsoleWindow*>& windowList()
{
    static QList<ConsoleWindow*> windows;
    return windows;
}

VTermModifier modifiersOf(Qt::KeyboardModifiers modifiers)
{
    int mod = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        mod |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        mod |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        mod |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(mod);
}

VTermKey vtermKeyOf(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VTERM_KEY_TAB;
    case Qt::Key_Backspace:
        return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return static_cast<VTermKey>(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    return VTERM_KEY_NONE;
}

// A position between cells: selection runs from start (inclusive) to end (exclusive).
struct CellPos
{
    int line = 0; // below 0: in the scroll-back buffer
    int column = 0;

    bool operator==(const CellPos&) const = default;
    bool operator<(const CellPos& other) const
    {
        return line != other.line ? line < other.line : column < other.column;
    }
};

} // namespace

struct ConsoleWindow::Terminal
{
    Terminal(ConsoleWindow* owner, const QString& windowTitle, bool closeWhenDone);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    VTermScreenCell blankCell() const;
    VTermScreenCell cellAt(int line, int column) const;
    QString cellText(const VTermScreenCell& cell) const;
    QString lineText(int line, int fromColumn, int toColumn) const;
    QColor colour(VTermColor colour) const;
    QRect viewRect(const VTermRect& rect) const;
    CellPos cellPosAt(QPointF point) const;
    bool selected(int line, int column) const;
    QString selectedText() const;
    void scrollToBottom();

    static int onDamage(VTermRect rect, void* user);
    static int onMoveRect(VTermRect dest, VTermRect src, void* user);
    static int onMoveCursor(VTermPos pos, VTermPos oldPos, int visible, void* user);
    static int onSetTermProp(VTermProp prop, VTermValue* value, void* user);
    static int onBell(void* user);
    static int onPushLine(int columns, const VTermScreenCell* cells, void* user);
    static int onPopLine(int columns, VTermScreenCell* cells, void* user);
    static void onOutput(const char* bytes, size_t length, void* user);

    ConsoleWindow* window;
    QString title;
    bool closeOnExit;

    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    VTermScreenCallbacks callbacks {};
    int rows = 25;
    int columns = 80;

    ChildProcess child;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    QByteArray pending; // keyboard bytes the pty has not taken yet

    std::array<QFont, 4> fonts; // plain, bold, italic, bold italic
    int cellWidth = 8;
    int cellHeight = 16;
    int ascent = 12;

    std::deque<std::vector<VTermScreenCell>> scrollback;
    int scrollOffset = 0; // lines of scroll-back shown above the screen
    int wheelRemainder = 0;
    bool cursorVisible = true;

    bool selecting = false;
    bool hasSelection = false;
    CellPos selectionAnchor;
    CellPos selectionEnd;

    bool finished = false; // the child has ended and the window waits for the user
    bool closing = false;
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
    for (int i = 0; i < 4; ++i) {
        fonts[i] = font;
        fonts[i].setBold(i & 1);
        fonts[i].setItalic(i & 2);
    }
    const QFontMetrics metrics(font);
    cellWidth = std::max(1, metrics.horizontalAdvance(u'M'));
    cellHeight = std::max(1, metrics.height());
    ascent = metrics.ascent();

    vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &Terminal::onOutput, this);
    screen = vterm_obtain_screen(vt);
    callbacks.damage = &Terminal::onDamage;
    callbacks.moverect = &Terminal::onMoveRect;
    callbacks.movecursor = &Terminal::onMoveCursor;
    callbacks.settermprop = &Terminal::onSetTermProp;
    callbacks.bell = &Terminal::onBell;
    callbacks.sb_pushline = &Terminal::onPushLine;
    callbacks.sb_popline = &Terminal::onPopLine;
    vterm_screen_set_callbacks(screen, &callbacks, this);
    // One damage rectangle per chunk of output, painted when the chunk has been taken in.
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCREEN);
    vterm_screen_enable_altscreen(screen, 1);
    state = vterm_obtain_state(vt);
    VTermColor foreground;
    VTermColor background;
    vterm_color_rgb(&foreground, 0xC0, 0xC0, 0xC0);
    vterm_color_rgb(&background, 0x00, 0x00, 0x00);
    vterm_state_set_default_colors(state, &foreground, &background);
    vterm_state_set_bold_highbright(state, 1);
    vterm_screen_reset(screen, 1);
    child.setWindowSize(rows, columns);
}

ConsoleWindow::Terminal::~Terminal()
{
    readNotifier.reset();
    writeNotifier.reset();
    vterm_free(vt);
}

VTermScreenCell ConsoleWindow::Terminal::blankCell() const
{
    VTermScreenCell cell;
    std::memset(&cell, 0, sizeof cell);
    cell.width = 1;
    vterm_state_get_default_colors(state, &cell.fg, &cell.bg);
    return cell;
}

VTermScreenCell ConsoleWindow::Terminal::cellAt(int line, int column) const
{
    if (line < 0) {
        const auto index = static_cast<qsizetype>(scrollback.size()) + line;
        if (index < 0)
            return blankCell();
        const auto& stored = scrollback[static_cast<size_t>(index)];
        return column < static_cast<int>(stored.size()) ? stored[static_cast<size_t>(column)] : blankCell();
    }
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(screen, VTermPos {line, column}, &cell))
        return blankCell();
    return cell;
}

QString ConsoleWindow::Terminal::cellText(const VTermScreenCell& cell) const
{
    if (cell.chars[0] == 0)
        return u" "_s;
    int count = 0;
    while (count < VTERM_MAX_CHARS_PER_CELL && cell.chars[count] != 0)
        ++count;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cell.chars), count);
}

QString ConsoleWindow::Terminal::lineText(int line, int fromColumn, int toColumn) const
{
    QString text;
    for (int column = fromColumn; column < toColumn && column < columns; ++column) {
        const VTermScreenCell cell = cellAt(line, column);
        if (cell.chars[0] != WideCharContinuation)
            text += cellText(cell);
    }
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

QColor ConsoleWindow::Terminal::colour(VTermColor colour) const
{
    vterm_screen_convert_color_to_rgb(screen, &colour);
    return QColor(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

QRect ConsoleWindow::Terminal::viewRect(const VTermRect& rect) const
{
    const int top = rect.start_row + scrollOffset;
    return QRect(rect.start_col * cellWidth, top * cellHeight, (rect.end_col - rect.start_col) * cellWidth,
                 (rect.end_row - rect.start_row) * cellHeight);
}

CellPos ConsoleWindow::Terminal::cellPosAt(QPointF point) const
{
    const int row = std::clamp(static_cast<int>(point.y()) / cellHeight, 0, rows - 1);
    const int column = std::clamp(static_cast<int>(point.x() / cellWidth + 0.5), 0, columns);
    return {row - scrollOffset, column};
}

bool ConsoleWindow::Terminal::selected(int line, int column) const
{
    if (!hasSelection)
        return false;
    const auto [from, to] = std::minmax(selectionAnchor, selectionEnd);
    const CellPos here {line, column};
    return !(here < from) && here < to;
}

QString ConsoleWindow::Terminal::selectedText() const
{
    if (!hasSelection)
        return {};
    const auto [from, to] = std::minmax(selectionAnchor, selectionEnd);
    QStringList lines;
    for (int line = from.line; line <= to.line; ++line)
        lines.append(lineText(line, line == from.line ? from.column : 0, line == to.line ? to.column : columns));
    return lines.join(u'\n');
}

void ConsoleWindow::Terminal::scrollToBottom()
{
    if (scrollOffset == 0)
        return;
    scrollOffset = 0;
    window->update();
}

int ConsoleWindow::Terminal::onDamage(VTermRect rect, void* user)
{
    auto* t = static_cast<Terminal*>(user);
    t->window->update(t->viewRect(rect));
    return 1;
}

int ConsoleWindow::Terminal::onMoveRect(VTermRect, VTermRect, void*)
{
    return 0; // libvterm then reports the moved area as damage
}

int ConsoleWindow::Terminal::onMoveCursor(VTermPos pos, VTermPos oldPos, int visible, void* user)
{
    auto* t = static_cast<Terminal*>(user);
    t->cursorVisible = visible;
    // One cell more on each side: the cursor of a wide character covers two.
    t->window->update(t->viewRect(VTermRect {oldPos.row, oldPos.row + 1, std::max(0, oldPos.col - 1), oldPos.col + 2}));
    t->window->update(t->viewRect(VTermRect {pos.row, pos.row + 1, std::max(0, pos.col - 1), pos.col + 2}));
    return 1;
}

int ConsoleWindow::Terminal::onSetTermProp(VTermProp prop, VTermValue* value, void* user)
{
    auto* t = static_cast<Terminal*>(user);
    if (prop != VTERM_PROP_CURSORVISIBLE)
        return 0; // the title stays ours; the other properties do not change what we draw
    t->cursorVisible = value->boolean;
    VTermPos cursor;
    vterm_state_get_cursorpos(t->state, &cursor);
    t->window->update(t->viewRect(VTermRect {cursor.row, cursor.row + 1, cursor.col, cursor.col + 1}));
    return 1;
}

int ConsoleWindow::Terminal::onBell(void*)
{
    QApplication::beep();
    return 1;
}

int ConsoleWindow::Terminal::onPushLine(int columns, const VTermScreenCell* cells, void* user)
{
    auto* t = static_cast<Terminal*>(user);
    t->scrollback.emplace_back(cells, cells + columns);
    if (static_cast<int>(t->scrollback.size()) > ScrollbackLines)
        t->scrollback.pop_front();
    else if (t->scrollOffset > 0)
        ++t->scrollOffset; // keep the lines the user is reading where they are
    if (t->scrollOffset > 0)
        t->window->update();
    // Line numbers of the selection have just shifted.
    t->hasSelection = false;
    t->selecting = false;
    return 1;
}

int ConsoleWindow::Terminal::onPopLine(int columns, VTermScreenCell* cells, void* user)
{
    auto* t = static_cast<Terminal*>(user);
    if (t->scrollback.empty())
        return 0;
    const std::vector<VTermScreenCell>& line = t->scrollback.back();
    const VTermScreenCell blank = t->blankCell();
    for (int column = 0; column < columns; ++column)
        cells[column] = column < static_cast<int>(line.size()) ? line[static_cast<size_t>(column)] : blank;
    t->scrollback.pop_back();
    t->scrollOffset = std::min(t->scrollOffset, static_cast<int>(t->scrollback.size()));
    t->hasSelection = false;
    t->selecting = false;
    return 1;
}

void ConsoleWindow::Terminal::onOutput(const char* bytes, size_t length, void* user)
{
    auto* t = static_cast<Terminal*>(user);
    t->pending.append(bytes, static_cast<qsizetype>(length));
    t->window->writePending();
}

ConsoleWindow::ConsoleWindow(const QString& title, bool closeOnExit, QWidget* parent)
    : QWidget(parent)
    , m_terminal(std::make_unique<Terminal>(this, title, closeOnExit))
{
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
}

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
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        case U'\r':
        case U'\n':
            vterm_keyboard_key(t.vt, VTERM_KEY_ENTER, VTERM_MOD_NONE);
            break;
        case U'\t':
            vterm_keyboard_key(t.vt, VTERM_KEY_TAB, VTERM_MOD_NONE);
            break;
        case U'\b':
        case 0x7F:
            vterm_keyboard_key(t.vt, VTERM_KEY_BACKSPACE, VTERM_MOD_NONE);
            break;
        case 0x1B:
            vterm_keyboard_key(t.vt, VTERM_KEY_ESCAPE, VTERM_MOD_NONE);
            break;
        default:
            if (c >= 1 && c <= 26)
                vterm_keyboard_unichar(t.vt, U'a' + c - 1, VTERM_MOD_CTRL);
            else if (c < 0x20)
                vterm_keyboard_unichar(t.vt, c + 0x40, VTERM_MOD_CTRL);
            else
                vterm_keyboard_unichar(t.vt, c, VTERM_MOD_NONE);
        }
    }
    t.scrollToBottom();
}

QString ConsoleWindow::screenText() const
{
    const Terminal& t = *m_terminal;
    QStringList lines;
    for (int row = 0; row < t.rows; ++row)
        lines.append(t.lineText(row, 0, t.columns));
    return lines.join(u'\n');
}

QSize ConsoleWindow::terminalSize() const
{
    return {m_terminal->columns, m_terminal->rows};
}

QSize ConsoleWindow::sizeHint() const
{
    return {80 * m_terminal->cellWidth, 25 * m_terminal->cellHeight};
}

QList<ConsoleWindow*> ConsoleWindow::openWindows()
{
    return windowList();
}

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
            vterm_input_write(t.vt, buffer, static_cast<size_t>(got));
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
    vterm_screen_flush_damage(t.screen);
}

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
    Q_EMIT childFinished(exitCode);
    if (t.closing)
        return;
    if (t.closeOnExit) {
        close();
        return;
    }
    t.finished = true;
    setWindowTitle(u"Finished - "_s + t.title);
    update();
}

void ConsoleWindow::scrollView(int lines)
{
    Terminal& t = *m_terminal;
    const int offset = std::clamp(t.scrollOffset + lines, 0, static_cast<int>(t.scrollback.size()));
    if (offset == t.scrollOffset)
        return;
    t.scrollOffset = offset;
    update();
}

void ConsoleWindow::copySelection(bool toClipboard)
{
    const QString text = m_terminal->selectedText();
    if (text.isEmpty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!toClipboard && clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
    else
        clipboard->setText(text, QClipboard::Clipboard);
}

void ConsoleWindow::paintEvent(QPaintEvent* event)
{
    const Terminal& t = *m_terminal;
    QPainter painter(this);
    const QRect area = event->rect();
    const VTermScreenCell blank = t.blankCell();
    painter.fillRect(area, t.colour(blank.bg));

    VTermPos cursor;
    vterm_state_get_cursorpos(t.state, &cursor);
    const bool showCursor = t.cursorVisible && t.child.isRunning();

    const int firstRow = std::max(0, area.top() / t.cellHeight);
    const int lastRow = std::min(t.rows - 1, area.bottom() / t.cellHeight);
    // Start one cell early: a wide character to the left may reach into the area.
    const int firstColumn = std::max(0, area.left() / t.cellWidth - 1);
    const int lastColumn = std::min(t.columns - 1, area.right() / t.cellWidth);
    for (int row = firstRow; row <= lastRow; ++row) {
        const int line = row - t.scrollOffset;
        const int y = row * t.cellHeight;
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const VTermScreenCell cell = t.cellAt(line, column);
            if (cell.chars[0] == WideCharContinuation)
                continue;
            const int width = std::max(1, static_cast<int>(cell.width));
            const QRect box(column * t.cellWidth, y, width * t.cellWidth, t.cellHeight);
            QColor foreground = t.colour(cell.fg);
            QColor background = t.colour(cell.bg);
            if (cell.attrs.reverse)
                std::swap(foreground, background);
            if (t.selected(line, column))
                std::swap(foreground, background);
            const bool cursorHere = showCursor && line == cursor.row && column == cursor.col;
            if (cursorHere && hasFocus())
                std::swap(foreground, background);
            painter.fillRect(box, background);
            if (cursorHere && !hasFocus()) {
                painter.setPen(foreground);
                painter.drawRect(box.adjusted(0, 0, -1, -1));
            }
            if (cell.chars[0] == 0 || cell.chars[0] == U' ')
                continue;
            painter.setPen(foreground);
            painter.setFont(t.fonts[(cell.attrs.bold ? 1 : 0) | (cell.attrs.italic ? 2 : 0)]);
            painter.drawText(QPoint(box.left(), y + t.ascent), t.cellText(cell));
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
    const int rows = std::max(1, height() / t.cellHeight);
    const int columns = std::max(1, width() / t.cellWidth);
    if (rows == t.rows && columns == t.columns)
        return;
    t.rows = rows;
    t.columns = columns;
    t.hasSelection = false;
    t.selecting = false;
    vterm_set_size(t.vt, rows, columns);
    vterm_screen_flush_damage(t.screen);
    t.child.setWindowSize(rows, columns);
    t.scrollOffset = std::min(t.scrollOffset, static_cast<int>(t.scrollback.size()));
    update();
}

void ConsoleWindow::keyPressEvent(QKeyEvent* event)
{
    Terminal& t = *m_terminal;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Copying and scrolling belong to the window, so they still work once the program has ended.
    if (modifiers == ctrlShift && key == Qt::Key_C) {
        copySelection(true);
        return;
    }
    if (modifiers == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        const int page = std::max(1, t.rows - 1);
        scrollView(key == Qt::Key_PageUp ? page : -page);
        return;
    }
    if (t.finished) {
        // A modifier alone (as in Alt+Tab to another window) is not yet a key press.
        const bool modifierOnly = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt
            || key == Qt::Key_AltGr || key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R
            || key == Qt::Key_CapsLock || key == Qt::Key_NumLock;
        if (!modifierOnly)
            close();
        return;
    }
    if (!t.child.isRunning()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if ((modifiers == ctrlShift && key == Qt::Key_V) || (modifiers == Qt::ShiftModifier && key == Qt::Key_Insert)) {
        const QString text = QGuiApplication::clipboard()->text();
        vterm_keyboard_start_paste(t.vt);
        for (const char32_t c : text.toUcs4())
            vterm_keyboard_unichar(t.vt, c == U'\n' ? U'\r' : c, VTERM_MOD_NONE);
        vterm_keyboard_end_paste(t.vt);
        t.scrollToBottom();
        return;
    }

    const VTermModifier mod = modifiersOf(modifiers);
    const VTermKey special = vtermKeyOf(key);
    const QString text = event->text();
    if (special != VTERM_KEY_NONE) {
        vterm_keyboard_key(t.vt, special, key == Qt::Key_Backtab ? VTermModifier(mod | VTERM_MOD_SHIFT) : mod);
    } else if ((modifiers & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        vterm_keyboard_unichar(t.vt, U'a' + static_cast<char32_t>(key - Qt::Key_A), mod);
    } else if (!text.isEmpty()) {
        for (const char32_t c : text.toUcs4()) {
            if (c < 0x20)
                vterm_keyboard_unichar(t.vt, c + 0x40, VTermModifier(mod | VTERM_MOD_CTRL));
            else if (c != 0x7F)
                vterm_keyboard_unichar(t.vt, c, mod);
        }
    } else {
        QWidget::keyPressEvent(event);
        return;
    }
    t.scrollToBottom();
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
    t.wheelRemainder += event->angleDelta().y();
    const int notches = t.wheelRemainder / 120;
    t.wheelRemainder -= notches * 120;
    scrollView(notches * WheelLines);
    event->accept();
}

void ConsoleWindow::mousePressEvent(QMouseEvent* event)
{
    Terminal& t = *m_terminal;
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    t.selecting = true;
    t.hasSelection = false;
    t.selectionAnchor = t.selectionEnd = t.cellPosAt(event->position());
    update();
}

void ConsoleWindow::mouseMoveEvent(QMouseEvent* event)
{
    Terminal& t = *m_terminal;
    if (!t.selecting)
        return;
    t.selectionEnd = t.cellPosAt(event->position());
    t.hasSelection = !(t.selectionEnd == t.selectionAnchor);
    update();
}

void ConsoleWindow::mouseReleaseEvent(QMouseEvent* event)
{
    Terminal& t = *m_terminal;
    if (event->button() != Qt::LeftButton || !t.selecting) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    t.selecting = false;
    t.selectionEnd = t.cellPosAt(event->position());
    t.hasSelection = !(t.selectionEnd == t.selectionAnchor);
    update();
    if (t.hasSelection)
        copySelection(false);
}

bool ConsoleWindow::focusNextPrevChild(bool)
{
    return false; // Tab belongs to the program in the terminal
}
