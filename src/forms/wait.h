#pragma once

#include <QDialog>

class SSPanel;
class QLabel;

// "Please Stand By": shown around slow work that has no window of its own.
class frmWait final : public QDialog
{
    Q_OBJECT

public:
    explicit frmWait(QWidget* parent = nullptr);

    /** Loads the window (placing it) and shows it without waiting. */
    static void Show();
    /** Unloads it. */
    static void Close();
    /** The loaded window, or nullptr. */
    static frmWait* loaded();

    SSPanel* Panel3D1;
    QLabel* frmIcon;
    SSPanel* Panel3D3;
    SSPanel* Panel3D2;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override { }
};
