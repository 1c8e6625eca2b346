#pragma once

#include "forms/setupdialog.h"

class DropDownList;
class QPushButton;

// The recipients: add a key file, remove a key, extract a public key.
class frmRecSetup final : public SetupDialog
{
    Q_OBJECT

public:
    explicit frmRecSetup(QWidget* parent = nullptr);
    ~frmRecSetup() override;

    /** The main window's recipient button. */
    static void Open();
    static frmRecSetup* loaded();

    void RefreshList() override;

    SSPanel* lblRecName;
    DropDownList* cboRecName;
    QPushButton* btnAdd;
    QPushButton* btnDelete;
    QPushButton* btnCopy;
    QPushButton* btnDone;
    QPushButton* btnCertify;

protected:
    void Form_Unload() override { }
};
