#pragma once

#include "platform/process/childprocess.h"

#include <QWidget>

#include <memory>

/**
 * The console window in which a PGP run shows itself: a terminal of ours on libvterm, with the child on a
 * pseudo-terminal. When the child ends, a window made with closeOnExit closes itself; otherwise its title
 * becomes "Finished - " + title and it stays until the user closes it (close button or any key).
 * Closing the window while the child still runs hangs the child up.
 * The window does not delete itself: its owner deletes it (e.g. deleteLater()) after closed().
 */
class ConsoleWindow final : public QWidget
{
    Q_OBJECT

public:
    ConsoleWindow(const QString& title, bool closeOnExit, QWidget* parent = nullptr);
    ~ConsoleWindow() override;

    /** Starts the child on the window's terminal; false with a reason when it cannot be started. */
    bool start(const ChildSpec& childSpec, QString* errorMessage);
    bool childRunning() const;

    /** For tests: send text as if the user typed it ("\r" is Enter). */
    void typeText(const QString& text);
    /** For tests: the visible screen, one line per row, trailing blanks removed, rows joined by "\n". */
    QString screenText() const;
    /**
     * What assistive technology reads: the screen's lines without the empty ones below the last written, and the
     * cursor as an offset into that text.
     */
    QString readableText() const;
    int readableCursor() const;
    /** The terminal's size: width in columns, height in rows. */
    QSize terminalSize() const;
    QSize sizeHint() const override;

    /** Every console window that is open now (tests, and ending the program). */
    static QList<ConsoleWindow*> openWindows();

Q_SIGNALS:
    void childFinished(int exitCode);
    /** The window has gone: closed by the user, by the program, or by itself after the child ended. */
    void closed();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Terminal;

    void readPty();
    void writePending();
    void onChildFinished(int exitCode);
    void copySelection(bool toClipboard);
    void announceChanges();

    std::unique_ptr<Terminal> m_terminal;
};
