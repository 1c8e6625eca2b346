#include "forms/usrsetup.h"

#include "keys/keyops.h"
#include "keys/settings.h"
#include "keys/storedpassphrases.h"
#include "pgp/state.h"
#include "platform/platform.h"
#include "platform/widgets/accessibility.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"
#include "platform/widgets/formcontrols.h"
#include "platform/widgets/titlebar.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
QPointer<frmUserSetup> g_loaded;
const QString UserNameCaption = u"User &Name:   "_s;
} // namespace

frmUserSetup::frmUserSetup(QWidget* parent)
    : SetupDialog(parent)
{
    setUpForm(this, u"frmUserSetup"_s, u"User Setup"_s, 4815, 2205);

    // The label button above the list, which makes a new key pair.
    btnUsers = addControl<SSCommand>(this, u"btnUsers"_s, {120, 120, 1335, 345}, UserNameCaption);
    chkWarn = addControl<SSCheck>(this, u"chkWarn"_s, {3480, 120, 1095, 255}, u"&Warning"_s);
    chkWarn->setValue(true);
    cboUserName = addControl<DropDownList>(this, u"cboUserName"_s, {120, 480, 4575, 300}, false);
    lblPassphrase = addControl<SSPanel>(this, u"lblPassphrase"_s, {120, 840, 2175, 255}, u"Passphrase:"_s);
    txtPassphrase = addControl<QLineEdit>(this, u"txtPassphrase"_s, {120, 1080, 4575, 285});
    txtPassphrase->setEchoMode(QLineEdit::Password);
    txtPassphrase->setStyleSheet(u"lineedit-password-character: 42;"_s);
    btnUpdate = addControl<QPushButton>(this, u"btnUpdate"_s, {120, 1440, 975, 375}, u"&Update"_s);
    btnUpdate->setDefault(true);
    btnDelete = addControl<QPushButton>(this, u"btnDelete"_s, {1320, 1440, 975, 375}, u"&Delete"_s);
    btnCopy = addControl<QPushButton>(this, u"btnCopy"_s, {2520, 1440, 975, 375}, u"&Copy"_s);
    btnDone = addControl<QPushButton>(this, u"btnDone"_s, {3720, 1440, 975, 375}, u"D&one"_s);
    // The hint line along the bottom.
    pnlInfo
        = addControl<SSPanel>(this, u"pnlInfo"_s, {0, 1860, 4815, 345}, u"Privacy is essential to a free society"_s);

    // The list and the field are named by the labels above them; the label button says what it does.
    nameAfterCaption(btnUsers, UserNameCaption);
    btnUsers->setAccessibleDescription(u"Generate a new private/public key pair"_s);
    nameAfterCaption(cboUserName, UserNameCaption);
    nameAfterCaption(txtPassphrase, lblPassphrase->caption());

    setTabChain({cboUserName, txtPassphrase, btnUpdate, btnDelete, btnCopy, btnDone, chkWarn, btnUsers});

    setFocusHint(btnUsers, [] { return u"Generate a new private/public key pair"_s; });
    setFocusHint(cboUserName, [this] {
        return cboUserName->count() == 0 ? u"No key yet: press User Name: to make one"_s
                                         : u"Modify this person's Passphrase"_s;
    });
    setFocusHint(btnUpdate, [] { return u"Make this the Passphrase for this User"_s; });
    setFocusHint(btnDelete, [] { return u"Remove this User from your key rings"_s; });
    setFocusHint(btnCopy, [] { return u"Copy this User's public key to a separate *.asc file"_s; });
    setFocusHint(btnDone, [] { return u"Exit User Setup"_s; });
    setFocusHint(chkWarn, [this] { return warningHint(); });
    setFocusHandlers(
        cboUserName, [this] { synchronisePassphrase(); }, [this] { synchronisePassphrase(); });

    connect(cboUserName, &QComboBox::activated, this, [this] { synchronisePassphrase(); });
    connect(txtPassphrase, &QLineEdit::textChanged, this,
            [this] { setHint(u"This User's default Passphrase, if any"_s); });
    connect(chkWarn, &QCheckBox::clicked, this, [this] {
        setHint(warningHint());
        state().ShowPassphraseWarning = chkWarn->value();
    });
    connect(btnUsers, &SSCommand::mouseDown, this, [this] { btnUsers->setCaption(u"Create User"_s); });
    connect(btnUsers, &SSCommand::mouseUp, this, [this] { btnUsers->setCaption(u"&Name:          "_s); });
    connect(btnUsers, &QPushButton::clicked, this, [this] {
        const QStringList before = keyLists().UserIds().toStringList();
        RunOutcome run;
        runKeyCommand(
            [&] {
                run = GenerateKeyPair();
                showReport(run.startFailure);
                return true;
            },
            true,
            [&] {
                QStringList made;
                for (const QString& userId : keyLists().UserIds().toStringList()) {
                    if (!before.contains(userId))
                        made.append(userId);
                }
                return run.started && run.exitCode == 0 && !made.isEmpty() ? u"Key made: "_s + made.join(u", "_s)
                                                                           : QString();
            });
    });
    connectDeleteAndCopy(btnDelete, btnCopy, cboUserName);
    connect(btnUpdate, &QPushButton::clicked, this, &frmUserSetup::btnUpdate_Click);
    connect(btnDone, &QPushButton::clicked, this, &QWidget::close);
    useTitleBar(this, TitleButton::None);
}

frmUserSetup::~frmUserSetup()
{
    txtPassphrase->clear();
}

void frmUserSetup::Open()
{
    if (g_loaded)
        return;
    if (state().ShowPassphraseWarning) {
        platform().messageBox(u"Orvane allows you to automate both your User ID and Passphrase. Do not automate your "
                              "Passphrase unless you are ABSOLUTELY SURE of your physical security."_s,
                              MbExclamation, u"Security Risk"_s);
    }
    g_loaded = new frmUserSetup;
    g_loaded->Form_Load();
    g_loaded->show();
    g_loaded->activateWindow();
    g_loaded->cboUserName->setFocus();
}

frmUserSetup* frmUserSetup::loaded()
{
    return g_loaded;
}

void frmUserSetup::Form_Load()
{
    loadWithListing(true, false);
    chkWarn->setValue(state().ShowPassphraseWarning);
}

void frmUserSetup::RefreshList()
{
    KeyLists& s = keyLists();
    cboUserName->clear();
    if (s.UserCount() != 0) {
        // Fetched again from the store, each when it is shown or used.
        s.reloadPassphrases([](const QString& userId) {
            const QString passphrase = LoadStoredPassphrase(userId);
            return passphrase.isEmpty() ? u"NONE"_s : passphrase;
        });
        cboUserName->setEntries(s.UserIds());
        cboUserName->selectFirst();
    }
    synchronisePassphrase();
}

void frmUserSetup::synchronisePassphrase()
{
    KeyLists& s = keyLists();
    const QString chosen = cboUserName->currentText();
    for (int i = 0; i < s.UserCount(); ++i) {
        if (s.UserIds().at(i) != chosen)
            continue;
        // "NONE" marks that none is stored: an empty field says so, where "****" would read as a passphrase.
        const QString passphrase = s.Passphrase(i);
        txtPassphrase->setText(passphrase == u"NONE"_s ? QString() : passphrase);
    }
}

void frmUserSetup::btnUpdate_Click()
{
    KeyLists& s = keyLists();
    const QString chosenId = cboUserName->currentText();
    // An empty field stores NONE, and stays empty.
    const QString typed = txtPassphrase->text().isEmpty() ? u"NONE"_s : txtPassphrase->text();
    // A passphrase that older versions left in the settings file moves into the store with every Update; the
    // others are in the store already and stay as they are. The chosen user comes first: when the store fails
    // him, the others are not tried.
    const ProfileSection inFile = ReadIniPasswords();
    QList<QPair<QString, QString>> toSave;
    QList<int> chosen;
    for (int i = 0; i < s.UserCount(); ++i) {
        if (s.UserIds().at(i) == chosenId) {
            toSave.append({chosenId, typed});
            chosen.append(i);
        }
    }
    for (int i = 0; i < s.UserCount(); ++i) {
        const QString userId = s.UserIds().at(i);
        if (userId != chosenId && PassphraseInIniFile(inFile, userId)) {
            // Another user's "NONE" may only mean that the store could not be read when the list was loaded:
            // writing it back would clear a passphrase that is stored.
            const QString passphrase = s.Passphrase(i);
            if (passphrase != u"NONE"_s)
                toSave.append({userId, passphrase});
        }
    }
    const PassphrasesSaved saved = SaveStoredPassphrases(toSave);
    showReports(saved.reports);
    // What the store did not take is not used either.
    for (qsizetype k = 0; k < chosen.size() && k < saved.saved; ++k)
        s.setPassphrase(chosen.at(k), typed);
    if (!saved.stored)
        synchronisePassphrase();
    else if (!chosen.isEmpty())
        showOutcome((typed == u"NONE"_s ? u"No passphrase stored for "_s : u"Passphrase stored for "_s) + chosenId);
}

QString frmUserSetup::warningHint() const
{
    return chkWarn->value() ? u"Do show the security warning each time"_s
                            : u"Don't show the security warning each time"_s;
}

void frmUserSetup::Form_Unload()
{
    // setText rather than clear: clear keeps what it removes in the field's undo history.
    txtPassphrase->setText(QString());
    // The passphrases shown here are fetched again when a request needs one.
    keyLists().forgetFetchedPassphrases();
    WriteIniString(u"Defaults"_s, u"PassphraseWarning"_s, state().ShowPassphraseWarning ? u"TRUE"_s : u"FALSE"_s,
                   state().IniPath);
    showReports(takeSettingsWriteReports());
}
