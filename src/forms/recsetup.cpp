#include "forms/recsetup.h"

#include "forms/orvane.h"
#include "keys/keyops.h"
#include "pgp/state.h"
#include "platform/widgets/accessibility.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"
#include "platform/widgets/formfont.h"
#include "platform/widgets/titlebar.h"
#include "platform/widgets/twips.h"

#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
QPointer<frmRecSetup> g_loaded;
} // namespace

frmRecSetup::frmRecSetup(QWidget* parent)
    : SetupDialog(parent)
{
    setObjectName(u"frmRecSetup"_s);
    setWindowTitle(u"Recipient Setup"_s);
    setFixedSize(twipsSize(4815, 1485));
    useFormFont(this);

    lblRecName = new SSPanel(u"Recipient &Name:"_s, this);
    lblRecName->setObjectName(u"lblRecName"_s);
    lblRecName->setGeometry(twipsRect(120, 0, 1575, 375));

    cboRecName = new DropDownList(false, this);
    cboRecName->setObjectName(u"cboRecName"_s);
    cboRecName->setGeometry(twipsRect(120, 360, 4575, 300));
    lblRecName->setBuddy(cboRecName);
    nameAfterCaption(cboRecName, lblRecName->caption());

    btnAdd = makeButton(u"&Add"_s, u"btnAdd"_s, 120, 720);
    btnAdd->setDefault(true);
    btnDelete = makeButton(u"&Delete"_s, u"btnDelete"_s, 1320, 720);
    btnCopy = makeButton(u"&Copy"_s, u"btnCopy"_s, 2520, 720);
    btnDone = makeButton(u"D&one"_s, u"btnDone"_s, 3720, 720);
    // Beside the list's label, so that the row of buttons below stays as it was.
    btnCertify = new QPushButton(u"C&ertify"_s, this);
    btnCertify->setObjectName(u"btnCertify"_s);
    btnCertify->setGeometry(twipsRect(3720, 0, 975, 345));

    pnlInfo = new SSPanel(u"Privacy is essential to a free society"_s, this);
    pnlInfo->setObjectName(u"pnlInfo"_s);
    pnlInfo->setGeometry(twipsRect(0, 1140, 4815, 345));

    setTabOrder(cboRecName, btnAdd);
    setTabOrder(btnAdd, btnDelete);
    setTabOrder(btnDelete, btnCopy);
    setTabOrder(btnCopy, btnCertify);
    setTabOrder(btnCertify, btnDone);

    setFocusHint(cboRecName, [] { return u"This person's public key is in your key ring"_s; });
    setFocusHint(btnAdd, [] { return u"Add a key file to your public key ring"_s; });
    setFocusHint(btnDelete, [] { return u"Remove this person from your key rings"_s; });
    setFocusHint(btnCopy, [] { return u"Copy this person's public key to a separate *.asc file"_s; });
    setFocusHint(btnDone, [] { return u"Exit Recipient Setup"_s; });
    setFocusHint(btnCertify, [] { return u"Certify this key once you have checked its fingerprint"_s; });

    connect(btnAdd, &QPushButton::clicked, this, [this] {
        const QStringList before = keyLists().RecipientIds().toStringList() + keyLists().UserIds().toStringList();
        QString keyFile;
        RunOutcome run;
        runKeyCommand(
            [&] {
                // The main window's dialog control serves here too, with the key-file settings.
                static FileDialogControl alone;
                frmOrvane* main = frmOrvane::loaded();
                return AddKeyFile(main ? main->cmdBrowse : alone, &keyFile, &run);
            },
            true,
            [&] {
                if (!run.started || run.exitCode != 0)
                    return QString();
                QStringList added;
                for (const QString& userId :
                     keyLists().RecipientIds().toStringList() + keyLists().UserIds().toStringList()) {
                    if (!before.contains(userId) && !added.contains(userId))
                        added.append(userId);
                }
                return added.isEmpty() ? u"Nothing new in "_s + keyFile : u"Imported: "_s + added.join(u", "_s);
            });
    });
    connect(btnCertify, &QPushButton::clicked, this, [this] {
        const QString recipient = cboRecName->currentText();
        RunOutcome run;
        runKeyCommand(
            [&] {
                // With the key chosen in the main window, as signing would use it.
                frmOrvane* main = frmOrvane::loaded();
                run = CertifyKey(recipient, main ? main->cboUserName->currentText() : QString());
                return run.started;
            },
            true, [&] { return run.exitCode == 0 ? u"Certified: "_s + recipient : QString(); });
    });
    connectDeleteAndCopy(btnDelete, btnCopy, cboRecName);
    connect(btnDone, &QPushButton::clicked, this, &QWidget::close);
    useTitleBar(this, TitleButton::None);
}

frmRecSetup::~frmRecSetup() = default;

void frmRecSetup::Open()
{
    if (g_loaded)
        return;
    g_loaded = new frmRecSetup;
    g_loaded->loadWithListing(false, true);
    g_loaded->show();
    g_loaded->activateWindow();
    g_loaded->cboRecName->setFocus();
}

frmRecSetup* frmRecSetup::loaded()
{
    return g_loaded;
}

void frmRecSetup::RefreshList()
{
    const KeyLists& s = keyLists();
    cboRecName->clear();
    if (s.RecipientCount() != 0)
        cboRecName->fill(s.RecipientIds());
}
