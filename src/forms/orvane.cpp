/*
 * Runs the main window, from which the user signs, encrypts or decrypts a file or the clipboard
 * with PGP. The constructor builds and connects the controls, and Form_Load then finds PGP,
 * prepares the settings and fills in the defaults. Choices are mirrored into the shared state(),
 * which btnOK_Click completes before ObtainPassphrase takes the request on. The result comes back
 * through the message outcome listener to showOutcome. Ordinary hints and outcomes share the one
 * line at the bottom, so setHint tells m_outcome whenever a hint takes its place.
 */
#include "forms/orvane.h"

#include "forms/outcomehint.h"
#include "forms/passwd.h"
#include "forms/recsetup.h"
#include "forms/usrsetup.h"
#include "forms/wait.h"
#include "keys/startup.h"
#include "pgp/passphrase.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "platform/platform.h"
#include "platform/widgets/accessibility.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"
#include "platform/widgets/focusevents.h"
#include "platform/widgets/formcontrols.h"
#include "platform/widgets/picturebox.h"
#include "platform/widgets/pictures.h"
#include "platform/widgets/placement.h"
#include "platform/widgets/titlebar.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>

using namespace Qt::StringLiterals;

namespace {

// Set by the constructor, so it names the window built last; the destructor clears it only if it
// still names the window going away.
frmOrvane* g_loaded = nullptr;

// A decrypted text does not stay on the clipboard: the user should know before he pastes it later.
QString clipboardHint()
{
    // Signing, encrypting and a setting of 0 seconds give the plain hint. Decrypting with a
    // setting of 30 gives "... cleared from it after 30 seconds".
    const OrvaneState& s = state();
    if (s.CryptOption != CryptOperation::Decrypt || s.ClearClipboardSeconds == 0)
        return u"Process Clipboard"_s;
    return u"Process Clipboard; the decrypted text is cleared from it after %1 seconds"_s.arg(s.ClearClipboardSeconds);
}

// These captions are also handed to nameAfterCaption, so the accessible names stay the same while
// a pressed button reads PressedCaption.
const QString UsersCaption = u"&User:         "_s;
const QString RecipientsCaption = u"&Recipient:  "_s;
const QString PressedCaption = u"Update    "_s;
// Browse is a picture without a caption of its own: the hint names its key, since no underline can.
const QString BrowseKeyHint = u"Browse for a file to process (Alt+B)"_s;
// An empty key ring gives a user list nobody can choose from: the way to a key of one's own.
const QString NoKeyHint = u"No key yet: press User:, then User Name: to make one"_s;

// What choosing an operation changes in the window. optCrypt_Click applies a whole row at once, so
// nothing of the previous operation's settings is left behind.
struct OperationSettings
{
    bool recipientEnabled;
    SystemColor recipientColor;
    QString fileLabel;
    // A text colour only: unlike recipientEnabled it does not decide whether the control can be
    // used.
    SystemColor wipeColor;
    bool keepOpen;
    QString hint;
};

// The index must be 0 to 2 and is not checked here; optCrypt_Click checks it before calling. The
// rows stand in the order of the option buttons: 0 signs, 1 encrypts, 2 decrypts. CryptOperation
// has to keep that order too, because the code casts between it and the index in both directions.
const OperationSettings& operationSettings(int index)
{
    static const OperationSettings settings[3] = {
        {false, SystemColor::ButtonShadow, u"F&ile To Sign: (leave blank for Clipboard)"_s, SystemColor::ButtonText,
         false, u"Sign a message with your private key"_s},
        {true, SystemColor::ButtonText, u"F&ile To Encrypt: (leave blank for Clipboard)"_s, SystemColor::ButtonText,
         false, u"Sign and scramble the message"_s},
        {false, SystemColor::ButtonShadow, u"F&ile To Decrypt: (leave blank for Clipboard)"_s,
         SystemColor::ButtonShadow, true, u"Unscramble the message"_s},
    };
    return settings[index];
}

// Qt widgets draw their text with different palette roles: edit fields use Text, buttons
// ButtonText and labels WindowText. Setting the three makes this work whichever kind is passed.
// setColor without a colour group covers the disabled state as well, so a disabled list shows the
// colour asked for.
void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    p.setColor(QPalette::WindowText, color);
    widget->setPalette(p);
}

// The one local file a drag brings, or an empty string: a text, several files or a folder go nowhere.
QString droppedFileName(const QDropEvent* event)
{
    // Only a copy or a link: after a move the file manager would delete the file we are to process.
    if (!(event->possibleActions() & (Qt::CopyAction | Qt::LinkAction)) || !event->mimeData()->hasUrls())
        return {};
    const QList<QUrl> urls = event->mimeData()->urls();
    // Two files, or a single web address, are turned down here. Whether the file exists is not
    // asked: only a folder is refused below.
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    QString name = urls.first().toLocalFile();
    if (QFileInfo(name).isDir())
        return {};
    return name;
}

// Shared by the enter, move and drop handlers, so the pointer shown during the drag and the drop
// itself follow the same test.
bool acceptFileDrag(QDropEvent* event)
{
    if (droppedFileName(event).isEmpty()) {
        event->ignore();
        return false;
    }
    // The action is set explicitly because the one proposed may be a move. A source offering move
    // and link gets link; one offering copy and link gets copy.
    event->setDropAction(event->possibleActions() & Qt::CopyAction ? Qt::CopyAction : Qt::LinkAction);
    event->accept();
    return true;
}

} // namespace

// The order of the steps matters. The first option is checked before connectControls, so
// optCrypt_Click does not run for it and the state has to be set to Encrypt by hand. m_outcome is
// created only in connectProgram, and setHint and eventFilter use it without a test, so nothing
// before that may change a hint or move the focus to a watched control.
frmOrvane::frmOrvane(QWidget* parent)
    : QDialog(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                  | Qt::WindowCloseButtonHint)
{
    g_loaded = this;
    setUpForm(this, u"frmOrvane"_s, u"Orvane"_s, 4815, 3045);
    setWindowIcon(programIcon(u":/orvane.xpm"_s));
    createOptions();
    createControls();
    orderAndNameControls();
    connectControls();
    state().CryptOption = CryptOperation::Encrypt;
    connectProgram();
    useTitleBar(this, TitleButton::SystemMenu | TitleButton::Minimize | TitleButton::Close);
}

void frmOrvane::createOptions()
{
    frameOptions = addControl<SSFrame>(this, u"frameOptions"_s, {120, 0, 2055, 1455}, u"&Options:"_s);
    const QString operations[3] = {u"Sign Message"_s, u"Encrypt Message"_s, u"Decrypt Message"_s};
    for (int i = 0; i < 3; ++i) {
        // The rows start at 360, 720 and 1080; the last ends at 1080 + 255 = 1335, inside the
        // frame's height of 1455.
        optCrypt[i] = addControl<SSOption>(frameOptions, u"optCrypt%1"_s.arg(i), {120, 360 + 360 * i, 1815, 255},
                                           operations[i], i);
        // Tab reaches the group through Encrypt alone, matching the single option in the Tab
        // chain; the others take the focus by a click.
        optCrypt[i]->setFocusPolicy(i == 1 ? Qt::StrongFocus : Qt::ClickFocus);
    }
    // Must agree with the CryptOption the constructor stores and with the file label
    // createControls takes from row 1, since no click handler brings them into line at the start.
    optCrypt[1]->setChecked(true);
}

void frmOrvane::createControls()
{
    btnUsers = addControl<SSCommand>(this, u"btnUsers"_s, {2280, 120, 1215, 345}, UsersCaption);
    cboUserName = addControl<DropDownList>(this, u"cboUserName"_s, {2280, 480, 2430, 300}, true);
    btnRecipients = addControl<SSCommand>(this, u"btnRecipients"_s, {2280, 840, 1215, 345}, RecipientsCaption);
    cboRecName = addControl<DropDownList>(this, u"cboRecName"_s, {2280, 1200, 2430, 300}, true);

    lblFileName = addControl<SSPanel>(this, u"lblFileName"_s, {120, 1560, 4215, 255}, operationSettings(1).fileLabel);
    lblFileName->setBackColor(QColor(192, 192, 192));
    txtFileName = addControl<QLineEdit>(this, u"txtFileName"_s, {120, 1800, 4215, 285});
    lblFileName->setBuddy(txtFileName);
    // A file dropped on the field lands in the window's handler, which takes files but no text.
    txtFileName->setAcceptDrops(false);
    setAcceptDrops(true);

    // Browse's picture when it is up, never shown itself.
    Image1 = addControl<QLabel>(this, u"Image1"_s, {4920, 120, 375, 375});
    Image1->setPixmap(sharpPicture(u":/browse-released.xpm"_s, {24, 22}, devicePixelRatio()));
    Image1->hide();
    // Browse's picture while it is held down, never shown itself.
    Image2 = addControl<QLabel>(this, u"Image2"_s, {4920, 720, 375, 375});
    Image2->setPixmap(sharpPicture(u":/browse-pressed.xpm"_s, {24, 22}, devicePixelRatio()));
    Image2->hide();
    btnBrowse = addControl<PictureBox>(this, u"btnBrowse"_s, {4350, 1755, 360, 330});
    btnBrowse->setAlignment(Qt::AlignCenter);
    btnBrowse->setPixmap(Image1->pixmap());
    btnBrowse->setAccessibleName(u"Browse"_s);
    btnBrowse->setAccessibleDescription(u"Browse for a file to process"_s);
    btnBrowse->setToolTip(BrowseKeyHint);

    chkWipe = addControl<SSCheck>(this, u"chkWipe"_s, {120, 2160, 2055, 255}, u"&Delete Plaintext File"_s);
    chkKeepOpen = addControl<SSCheck>(this, u"chkKeepOpen"_s, {120, 2400, 2055, 255}, u"Keep &Window Open"_s);
    btnOK = addControl<QPushButton>(this, u"btnOK"_s, {2400, 2280, 1095, 375}, u"OK"_s);
    // Enter in the window presses OK.
    btnOK->setDefault(true);
    btnCancel = addControl<QPushButton>(this, u"btnCancel"_s, {3600, 2280, 1095, 375}, u"Exit"_s);

    // The hint line along the bottom.
    pnlInfo
        = addControl<SSPanel>(this, u"pnlInfo"_s, {0, 2700, 4815, 345}, u"Privacy is essential to a free society"_s);
    // The panel spans the full width of 4815 and ends at 2700 + 345 = 3045, the height given to
    // setUpForm. A change to the window's size has to be made here too.
    pnlInfo->setBackColor(QColor(192, 192, 192));
}

void frmOrvane::orderAndNameControls()
{
    // Browse comes last, so the other controls keep their places in the order.
    setTabChain({optCrypt[1], cboUserName, cboRecName, txtFileName, chkWipe, chkKeepOpen, btnOK, btnCancel, btnUsers,
                 btnRecipients, btnBrowse});

    // The two lists and their buttons are named by their labels, whatever entry or pressed caption they show.
    nameAfterCaption(btnUsers, UsersCaption);
    btnUsers->setAccessibleDescription(u"Updates the list of Users and Passphrases"_s);
    nameAfterCaption(cboUserName, UsersCaption);
    nameAfterCaption(btnRecipients, RecipientsCaption);
    btnRecipients->setAccessibleDescription(u"Updates the Recipient List"_s);
    nameAfterCaption(cboRecName, RecipientsCaption);
    nameAfterCaption(txtFileName, lblFileName->caption());
}

// The options and the file field are not among the watched controls: their hints come from their
// own signals, when the choice or the text changes.
void frmOrvane::connectControls()
{
    // Each of these shows its hint on the hint line when it gets the focus.
    for (QWidget* control :
         {static_cast<QWidget*>(cboUserName), static_cast<QWidget*>(cboRecName), static_cast<QWidget*>(btnUsers),
          static_cast<QWidget*>(btnRecipients), static_cast<QWidget*>(btnCancel), static_cast<QWidget*>(btnOK),
          static_cast<QWidget*>(chkKeepOpen), static_cast<QWidget*>(chkWipe), static_cast<QWidget*>(btnBrowse)})
        control->installEventFilter(this);

    for (int i = 0; i < 3; ++i) {
        // A change of option toggles two buttons, the one losing the mark and the one gaining it.
        // Acting on the second alone runs optCrypt_Click once per change.
        connect(optCrypt[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                optCrypt_Click(i);
        });
    }
    connect(btnUsers, &SSCommand::mouseDown, this, [this] { btnUsers->setCaption(PressedCaption); });
    connect(btnUsers, &SSCommand::mouseUp, this, [this] { btnUsers->setCaption(UsersCaption); });
    connect(btnRecipients, &SSCommand::mouseDown, this, [this] { btnRecipients->setCaption(PressedCaption); });
    connect(btnRecipients, &SSCommand::mouseUp, this, [this] { btnRecipients->setCaption(RecipientsCaption); });
    // While PGP is at work the request only beeps; the same guard stands on the recipients button
    // and in btnOK_Click.
    connect(btnUsers, &QPushButton::clicked, this, [] {
        if (pgpRunInProgress()) {
            platform().beep();
            return;
        }
        frmUserSetup::Open();
    });
    connect(btnRecipients, &QPushButton::clicked, this, [] {
        if (pgpRunInProgress()) {
            platform().beep();
            return;
        }
        frmRecSetup::Open();
    });
    // Gives the picture the key a caption with an underlined letter would have brought, and moves
    // the focus there as well.
    auto* browseKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_B), this);
    connect(browseKey, &QShortcut::activated, this, [this] {
        btnBrowse->setFocus(Qt::ShortcutFocusReason);
        btnBrowse->click();
    });
    connect(btnBrowse, &PictureBox::mouseDown, this, [this] {
        btnBrowse->setPixmap(Image2->pixmap());
        setHint(u"Browse for a file to process"_s);
    });
    connect(btnBrowse, &PictureBox::mouseUp, this, [this] { btnBrowse->setPixmap(Image1->pixmap()); });
    connect(btnBrowse, &PictureBox::clicked, this, &frmOrvane::btnBrowse_Click);
    connect(chkKeepOpen, &SSCheck::valueChanged, this, &frmOrvane::chkKeepOpen_Change);
    // clicked reports the user's own action and not a value set by the program, so only a choice
    // made in the window is written to the state from here.
    connect(chkWipe, &QCheckBox::clicked, this, [this] { state().WipePlaintext = chkWipe->value(); });
    // textChanged also fires for setText, so a name from Browse, a drop or the command line
    // updates the hint just as typing does.
    connect(txtFileName, &QLineEdit::textChanged, this, [this](const QString& text) {
        setHint(text.isEmpty() ? u"Type a file name, or process the Clipboard"_s : u"Process this file"_s);
    });
    connect(btnOK, &QPushButton::clicked, this, &frmOrvane::btnOK_Click);
    connect(btnCancel, &QPushButton::clicked, this, &frmOrvane::btnCancel_Click);
}

void frmOrvane::connectProgram()
{
    // Entries come in only with a list that has some: an empty listing leaves the boxes as they were.
    connect(&keyLists(), &KeyLists::usersChanged, this, [this] {
        if (!keyLists().UserIds().isEmpty())
            cboUserName->fill(keyLists().UserIds());
    });
    connect(&keyLists(), &KeyLists::recipientsChanged, this, [this] {
        if (!keyLists().RecipientIds().isEmpty())
            cboRecName->fill(keyLists().RecipientIds());
    });
    setPassphrasePrompt(&frmAskPassphrase::Prompt);
    m_outcome = new OutcomeHint(
        pnlInfo,
        [this] {
            // The control in use has a hint of its own, else the operation chosen has.
            const QString shown = pnlInfo->caption();
            // focusHint leaves the line alone for a control it has no hint for, such as the file
            // field. A caption that is still the same afterwards means no control supplied one,
            // and the operation's hint is used.
            if (QWidget* control = focusWidget())
                focusHint(control);
            if (pnlInfo->caption() == shown)
                setHint(operationSettings(static_cast<int>(state().CryptOption)).hint);
        },
        this);
    // The listener captures this window, so it must be removed before the window is gone; the
    // destructor does that.
    setMessageOutcomeListener([this](const MessageOutcome& outcome) { showOutcome(outcome); });
}

frmOrvane::~frmOrvane()
{
    // Suppose a second window was built before this one is destroyed: g_loaded and the listener
    // then belong to the second, and clearing them here would cut it off from its outcomes.
    if (g_loaded == this) {
        g_loaded = nullptr;
        setMessageOutcomeListener(nullptr);
    }
}

frmOrvane* frmOrvane::loaded()
{
    return g_loaded;
}

// Runs once the constructor is done, since the hint line and the key list connections must be in
// place. A missing PGP directory check or settings failure shows its report, asks for the program
// to end and returns false; the caller must not go on with the window then.
bool frmOrvane::Form_Load()
{
    showReport(FindPgpDirectory());
    if (const std::optional<Report> halt = CheckPgpDirectory()) {
        showReport(halt);
        platform().endProgram();
        return false;
    }
    // The callback puts up the wait window while the setup is busy and takes it down afterwards.
    const SettingsStart settings = SetUpSettings([](bool busy) { busy ? frmWait::Show() : frmWait::Close(); });
    // These are shown even when the setup failed, ahead of the failure that ends the program.
    showReports(settings.reports);
    if (settings.failure) {
        platform().beep();
        showReport(settings.failure);
        platform().endProgram();
        return false;
    }

    placeWindow(this);
    ReadDefaults();

    // The whole tail becomes one file name and is not split at blanks. Without a tail the field is
    // left as it is.
    const QString tail = platform().commandTail();
    if (!tail.isEmpty())
        txtFileName->setText(tail);
    return true;
}

// Brings the window into line with the chosen operation. The index doubles as the CryptOperation
// value, and the range test keeps a bad one away from the three-row table.
void frmOrvane::optCrypt_Click(int index)
{
    state().CryptOption = static_cast<CryptOperation>(index);
    if (index < 0 || index > 2) {
        platform().messageBox(u"Orvane runtime error. Invalid option button index. Please report this to the "
                              "people who gave you Orvane."_s,
                              MbExclamation, u"Orvane"_s);
        return;
    }
    const OperationSettings& settings = operationSettings(index);
    cboRecName->setEnabled(settings.recipientEnabled);
    setTextColor(cboRecName, systemColor(settings.recipientColor));
    lblFileName->setCaption(settings.fileLabel);
    // The label's text differs for each operation, so the name announced for the field has to be
    // renewed with it.
    nameAfterCaption(txtFileName, settings.fileLabel);
    chkWipe->setForeColor(systemColor(settings.wipeColor));
    // Overrides what the user chose before: each change of operation sets the box anew, on for
    // decrypting and off for the other two.
    chkKeepOpen->setValue(settings.keepOpen);
    // Comes last because chkKeepOpen_Change writes to the same line, and a change of the box above
    // could otherwise leave its hint standing.
    setHint(settings.hint);
}

void frmOrvane::chkKeepOpen_Change(bool value)
{
    setHint(value ? u"Don't close the window when PGP is done"_s : u"Close the window when PGP is done"_s);
    state().KeepWindowOpen = value;
}

// The way for ordinary hints onto the line; outcomes go through m_outcome->show instead. Writing
// to pnlInfo directly would leave m_outcome unaware that its text has been replaced.
void frmOrvane::setHint(const QString& hint)
{
    m_outcome->replaced();
    pnlInfo->setCaption(hint);
}

// Builds two phrases: done says what has just happened, holds what the output contains from now
// on. The second is stored for the day another request replaces that file.
void frmOrvane::showOutcome(const MessageOutcome& outcome)
{
    QString done;
    QString holds;
    switch (outcome.operation) {
    case CryptOperation::Sign:
        done = u"Signed"_s;
        holds = u"the signed text"_s;
        break;
    case CryptOperation::Encrypt:
        done = u"Encrypted for "_s + outcome.recipient;
        holds = u"the text encrypted for "_s + outcome.recipient;
        break;
    case CryptOperation::Decrypt:
        done = u"Decrypted"_s;
        holds = u"the decrypted text"_s;
        break;
    }
    // An empty output name stands for the clipboard, for which nothing is remembered.
    if (outcome.output.isEmpty()) {
        m_outcome->show(done + u": the clipboard"_s);
        return;
    }
    // Signing and encrypting one file both write its .asc: say what the file held before PGP replaced it.
    QString text = done + u": "_s + outcome.output;
    if (outcome.replaced) {
        // The lookup has to come before the insert below, which overwrites the entry. If x.asc was
        // signed here and is then encrypted for A, the line reads "Encrypted for A: x.asc, which
        // held the signed text until now". A replaced file this window knows nothing about gets
        // the general wording.
        const auto before = m_outputsHold.constFind(outcome.output);
        text += before != m_outputsHold.cend() ? u", which held "_s + *before + u" until now"_s
                                               : u", in place of the file that was there"_s;
    }
    m_outputsHold.insert(outcome.output, holds);
    m_outcome->show(text);
}

// Sets the hint for the controls it knows and leaves the line untouched for others; the callback
// given to OutcomeHint relies on that. Hints for the lists, OK and the check boxes depend on their
// contents at the moment of the call.
void frmOrvane::focusHint(QObject* control)
{
    if (control == cboUserName)
        setHint(cboUserName->count() == 0 ? NoKeyHint : u"Use this person's key to sign or encrypt the message"_s);
    else if (control == cboRecName)
        setHint(u"Only this person may decrypt the message"_s);
    else if (control == btnUsers)
        setHint(u"Updates the list of Users and Passphrases"_s);
    else if (control == btnRecipients)
        setHint(u"Updates the Recipient List"_s);
    else if (control == btnCancel)
        setHint(u"Exit Orvane"_s);
    else if (control == btnOK)
        setHint(txtFileName->text().isEmpty() ? clipboardHint() : u"Process File"_s);
    else if (control == chkKeepOpen)
        setHint(chkKeepOpen->value() ? u"Don't close the window when PGP is done"_s
                                     : u"Close the window when PGP is done"_s);
    else if (control == chkWipe)
        setHint(chkWipe->value() ? u"Erase the original message after encrypting it"_s
                                 : u"Keep the original message after encrypting it"_s);
    else if (control == btnBrowse)
        setHint(BrowseKeyHint);
}

// Watches the controls connectControls registered. controlFocusChanged stands before keeps so that
// it is called for each focus event, including those where the outcome stays on the line. The
// event itself is passed on to QDialog in either case.
bool frmOrvane::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && controlFocusChanged(watched, event) && !m_outcome->keeps(event))
        focusHint(watched);
    else if (event->type() == QEvent::FocusOut)
        controlFocusChanged(watched, event);
    return QDialog::eventFilter(watched, event);
}

void frmOrvane::btnBrowse_Click()
{
    // What one decrypts is a PGP file; the text files to sign or encrypt come second there.
    if (state().CryptOption == CryptOperation::Decrypt) {
        cmdBrowse.Filter = u"PGP Files (*.asc;*.pgp;*.gpg;*.sig)|*.asc;*.pgp;*.gpg;*.sig|Text Files (*.txt)|*.txt"_s;
        cmdBrowse.DefaultExt = u"ASC"_s;
    } else {
        cmdBrowse.Filter = u"Text Files (*.txt)|*.txt"_s;
        cmdBrowse.DefaultExt = u"TXT"_s;
    }
    // cmdBrowse is a member and outlives the call, so the filter, the extension and the index are
    // set again each time.
    cmdBrowse.FilterIndex = 1;
    const QString chosen = cmdBrowse.showOpen();
    // No choice leaves the name already in the field as it was.
    if (chosen.isEmpty())
        return;
    txtFileName->setText(chosen);
}

// Checks, then fills the state, then starts the request. While PGP is running it stops at once, so
// the user, recipient and file in the state are not overwritten during a run.
void frmOrvane::btnOK_Click()
{
    if (pgpRunInProgress()) {
        platform().beep();
        return;
    }
    if (cboUserName->currentText().isEmpty()) {
        platform().messageBox(u"You must enter a valid User ID."_s, MbStop, u"Orvane Error"_s);
        if (cboUserName->count() == 0)
            setHint(NoKeyHint);
        return;
    }
    // What the last request did is no longer news once the next one starts.
    if (m_outcome->showing())
        setHint(txtFileName->text().isEmpty() ? u"Process Clipboard"_s : u"Process File"_s);
    // ObtainPassphrase takes no arguments, so the state must be complete before the call. The
    // recipient is stored whatever the operation, and an empty file name means the clipboard.
    OrvaneState& s = state();
    s.CurrentUserId = cboUserName->currentText();
    s.CurrentRecipient = cboRecName->currentText();
    s.CurrentFileName = txtFileName->text();
    showReport(ObtainPassphrase());
}

// The one way out: Exit arrives here directly, the window's close button through closeEvent, and
// Escape through reject.
void frmOrvane::btnCancel_Click()
{
    frmAskPassphrase::Unload();
    platform().endProgram();
}

void frmOrvane::closeEvent(QCloseEvent* event)
{
    // Qt must not close the window by itself; ending is left to btnCancel_Click, which unloads the
    // passphrase window first.
    event->ignore();
    btnCancel_Click();
}

void frmOrvane::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends the move and drop events only if the enter event was accepted.
    acceptFileDrag(event);
}

void frmOrvane::dragMoveEvent(QDragMoveEvent* event)
{
    acceptFileDrag(event);
}

void frmOrvane::dropEvent(QDropEvent* event)
{
    // The drop only fills the field; nothing is processed until OK is pressed.
    if (acceptFileDrag(event))
        txtFileName->setText(droppedFileName(event));
}

// Replaces QDialog's own reject, which would merely hide the window and leave the program running.
void frmOrvane::reject()
{
    btnCancel->click();
}
