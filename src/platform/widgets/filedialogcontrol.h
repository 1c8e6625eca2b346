#pragma once

#include <QString>

// The file-open dialog control of a form: its settings stay between uses, and the name last chosen is
// offered again.
class FileDialogControl
{
public:
    QString Filter; // "description|pattern"
    int FilterIndex = 1;
    QString DefaultExt; // appended, with a dot, to a chosen name without extension (an existing file's case wins)
    QString FileName; // the name last chosen

    /** Shows the dialog; returns the chosen full path, or an empty string when the user cancelled. */
    QString showOpen();
    /** The same for a file to write; it need not exist. */
    QString showSave();
};
