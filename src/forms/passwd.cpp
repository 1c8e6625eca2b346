#include "forms/passwd.h"

#include "pgp/state.h"
#include "platform/platform.h"
#include "platform/widgets/accessibility.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/formcontrols.h"
#include "platform/widgets/pictures.h"
#include "platform/widgets/placement.h"
#include "platform/widgets/titlebar.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {
QPointer<frmAskPassphrase> g_loaded;
}

frmAskPassphrase::frmAskPassphrase(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setUpForm(this, u"frmAskPassphrase"_s, u"Enter Passphrase"_s, 2895, 1365);
    setWindowIcon(programIcon(u":/orvane.xpm"_s));

    lblAskPassphrase
        = addControl<SSPanel>(this, u"lblAskPassphrase"_s, {120, 0, 2655, 375}, u"Please enter your passphrase:"_s);
    lblAskPassphrase->setBackColor(QColor(192, 192, 192));
    lblAskPassphrase->setBevel(SSPanel::Bevel::None);

    txtAskPassphrase = addControl<QLineEdit>(this, u"txtAskPassphrase"_s, {120, 360, 2655, 375});
    txtAskPassphrase->setEchoMode(QLineEdit::Password);
    // One asterisk per character, whatever the style would choose.
    txtAskPassphrase->setStyleSheet(u"lineedit-password-character: 42;"_s);
    txtAskPassphrase->setAccessibleName(u"Passphrase"_s);
    txtAskPassphrase->setAccessibleDescription(accessibleCaption(lblAskPassphrase->caption()));

    btnOK = addControl<QPushButton>(this, u"btnOK"_s, {120, 840, 1215, 375}, u"OK"_s);
    btnOK->setDefault(true);
    btnCancel = addControl<QPushButton>(this, u"btnCancel"_s, {1560, 840, 1215, 375}, u"Cancel"_s);

    setTabChain({txtAskPassphrase, btnOK, btnCancel});

    connect(btnOK, &QPushButton::clicked, this, &frmAskPassphrase::btnOK_Click);
    connect(btnCancel, &QPushButton::clicked, this, &frmAskPassphrase::btnCancel_Click);
    useTitleBar(this, TitleButton::None);
}

frmAskPassphrase::~frmAskPassphrase()
{
    txtAskPassphrase->setText(QString());
}

// The field is emptied with setText, never clear(): clear keeps the characters it removes in the undo history.
bool frmAskPassphrase::Ask()
{
    Unload();
    g_loaded = new frmAskPassphrase;
    frmAskPassphrase* prompt = g_loaded;
    placeWindow(prompt);
    prompt->txtAskPassphrase->setFocus();
    prompt->setWindowModality(Qt::ApplicationModal);
    prompt->show();
    prompt->activateWindow();
    const int result = prompt->exec();
    if (!g_loaded)
        return false; // unloaded from outside (the program is ending)
    prompt->txtAskPassphrase->setText(QString());
    return result == QDialog::Accepted && !prompt->m_ended;
}

bool frmAskPassphrase::Prompt()
{
    if (!Ask())
        return false;
    Unload();
    return true;
}

void frmAskPassphrase::Unload()
{
    if (!g_loaded)
        return;
    frmAskPassphrase* prompt = g_loaded;
    g_loaded = nullptr;
    prompt->txtAskPassphrase->setText(QString());
    prompt->done(QDialog::Rejected);
    // Its window goes now rather than with the object: only then does a Wayland compositor give the keyboard (and
    // with it the clipboard) back to the main window, and the request reads the clipboard at once.
    if (QWindow* window = prompt->windowHandle())
        window->destroy();
    prompt->deleteLater();
}

frmAskPassphrase* frmAskPassphrase::loaded()
{
    return g_loaded;
}

void frmAskPassphrase::btnOK_Click()
{
    OrvaneState& s = state();
    s.CurrentPassphrase = txtAskPassphrase->text();
    if (!s.CurrentPassphrase.isEmpty()) {
        accept();
        return;
    }
    if (++s.PassphraseTries == 3) {
        platform().messageBox(u"No Passphrase given. PGP Aborted."_s, MbExclamation, u"PGP Aborted"_s);
        endProgram();
    }
}

void frmAskPassphrase::btnCancel_Click()
{
    endProgram();
}

void frmAskPassphrase::endProgram()
{
    m_ended = true;
    txtAskPassphrase->setText(QString());
    platform().endProgram();
    // Only a test's platform returns from ending the program.
    done(QDialog::Rejected);
}

void frmAskPassphrase::reject()
{
    btnCancel->click();
}

void frmAskPassphrase::closeEvent(QCloseEvent* event)
{
    // No control menu: the prompt closes only through its buttons.
    event->ignore();
}
