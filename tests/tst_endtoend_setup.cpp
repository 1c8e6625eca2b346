/*
 * Plays a new user's setup as one continuous story, pressing the dialogs' buttons and answering
 * PGP's console questions. Qt Test runs the slots in the order they are declared, and the later
 * ones go on from what the earlier ones left: the same window, key ring, settings and stored
 * passphrase. The first slot makes Carol's key and the last deletes it, so a slot run on its own
 * or moved finds the wrong state. Results are read back from the dialogs, the settings file, the
 * credential store and gpg.
 */
#include "consoleanswers.h"
#include "finishedwindows.h"
#include "forms/orvane.h"
#include "forms/recsetup.h"
#include "forms/usrsetup.h"
#include "keys/settings.h"
#include "keys/storedpassphrases.h"
#include "pgp/state.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/credentialstore.h"
#include "platform/files/profile.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"
#include "realwindow.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
const QString Carol = u"Carol Test <carol@example.org>"_s;
const QString Dave = u"Dave Other <dave@example.org>"_s;
const QString CarolPassphrase = u"carol's long pass phrase"_s;
} // namespace

// A user's first day: no keys, no settings; everything through the dialogs, real PGP and the real keyring.
class TestEndToEndSetup : public QObject, private RealWindowFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void generateKeyPair();
    void storePassphraseAndUseIt();
    void exportPublicKey();
    void addAndRemoveRecipient();
    void deleteOwnKeyForgetsItsPassphrase();

private:
    QTemporaryDir m_work;
};

// A failure here makes Qt Test skip the slots, so no key or passphrase is made unless the variable
// for the private keyring is set.
void TestEndToEndSetup::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("ORVANE_PRIVATE_KEYRING"), "run through scripts/with-keyring");
    QVERIFY(prepareRealPgp());
    qputenv("TEMP", m_work.path().toLocal8Bit());
    QVERIFY(startWindow());
    QCOMPARE(m_window->cboUserName->count(), 0);
}

void TestEndToEndSetup::cleanupTestCase()
{
    SaveStoredPassphrase(Carol, u"NONE"_s);
    m_window.reset();
    m_home.reset();
}

void TestEndToEndSetup::generateKeyPair()
{
    QTest::mouseClick(m_window->btnUsers, Qt::LeftButton);
    frmUserSetup* dialog = frmUserSetup::loaded();
    QVERIFY(dialog);
    QCOMPARE(m_platform.messages.value(0).title, u"Security Risk"_s); // no settings yet: the warning is on
    QCOMPARE(dialog->cboUserName->count(), 0);

    // Each pair is a piece of PGP's prompt and the keys sent in reply; a bare \r takes the
    // default. The object stands before the click because the whole exchange is over when the
    // click returns. "Enter pass phrase:" does not occur in "Enter same pass phrase again:", so
    // the two prompts cannot be confused.
    ConsoleAnswers answers({{u"Enter for 1"_s, u"\r"_s},
                            {u"Enter a user ID"_s, Carol + u"\r"_s},
                            {u"Enter pass phrase:"_s, CarolPassphrase + u"\r"_s},
                            {u"Enter same pass phrase again:"_s, CarolPassphrase + u"\r"_s},
                            {u"Key is valid for?"_s, u"\r"_s}});
    QTest::mouseClick(dialog->btnUsers, Qt::LeftButton);
    QVERIFY2(answers.allAnswered(), qPrintable(answers.lastScreen()));
    QVERIFY2(!answers.lastScreen().contains(CarolPassphrase), "the passphrase was echoed");

    // The dialog is still open here, so the main window's lists must be refreshed by making the
    // key and not by closing the dialog. Carol's own key appears among the recipients as well as
    // the users.
    QCOMPARE(dialog->cboUserName->entries(), QStringList {Carol});
    QCOMPARE(dialog->cboUserName->currentText(), Carol);
    QCOMPARE(dialog->pnlInfo->toolTip(), u"Key made: "_s + Carol);
    QCOMPARE(m_window->cboUserName->entries(), QStringList {Carol});
    QCOMPARE(m_window->cboRecName->entries(), QStringList {Carol});
    QCOMPARE(ReadIniString(u"ListOfUsers"_s, u"User# 1"_s, {}, state().IniPath), Carol);
}

// Goes on in the dialog that generateKeyPair left open, and closes it before trying the passphrase
// from the main window.
void TestEndToEndSetup::storePassphraseAndUseIt()
{
    frmUserSetup* dialog = frmUserSetup::loaded();
    QVERIFY(dialog);
    dialog->txtPassphrase->clear();
    QTest::keyClicks(dialog->txtPassphrase, CarolPassphrase);
    QTest::mouseClick(dialog->btnUpdate, Qt::LeftButton);
    QCOMPARE(LoadStoredPassphrase(Carol), CarolPassphrase);
    QCOMPARE(dialog->pnlInfo->caption(), u"Passphrase stored for "_s + Carol);
    // The passphrase itself is in the credential store; the settings file keeps NONE in its place.
    QCOMPARE(ReadIniString(u"Passwords"_s, Carol, {}, state().IniPath), u"NONE"_s);
    QTest::mouseClick(dialog->btnDone, Qt::LeftButton);
    QTRY_VERIFY(!frmUserSetup::loaded());
    QVERIFY(m_window->isVisible());

    // Encrypt and decrypt the clipboard without being asked for the passphrase.
    setClipboardText(u"Note to self."_s);
    QTest::mouseClick(m_window->optCrypt[1], Qt::LeftButton);
    QTest::mouseClick(m_window->btnOK, Qt::LeftButton);
    QVERIFY2(clipboardText().startsWith(u"-----BEGIN PGP MESSAGE-----"_s), qPrintable(clipboardText()));
    QCOMPARE(state().PassphraseAsked, false);
    QCOMPARE(m_window->pnlInfo->toolTip(), u"Encrypted for "_s + Carol + u": the clipboard"_s);

    FinishedWindowCloser closer;
    QTest::mouseClick(m_window->optCrypt[2], Qt::LeftButton);
    QTest::mouseClick(m_window->btnOK, Qt::LeftButton);
    QCOMPARE(clipboardText(), u"Note to self.\n"_s);
    QCOMPARE(state().PassphraseAsked, false);
    QCOMPARE(m_window->pnlInfo->toolTip(), u"Decrypted: the clipboard"_s);
    // The list has not been cleared since generateKeyPair, so a count of one means that nothing in
    // this slot raised a message.
    QCOMPARE(m_platform.messages.size(), 1); // only the security warning
}

// Exports Carol's key twice under one name: the first goes through, the second meets the existing
// file and is declined. The file is then imported into a separate home to see what it holds.
void TestEndToEndSetup::exportPublicKey()
{
    state().ShowPassphraseWarning = false;
    QTest::mouseClick(m_window->btnUsers, Qt::LeftButton);
    frmUserSetup* dialog = frmUserSetup::loaded();
    QVERIFY(dialog);
    QCOMPARE(dialog->txtPassphrase->text(), CarolPassphrase); // loaded back from the keyring
    const QString exported = m_work.filePath(u"carol"_s);
    m_platform.nextSaveNames = {exported};
    QTest::mouseClick(dialog->btnCopy, Qt::LeftButton);
    QVERIFY(m_platform.saveRequests.value(0).fileName.endsWith(u"/carol.asc"_s)); // from the user ID
    QCOMPARE(dialog->pnlInfo->toolTip(), u"Exported to "_s + exported + u".asc"_s);
    QVERIFY(dialog->pnlInfo->caption().endsWith(u"carol.asc"_s));
    // Written again, PGP asks first; declined, nothing is said to be exported.
    m_platform.nextSaveNames = {exported};
    {
        FinishedWindowCloser closer;
        ConsoleAnswers answers({{u"Overwrite (y/N)?"_s, u"n\r"_s}});
        QTest::mouseClick(dialog->btnCopy, Qt::LeftButton);
        QVERIFY2(answers.allAnswered(), qPrintable(answers.lastScreen()));
    }
    // Empty also means that the first export's message is gone, so a declined export cannot look
    // like a finished one.
    QCOMPARE(dialog->pnlInfo->toolTip(), QString());
    QTest::mouseClick(dialog->btnDone, Qt::LeftButton);
    QTRY_VERIFY(!frmUserSetup::loaded());

    GnupgHome other;
    QVERIFY2(other.gpg({u"--import"_s, exported + u".asc"_s}), other.lastError().constData());
    QByteArray keys;
    QVERIFY(other.gpg({u"--list-keys"_s, u"--with-colons"_s}, &keys));
    QVERIFY(keys.contains(Carol.toUtf8()));
    QVERIFY(!keys.contains("sec:"));
}

void TestEndToEndSetup::addAndRemoveRecipient()
{
    const QString keyFile = m_work.filePath(u"dave key.asc"_s);
    {
        // Dave's home is gone after this block and only his public key stays behind in the file.
        // The block's end also closes the file, which writes out what is still buffered before the
        // import reads it.
        GnupgHome dave;
        QVERIFY(dave.makeKey(Dave, QString()));
        QByteArray armoured;
        QVERIFY(dave.gpg({u"--armor"_s, u"--export"_s, Dave}, &armoured));
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(armoured);
    }
    QTest::mouseClick(m_window->btnRecipients, Qt::LeftButton);
    frmRecSetup* dialog = frmRecSetup::loaded();
    QVERIFY(dialog);
    m_platform.nextFileNames = {keyFile};
    QTest::mouseClick(dialog->btnAdd, Qt::LeftButton);
    QCOMPARE(dialog->cboRecName->entries(), (QStringList {Carol, Dave}));
    QCOMPARE(dialog->pnlInfo->toolTip(), u"Imported: "_s + Dave);
    QCOMPARE(m_window->cboRecName->entries(), (QStringList {Carol, Dave}));
    // Dave has no secret key in this ring, so he is a recipient but not a user.
    QCOMPARE(m_window->cboUserName->entries(), QStringList {Carol});

    // Certified with Carol's key, whose stored passphrase goes to PGP unseen: gpg finds her certification.
    dialog->cboRecName->setCurrentIndex(1);
    {
        ConsoleAnswers answers({{u"certify this key (y/N)?"_s, u"y\r"_s}});
        QTest::mouseClick(dialog->btnCertify, Qt::LeftButton);
        QVERIFY2(answers.allAnswered(), qPrintable(answers.lastScreen()));
        QVERIFY2(answers.lastScreen().contains(u"Key fingerprint = "_s), qPrintable(answers.lastScreen()));
        QVERIFY(!answers.lastScreen().contains(CarolPassphrase));
    }
    QCOMPARE(dialog->pnlInfo->toolTip(), u"Certified: "_s + Dave);
    QByteArray carol;
    QByteArray checked;
    QVERIFY(m_home->gpg({u"--with-colons"_s, u"--list-keys"_s, Carol}, &carol));
    QVERIFY(m_home->gpg({u"--with-colons"_s, u"--check-sigs"_s, Dave}, &checked));
    // In gpg's colon listing field 0 is the record type and field 4 the key ID. On a sig record
    // field 1 is the result of the check, "!" for a good signature, and field 4 names the signer.
    // Dave's key also carries his own signature, so the signer must be compared with Carol's ID.
    // value() gives an empty field for lines that are too short.
    QByteArray carolKeyId;
    for (const QByteArray& line : carol.split('\n')) {
        if (line.startsWith("pub:"))
            carolKeyId = line.split(':').value(4);
    }
    bool certified = false;
    for (const QByteArray& line : checked.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        certified = certified || (fields.value(0) == "sig" && fields.value(1) == "!" && fields.value(4) == carolKeyId);
    }
    QVERIFY2(!carolKeyId.isEmpty() && certified, checked.constData());

    dialog->cboRecName->setCurrentIndex(1);
    ConsoleAnswers answers({{u"removed (y/N)?"_s, u"y\r"_s}});
    QTest::mouseClick(dialog->btnDelete, Qt::LeftButton);
    QVERIFY2(answers.allAnswered(), qPrintable(answers.lastScreen()));
    QCOMPARE(dialog->pnlInfo->toolTip(), u"Removed: "_s + Dave);
    QCOMPARE(dialog->cboRecName->entries(), QStringList {Carol});
    QCOMPARE(m_window->cboRecName->entries(), QStringList {Carol});
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!frmRecSetup::loaded());
    QVERIFY(m_window->isVisible());
}

// The passphrase can be in two places, the credential store and an older entry in the settings
// file, and deleting the key must clear both.
void TestEndToEndSetup::deleteOwnKeyForgetsItsPassphrase()
{
    // Without this the NotFound below would also hold if nothing had ever been stored.
    QCOMPARE(readCredential(Carol).outcome, CredentialOutcome::Done); // stored by storePassphraseAndUseIt
    WriteIniString(u"Passwords"_s, Carol, u"an older version's"_s, state().IniPath);
    m_platform.messages.clear();
    QTest::mouseClick(m_window->btnUsers, Qt::LeftButton);
    frmUserSetup* dialog = frmUserSetup::loaded();
    QVERIFY(dialog);
    QCOMPARE(dialog->cboUserName->currentText(), Carol);
    ConsoleAnswers answers({{u"removed (y/N)?"_s, u"y\r"_s}, {u"secret key too (y/N)?"_s, u"y\r"_s}});
    QTest::mouseClick(dialog->btnDelete, Qt::LeftButton);
    QVERIFY2(answers.allAnswered(), qPrintable(answers.lastScreen()));
    QCOMPARE(dialog->cboUserName->count(), 0);
    QCOMPARE(m_platform.messages.size(), 0);
    QCOMPARE(readCredential(Carol).outcome, CredentialOutcome::NotFound);
    // The entry itself must be gone; going back to NONE, as when a passphrase is stored, is not
    // enough.
    QVERIFY(!profileFind(state().IniPath, u"Passwords"_s, Carol).has_value());
    QTest::mouseClick(dialog->btnDone, Qt::LeftButton);
    QTRY_VERIFY(!frmUserSetup::loaded());
}

QTEST_MAIN(TestEndToEndSetup)
#include "tst_endtoend_setup.moc"
