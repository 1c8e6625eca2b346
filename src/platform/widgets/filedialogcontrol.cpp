/*
 * Runs the file dialogs through the platform layer and completes the name they return. Both
 * methods pass on the stored settings, leave FileName untouched on a cancel, add DefaultExt to a
 * name without a suffix and keep the result for the next use.
 */
#include "platform/widgets/filedialogcontrol.h"

#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace {

// "letter" with "TXT" is letter.txt when that file exists: on a case-sensitive file system the extension's
// case must not decide whether an existing file is found.
QString withDefaultExtension(const QString& name, const QString& extension)
{
    QString exact = name + u'.' + extension;
    if (QFileInfo(exact).isFile())
        return exact;
    const QFileInfo typed(name);
    const QString wanted = typed.fileName() + u'.' + extension;
    // Hidden files are listed too, or a name starting with a dot would be missed. Sorted by name,
    // the first match wins.
    const QStringList present = typed.dir().entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& candidate : present) {
        if (candidate.compare(wanted, Qt::CaseInsensitive) == 0)
            return typed.dir().filePath(candidate);
    }
    return exact;
}

} // namespace

QString FileDialogControl::showSave()
{
    QString chosen = platform().saveFileName({Filter, FilterIndex, DefaultExt, FileName});
    if (chosen.isEmpty())
        return {};
    // A new file gets the extension in lower case: "letter" with "TXT" becomes letter.txt.
    if (!DefaultExt.isEmpty() && QFileInfo(chosen).suffix().isEmpty())
        chosen += u'.' + DefaultExt.toLower();
    FileName = chosen;
    return chosen;
}

QString FileDialogControl::showOpen()
{
    QString chosen = platform().openFileName({Filter, FilterIndex, DefaultExt, FileName});
    if (chosen.isEmpty())
        return {};
    if (!DefaultExt.isEmpty() && QFileInfo(chosen).suffix().isEmpty())
        chosen = withDefaultExtension(chosen, DefaultExt);
    FileName = chosen;
    return chosen;
}
