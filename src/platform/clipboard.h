#pragma once

#include <QString>

// The clipboard's plain text (the desktop's standard text format).
bool clipboardHasText();
QString clipboardText();

enum class ClipboardText
{
    Ordinary,
    Secret, // a decrypted message: clipboard managers are asked to keep it out of their history
};
void setClipboardText(const QString& text, ClipboardText kind = ClipboardText::Ordinary);
/** The target that marks a secret text, and its value (KDE's and KeePassXC's convention). */
inline constexpr char SecretHintFormat[] = "x-kde-passwordManagerHint";

/**
 * Keeps the text that this program put on the clipboard pastable after the program ends at once (without
 * the orderly shutdown in which Qt would hand it over): a clipboard manager is asked to save it, and until
 * it has, or when none runs, a small child serves it, until another program takes the clipboard.
 */
void keepClipboardAfterEnd();
