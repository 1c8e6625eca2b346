#pragma once

#include "platform/platform.h"

class DesktopPlatform final : public Platform
{
public:
    void messageBox(const QString& text, int style, const QString& title) override;
    void beep() override;
    QString openFileName(const FileOpenRequest& request) override;
    QString saveFileName(const FileOpenRequest& request) override;
    void endProgram() override;
    QSize screenSizeTwips() override;
    QString commandTail() override;

    /** Keeps the program's own arguments as started, before Qt takes out the options it knows. */
    static void setArguments(int argc, char** argv);
};
