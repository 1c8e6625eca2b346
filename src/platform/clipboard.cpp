#include "clipboard.h"

#include "selectionserver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

bool clipboardHasText()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

void setClipboardText(const QString& text, ClipboardText kind)
{
    auto* data = new QMimeData;
    data->setText(text);
    if (kind == ClipboardText::Secret)
        data->setData(QString::fromLatin1(SecretHintFormat), "secret");
    QGuiApplication::clipboard()->setMimeData(data);
}

namespace {

// wl-copy stays in the background serving the text until another program copies.
void copyWithWlCopy(const QString& text)
{
    const QString wlCopy = QStandardPaths::findExecutable(u"wl-copy"_s);
    if (wlCopy.isEmpty())
        return;
    QProcess copy;
    copy.setStandardOutputFile(QProcess::nullDevice());
    copy.setStandardErrorFile(QProcess::nullDevice());
    copy.start(wlCopy, {u"--type"_s, u"text/plain;charset=utf-8"_s});
    if (!copy.waitForStarted(5000))
        return;
    copy.write(text.toUtf8());
    copy.closeWriteChannel();
    copy.waitForFinished(5000);
}

} // namespace

void keepClipboardAfterEnd()
{
    if (!qGuiApp)
        return;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard->ownsClipboard() ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasText())
        return;
    const QString text = data->text();
    const QString platformName = QGuiApplication::platformName();
    if (platformName == u"xcb"_s) {
        const SelectionContent content {text.toStdString(), text.toLatin1().toStdString(),
                                        data->hasFormat(QString::fromLatin1(SecretHintFormat))};
        serveSelectionInChild(content, qEnvironmentVariable("DISPLAY").toStdString());
    } else if (platformName.startsWith(u"wayland"_s)) {
        copyWithWlCopy(text);
    }
}
