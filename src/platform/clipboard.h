#pragma once

#include <QString>

// The clipboard's plain text (the desktop's standard text format).
bool clipboardHasText();
QString clipboardText();
void setClipboardText(const QString& text);
