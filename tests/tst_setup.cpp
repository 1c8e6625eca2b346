/*
 * Drives the User Setup and Recipient Setup dialogs with simulated clicks and keys, then checks
 * which PGP commands they started, what they showed and what they stored. Before each test
 * function and data row, init() builds a fresh fixture and main window, and the dialogs are opened
 * through that window's buttons. A test first scripts the fake PGP's answers and queues the file
 * names to be chosen. It does this before the click, because the click has run the key command and
 * the listings by the time it returns. The results are then read from m_commands, the recorded
 * message boxes, the key lists, the settings file and the credential store.
 */
#include "faults.h"
#include "fixture.h"
#include "forms/orvane.h"
#include "forms/passwd.h"
#include "forms/recsetup.h"
#include "forms/usrsetup.h"
#include "forms/wait.h"
#include "keys/listing.h"
#include "keys/settings.h"
#include "keys/storedpassphrases.h"
#include "lockholder.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/credentialstore.h"
#include "platform/files/profile.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString KeyFilter = u"Key Files (*.asc)|*.asc|Binary Key Files (*.gpg;*.pgp;*.key)|*.gpg;*.pgp;*.key"_s;

// Builds the text of one key listing for a script line. The doubled backslashes leave a literal
// backslash and n in the string, so the whole listing stays on one script line; real line breaks
// separate the script's directives. Size, key ID and date are the same for each entry, so entries
// differ by user ID alone.
QString listing(const QStringList& ids)
{
    QString text = u"\\nType bits/keyID    Date       User ID\\n"_s;
    for (const QString& id : ids)
        text += u"pub   255/1A2B3C4D 2026/01/02 "_s + id + u"\\n"_s;
    // The closing count is written for an empty ring too, as "0 matching keys found." The "cut"
    // row of goneUsersLoseTheirPassphrases() builds its secret ring text by hand without this
    // line, which is how a listing cut short differs from a ring with few keys.
    return text + u"%1 matching keys found.\\n"_s.arg(ids.size());
}

// Whether this process's memory holds text as UTF-16 (as a QString keeps it) anywhere. The pattern is kept masked, so
// that the search does not find its own copy.
bool memoryHoldsUtf16(const QByteArray& text)
{
    // A character below 0x80 is stored in UTF-16 as its own byte and a zero byte, low byte first
    // on a little-endian machine. Masked, 'a' (0x61, 0x00) becomes 0x3b, 0x5a, which is why the
    // loop appends the bare Mask after each character. Text outside ASCII would not be found this
    // way.
    constexpr char Mask = 0x5a;
    QByteArray masked;
    for (const char c : text)
        masked.append(char(c ^ Mask)).append(Mask);
    QFile maps(u"/proc/self/maps"_s);
    QFile memory(u"/proc/self/mem"_s);
    // A search that cannot be made counts as a find. The callers assert that the text is absent,
    // so answering false here would let them pass without having looked.
    if (!maps.open(QIODevice::ReadOnly) || !memory.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return true;
    // The list of regions is taken once, before the search, so memory mapped later is not looked
    // at.
    const QList<QByteArray> regions = maps.readAll().split('\n');
    QByteArray chunk;
    for (const QByteArray& region : regions) {
        // A line reads like "start-end rw-p offset ...", so field 0 is the address range and field
        // 1 the permissions. The empty piece after the last line break has too few fields and is
        // skipped below.
        const QList<QByteArray> fields = region.simplified().split(' ');
        // The kernel's own pages are listed like others but cannot be read through /proc/self/mem
        // as ordinary memory. The bracket is left open so that names which go on after "vvar"
        // match as well.
        if (fields.size() < 2 || !fields[1].startsWith('r') || region.contains("[vvar") || region.contains("[vsyscall"))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const quint64 start = range.value(0).toULongLong(nullptr, 16);
        const quint64 end = range.value(1).toULongLong(nullptr, 16);
        // Terabytes reserved and hardly touched: the sanitizers' shadow memory, which holds no text.
        if (end - start > (quint64(16) << 30))
            continue;
        // Reads the region in pieces of at most 1 MiB. After a full piece with more to come, the
        // position goes back by the pattern's length: for 24 characters the pattern has 48 bytes,
        // so a piece of 1048576 advances by 1048528. The last piece advances by its whole size;
        // stepping back there too would keep the loop from ending.
        for (quint64 at = start; at < end;) {
            const qint64 size = qint64(std::min<quint64>(end - at, 1 << 20));
            // A failed seek or an empty read gives up this region, not the search: the outer loop
            // goes on with the next one.
            if (!memory.seek(qint64(at)))
                break;
            chunk = memory.read(size);
            if (chunk.isEmpty())
                break;
            // Compared unmasked byte by byte, never unmasked in place: a piece read earlier and freed (a sanitizer
            // keeps freed memory as it was) must not hold the text that reading the mask made.
            if (std::search(chunk.cbegin(), chunk.cend(), masked.cbegin(), masked.cend(),
                            [](char seen, char wanted) { return char(seen ^ Mask) == wanted; })
                != chunk.cend())
                return true;
            // A match across two pieces.
            at += quint64(chunk.size())
                - (chunk.size() == size && at + quint64(size) < end ? quint64(masked.size()) : 0);
        }
    }
    // Reached when no region that could be read held the pattern.
    return false;
}

// Scripts the two listings separately, the first ring's text under "when secring" and the other's
// under "when pubring", so a test can give a user a secret key, a public key or both.
QString rings(const QStringList& secret, const QStringList& pub)
{
    return u"when secring\nstdout "_s + listing(secret) + u"\nwhen pubring\nstdout "_s + listing(pub) + u"\n"_s;
}

} // namespace

// Qt Test calls the private slots as tests, except that init() and cleanup() run around each test
// function and data row, and a slot ending in _data supplies the rows for the test of the same
// name.
class TestSetupDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void warningBeforeUserSetup_data();
    void warningBeforeUserSetup();
    void userSetupLoads();
    void emptyRingHint();
    void userKeyCommands_data();
    void userKeyCommands();
    void emptyListStartsNothing();
    void updateStoresEveryUser();
    void typedPassphraseLostOnSelection();
    void createUserCaptions();
    void recipientSetup();
    void recipientAdd_data();
    void recipientAdd();
    void storedPassphraseOutlivesNoRequest();
    void typedPassphraseOutlivesNoRequest();
    void goneUsersLoseTheirPassphrases_data();
    void goneUsersLoseTheirPassphrases();
    void failedListingKeepsLists_data();
    void failedListingKeepsLists();
    void keyCommandThatCannotStart_data();
    void keyCommandThatCannotStart();
    void failedSettingsWriteIsReportedOnce_data();
    void failedSettingsWriteIsReportedOnce();

private:
    frmUserSetup* openUsers();
    frmRecSetup* openRecipients();

    // Made before the main window and released after it, so the scripted PGP and the recorded
    // platform are there for the window's whole life.
    std::unique_ptr<TestFixture> m_fixture;
    // Owned by the test: made in init() and deleted in cleanup().
    frmOrvane* m_main = nullptr;
    // The commands started since the last clear(), in order, with the leading PGP path cut off.
    // Tests clear it after opening a dialog when the listing made on opening is not what they
    // check.
    QStringList m_commands;
};

void TestSetupDialogs::init()
{
    m_fixture = std::make_unique<TestFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->error()));
    // The usual rings: two users with secret keys and a third person, zack, with a public key
    // only. Tests that need other rings replace the script before the action that lists them.
    m_fixture->pgp.setScript(rings({u"me <me@x>"_s, u"Also Me"_s}, {u"me <me@x>"_s, u"zack"_s, u"Also Me"_s}));
    m_main = new frmOrvane;
    m_main->show();
    m_commands.clear();
    // Cutting PgpPath from the front lets the expected commands begin with the file name, as in
    // "PGP1.PIF -kr", wherever the fixture has put its directory.
    setRunPgpObserver([this](const QString& text, int) { m_commands.append(text.mid(state().PgpPath.size())); });
}

void TestSetupDialogs::cleanup()
{
    // The observer captures this object and refers to its members, so it is taken out first,
    // before any deletion can lead to another command.
    setRunPgpObserver({});
    // A test that stops at a failed check leaves its dialog open. Such a dialog is deleted here,
    // ahead of the main window it was opened from, so that the next test finds none loaded.
    if (frmUserSetup::loaded())
        delete frmUserSetup::loaded();
    if (frmRecSetup::loaded())
        delete frmRecSetup::loaded();
    delete m_main;
    m_fixture.reset();
}

// Opens the dialog as a user would. It is already loaded when the click returns and does not
// block, so a test can go on driving it. The result is null when no dialog was loaded.
frmUserSetup* TestSetupDialogs::openUsers()
{
    QTest::mouseClick(m_main->btnUsers, Qt::LeftButton);
    return frmUserSetup::loaded();
}

frmRecSetup* TestSetupDialogs::openRecipients()
{
    QTest::mouseClick(m_main->btnRecipients, Qt::LeftButton);
    return frmRecSetup::loaded();
}

void TestSetupDialogs::warningBeforeUserSetup_data()
{
    QTest::addColumn<bool>("warning");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestSetupDialogs::warningBeforeUserSetup()
{
    QFETCH(bool, warning);
    state().ShowPassphraseWarning = warning;
    for (int round = 1; round <= 2; ++round) {
        frmUserSetup* dialog = openUsers();
        QVERIFY(dialog);
        // Both rounds use the same main window, so the count shows that the warning comes at each
        // opening and not just the first: one box after round 1, two after round 2, and none at
        // all when the flag is off.
        QCOMPARE(m_fixture->platform.messages.size(), warning ? round : 0);
        if (warning) {
            QCOMPARE(m_fixture->platform.messages.constLast().title, u"Security Risk"_s);
            QCOMPARE(m_fixture->platform.messages.constLast().style, int(MbExclamation));
            QVERIFY(m_fixture->platform.messages.constLast().text.startsWith(
                u"Orvane allows you to automate both your User ID and Passphrase."_s));
        }
        QCOMPARE(dialog->chkWarn->value(), warning);
        QVERIFY(!m_main->isVisible());
        // Unchecking (or checking) the box and closing writes the flag.
        QTest::mouseClick(dialog->chkWarn, Qt::LeftButton);
        QCOMPARE(state().ShowPassphraseWarning, !warning);
        // The second click puts the flag back. The value written on closing is then the one the
        // test began with, and round 2 starts from the same state as round 1.
        QTest::mouseClick(dialog->chkWarn, Qt::LeftButton);
        QTest::keyClick(dialog, Qt::Key_Escape);
        // The dialog goes away through the event loop after Escape, so its end is waited for.
        QTRY_VERIFY(!frmUserSetup::loaded());
        QVERIFY(m_main->isVisible());
        QCOMPARE(ReadIniString(u"Defaults"_s, u"PassphraseWarning"_s, {}, state().IniPath),
                 warning ? u"TRUE"_s : u"FALSE"_s);
    }
}

void TestSetupDialogs::userSetupLoads()
{
    frmUserSetup* dialog = openUsers();
    // Opening User Setup lists once. Two listings follow later when a key command may have changed
    // the rings.
    QCOMPARE(m_commands, QStringList {u"~PRKEYS.PIF"_s});
    QCOMPARE(dialog->windowTitle(), u"User Setup"_s);
    // Layout units divided by 15 give pixels: 321 wide and 147 high.
    QCOMPARE(dialog->size(), QSize(4815 / 15, 2205 / 15));
    QCOMPARE(dialog->cboUserName->entries(), (QStringList {u"me <me@x>"_s, u"Also Me"_s}));
    QCOMPARE(dialog->cboUserName->currentText(), u"me <me@x>"_s);
    // No passphrase stored: an empty field, not the masked "NONE".
    QCOMPARE(dialog->txtPassphrase->text(), QString());
    QCOMPARE(dialog->txtPassphrase->echoMode(), QLineEdit::Password);
    dialog->txtPassphrase->setText(u"NONE"_s);
    QCOMPARE(dialog->txtPassphrase->displayText(), u"****"_s);
    dialog->txtPassphrase->clear();
    // Focus can arrive a little after the window is shown, and the hint in pnlInfo follows the
    // focus. Waiting here keeps the caption check below from running too early.
    QTRY_COMPARE(QApplication::focusWidget(), dialog->cboUserName);
    QCOMPARE(dialog->pnlInfo->caption(), u"Modify this person's Passphrase"_s);
    // The same two users in another order: the dialog keeps the order of the ring, the main window
    // shows them alphabetically. An index in one list is therefore not valid in the other, and
    // tests look users up by text in the main window.
    QCOMPARE(m_main->cboUserName->entries(), (QStringList {u"Also Me"_s, u"me <me@x>"_s}));
    QVERIFY(!frmWait::loaded());

    const QList<std::pair<QWidget*, QString>> hints = {
        {dialog->btnUpdate, u"Make this the Passphrase for this User"_s},
        {dialog->btnDelete, u"Remove this User from your key rings"_s},
        {dialog->btnCopy, u"Copy this User's public key to a separate *.asc file"_s},
        {dialog->btnDone, u"Exit User Setup"_s},
        {dialog->chkWarn, u"Don't show the security warning each time"_s},
        {dialog->btnUsers, u"Generate a new private/public key pair"_s},
    };
    // The hints depend on focus, so moving the focus from control to control is enough to see
    // them; nothing is clicked and no command starts.
    for (const auto& [control, hint] : hints) {
        control->setFocus();
        QCOMPARE(dialog->pnlInfo->caption(), hint);
    }
    QTest::keyClicks(dialog->txtPassphrase, u"x"_s);
    QCOMPARE(dialog->pnlInfo->caption(), u"This User's default Passphrase, if any"_s);
}

void TestSetupDialogs::userKeyCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("commands");

    // The key command is followed by two listings, one for each ring, because deleting a key can
    // change both. Generating has the same pattern, while copying a key out changes no ring and is
    // not followed by a listing.
    QTest::newRow("delete") << u"btnDelete"_s
                            << QStringList {u"PGP1.PIF -kr \"Also Me\""_s, u"~PRKEYS.PIF"_s, u"~PRKEYS.PIF"_s};
    QTest::newRow("copy") << u"btnCopy"_s << QStringList {u"PGP1.PIF -kx \"Also Me\" /home/al/keys/also.asc"_s};
    QTest::newRow("generate") << u"btnUsers"_s
                              << QStringList {u"PGP1.PIF -kg +nomanual"_s, u"~PRKEYS.PIF"_s, u"~PRKEYS.PIF"_s};
}

void TestSetupDialogs::userKeyCommands()
{
    QFETCH(QString, button);
    QFETCH(QStringList, commands);

    frmUserSetup* dialog = openUsers();
    // Index 1 is "Also Me", the name the expected commands carry. Choosing something other than
    // the first entry also lets the last check show that the selection went back to 0.
    dialog->cboUserName->setCurrentIndex(1);
    m_commands.clear();
    // Cleared together with m_commands, so that the runs logged by the fake PGP can be compared
    // one to one with the commands the program started.
    m_fixture->pgp.clearRuns();
    // The listings after the command answer with other users than before. "new one" in a list then
    // proves that the list was filled again and not just left as it was.
    m_fixture->pgp.setScript(rings({u"new one"_s, u"me <me@x>"_s}, {u"new one"_s}));
    // Where Copy is to write: the name offered comes from the user ID, the one given lacks its extension.
    m_fixture->platform.nextSaveNames = {u"/home/al/keys/also"_s};
    QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);

    QCOMPARE(m_commands, commands);
    QCOMPARE(m_fixture->platform.saveRequests.size(), button == u"btnCopy"_s ? 1 : 0);
    if (button == u"btnCopy"_s) {
        // "Also Me" is offered as "also-me.asc": lower case, with a hyphen for the blank.
        QVERIFY(m_fixture->platform.saveRequests[0].fileName.endsWith(u"/also-me.asc"_s));
        QCOMPARE(m_fixture->platform.saveRequests[0].filter, u"Key Files (*.asc)|*.asc"_s);
    }
    const QList<QJsonObject> runs = m_fixture->pgp.runs();
    QCOMPARE(runs.size(), commands.size());
    // Argument 0 is the option and argument 1 the user ID. It arrives as one argument without the
    // quotes, although it contains a blank. Generating names no user, so it is left out.
    if (button != u"btnUsers"_s)
        QCOMPARE(runs[0].value(u"args"_s).toVariant().toStringList().value(1), u"Also Me"_s);
    QVERIFY(dialog->isVisible());
    QVERIFY(!frmWait::loaded());
    // More than one expected command means the rings were listed again, so both windows must show
    // the new users. After Copy the old list stays.
    if (commands.size() > 1) {
        QCOMPARE(dialog->cboUserName->entries(), (QStringList {u"new one"_s, u"me <me@x>"_s}));
        QCOMPARE(m_main->cboRecName->entries(), QStringList {u"new one"_s});
    } else {
        QCOMPARE(dialog->cboUserName->entries(), (QStringList {u"me <me@x>"_s, u"Also Me"_s}));
    }
    QCOMPARE(dialog->cboUserName->currentIndex(), 0); // the first user is selected again
}

void TestSetupDialogs::emptyListStartsNothing()
{
    // Set before the dialog opens, since opening it is what lists the secret ring.
    m_fixture->pgp.setScript(rings({}, {}));
    frmUserSetup* dialog = openUsers();
    QCOMPARE(dialog->cboUserName->currentText(), QString());
    m_commands.clear();
    QTest::mouseClick(dialog->btnCopy, Qt::LeftButton);
    QCOMPARE(m_commands, QStringList());
    QTest::mouseClick(dialog->btnDelete, Qt::LeftButton);
    QCOMPARE(m_commands, (QStringList {u"~PRKEYS.PIF"_s, u"~PRKEYS.PIF"_s})); // Delete still lists
    QTest::mouseClick(dialog->btnUpdate, Qt::LeftButton); // no users: nothing to store
    QCOMPARE(m_fixture->platform.messages.size(), 0);
    // Getting the default "absent" back shows that Update made no entry named NONE out of the
    // empty selection.
    QCOMPARE(ReadIniString(u"Passwords"_s, u"NONE"_s, u"absent"_s, state().IniPath), u"absent"_s);
}

void TestSetupDialogs::emptyRingHint()
{
    m_fixture->pgp.setScript(rings({}, {}));
    frmUserSetup* dialog = openUsers();
    QVERIFY(dialog);
    QCOMPARE(dialog->cboUserName->count(), 0);
    QTRY_COMPARE(QApplication::focusWidget(), dialog->cboUserName);
    // With no user to modify, the name list shows this hint in place of the usual "Modify this
    // person's Passphrase".
    QCOMPARE(dialog->pnlInfo->caption(), u"No key yet: press User Name: to make one"_s);
    dialog->close();
}

void TestSetupDialogs::updateStoresEveryUser()
{
    // An older settings file still holds a passphrase of the second user.
    WriteIniString(u"Passwords"_s, u"Also Me"_s, u"legacy one"_s, state().IniPath);
    frmUserSetup* dialog = openUsers();
    dialog->txtPassphrase->setText(u"horse battery"_s);
    QTest::mouseClick(dialog->btnUpdate, Qt::LeftButton);
    QCOMPARE(LoadStoredPassphrase(u"me <me@x>"_s), u"horse battery"_s);
    // Every user was written: the other one's passphrase moved into the store, the file holds none.
    QCOMPARE(LoadStoredPassphrase(u"Also Me"_s), u"legacy one"_s);
    // NONE in the file marks that it holds no passphrase for this user; the text itself is in the
    // credential store, where the check above found it.
    QCOMPARE(ReadIniString(u"Passwords"_s, u"me <me@x>"_s, {}, state().IniPath), u"NONE"_s);
    QCOMPARE(ReadIniString(u"Passwords"_s, u"Also Me"_s, {}, state().IniPath), u"NONE"_s);
    // Index 0 follows the order of the secret ring, in which "me <me@x>" comes first.
    QCOMPARE(keyLists().Passphrase(0), u"horse battery"_s);

    // An empty box stores NONE, which clears the stored passphrase; the other user's stays.
    dialog->txtPassphrase->clear();
    QTest::mouseClick(dialog->btnUpdate, Qt::LeftButton);
    QCOMPARE(dialog->txtPassphrase->text(), QString());
    QCOMPARE(keyLists().Passphrase(0), u"NONE"_s);
    QCOMPARE(LoadStoredPassphrase(u"me <me@x>"_s), u"NONE"_s);
    QCOMPARE(LoadStoredPassphrase(u"Also Me"_s), u"legacy one"_s);
    QCOMPARE(m_fixture->platform.messages.size(), 0);

    // A passphrase that could not be read when the list was loaded is not cleared by writing "NONE" back.
    keyLists().setPassphrase(1, u"NONE"_s);
    // User 1 now has NONE in the list but "legacy one" in the store. Update goes through both
    // users again, and that NONE must not be taken for a wish to clear the entry, as emptying the
    // box was for user 0 above.
    dialog->txtPassphrase->setText(u"again"_s);
    QTest::mouseClick(dialog->btnUpdate, Qt::LeftButton);
    QCOMPARE(LoadStoredPassphrase(u"Also Me"_s), u"legacy one"_s);
    // Saving NONE clears an entry, so neither passphrase is left in the store for a later test.
    SaveStoredPassphrase(u"Also Me"_s, u"NONE"_s);
    SaveStoredPassphrase(u"me <me@x>"_s, u"NONE"_s);
}

void TestSetupDialogs::typedPassphraseLostOnSelection()
{
    frmUserSetup* dialog = openUsers();
    dialog->txtPassphrase->setText(u"stored one"_s);
    QTest::mouseClick(dialog->btnUpdate, Qt::LeftButton);
    dialog->cboUserName->setFocus();
    dialog->txtPassphrase->setText(u"typed, not confirmed"_s);
    dialog->cboUserName->setCurrentIndex(1);
    // Qt emits activated() when a user picks an entry, not when setCurrentIndex() is called. The
    // test emits it so that the dialog reacts as it would to a real choice.
    Q_EMIT dialog->cboUserName->activated(1);
    QCOMPARE(dialog->txtPassphrase->text(), QString());
    dialog->cboUserName->setCurrentIndex(0);
    Q_EMIT dialog->cboUserName->activated(0);
    // Back on the first user, the box shows what Update had stored; the text typed after that went
    // when the selection changed.
    QCOMPARE(dialog->txtPassphrase->text(), u"stored one"_s);
    SaveStoredPassphrase(u"me <me@x>"_s, u"NONE"_s);
}

void TestSetupDialogs::createUserCaptions()
{
    frmUserSetup* dialog = openUsers();
    QCOMPARE(dialog->btnUsers->caption(), u"User &Name:   "_s);
    QTest::mousePress(dialog->btnUsers, Qt::LeftButton);
    QCOMPARE(dialog->btnUsers->caption(), u"Create User"_s);
    // Letting go at (-30, -30), outside the button, is not a click. The caption changes once more,
    // but no key generation starts.
    QTest::mouseRelease(dialog->btnUsers, Qt::LeftButton, {}, QPoint(-30, -30));
    QCOMPARE(dialog->btnUsers->caption(), u"&Name:          "_s);
}

void TestSetupDialogs::recipientSetup()
{
    frmRecSetup* dialog = openRecipients();
    QVERIFY(dialog);
    // Unlike User Setup, this dialog opens without a security warning.
    QCOMPARE(m_fixture->platform.messages.size(), 0);
    QCOMPARE(m_commands, QStringList {u"~PRKEYS.PIF"_s});
    QCOMPARE(dialog->windowTitle(), u"Recipient Setup"_s);
    QCOMPARE(dialog->size(), QSize(4815 / 15, 1485 / 15));
    QCOMPARE(dialog->cboRecName->entries(), (QStringList {u"me <me@x>"_s, u"zack"_s, u"Also Me"_s}));
    QCOMPARE(dialog->cboRecName->currentIndex(), 0);
    QTRY_COMPARE(dialog->pnlInfo->caption(), u"This person's public key is in your key ring"_s);
    QVERIFY(!m_main->isVisible());

    const QList<std::pair<QWidget*, QString>> hints = {
        {dialog->btnAdd, u"Add a key file to your public key ring"_s},
        {dialog->btnDelete, u"Remove this person from your key rings"_s},
        {dialog->btnCopy, u"Copy this person's public key to a separate *.asc file"_s},
        {dialog->btnDone, u"Exit Recipient Setup"_s},
        {dialog->btnCertify, u"Certify this key once you have checked its fingerprint"_s},
    };
    for (const auto& [control, hint] : hints) {
        control->setFocus();
        QCOMPARE(dialog->pnlInfo->caption(), hint);
    }

    // The new control stands beside the label, and leaves the others where they are.
    QCOMPARE(dialog->btnCertify->geometry(), QRect(3720 / 15, 0, 975 / 15, 345 / 15));
    QCOMPARE(dialog->btnCopy->geometry(), QRect(2520 / 15, 720 / 15, 975 / 15, 375 / 15));
    QVERIFY(!dialog->btnCertify->geometry().intersects(dialog->cboRecName->geometry()));
    QVERIFY(!dialog->btnCertify->geometry().intersects(dialog->lblRecName->geometry()));

    dialog->cboRecName->setCurrentIndex(1);
    m_commands.clear();
    m_fixture->platform.nextSaveNames = {u"/home/al/zack.asc"_s};
    QTest::mouseClick(dialog->btnCopy, Qt::LeftButton);
    QCOMPARE(m_commands, QStringList {u"PGP1.PIF -kx \"zack\" /home/al/zack.asc"_s});
    // Copy leaves the rings as they are, yet the selection returns to the first entry.
    QCOMPARE(dialog->cboRecName->currentIndex(), 0);
    // Cancelled, Copy starts nothing.
    m_commands.clear();
    // The one queued save name was used up by the first Copy, so this time the file dialog gives
    // back no name.
    QTest::mouseClick(dialog->btnCopy, Qt::LeftButton);
    QCOMPARE(m_commands, QStringList());
    // Certify runs in the console with the main window's user, and lists again.
    dialog->cboRecName->setCurrentIndex(1);
    // The name after -u is taken from the main window's selection, not from this dialog. Filling
    // that list with a single user fixes which name the command must carry.
    m_main->cboUserName->fill(QStringList {u"me <me@x>"_s});
    QTest::mouseClick(dialog->btnCertify, Qt::LeftButton);
    QCOMPARE(m_commands,
             (QStringList {u"PGP1.PIF -ks \"zack\" -u \"me <me@x>\""_s, u"~PRKEYS.PIF"_s, u"~PRKEYS.PIF"_s}));
    QCOMPARE(dialog->cboRecName->currentIndex(), 0);
    m_commands.clear();
    dialog->cboRecName->setCurrentIndex(1);
    QTest::mouseClick(dialog->btnDelete, Qt::LeftButton);
    QCOMPARE(m_commands, (QStringList {u"PGP1.PIF -kr \"zack\""_s, u"~PRKEYS.PIF"_s, u"~PRKEYS.PIF"_s}));

    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!frmRecSetup::loaded());
    QVERIFY(m_main->isVisible());
}

void TestSetupDialogs::recipientAdd_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("commands");
    // A name that already ends in .ASC is passed on unchanged, while "/home/al/carol" below
    // becomes "/home/al/carol.ASC". Both are quoted in the command, with or without a blank in the
    // path.
    QTest::newRow("chosen file with blanks")
        << u"/home/al/new keys/bob.ASC"_s
        << QStringList {u"PGP1.PIF -ka \"/home/al/new keys/bob.ASC\""_s, u"~PRKEYS.PIF"_s, u"~PRKEYS.PIF"_s};
    QTest::newRow("typed without extension")
        << u"/home/al/carol"_s
        << QStringList {u"PGP1.PIF -ka \"/home/al/carol.ASC\""_s, u"~PRKEYS.PIF"_s, u"~PRKEYS.PIF"_s};
    QTest::newRow("cancelled") << QString() << QStringList();
}

void TestSetupDialogs::recipientAdd()
{
    QFETCH(QString, chosen);
    QFETCH(QStringList, commands);
    frmRecSetup* dialog = openRecipients();
    // Starting from the last entry tells the two outcomes apart: a cancelled Add keeps index 2, a
    // completed one lists again and selects index 0.
    dialog->cboRecName->setCurrentIndex(2);
    m_commands.clear();
    m_fixture->pgp.setScript(rings({u"me <me@x>"_s}, {u"bob"_s, u"me <me@x>"_s}));
    m_fixture->platform.nextFileNames = {chosen};
    QTest::mouseClick(dialog->btnAdd, Qt::LeftButton);

    QCOMPARE(m_fixture->platform.fileRequests.size(), 1);
    QCOMPARE(m_fixture->platform.fileRequests[0].filter, KeyFilter);
    QCOMPARE(m_fixture->platform.fileRequests[0].filterIndex, 1);
    QCOMPARE(m_fixture->platform.fileRequests[0].defaultExt, u"ASC"_s);
    QCOMPARE(m_commands, commands);
    // The main window's file dialog control served, and keeps the key-file settings.
    QCOMPARE(m_main->cmdBrowse.Filter, KeyFilter);
    QVERIFY(dialog->isVisible());
    if (chosen.isEmpty()) {
        QCOMPARE(dialog->cboRecName->currentIndex(), 2); // same list, same selection
        QCOMPARE(dialog->cboRecName->count(), 3);
    } else {
        QCOMPARE(dialog->cboRecName->entries(), (QStringList {u"bob"_s, u"me <me@x>"_s}));
        QCOMPARE(dialog->cboRecName->currentIndex(), 0);
        // The new script has one secret key, so the main window's user list shrinks to one: Add
        // refreshes both rings, not just the public one.
        QCOMPARE(m_main->cboUserName->entries(), QStringList {u"me <me@x>"_s});
        QCOMPARE(m_main->cboRecName->entries(), (QStringList {u"bob"_s, u"me <me@x>"_s}));
    }
}

// A passphrase fetched from the real keyring for a request is handed to PGP and then gone from Orvane's memory: no
// copy of it stays as Qt's UTF-16 text, where a core of the program once showed it.
void TestSetupDialogs::storedPassphraseOutlivesNoRequest()
{
    // The observer sees the command as text, -z and the passphrase included: not what the program keeps.
    setRunPgpObserver({});
    // Kept as 8-bit text, which the search for UTF-16 does not match, so the test's own copy does
    // not count. The letters are drawn at random, so no literal or earlier run can supply a match.
    QByteArray passphrase;
    for (int i = 0; i < 24; ++i)
        passphrase.append(char('a' + QRandomGenerator::global()->bounded(26)));
    {
        // The credential call needs a QString. This one copy is wiped as soon as it has been
        // handed over, before the first search.
        QString text = QString::fromUtf8(passphrase);
        QCOMPARE(writeCredential(u"me <me@x>"_s, text).outcome, CredentialOutcome::Done);
        wipeSecret(text);
    }
    // The starting point: if the text were already in memory here, the search after the request
    // would say nothing about the request.
    QVERIFY(!memoryHoldsUtf16(passphrase));
    QVERIFY(ListSecretRing().listed);
    m_main->cboUserName->setCurrentIndex(m_main->cboUserName->findText(u"me <me@x>"_s));
    QCOMPARE(m_main->cboUserName->currentText(), u"me <me@x>"_s);
    setClipboardText(u"for Zack"_s);
    // Any command now succeeds, so the request runs to its end.
    m_fixture->pgp.setScript(u"always\nexit 0\n"_s);
    QTest::mouseClick(m_main->btnOK, Qt::LeftButton);
    // The request has to be over before memory is searched, since the passphrase is needed while
    // PGP runs.
    QVERIFY(!pgpRunInProgress());

    QVERIFY2(!memoryHoldsUtf16(passphrase), "the passphrase stayed in memory after its request");
    // It went all the way: PGP was given it.
    QVERIFY(
        readFile(m_fixture->pgp.filePath(u"FAKEPGP.LOG"_s)).toUtf8().contains("\"passphrase\":\"" + passphrase + '"'));
    removeCredential(u"me <me@x>"_s);
}

// The same for a passphrase typed into the prompt, one key at a time, so that the test holds no text of it.
void TestSetupDialogs::typedPassphraseOutlivesNoRequest()
{
    setRunPgpObserver({});
    // With nothing stored for this user, the program has to ask for the passphrase.
    removeCredential(u"me <me@x>"_s);
    QByteArray passphrase;
    for (int i = 0; i < 24; ++i)
        passphrase.append(char('a' + QRandomGenerator::global()->bounded(26)));
    QVERIFY(ListSecretRing().listed);
    m_main->cboUserName->setCurrentIndex(m_main->cboUserName->findText(u"me <me@x>"_s));
    setClipboardText(u"for Zack"_s);
    m_fixture->pgp.setScript(u"always\nexit 0\n"_s);
    bool typed = false;
    QTimer typist;
    // The click on OK does not return until the request is over, and the prompt appears in the
    // middle of it. The keys must therefore come from a timer that is started before the click and
    // looks for the prompt on each tick.
    connect(&typist, &QTimer::timeout, &typist, [&] {
        frmAskPassphrase* prompt = frmAskPassphrase::loaded();
        if (typed || !prompt || !prompt->isVisible())
            return;
        // Set before the keys are sent, so that a tick arriving while they are handled does not
        // type a second time.
        typed = true;
        for (const char c : std::as_const(passphrase))
            QTest::keyClick(prompt->txtAskPassphrase, c);
        QTest::keyClick(prompt->txtAskPassphrase, Qt::Key_Return);
    });
    typist.start(10);
    QTest::mouseClick(m_main->btnOK, Qt::LeftButton);
    typist.stop();
    // Shows that the prompt did appear; without it, the search below would pass for a passphrase
    // that was never typed.
    QVERIFY(typed);
    QVERIFY(!pgpRunInProgress());
    // The prompt is deleted with the next turn of the event loop.
    QTRY_VERIFY(!frmAskPassphrase::loaded());
    // Objects waiting for deferred deletion may still own text. Deleting them now makes the search
    // look at what remains after the request, not at a prompt about to go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY2(!memoryHoldsUtf16(passphrase), "the typed passphrase stayed in memory after its request");
    QVERIFY(
        readFile(m_fixture->pgp.filePath(u"FAKEPGP.LOG"_s)).toUtf8().contains("\"passphrase\":\"" + passphrase + '"'));
}

void TestSetupDialogs::goneUsersLoseTheirPassphrases_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("forgotten");
    QTest::newRow("deleted in User Setup") << u"delete"_s << true;
    QTest::newRow("removed outside Orvane, found gone by the next listing") << u"outside"_s << true;
    QTest::newRow("a listing that fails removes nothing") << u"failed"_s << false;
    QTest::newRow("a listing cut short removes nothing") << u"cut"_s << false;
}

// What was kept for a user ID that leaves the secret ring goes with it, in the real keyring and in the settings file;
// the users that stay keep theirs.
void TestSetupDialogs::goneUsersLoseTheirPassphrases()
{
    QFETCH(QString, how);
    QFETCH(bool, forgotten);
    const QString gone = u"Also Me"_s;
    const QString stays = u"me <me@x>"_s;
    // Opened with both users in the ring, so that "Also Me" is known to the program before it
    // disappears.
    frmUserSetup* dialog = openUsers();
    QVERIFY(dialog);
    QVERIFY(SaveStoredPassphrase(gone, u"gone one's"_s).stored);
    QVERIFY(SaveStoredPassphrase(stays, u"stays"_s).stored);
    // And a line as older versions wrote it, beside the store's entry.
    WriteIniString(u"Passwords"_s, gone, u"legacy"_s, state().IniPath);
    QCOMPARE(readCredential(gone).outcome, CredentialOutcome::Done);

    // In the "failed" row -kr succeeds and everything else exits with 3, so the key command works
    // but the listing after it does not. In the "cut" row the secret ring's text names only the
    // user that stays and stops before the count line. "Also Me" is missing from it, but a listing
    // without its end is no proof that the key is gone.
    if (how == u"failed"_s)
        m_fixture->pgp.setScript(u"when -kr\nexit 0\nalways\nexit 3\n"_s);
    else if (how == u"cut"_s)
        m_fixture->pgp.setScript(u"when secring\nstdout \\nType bits/keyID    Date       User ID\\npub   255/1A2B3C4D "
                                 "2026/01/02 me <me@x>\\n\nalways\nstdout "_s
                                 + listing({stays}) + u"\n"_s);
    else
        m_fixture->pgp.setScript(rings({stays}, {stays}));
    // No key command is run here. The ring has changed behind the program's back, and closing and
    // reopening the dialog brings the listing that notices it.
    if (how == u"outside"_s) {
        QTest::mouseClick(dialog->btnDone, Qt::LeftButton);
        QTRY_VERIFY(!frmUserSetup::loaded());
        dialog = openUsers();
        QVERIFY(dialog);
    } else {
        dialog->cboUserName->setCurrentIndex(1);
        QTest::mouseClick(dialog->btnDelete, Qt::LeftButton);
    }

    const int expectedBoxes = how == u"failed"_s || how == u"cut"_s ? 1 : 0; // the listing's own failure
    QCOMPARE(m_fixture->platform.messages.size(), expectedBoxes);
    QCOMPARE(readCredential(gone).outcome, forgotten ? CredentialOutcome::NotFound : CredentialOutcome::Done);
    // The line in the settings file shares the fate of the store's entry: both go when the user is
    // known to be gone, and both stay after a failed or cut listing.
    QCOMPARE(profileFind(state().IniPath, u"Passwords"_s, gone).has_value(), !forgotten);
    QCOMPARE(LoadStoredPassphrase(stays), u"stays"_s);
    SaveStoredPassphrase(gone, u"NONE"_s);
    SaveStoredPassphrase(stays, u"NONE"_s);
}

void TestSetupDialogs::failedListingKeepsLists_data()
{
    // "pif": ~PRKEYS.PIF is gone, PGP cannot even be started for the listings; "lock": another instance holds the
    // listing lock and is stopped by a signal.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("text"); // how the one box begins
    QTest::addColumn<int>("style");
    QTest::newRow("listing fails") << u"listing"_s << u"Orvane couldn't read PGP's key listing"_s << int(MbExclamation);
    QTest::newRow("PGP cannot be started") << u"pif"_s << u"Orvane couldn't start PGP. "_s << int(MbStop);
    QTest::newRow("another instance hangs in its listing")
        << u"lock"_s << u"Another Orvane is listing the key rings and has not finished in 2 seconds"_s
        << int(MbExclamation);
}

void TestSetupDialogs::failedListingKeepsLists()
{
    QFETCH(QString, fault);
    QFETCH(QString, text);
    QFETCH(int, style);
    frmRecSetup* dialog = openRecipients();
    // Set after the dialog has opened, so its list is already filled with three recipients. The
    // deletion then succeeds and the listings that follow it fail.
    m_fixture->pgp.setScript(u"when -kr\nexit 0\nalways\nexit 3\n"_s);
    if (fault == u"pif"_s)
        QVERIFY(QFile::remove(m_fixture->pgp.filePath(u"~PRKEYS.PIF"_s)));
    LockHolder holder;
    if (fault == u"lock"_s) {
        QVERIFY2(holder.start(m_fixture->pgp.filePath(u"~prkeys.lck"_s)), holder.error().constData());
        // A stopped process still holds its lock but can never finish and release it, so the wait
        // can end only when the program runs out of patience.
        QVERIFY2(holder.stop(), holder.error().constData());
        // Shortened to keep the test quick; the expected message names the same 2 seconds.
        ListingLock::setPatience(std::chrono::seconds(2));
    }
    m_commands.clear();
    // Should the wait not end by itself, the holder goes after a while and the check on it fails.
    const QObject guard;
    // The lambda refers to holder. With guard as its context the timer is dropped when guard is
    // destroyed, and guard, declared later, goes before holder when the function returns.
    QTimer::singleShot(15000, &guard, [&holder] { holder.kill(); });
    QTest::mouseClick(dialog->btnDelete, Qt::LeftButton);
    // The patience is shared by the whole process, so it is put back before the checks, any of
    // which may leave the function early.
    ListingLock::setPatience(std::chrono::seconds(10));
    // A holder that is still running shows that the wait ended by itself and not because the lock
    // was released.
    if (fault == u"lock"_s)
        QVERIFY2(holder.isRunning(), "the wait for the stopped holder's lock did not end in 15 s");
    // Neither ring waits a second time for a lock that one already waited for.
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QVERIFY2(m_fixture->platform.messages[0].text.startsWith(text), qPrintable(m_fixture->platform.messages[0].text));
    QCOMPARE(m_fixture->platform.messages[0].style, style);
    if (fault == u"lock"_s) {
        // The deletion is the only command: without the lock, no listing was started for either
        // ring.
        QCOMPARE(m_commands.size(), 1);
        QVERIFY2(m_commands[0].contains(u"-kr"_s), qPrintable(m_commands[0]));
    }
    QCOMPARE(m_fixture->platform.programEnds, 0);
    // Three entries in both windows: a failed listing does not empty or shorten what was shown
    // before.
    QCOMPARE(dialog->cboRecName->count(), 3);
    QCOMPARE(m_main->cboRecName->count(), 3);
    QVERIFY(dialog->isVisible());
}

void TestSetupDialogs::keyCommandThatCannotStart_data()
{
    QTest::addColumn<bool>("users"); // User Setup, else Recipient Setup
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("runs"); // the key command and the listings after it
    // Three runs are the key command and a listing for each ring, which follow even though the
    // command could not start. Copy and Certify stop after the first; a Certify that does start is
    // followed by listings, as recipientSetup() checks.
    QTest::newRow("user: delete") << true << u"btnDelete"_s << 3;
    QTest::newRow("user: copy") << true << u"btnCopy"_s << 1;
    QTest::newRow("user: generate") << true << u"btnUsers"_s << 3;
    QTest::newRow("recipient: add") << false << u"btnAdd"_s << 3;
    QTest::newRow("recipient: certify") << false << u"btnCertify"_s << 1;
    QTest::newRow("recipient: delete") << false << u"btnDelete"_s << 3;
}

// The dialog says why PGP could not be started for a key command at once, while it is hidden, before any listing.
void TestSetupDialogs::keyCommandThatCannotStart()
{
    QFETCH(bool, users);
    QFETCH(QString, button);
    QFETCH(int, runs);
    // The two dialogs are different classes, so both are cast to QDialog* to give the conditional
    // expression one type.
    QDialog* dialog = users ? static_cast<QDialog*>(openUsers()) : static_cast<QDialog*>(openRecipients());
    QVERIFY(dialog);
    m_fixture->platform.messages.clear();
    m_commands.clear();
    // Only the file for key commands is removed. The listings use ~PRKEYS.PIF, which stays, so
    // they can still run and add no box of their own.
    QVERIFY(QFile::remove(m_fixture->pgp.filePath(u"PGP1.PIF"_s)));
    m_fixture->platform.nextFileNames = {m_fixture->temp.filePath(u"cora.asc"_s)};
    m_fixture->platform.nextSaveNames = {m_fixture->temp.filePath(u"also.asc"_s)};
    // -1 stands for no box yet. The callback fills in both values at the first box and leaves them
    // alone after that.
    qsizetype runsAtBox = -1;
    bool dialogShownAtBox = true;
    // Runs while the click below is still being handled. That is the one moment at which the
    // hidden dialog and the number of commands so far can be seen; by the time the click returns,
    // the dialog is visible again.
    m_fixture->platform.onMessage = [&](const FakePlatform::Message&) {
        if (runsAtBox < 0) {
            runsAtBox = m_commands.size();
            dialogShownAtBox = dialog->isVisible();
        }
    };
    QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
    // The callback refers to local variables, so it is removed before they go out of scope.
    m_fixture->platform.onMessage = {};

    QCOMPARE(m_fixture->platform.messages.size(), 1);
    const FakePlatform::Message& message = m_fixture->platform.messages.constFirst();
    QVERIFY2(message.text.startsWith(u"Orvane couldn't start PGP. "_s) && message.text.contains(u"PGP1.PIF"_s),
             qPrintable(message.text));
    QCOMPARE(message.style, int(MbStop));
    QCOMPARE(message.title, u"PGP Halted"_s);
    // One command at the time of the box: the failure was reported after the key command and
    // before any listing.
    QCOMPARE(runsAtBox, 1);
    QVERIFY(!dialogShownAtBox);
    QCOMPARE(m_commands.size(), runs);
    QVERIFY(dialog->isVisible());
}

void TestSetupDialogs::failedSettingsWriteIsReportedOnce_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("scope");
    // Two faults in three scopes give six rows.
    for (const QString& fault : {u"read-only file"_s, u"directory"_s}) {
        for (const QString& scope : {u"listing"_s, u"user setup"_s, u"recipient setup"_s})
            QTest::addRow("%s, %s", qPrintable(fault), qPrintable(scope)) << fault << scope;
    }
}

void TestSetupDialogs::failedSettingsWriteIsReportedOnce()
{
    QFETCH(QString, fault);
    QFETCH(QString, scope);

    const QString ini = state().IniPath;
    const QByteArray before = "[ListOfUsers]\nNumberOfUsers= 1\nUser# 1=old\n";
    // A directory at the settings file's path makes writing fail whatever the permissions are; the
    // other fault is a file that may be read but not written.
    if (fault == u"directory"_s) {
        QVERIFY(QDir().mkdir(ini));
    } else {
        writeFile(ini, before);
        QVERIFY(QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    }
    // The box must give the actual reason: the system's own text for a denied access, or the
    // program's wording for a directory.
    const QString reason = fault == u"directory"_s ? u"it is a directory"_s : QString::fromLocal8Bit(strerror(EACCES));
    {
        // Root may write a file whose permission bits forbid it, and then the read-only fault
        // would not happen. The block limits how long the override is off.
        const WithoutRootOverride asUser;
        if (scope == u"listing"_s) {
            const RingListing listing = ListSecretRing();
            QVERIFY(listing.listed);
            // ListSecretRing() only returns its reports and shows nothing itself, so the test
            // shows them in place of a window.
            showReports(listing.reports); // as the window that listed says them
        } else if (scope == u"user setup"_s) {
            frmUserSetup* dialog = openUsers();
            QVERIFY(dialog);
            dialog->txtPassphrase->setText(u"NONE"_s);
            QTest::mouseClick(dialog->btnUpdate, Qt::LeftButton); // a Passwords entry for each user
            QTest::mouseClick(dialog->btnDone, Qt::LeftButton); // the warning default
        } else {
            frmRecSetup* dialog = openRecipients();
            QVERIFY(dialog);
            QTest::mouseClick(dialog->btnDelete, Qt::LeftButton); // both rings listed again
            QTest::mouseClick(dialog->btnDone, Qt::LeftButton);
        }
        // One box, although several writes failed in the dialog scopes: the failures are gathered
        // up to a single report per listing or dialog.
        QCOMPARE(m_fixture->platform.messages.size(), 1);
        const FakePlatform::Message& message = m_fixture->platform.messages.constFirst();
        QCOMPARE(message.title, u"Orvane"_s);
        QCOMPARE(message.style, int(MbExclamation));
        QVERIFY2(message.text.contains(ini) && message.text.contains(reason), qPrintable(message.text));

        // The lists are what PGP listed, though the file keeps the old ones.
        if (scope != u"recipient setup"_s)
            QCOMPARE(keyLists().UserIds(), (QStringList {u"me <me@x>"_s, u"Also Me"_s}));
        if (fault != u"directory"_s)
            QCOMPARE(readFile(ini).toUtf8(), before);

        // Nothing was left unsaid; the listing or the dialog is over, so the next failure is news again.
        QVERIFY(takeSettingsWriteReports().isEmpty());
        // WriteIniString() returns 0 for a failed write. The one report taken below shows that
        // this failure was recorded anew and not dropped as already known.
        QCOMPARE(WriteIniString(u"Defaults"_s, u"PassphraseWarning"_s, u"TRUE"_s, ini), 0);
        QCOMPARE(takeSettingsWriteReports().size(), 1);
    }
    if (fault == u"directory"_s)
        QVERIFY(QDir().rmdir(ini));
}

// Supplies main() with an application object, which the widgets need. The .moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSetupDialogs)
#include "tst_setup.moc"
