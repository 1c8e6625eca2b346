#pragma once

#include <QString>

// The clipboard's plain text (the desktop's standard text format).
bool clipboardHasText();
QString clipboardText();

enum class ClipboardState
{
    Text,
    NoText,
    NoAnswer, // another program owns the clipboard and did not answer in time
    Unseen, // on Wayland, where only a program with the keyboard sees the clipboard, no window of ours has it
};
/**
 * Whether the clipboard holds text. On X11 its owner is first asked for its formats while the event loop
 * runs, for a few seconds at most: one that never answers must not freeze the
 * windows, nor pass for a clipboard without text. On Wayland, where only a program with the keyboard sees the
 * clipboard, a clipboard without text is looked at again once a window of ours has the keyboard back (a moment at
 * most, the event loop running); still without it, the answer is Unseen.
 */
ClipboardState clipboardTextState();
/** What the user is told when the clipboard's owner did not answer. */
QString clipboardNoAnswerMessage();

enum class ClipboardText
{
    Ordinary,
    Secret, // a decrypted message: clipboard managers are asked to keep it out of their history
};
/**
 * Puts text on the clipboard. With clearAfterSeconds above 0 it is cleared that many seconds later, also after this
 * program has ended, but only while the clipboard still holds it: a text copied since is never touched. Clearing
 * leaves an empty text, so that no older entry comes back in its place.
 */
void setClipboardText(const QString& text, ClipboardText kind = ClipboardText::Ordinary, int clearAfterSeconds = 0);
/** The target that marks a secret text, and its value (KDE's and KeePassXC's convention). */
inline constexpr char SecretHintFormat[] = "x-kde-passwordManagerHint";

/**
 * Keeps the text that this program put on the clipboard pastable after the program ends at once (without
 * the orderly shutdown in which Qt would hand it over). On X11 orvane-clipboard, from this program's
 * directory, takes it over: it asks a clipboard manager to save it and serves it until the manager has it
 * or another program takes the clipboard. On Wayland wl-copy serves it, where installed. A text still to be
 * cleared is never given to a clipboard manager, which would keep it: orvane-clipboard serves it itself until
 * then (on Wayland it runs wl-copy and ends it then). Returns once the text is safe: on Wayland once the compositor
 * shows wl-copy's offer of the text in place of ours, the event loop running without user input meanwhile. Bounded:
 * past a few seconds it returns all the same, saying so on standard error. A program that ends by a signal can call
 * it from its orderly path, not from the signal handler.
 */
void keepClipboardAfterEnd();
