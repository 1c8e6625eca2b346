#pragma once

#include "platform/platform.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

// Stands in for the person at the desktop: records message boxes, beeps and the end of the program, and
// answers file dialogs with prepared names.
class FakePlatform final : public Platform
{
public:
    struct Message
    {
        QString text;
        int style;
        QString title;
    };

    FakePlatform() { setPlatform(this); }
    ~FakePlatform() override { setPlatform(nullptr); }

    void messageBox(const QString& text, int style, const QString& title) override
    {
        messages.append({text, style, title});
        if (onMessage)
            onMessage(messages.constLast());
    }
    void beep() override { ++beeps; }
    QString openFileName(const FileOpenRequest& request) override
    {
        fileRequests.append(request);
        return nextFileNames.isEmpty() ? QString() : nextFileNames.takeFirst();
    }
    QString saveFileName(const FileOpenRequest& request) override
    {
        saveRequests.append(request);
        return nextSaveNames.isEmpty() ? QString() : nextSaveNames.takeFirst();
    }
    void endProgram() override { ++programEnds; }
    QSize screenSizeTwips() override { return screenTwips; }
    QString commandTail() override { return tail; }

    QList<Message> messages;
    std::function<void(const Message&)> onMessage;
    int beeps = 0;
    int programEnds = 0;
    QList<FileOpenRequest> fileRequests;
    QStringList nextFileNames; // empty string: the user cancels
    QList<FileOpenRequest> saveRequests;
    QStringList nextSaveNames; // empty string: the user cancels
    QSize screenTwips {15360, 11520};
    QString tail;
};
