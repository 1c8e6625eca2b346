/*
 * Lets the user choose a recipient and add, certify, remove or extract keys. Open makes the one
 * dialog, has the base class list the public ring and fill the list through RefreshList, and then
 * shows it. Add and Certify each give runKeyCommand two lambdas that share locals: the first runs
 * the operation and keeps its RunOutcome, the second reads it once the rings are listed again and
 * words the result for the hint line. Delete and Copy are wired by the base class.
 */
#include "forms/recsetup.h"

#include "forms/orvane.h"
#include "keys/keyops.h"
#include "pgp/state.h"
#include "platform/platform.h"
#include "platform/widgets/accessibility.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"
#include "platform/widgets/formcontrols.h"
#include "platform/widgets/titlebar.h"

#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
// Becomes null by itself when the closed dialog is deleted, which lets Open make a new one.
QPointer<frmRecSetup> g_loaded;
} // namespace

frmRecSetup::frmRecSetup(QWidget* parent)
    : SetupDialog(parent)
{
    setUpForm(this, u"frmRecSetup"_s, u"Recipient Setup"_s, 4815, 1485);

    lblRecName = addControl<SSPanel>(this, u"lblRecName"_s, {120, 0, 1575, 375}, u"Recipient &Name:"_s);
    cboRecName = addControl<DropDownList>(this, u"cboRecName"_s, {120, 360, 4575, 300}, false);
    lblRecName->setBuddy(cboRecName);
    nameAfterCaption(cboRecName, lblRecName->caption());
    btnAdd = addControl<QPushButton>(this, u"btnAdd"_s, {120, 720, 975, 375}, u"&Add"_s);
    btnAdd->setDefault(true);
    btnDelete = addControl<QPushButton>(this, u"btnDelete"_s, {1320, 720, 975, 375}, u"&Delete"_s);
    btnCopy = addControl<QPushButton>(this, u"btnCopy"_s, {2520, 720, 975, 375}, u"&Copy"_s);
    btnDone = addControl<QPushButton>(this, u"btnDone"_s, {3720, 720, 975, 375}, u"D&one"_s);
    // Beside the list's label, so that the row of buttons below stays as it was.
    btnCertify = addControl<QPushButton>(this, u"btnCertify"_s, {3720, 0, 975, 345}, u"C&ertify"_s);
    // The hint line along the bottom.
    pnlInfo
        = addControl<SSPanel>(this, u"pnlInfo"_s, {0, 1140, 4815, 345}, u"Privacy is essential to a free society"_s);

    setTabChain({cboRecName, btnAdd, btnDelete, btnCopy, btnCertify, btnDone});

    setFocusHint(cboRecName, [] { return u"This person's public key is in your key ring"_s; });
    setFocusHint(btnAdd, [] { return u"Add a key file to your public key ring"_s; });
    setFocusHint(btnDelete, [] { return u"Remove this person from your key rings"_s; });
    setFocusHint(btnCopy, [] { return u"Copy this person's public key to a separate *.asc file"_s; });
    setFocusHint(btnDone, [] { return u"Exit Recipient Setup"_s; });
    setFocusHint(btnCertify, [] { return u"Certify this key once you have checked its fingerprint"_s; });

    connect(btnAdd, &QPushButton::clicked, this, [this] {
        // Taken before the command, since listing the rings again renews keyLists(). Both lists
        // count, so an ID already known in either one is not reported as new.
        const QStringList before = keyLists().RecipientIds().toStringList() + keyLists().UserIds().toStringList();
        QString keyFile;
        RunOutcome run;
        // Both lambdas are called before runKeyCommand returns, so they may hold these locals by
        // reference.
        runKeyCommand(
            [&] {
                // The main window's dialog control serves here too, with the key-file settings.
                static FileDialogControl alone;
                frmOrvane* main = frmOrvane::loaded();
                run = AddKeyFile(main ? main->cmdBrowse : alone, &keyFile);
                showReport(run.startFailure);
                // With no file name the rings are not listed again and no outcome is shown.
                return !keyFile.isEmpty();
            },
            true,
            [&] {
                if (!run.started || run.exitCode != 0)
                    return QString();
                QStringList added;
                for (const QString& userId :
                     keyLists().RecipientIds().toStringList() + keyLists().UserIds().toStringList()) {
                    // An ID can stand in both lists but is named once: with A known before, and A,
                    // B as recipients and B as user afterwards, the line reads "Imported: B".
                    if (!before.contains(userId) && !added.contains(userId))
                        added.append(userId);
                }
                return added.isEmpty() ? u"Nothing new in "_s + keyFile : u"Imported: "_s + added.join(u", "_s);
            });
    });
    connect(btnCertify, &QPushButton::clicked, this, [this] {
        // Copied now, because RefreshList empties and refills the list before the outcome is
        // worded.
        const QString recipient = cboRecName->currentText();
        RunOutcome run;
        runKeyCommand(
            [&] {
                // With the key chosen in the main window, as signing would use it.
                frmOrvane* main = frmOrvane::loaded();
                run = CertifyKey(recipient, main ? main->cboUserName->currentText() : QString());
                showReport(run.startFailure);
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
    // While the dialog exists, another call leaves it as it is.
    if (g_loaded)
        return;
    g_loaded = new frmRecSetup;
    // Listing the public ring is enough to fill this list; it is done before the dialog appears.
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
    // Cleared first, so that no old entry stays when there are no recipients.
    const KeyLists& s = keyLists();
    cboRecName->clear();
    if (s.RecipientCount() != 0)
        cboRecName->fill(s.RecipientIds());
}
