#pragma once

#include <QList>
#include <QSize>
#include <QString>

#include <optional>

// Message-box style codes: the icon of a box with a single OK button.
enum MessageBoxStyle
{
    MbStop = 16,
    MbExclamation = 48,
    MbInformation = 64,
};

// What a procedure below the windows has to tell the user: the box's text, icon and title. It returns this, and
// the window that called it says it, so that the procedure itself never holds the screen.
struct Report
{
    QString text;
    int style = MbExclamation;
    QString title;
};

struct FileOpenRequest
{
    QString filter; // "description|pattern[|description|pattern...]"
    int filterIndex = 1; // 1-based
    QString defaultExt; // without the dot
    QString fileName; // offered in the dialog's name box
};

/**
 * The person-facing facilities of the desktop. Forms and procedures reach them only through
 * this interface, so that tests can answer a message box or a file dialog and can watch the
 * program end without their own process ending.
 */
class Platform
{
public:
    virtual ~Platform() = default;

    /** A modal message box with one OK button; returns when the user has closed it. */
    virtual void messageBox(const QString& text, int style, const QString& title) = 0;
    virtual void beep() = 0;
    /** The file-open dialog; returns the chosen file's full path, or an empty string when cancelled. */
    virtual QString openFileName(const FileOpenRequest& request) = 0;
    /** The file-save dialog; the chosen full path, or an empty string when cancelled. It does not ask about an
     *  existing file: the program that writes it does. */
    virtual QString saveFileName(const FileOpenRequest& request) = 0;
    /** Closes every window, console windows included, and exits at once. The real one never returns. */
    virtual void endProgram() = 0;
    /** The primary screen's size in twips. */
    virtual QSize screenSizeTwips() = 0;
    /** The program's arguments joined by single blanks, as one string. */
    virtual QString commandTail() = 0;
};

Platform& platform();
// Shows each report in its box, in order; nothing when there is none.
void showReport(const std::optional<Report>& report);
void showReports(const QList<Report>& reports);
/** Replaces the platform (tests); nullptr restores the desktop's. */
void setPlatform(Platform* replacement);

// Work to do just before the program ends, in the order of the steps whatever the order of registering:
// children are hung up before the files they work on are removed, and those before the links they are
// reached through.
enum class EndStep
{
    HangUpChildren,
    RemoveFiles,
    RemoveLinks,
};
void addEndProgramHook(EndStep step, void (*hook)());
// Runs every hook once; a second call (an exit() after the program's own end began) does nothing. Quietly:
// the hooks tell nobody what they did (the display may be gone, and windows must not react).
void runEndProgramHooks(bool quietly = false);
bool endProgramHooksRun();
bool endProgramQuietly();
