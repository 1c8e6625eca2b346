#pragma once

#include "forms/setupdialog.h"

class DropDownList;
class QLineEdit;
class QPushButton;
class SSCheck;
class SSCommand;

// The user's own user IDs and the passphrase stored for each; key generation, removal and extraction.
class frmUserSetup final : public SetupDialog
{
    Q_OBJECT

public:
    explicit frmUserSetup(QWidget* parent = nullptr);
    ~frmUserSetup() override;

    /** The main window's user button: the security warning when it is on, then the dialog. */
    static void Open();
    static frmUserSetup* loaded();

    void RefreshList() override;

    SSCommand* btnUsers;
    SSCheck* chkWarn;
    DropDownList* cboUserName;
    SSPanel* lblPassphrase;
    QLineEdit* txtPassphrase;
    QPushButton* btnUpdate;
    QPushButton* btnDelete;
    QPushButton* btnCopy;
    QPushButton* btnDone;

protected:
    void Form_Unload() override;

private:
    void Form_Load();
    void synchronisePassphrase();
    void btnUpdate_Click();
    QString warningHint() const;
};
