#pragma once

#include "pgp/message.h"
#include "platform/widgets/filedialogcontrol.h"

#include <QDialog>
#include <QHash>

class DropDownList;
class OutcomeHint;
class PictureBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SSCheck;
class SSCommand;
class SSFrame;
class SSOption;
class SSPanel;

// The main window: the operation, the user and recipient, the file (or the clipboard), and OK.
class frmOrvane final : public QDialog
{
    Q_OBJECT

public:
    explicit frmOrvane(QWidget* parent = nullptr);
    ~frmOrvane() override;

    /** The loaded main window, or nullptr. */
    static frmOrvane* loaded();

    /** The load step: finds PGP, prepares the settings and the lists. False when the program was ended. */
    bool Form_Load();

    void optCrypt_Click(int index);

    SSFrame* frameOptions;
    SSOption* optCrypt[3];
    SSCommand* btnUsers;
    DropDownList* cboUserName;
    SSCommand* btnRecipients;
    DropDownList* cboRecName;
    SSPanel* lblFileName;
    QLineEdit* txtFileName;
    PictureBox* btnBrowse;
    SSCheck* chkWipe;
    SSCheck* chkKeepOpen;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    SSPanel* pnlInfo;
    FileDialogControl cmdBrowse;
    QLabel* Image1;
    QLabel* Image2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void reject() override;

private:
    /** The frame of the three operations, Encrypt chosen. */
    void createOptions();
    /** The lists and their buttons, the file, Browse, the two check boxes, OK, Exit and the hint line. */
    void createControls();
    /** The Tab order, and the names screen readers announce for controls named by a label. */
    void orderAndNameControls();
    /** What the controls do, and the hints they show with the focus. */
    void connectControls();
    /** The key lists filling the drop-downs, the passphrase prompt and the outcome of each request. */
    void connectProgram();
    void setHint(const QString& hint);
    void showOutcome(const MessageOutcome& outcome);
    void focusHint(QObject* control);
    void chkKeepOpen_Change(bool value);
    void btnBrowse_Click();
    void btnOK_Click();
    void btnCancel_Click();

    OutcomeHint* m_outcome;
    QHash<QString, QString> m_outputsHold; // what each file this window had PGP write holds now
};
