/*
 * Wraps one libvterm terminal: child output goes in through write(), and cells, text, colours and
 * the cursor are read back for painting. Inside write() libvterm calls the static callbacks with
 * this object as user pointer; they keep the scrollback and the scroll offset, and pass damage,
 * bells and bytes for the child to the owner's handlers. Damage is merged until flushDamage(), so
 * that call belongs after each batch of writes. Lines are numbered from 0 at the top of the
 * screen, with -1 the newest line of the scrollback, and the selection uses the same numbers.
 */
#include "platform/console/terminalscreen.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

TerminalScreen::TerminalScreen(int rows, int columns)
    : m_rows(rows)
    , m_columns(columns)
{
    m_vt = vterm_new(rows, columns);
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, &TerminalScreen::output, this);
    m_screen = vterm_obtain_screen(m_vt);
    m_callbacks.damage = &TerminalScreen::damaged;
    m_callbacks.moverect = &TerminalScreen::movedRect;
    m_callbacks.movecursor = &TerminalScreen::movedCursor;
    m_callbacks.settermprop = &TerminalScreen::setTermProp;
    m_callbacks.bell = &TerminalScreen::rang;
    m_callbacks.sb_pushline = &TerminalScreen::pushedLine;
    m_callbacks.sb_popline = &TerminalScreen::poppedLine;
    // libvterm keeps the pointer to m_callbacks, so it has to be a member that lives as long as
    // the terminal.
    vterm_screen_set_callbacks(m_screen, &m_callbacks, this);
    // One damage rectangle per chunk of output, painted when the chunk has been taken in.
    vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCREEN);
    vterm_screen_enable_altscreen(m_screen, 1);
    m_state = vterm_obtain_state(m_vt);
    VTermColor foreground;
    VTermColor background;
    vterm_color_rgb(&foreground, 0xC0, 0xC0, 0xC0);
    vterm_color_rgb(&background, 0x00, 0x00, 0x00);
    vterm_state_set_default_colors(m_state, &foreground, &background);
    vterm_state_set_bold_highbright(m_state, 1);
    // libvterm wants a screen reset before its first use; by now the callbacks and default colours
    // are in place.
    vterm_screen_reset(m_screen, 1);
}

TerminalScreen::~TerminalScreen()
{
    // Frees the screen and the state too, which belong to the VTerm.
    vterm_free(m_vt);
}

void TerminalScreen::write(const char* bytes, size_t length)
{
    vterm_input_write(m_vt, bytes, length);
}

void TerminalScreen::flushDamage()
{
    vterm_screen_flush_damage(m_screen);
}

// False means that the size was the same and nothing was done. vterm_set_size() may push lines to
// the scrollback or take some back, through the callbacks, so the offset is limited again
// afterwards.
bool TerminalScreen::resize(int rows, int columns)
{
    if (rows == m_rows && columns == m_columns)
        return false;
    m_rows = rows;
    m_columns = columns;
    dropSelection();
    vterm_set_size(m_vt, rows, columns);
    vterm_screen_flush_damage(m_screen);
    m_scrollOffset = std::min(m_scrollOffset, scrollbackSize());
    damage({});
    return true;
}

VTermScreenCell TerminalScreen::blankCell() const
{
    VTermScreenCell cell;
    std::memset(&cell, 0, sizeof cell);
    cell.width = 1;
    vterm_state_get_default_colors(m_state, &cell.fg, &cell.bg);
    return cell;
}

// With 100 stored lines, -1 is index 99, -100 is index 0 and -101 gives blank cells. Stored lines
// keep the width they had when they scrolled off, so a narrower one is filled up with blanks.
VTermScreenCell TerminalScreen::cellAt(int line, int column) const
{
    if (line < 0) {
        const auto index = static_cast<qsizetype>(m_scrollback.size()) + line;
        if (index < 0)
            return blankCell();
        const auto& stored = m_scrollback[static_cast<size_t>(index)];
        return column < static_cast<int>(stored.size()) ? stored[static_cast<size_t>(column)] : blankCell();
    }
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(m_screen, VTermPos {line, column}, &cell))
        return blankCell();
    return cell;
}

QString TerminalScreen::cellText(const VTermScreenCell& cell)
{
    if (cell.chars[0] == 0)
        return u" "_s;
    // A cell holds a base character and its combining marks, ended by 0 unless all places are
    // taken.
    int count = 0;
    while (count < VTERM_MAX_CHARS_PER_CELL && cell.chars[count] != 0)
        ++count;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cell.chars), count);
}

// toColumn itself is not included. Blanks at the end go, whether the program wrote them or not.
QString TerminalScreen::lineText(int line, int fromColumn, int toColumn) const
{
    QString text;
    for (int column = fromColumn; column < toColumn && column < m_columns; ++column) {
        const VTermScreenCell cell = cellAt(line, column);
        if (cell.chars[0] != WideCharContinuation)
            text += cellText(cell);
    }
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

QString TerminalScreen::screenText() const
{
    QStringList lines;
    for (int row = 0; row < m_rows; ++row)
        lines.append(lineText(row, 0, m_columns));
    return lines.join(u'\n');
}

// Taken by value, because the conversion overwrites the colour with its RGB form.
QColor TerminalScreen::colour(VTermColor colour) const
{
    vterm_screen_convert_color_to_rgb(m_screen, &colour);
    return {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

VTermPos TerminalScreen::cursor() const
{
    VTermPos position;
    vterm_state_get_cursorpos(m_state, &position);
    return position;
}

// The offset counts lines up from the bottom, where it is 0, to the size of the scrollback.
void TerminalScreen::scrollView(int lines)
{
    const int offset = std::clamp(m_scrollOffset + lines, 0, scrollbackSize());
    if (offset == m_scrollOffset)
        return;
    m_scrollOffset = offset;
    damage({});
}

void TerminalScreen::scrollToBottom()
{
    if (m_scrollOffset == 0)
        return;
    m_scrollOffset = 0;
    damage({});
}

void TerminalScreen::startSelection(CellPos at)
{
    m_selecting = true;
    m_hasSelection = false;
    m_selectionAnchor = m_selectionEnd = at;
    damage({});
}

void TerminalScreen::extendSelection(CellPos to, bool finished)
{
    if (finished)
        m_selecting = false;
    m_selectionEnd = to;
    m_hasSelection = !(m_selectionEnd == m_selectionAnchor);
    damage({});
}

bool TerminalScreen::selected(int line, int column) const
{
    if (!m_hasSelection)
        return false;
    // The ends are put in order, so dragging backwards works alike, and the later end is left out:
    // from column 5 back to column 2 selects 2, 3 and 4.
    const auto [from, to] = std::minmax(m_selectionAnchor, m_selectionEnd);
    const CellPos here {line, column};
    return !(here < from) && here < to;
}

QString TerminalScreen::selectedText() const
{
    if (!m_hasSelection)
        return {};
    const auto [from, to] = std::minmax(m_selectionAnchor, m_selectionEnd);
    QStringList lines;
    for (int line = from.line; line <= to.line; ++line)
        lines.append(lineText(line, line == from.line ? from.column : 0, line == to.line ? to.column : m_columns));
    return lines.join(u'\n');
}

void TerminalScreen::damage(const QRect& viewCells)
{
    if (onDamage)
        onDamage(viewCells);
}

// Screen rows move down as the view scrolls up: at offset 3, screen row 0 stands in view row 3.
QRect TerminalScreen::viewCells(const VTermRect& rect) const
{
    return {rect.start_col, rect.start_row + m_scrollOffset, rect.end_col - rect.start_col,
            rect.end_row - rect.start_row};
}

void TerminalScreen::dropSelection()
{
    m_hasSelection = false;
    m_selecting = false;
}

int TerminalScreen::damaged(VTermRect rect, void* user)
{
    auto* t = static_cast<TerminalScreen*>(user);
    const QRect cells = t->viewCells(rect);
    // An empty rectangle would stand for the whole view.
    if (!cells.isEmpty())
        t->damage(cells);
    return 1;
}

int TerminalScreen::movedRect(VTermRect, VTermRect, void*)
{
    return 0; // libvterm then reports the moved area as damage
}

int TerminalScreen::movedCursor(VTermPos pos, VTermPos oldPos, int visible, void* user)
{
    auto* t = static_cast<TerminalScreen*>(user);
    t->m_cursorVisible = visible;
    // One cell more on each side: the cursor of a wide character covers two.
    t->damage(t->viewCells(VTermRect {oldPos.row, oldPos.row + 1, std::max(0, oldPos.col - 1), oldPos.col + 2}));
    t->damage(t->viewCells(VTermRect {pos.row, pos.row + 1, std::max(0, pos.col - 1), pos.col + 2}));
    return 1;
}

int TerminalScreen::setTermProp(VTermProp prop, VTermValue* value, void* user)
{
    auto* t = static_cast<TerminalScreen*>(user);
    if (prop != VTERM_PROP_CURSORVISIBLE)
        return 0; // the title stays ours; the other properties do not change what we draw
    t->m_cursorVisible = value->boolean;
    const VTermPos at = t->cursor();
    t->damage(t->viewCells(VTermRect {at.row, at.row + 1, at.col, at.col + 1}));
    return 1;
}

int TerminalScreen::rang(void* user)
{
    auto* t = static_cast<TerminalScreen*>(user);
    if (t->onBell)
        t->onBell();
    return 1;
}

int TerminalScreen::pushedLine(int columns, const VTermScreenCell* cells, void* user)
{
    auto* t = static_cast<TerminalScreen*>(user);
    // Copied, because the cells are in a buffer that libvterm uses again.
    t->m_scrollback.emplace_back(cells, cells + columns);
    // Counts every line pushed and is not lowered by poppedLine() or the limit;
    // ConsoleWindow::announceChanges() works with the differences.
    ++t->m_linesPushed;
    if (t->scrollbackSize() > ScrollbackLines)
        t->m_scrollback.pop_front();
    else if (t->m_scrollOffset > 0)
        ++t->m_scrollOffset; // keep the lines the user is reading where they are
    if (t->m_scrollOffset > 0)
        t->damage({});
    // Line numbers of the selection have just shifted.
    t->dropSelection();
    return 1;
}

// libvterm asks for a line back when the screen grows taller; 0 says that there is none. The
// stored line is padded or cut to the present width, and copied out before pop_back() ends the
// reference to it.
int TerminalScreen::poppedLine(int columns, VTermScreenCell* cells, void* user)
{
    auto* t = static_cast<TerminalScreen*>(user);
    if (t->m_scrollback.empty())
        return 0;
    const std::vector<VTermScreenCell>& line = t->m_scrollback.back();
    const VTermScreenCell blank = t->blankCell();
    for (int column = 0; column < columns; ++column)
        cells[column] = column < static_cast<int>(line.size()) ? line[static_cast<size_t>(column)] : blank;
    t->m_scrollback.pop_back();
    t->m_scrollOffset = std::min(t->m_scrollOffset, t->scrollbackSize());
    t->dropSelection();
    return 1;
}

// Carries encoded keys as well as the terminal's answers to queries in the child's output.
void TerminalScreen::output(const char* bytes, size_t length, void* user)
{
    auto* t = static_cast<TerminalScreen*>(user);
    if (t->onOutput)
        t->onOutput(bytes, length);
}
