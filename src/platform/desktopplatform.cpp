#include "platform/desktopplatform.h"

#include "platform/desktop/clipboard.h"
#include "platform/widgets/titlebar.h"
#include "platform/widgets/twips.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

#include <unistd.h>

#include <cstdio>
#ifdef ORVANE_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

using namespace Qt::StringLiterals;

namespace {

QMessageBox::Icon iconForStyle(int style)
{
    switch (style & 0xF0) {
    case MbStop:
        return QMessageBox::Critical;
    case MbExclamation:
        return QMessageBox::Warning;
    case MbInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// "Text Files (*.txt)|*.txt" becomes the Qt filters "Text Files (*.txt)" and "All Files (*)".
QStringList qtNameFilters(const QString& filter)
{
    QStringList filters;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts.at(i);
        const QString listed = u'(' + parts.at(i + 1) + u')';
        // Qt reads the patterns from the parentheses, blank-separated where the description has semicolons.
        QString pattern = listed;
        pattern.replace(u';', u' ');
        if (description.contains(listed))
            filters << description.replace(listed, pattern);
        else
            filters << description + u' ' + pattern;
    }
    // A file whose name does not end as the filter says can still be chosen.
    filters << u"All Files (*)"_s;
    return filters;
}

QStringList g_arguments;

} // namespace

void DesktopPlatform::messageBox(const QString& text, int style, const QString& title)
{
    // A window that has just closed, such as a console, can still count as the active one (on Wayland until the
    // compositor says otherwise) and is deleted while the box is open, with its children: the box sits only on a
    // window that is shown, and it is not one of ours to delete once it went with its window.
    QWidget* parent = QApplication::activeWindow();
    if (parent && !parent->isVisible())
        parent = nullptr;
    const QPointer<QMessageBox> box = new QMessageBox(iconForStyle(style), title, text, QMessageBox::Ok, parent);
    // A message box offers its one button and the window menu with close, nothing to minimize or maximize.
    useTitleBar(box, TitleButton::SystemMenu | TitleButton::Close);
    box->exec();
    delete box;
}

void DesktopPlatform::beep()
{
    QApplication::beep();
}

namespace {

QString fileName(const FileOpenRequest& request, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(QApplication::activeWindow());
    // Any typed name is returned: the dialog control gives a name without extension its default one, in
    // whatever case the existing file has it, which the dialog's own check could not.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(mode);
    // PGP asks before it overwrites a file; a second question here would be one too many.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = qtNameFilters(request.filter);
    dialog.setNameFilters(filters);
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
        dialog.selectNameFilter(filters.at(request.filterIndex - 1));
    if (!request.fileName.isEmpty()) {
        const QFileInfo last(request.fileName);
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace

QString DesktopPlatform::openFileName(const FileOpenRequest& request)
{
    return fileName(request, QFileDialog::AcceptOpen);
}

QString DesktopPlatform::saveFileName(const FileOpenRequest& request)
{
    return fileName(request, QFileDialog::AcceptSave);
}

void DesktopPlatform::endProgram()
{
    runEndProgramHooks();
    keepClipboardAfterEnd();
    std::fflush(nullptr);
#ifdef ORVANE_SANITIZE
    // _exit skips LeakSanitizer's check at exit: the sanitizer build checks here, while all the program holds can
    // still be reached.
    __lsan_do_leak_check();
#endif
    // At once: no event loop, no destructors, nothing more written.
    ::_exit(0);
}

QSize DesktopPlatform::screenSizeTwips()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->geometry().size() : QSize(1024, 768);
    return {pixelsToTwips(size.width()), pixelsToTwips(size.height())};
}

QString DesktopPlatform::commandTail()
{
    return g_arguments.join(u' ');
}

void DesktopPlatform::setArguments(int argc, char** argv)
{
    g_arguments.clear();
    for (int i = 1; i < argc; ++i)
        g_arguments.append(QString::fromLocal8Bit(argv[i]));
}
