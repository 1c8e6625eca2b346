/*
 * Runs the platform's open dialog from the control's fields and stores the choice in FileName,
 * which seeds the next call; an empty choice changes nothing.
 */
#include "filedialogcontrol.h"

#include "platform.h"

#include <QFileInfo>

QString FileDialogControl::showOpen()
{
    QString chosen = platform().openFileName({Filter, FilterIndex, DefaultExt, FileName});
    if (chosen.isEmpty())
        return {};
    // With DefaultExt "txt", "notes" becomes "notes.txt", while "notes.md" stays.
    if (!DefaultExt.isEmpty() && QFileInfo(chosen).suffix().isEmpty())
        chosen += u'.' + DefaultExt;
    FileName = chosen;
    return chosen;
}
