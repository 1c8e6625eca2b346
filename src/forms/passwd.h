#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class SSPanel;

// The modal prompt for the passphrase of a request.
class frmAskPassphrase final : public QDialog
{
    Q_OBJECT

public:
    explicit frmAskPassphrase(QWidget* parent = nullptr);
    ~frmAskPassphrase() override;

    /** Loads the prompt and waits until it accepts a passphrase; false when the program was ended in it. */
    static bool Ask();
    /** The request's prompt: Ask, then Unload once a passphrase was accepted. */
    static bool Prompt();
    static void Unload();
    static frmAskPassphrase* loaded();

    SSPanel* lblAskPassphrase;
    QLineEdit* txtAskPassphrase;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void btnOK_Click();
    void btnCancel_Click();
    void endProgram();

    bool m_ended = false;
};
