#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <vterm.h>

#include <deque>
#include <functional>
#include <vector>

// A position between cells: a selection runs from start (inclusive) to end (exclusive).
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

/**
 * What a console window shows, without the window: libvterm's screen, the lines scrolled off its top,
 * the part of them in view, and the mouse selection. It takes the program's output and hands back the
 * bytes the keyboard sends; changes are announced in cells of the view (row 0 at the top of what is shown).
 */
class TerminalScreen
{
public:
    static constexpr int ScrollbackLines = 1000;
    static constexpr uint32_t WideCharContinuation = 0xFFFFFFFF;

    TerminalScreen(int rows, int columns);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    /** Cells of the view to paint again; an empty rectangle: all of it. */
    std::function<void(const QRect& viewCells)> onDamage;
    /** Bytes for the program (what keys sent, answers to its queries). */
    std::function<void(const char* bytes, size_t length)> onOutput;
    std::function<void()> onBell;

    /** Takes in the program's output; flushDamage() announces what changed. */
    void write(const char* bytes, size_t length);
    void flushDamage();
    /** False when the size is unchanged. */
    bool resize(int rows, int columns);
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    /** The keyboard side of the terminal (see consolekeys.h). */
    VTerm* vt() const { return m_vt; }

    VTermScreenCell blankCell() const;
    VTermScreenCell cellAt(int line, int column) const;
    static QString cellText(const VTermScreenCell& cell);
    /** A line's text from fromColumn to toColumn, trailing blanks removed. */
    QString lineText(int line, int fromColumn, int toColumn) const;
    /** The visible screen, one line per row, trailing blanks removed, rows joined by "\n". */
    QString screenText() const;
    QColor colour(VTermColor colour) const;
    VTermPos cursor() const;
    bool cursorVisible() const { return m_cursorVisible; }

    /** Lines of scroll-back shown above the screen. */
    int scrollOffset() const { return m_scrollOffset; }
    int scrollbackSize() const { return static_cast<int>(m_scrollback.size()); }
    /** Lines that have scrolled off the screen's top since it was made. */
    quint64 linesPushed() const { return m_linesPushed; }
    /** Moves the view up (positive) or down, within the scroll-back. */
    void scrollView(int lines);
    void scrollToBottom();

    void startSelection(CellPos at);
    /** Moves the selection's end; finished: the mouse button was let go. */
    void extendSelection(CellPos to, bool finished);
    bool selecting() const { return m_selecting; }
    bool hasSelection() const { return m_hasSelection; }
    bool selected(int line, int column) const;
    QString selectedText() const;

private:
    static int damaged(VTermRect rect, void* user);
    static int movedRect(VTermRect dest, VTermRect src, void* user);
    static int movedCursor(VTermPos pos, VTermPos oldPos, int visible, void* user);
    static int setTermProp(VTermProp prop, VTermValue* value, void* user);
    static int rang(void* user);
    static int pushedLine(int columns, const VTermScreenCell* cells, void* user);
    static int poppedLine(int columns, VTermScreenCell* cells, void* user);
    static void output(const char* bytes, size_t length, void* user);

    void damage(const QRect& viewCells);
    QRect viewCells(const VTermRect& rect) const;
    void dropSelection();

    VTerm* m_vt = nullptr;
    VTermScreen* m_screen = nullptr;
    VTermState* m_state = nullptr;
    VTermScreenCallbacks m_callbacks {};
    int m_rows;
    int m_columns;

    std::deque<std::vector<VTermScreenCell>> m_scrollback;
    int m_scrollOffset = 0;
    quint64 m_linesPushed = 0;
    bool m_cursorVisible = true;

    bool m_selecting = false;
    bool m_hasSelection = false;
    CellPos m_selectionAnchor;
    CellPos m_selectionEnd;
};
