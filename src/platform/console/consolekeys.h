#pragma once

#include <QString>
#include <Qt>

class TerminalScreen;

// What the console's keyboard sends to the program in the terminal, in the terminal's own encoding.

/** A key press; false when the key means nothing to the terminal (the window may then use it). */
bool sendKeyPress(TerminalScreen& screen, int key, Qt::KeyboardModifiers modifiers, const QString& text);
/** Text as typed: "\r" and "\n" are Enter, "\t" Tab, "\b" and DEL Backspace, ESC Escape, other controls Ctrl+letter. */
void sendTypedText(TerminalScreen& screen, const QString& text);
/** Pasted text, bracketed as a paste; line ends become Enter. */
void sendPaste(TerminalScreen& screen, const QString& text);
/** A modifier alone (as in Alt+Tab to another window) is not yet a key press. */
bool isModifierKey(int key);
