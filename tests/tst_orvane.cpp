/*
 * Drives the main window of Orvane with simulated clicks, keys and focus changes, as a Qt Test
 * program. The window is built anew around each test run, together with a fake platform that
 * records message boxes, file dialog requests and program ends and plays back prepared file names.
 * Results are read from the widgets, from that record and from the shared objects behind state()
 * and keyLists(), which the tests also write to directly. Where a slot has a partner ending in
 * _data, the partner fills a table and the slot runs once for each row. The sorting test needs no
 * window: it checks stand-alone lists against a plain stable sort.
 */
#include "forms/orvane.h"
#include "pgp/state.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"
#include "platform/widgets/picturebox.h"
#include "platform/widgets/placement.h"
#include "platform/widgets/twips.h"
#include "shownwindow.h"

#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

// Qt Test finds the private slots through the meta-object and runs them in the order declared. A
// slot named like a test plus _data is run first to supply that test's rows and is not a test
// itself, so the two names must be kept in step.
class TestOrvaneWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and again before each data row, so no row sees widget
    // settings left by the one before.
    void init();
    // Runs after each test function or row, also when a check in it has failed and returned early.
    void cleanup();

    void startsWithEncrypt();
    void layoutInTwips();
    void tabOrder();
    void focusHints_data();
    void focusHints();
    void fileNameChangeHint();
    void clipboardHintTellsOfClearing_data();
    void clipboardHintTellsOfClearing();
    void operationTable_data();
    void operationTable();
    void decryptThenEncryptClearsKeepOpen();
    void wipeSurvivesOperations();
    void invalidOperationIndex();
    void pressedCaptions_data();
    void pressedCaptions();
    void browsePicture();
    void browseByKeyboard_data();
    void browseByKeyboard();
    void browseChosenAndCancelled();
    void browseFiltersByOperation_data();
    void browseFiltersByOperation();
    void listsSorted();
    void sortedLikeCompare_data();
    void sortedLikeCompare();
    void popupShowsWidestEntry();
    void listsRefillBoxes();
    void closingEndsProgram();

private:
    // Both pointers are null until showMainWindow fills them, and closeMainWindow gets the same
    // pair at the end. A test may use them only between init and cleanup.
    FakePlatform* m_platform = nullptr;
    frmOrvane* m_window = nullptr;
};

void TestOrvaneWindow::init()
{
    showMainWindow(m_platform, m_window);
}

void TestOrvaneWindow::cleanup()
{
    closeMainWindow(m_platform, m_window);
}

// Gives no input at all, so it pins the state right after the window is shown: the operation held
// in state() and the widgets must agree before the user touches anything.
void TestOrvaneWindow::startsWithEncrypt()
{
    QCOMPARE(state().CryptOption, CryptOperation::Encrypt);
    QVERIFY(m_window->optCrypt[1]->isChecked());
    QVERIFY(m_window->cboRecName->isEnabled());
    QCOMPARE(m_window->lblFileName->caption(), u"F&ile To Encrypt: (leave blank for Clipboard)"_s);
    QCOMPARE(m_window->windowTitle(), u"Orvane"_s);
    // The trailing spaces are part of the caption, here and in the next line. The pressed-caption
    // test expects exactly the same strings back after a release.
    QCOMPARE(m_window->btnUsers->caption(), u"&User:         "_s);
    QCOMPARE(m_window->btnRecipients->caption(), u"&Recipient:  "_s);
    QCOMPARE(m_window->pnlInfo->caption(), u"Privacy is essential to a free society"_s);
    QVERIFY(!m_window->chkKeepOpen->value());
    QVERIFY(!m_window->chkWipe->value());
    QVERIFY(!state().KeepWindowOpen && !state().WipePlaintext);
    // The two images are never shown themselves. They only hold the released and pressed pictures
    // that the Browse button displays in turn.
    QVERIFY(m_window->Image1->isHidden() && m_window->Image2->isHidden());
    QCOMPARE(m_window->btnBrowse->pixmap().toImage(), m_window->Image1->pixmap().toImage());
}

// Positions are given in twips and the window is measured in pixels at 15 twips each: 4815 / 15 =
// 321 wide and 3045 / 15 = 203 high.
void TestOrvaneWindow::layoutInTwips()
{
    QCOMPARE(m_window->size(), QSize(4815 / 15, 3045 / 15));
    // Equal minimum and maximum sizes mean that the user cannot resize the window, so the fixed
    // positions below hold as long as it is open.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    QCOMPARE(m_window->cboUserName->geometry(), twipsRect(2280, 480, 2430, 300));
    QCOMPARE(m_window->txtFileName->geometry(), twipsRect(120, 1800, 4215, 285));
    QCOMPARE(m_window->btnOK->geometry(), twipsRect(2400, 2280, 1095, 375));
    // The hint panel spans the full width of 4815 and ends at 2700 + 345 = 3045, the window's
    // bottom edge. A change of the window's height has to move it too.
    QCOMPARE(m_window->pnlInfo->geometry(), twipsRect(0, 2700, 4815, 345));
    QCOMPARE(m_window->optCrypt[2]->geometry(), twipsRect(120, 1080, 1815, 255));
    // A widget's geometry counts from its parent's corner, so the 120, 1080 checked above is
    // measured inside the options frame and not from the window.
    QCOMPARE(m_window->optCrypt[2]->parentWidget(), m_window->frameOptions);
    QCOMPARE(m_window->btnBrowse->pixmap().size(), QSize(24, 22));
    QCOMPARE(m_window->Image2->pixmap().size(), QSize(24, 22));
    // value(0) gives an invalid size when the icon has none, so a missing icon fails the
    // comparison instead of reading past the end of the list.
    QCOMPARE(m_window->windowIcon().availableSizes().value(0), QSize(32, 32));
}

// Walks the focus chain with real Tab presses. Only the checked option button is listed, since the
// other two are not stops of their own, and Browse comes last.
void TestOrvaneWindow::tabOrder()
{
    const QList<QWidget*> expected
        = {m_window->optCrypt[1], m_window->cboUserName,   m_window->cboRecName, m_window->txtFileName,
           m_window->chkWipe,     m_window->chkKeepOpen,   m_window->btnOK,      m_window->btnCancel,
           m_window->btnUsers,    m_window->btnRecipients, m_window->btnBrowse};
    // The first entry gets the focus by hand, which is why the loop starts at 1. Each Tab is then
    // sent to whichever widget has the focus at that moment.
    m_window->optCrypt[1]->setFocus();
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected.at(i));
    }
    // With Sign selected the recipient list is disabled and skipped.
    m_window->optCrypt[0]->setChecked(true);
    m_window->cboUserName->setFocus();
    QTest::keyClick(m_window->cboUserName, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_window->txtFileName);
}

// Each row names a control by its object name and gives the hint expected when it gets the focus.
// The checked column is applied to both check boxes, and users fills the user list, whose hint
// differs when it is empty.
void TestOrvaneWindow::focusHints_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QStringList>("users");
    const QStringList some {u"Alice"_s};

    QTest::newRow("user list") << u"cboUserName"_s << QString() << false
                               << u"Use this person's key to sign or encrypt the message"_s << some;
    QTest::newRow("empty user list") << u"cboUserName"_s << QString() << false
                                     << u"No key yet: press User:, then User Name: to make one"_s << QStringList();
    QTest::newRow("recipient list") << u"cboRecName"_s << QString() << false
                                    << u"Only this person may decrypt the message"_s << some;
    QTest::newRow("user button") << u"btnUsers"_s << QString() << false
                                 << u"Updates the list of Users and Passphrases"_s << some;
    QTest::newRow("recipient button") << u"btnRecipients"_s << QString() << false << u"Updates the Recipient List"_s
                                      << some;
    QTest::newRow("exit") << u"btnCancel"_s << QString() << false << u"Exit Orvane"_s << some;
    QTest::newRow("ok, clipboard") << u"btnOK"_s << QString() << false << u"Process Clipboard"_s << some;
    QTest::newRow("ok, file") << u"btnOK"_s << u"a.txt"_s << false << u"Process File"_s << some;
    QTest::newRow("keep open off") << u"chkKeepOpen"_s << QString() << false << u"Close the window when PGP is done"_s
                                   << some;
    QTest::newRow("keep open on") << u"chkKeepOpen"_s << QString() << true
                                  << u"Don't close the window when PGP is done"_s << some;
    QTest::newRow("wipe off") << u"chkWipe"_s << QString() << false
                              << u"Keep the original message after encrypting it"_s << some;
    QTest::newRow("wipe on") << u"chkWipe"_s << QString() << true << u"Erase the original message after encrypting it"_s
                             << some;
}

void TestOrvaneWindow::focusHints()
{
    QFETCH(QString, control);
    QFETCH(QString, fileName);
    QFETCH(bool, checked);
    QFETCH(QString, hint);
    QFETCH(QStringList, users);

    // Everything a hint depends on is set before the control gets the focus, because the hint is
    // chosen at that moment from the current values.
    m_window->cboUserName->fill(users);
    m_window->txtFileName->setText(fileName);
    m_window->chkKeepOpen->setValue(checked);
    m_window->chkWipe->setValue(checked);
    // Parks the focus on a control that no row names. A widget that already had the focus would
    // get no focus event, and the old hint would stay in the panel.
    m_window->txtFileName->setFocus();
    auto* widget = m_window->findChild<QWidget*>(control);
    // A failed check returns from the test, so a misspelt object name ends here and the null
    // pointer is not used below.
    QVERIFY(widget);
    widget->setFocus(Qt::TabFocusReason);
    QCOMPARE(m_window->pnlInfo->caption(), hint);
}

// The hint follows the text while it is typed: one letter makes it a file, and deleting that
// letter brings back the Clipboard wording. OK's hint is then worked out from the field as it
// stands, which is empty again.
void TestOrvaneWindow::fileNameChangeHint()
{
    QTest::keyClicks(m_window->txtFileName, u"x"_s);
    QCOMPARE(m_window->pnlInfo->caption(), u"Process this file"_s);
    QTest::keyClick(m_window->txtFileName, Qt::Key_Backspace);
    QCOMPARE(m_window->pnlInfo->caption(), u"Type a file name, or process the Clipboard"_s);
    QTest::keyClick(m_window->txtFileName, Qt::Key_Tab); // to Delete Plaintext File
    m_window->btnOK->setFocus();
    QCOMPARE(m_window->pnlInfo->caption(), u"Process Clipboard"_s);
}

// Only decrypting puts plain text on the Clipboard that is later cleared, so only that row with a
// time above 0 names the seconds. With 0 it is never cleared, and the short hint is expected.
void TestOrvaneWindow::clipboardHintTellsOfClearing_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("hint");
    QTest::newRow("decrypt") << 2 << 120
                             << u"Process Clipboard; the decrypted text is cleared from it after 120 seconds"_s;
    QTest::newRow("decrypt, never cleared") << 2 << 0 << u"Process Clipboard"_s;
    QTest::newRow("encrypt") << 1 << 120 << u"Process Clipboard"_s;
    QTest::newRow("sign") << 0 << 120 << u"Process Clipboard"_s;
}

void TestOrvaneWindow::clipboardHintTellsOfClearing()
{
    QFETCH(int, operation);
    QFETCH(int, seconds);
    QFETCH(QString, hint);
    state().ClearClipboardSeconds = seconds;
    // Selecting an operation writes its own hint, so this has to come before OK gets the focus.
    // The other way round the panel would show the operation's text.
    QTest::mouseClick(m_window->optCrypt[operation], Qt::LeftButton);
    // Moves the focus elsewhere first, so that OK surely receives a new focus event and its hint
    // is composed with the seconds set above.
    m_window->txtFileName->setFocus();
    m_window->btnOK->setFocus(Qt::TabFocusReason);
    QCOMPARE(m_window->pnlInfo->caption(), hint);
}

// One row for each option button, whose index is also the number stored in state().CryptOption: 0
// signs, 1 encrypts, 2 decrypts. Only encrypting needs a recipient, and only decrypting turns Keep
// Window Open on and greys the wipe box.
void TestOrvaneWindow::operationTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("recipientEnabled");
    QTest::addColumn<bool>("recipientGrey");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("wipeGrey");
    QTest::addColumn<bool>("keepOpen");
    QTest::addColumn<QString>("hint");

    QTest::newRow("sign") << 0 << false << true << u"F&ile To Sign: (leave blank for Clipboard)"_s << false << false
                          << u"Sign a message with your private key"_s;
    QTest::newRow("encrypt") << 1 << true << false << u"F&ile To Encrypt: (leave blank for Clipboard)"_s << false
                             << false << u"Sign and scramble the message"_s;
    QTest::newRow("decrypt") << 2 << false << true << u"F&ile To Decrypt: (leave blank for Clipboard)"_s << true << true
                             << u"Unscramble the message"_s;
}

void TestOrvaneWindow::operationTable()
{
    QFETCH(int, index);
    QFETCH(bool, recipientEnabled);
    QFETCH(bool, recipientGrey);
    QFETCH(QString, label);
    QFETCH(bool, wipeGrey);
    QFETCH(bool, keepOpen);
    QFETCH(QString, hint);

    // Start from another operation so that selecting this one changes something.
    m_window->optCrypt[(index + 1) % 3]->setChecked(true);
    // The detour goes 0 to 1, 1 to 2 and 2 to 0. For the encrypt row it passes through decrypt, so
    // Keep Window Open has been switched on and encrypt has to switch it off again.
    QTest::mouseClick(m_window->optCrypt[index], Qt::LeftButton);
    QVERIFY(m_window->optCrypt[index]->isChecked());

    const QColor shadow = systemColor(SystemColor::ButtonShadow);
    const QColor text = systemColor(SystemColor::ButtonText);
    QCOMPARE(int(state().CryptOption), index);
    QCOMPARE(m_window->cboRecName->isEnabled(), recipientEnabled);
    QCOMPARE(m_window->cboRecName->palette().color(QPalette::Text), recipientGrey ? shadow : text);
    QCOMPARE(m_window->lblFileName->caption(), label);
    QCOMPARE(m_window->chkWipe->foreColor(), wipeGrey ? shadow : text);
    // The wipe box is greyed by colour alone and still takes clicks in every row, unlike the
    // recipient list, which is both grey and disabled when unused.
    QVERIFY(m_window->chkWipe->isEnabled());
    QCOMPARE(m_window->chkKeepOpen->value(), keepOpen);
    QCOMPARE(state().KeepWindowOpen, keepOpen);
    // The operation's hint is set last, after Keep Window Open's own.
    QCOMPARE(m_window->pnlInfo->caption(), hint);
}

// Decrypt ticks Keep Window Open by itself and encrypt unticks it. The recipient chosen earlier
// must survive the time its list is disabled.
void TestOrvaneWindow::decryptThenEncryptClearsKeepOpen()
{
    m_window->cboRecName->addEntry(u"Bob"_s);
    m_window->cboRecName->selectFirst();
    QTest::mouseClick(m_window->optCrypt[2], Qt::LeftButton);
    QVERIFY(state().KeepWindowOpen);
    QCOMPARE(m_window->cboRecName->currentText(), u"Bob"_s); // keeps its selection while disabled

    QTest::mouseClick(m_window->optCrypt[1], Qt::LeftButton);
    QVERIFY(!state().KeepWindowOpen);
    // Here the user ticks the box by hand while encrypting. The trip through decrypt and back
    // below clears that choice as well: it is not remembered per operation.
    QTest::mouseClick(m_window->chkKeepOpen, Qt::LeftButton);
    QVERIFY(state().KeepWindowOpen);
    QCOMPARE(m_window->pnlInfo->caption(), u"Don't close the window when PGP is done"_s);

    QTest::mouseClick(m_window->optCrypt[2], Qt::LeftButton);
    QTest::mouseClick(m_window->optCrypt[1], Qt::LeftButton);
    QVERIFY(!m_window->chkKeepOpen->value());
    QVERIFY(!state().KeepWindowOpen);
    QCOMPARE(m_window->pnlInfo->caption(), u"Sign and scramble the message"_s);
}

// The wipe choice belongs to the user: unlike Keep Window Open, no change of operation may alter
// it, even where it has no use and is drawn grey.
void TestOrvaneWindow::wipeSurvivesOperations()
{
    // The focus arrives while the box is still unticked, so the hint is the one for keeping the
    // message. The click that follows ticks the box and leaves the hint alone.
    m_window->chkWipe->setFocus();
    QTest::mouseClick(m_window->chkWipe, Qt::LeftButton);
    QVERIFY(state().WipePlaintext);
    // Clicking does not replace the hint chosen when the box got the focus.
    QCOMPARE(m_window->pnlInfo->caption(), u"Keep the original message after encrypting it"_s);

    QTest::mouseClick(m_window->optCrypt[0], Qt::LeftButton);
    QVERIFY(m_window->chkWipe->value() && state().WipePlaintext);
    QTest::mouseClick(m_window->optCrypt[2], Qt::LeftButton);
    QVERIFY(m_window->chkWipe->value() && state().WipePlaintext);
    QCOMPARE(m_window->chkWipe->foreColor(), systemColor(SystemColor::ButtonShadow));
}

void TestOrvaneWindow::invalidOperationIndex()
{
    const QString label = m_window->lblFileName->caption();
    // Called directly, since no button has index 3. The number is stored in the state, but the
    // label keeps its text and a single exclamation message reports the index.
    m_window->optCrypt_Click(3);
    QCOMPARE(int(state().CryptOption), 3);
    QCOMPARE(m_window->lblFileName->caption(), label);
    QCOMPARE(m_platform->messages.size(), 1);
    QVERIFY(m_platform->messages[0].text.startsWith(u"Orvane runtime error. Invalid option button index. "_s));
    QCOMPARE(m_platform->messages[0].style, int(MbExclamation));
    QCOMPARE(m_platform->messages[0].title, u"Orvane"_s);
}

// The last row releases the mouse away from the button. The caption must return then too, although
// no click happens.
void TestOrvaneWindow::pressedCaptions_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("normal");
    QTest::addColumn<bool>("dragOff");

    QTest::newRow("users") << u"btnUsers"_s << u"&User:         "_s << false;
    QTest::newRow("recipients") << u"btnRecipients"_s << u"&Recipient:  "_s << false;
    QTest::newRow("users, dragged off") << u"btnUsers"_s << u"&User:         "_s << true;
}

void TestOrvaneWindow::pressedCaptions()
{
    QFETCH(QString, button);
    QFETCH(QString, normal);
    QFETCH(bool, dragOff);

    auto* command = m_window->findChild<SSCommand*>(button);
    QVERIFY(command);
    // A spy counts only signals sent after it is made, so it has to exist before the press.
    QSignalSpy clicks(command, &QPushButton::clicked);
    QTest::mousePress(command, Qt::LeftButton);
    QCOMPARE(command->caption(), u"Update    "_s);
    // The point -20, -20 lies above and to the left of the button. Releasing there cancels the
    // click in Qt, so 0 clicks are expected instead of 1.
    const QPoint release = dragOff ? QPoint(-20, -20) : command->rect().center();
    if (dragOff)
        QTest::mouseMove(command, release);
    QCOMPARE(command->caption(), u"Update    "_s);
    QTest::mouseRelease(command, Qt::LeftButton, {}, release);
    QCOMPARE(command->caption(), normal);
    QCOMPARE(clicks.size(), dragOff ? 0 : 1);

    // From the keyboard the caption stays.
    command->setFocus();
    // A key click is a press and a release together, so this checks the caption once the key is up
    // again.
    QTest::keyClick(command, Qt::Key_Space);
    QCOMPARE(command->caption(), normal);
}

// The picture changes while the mouse button is held and returns on release, and the one file
// request belongs to the completed click.
void TestOrvaneWindow::browsePicture()
{
    const QImage released = m_window->Image1->pixmap().toImage();
    const QImage pressed = m_window->Image2->pixmap().toImage();
    // If both pictures were the same, the comparisons below would pass without proving that
    // anything changed.
    QVERIFY(released != pressed);
    // An empty name plays the part of a cancelled dialog.
    m_platform->nextFileNames = {QString()};
    QTest::mousePress(m_window->btnBrowse, Qt::LeftButton);
    QCOMPARE(m_window->btnBrowse->pixmap().toImage(), pressed);
    QCOMPARE(m_window->pnlInfo->caption(), u"Browse for a file to process"_s);
    QTest::mouseRelease(m_window->btnBrowse, Qt::LeftButton);
    QCOMPARE(m_window->btnBrowse->pixmap().toImage(), released);
    QCOMPARE(m_platform->fileRequests.size(), 1);
    // A click does not take the focus from where the user types.
    QCOMPARE(m_window->btnBrowse->focusPolicy(), Qt::TabFocus);
}

// Keys and modifiers are kept as plain integers in the table and cast back to their Qt types where
// they are used.
void TestOrvaneWindow::browseByKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("fromBrowse"); // pressed with the focus on Browse, else from the file field
    QTest::newRow("Alt+B from the file field") << int(Qt::Key_B) << int(Qt::AltModifier) << false;
    QTest::newRow("Space on Browse") << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
    QTest::newRow("Enter on Browse") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
}

void TestOrvaneWindow::browseByKeyboard()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, fromBrowse);
    m_platform->nextFileNames = {u"/home/al/notes.txt"_s};
    if (fromBrowse) {
        // Browse is reached by Tab after the other controls, whose order stays as it was.
        m_window->btnRecipients->setFocus();
        QTest::keyClick(m_window->btnRecipients, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_window->btnBrowse);
        QCOMPARE(m_window->pnlInfo->caption(), u"Browse for a file to process (Alt+B)"_s);
        // Press and release are sent apart to look at the state in between: the pressed picture
        // shows, but the dialog is not asked for until the key comes up. This holds for Enter as
        // well as Space.
        QTest::keyPress(m_window->btnBrowse, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(m_window->btnBrowse->pixmap().toImage(), m_window->Image2->pixmap().toImage());
        QVERIFY(m_platform->fileRequests.isEmpty());
        QTest::keyRelease(m_window->btnBrowse, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    } else {
        m_window->txtFileName->setFocus();
        QTest::keyClick(m_window->txtFileName, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    }
    QCOMPARE(m_platform->fileRequests.size(), 1);
    QCOMPARE(m_window->txtFileName->text(), u"/home/al/notes.txt"_s);
    QCOMPARE(m_window->btnBrowse->pixmap().toImage(), m_window->Image1->pixmap().toImage());
    // Enter on Browse is not OK's: no request started.
    QVERIFY(m_platform->messages.isEmpty());
}

void TestOrvaneWindow::browseChosenAndCancelled()
{
    QTest::keyClicks(m_window->txtFileName, u"typed.txt"_s);
    // One answer for each of the three clicks below, used up in order: cancelled, chosen without
    // an extension, cancelled again.
    m_platform->nextFileNames = {QString(), u"/home/al/notes"_s, QString()};

    QTest::mouseClick(m_window->btnBrowse, Qt::LeftButton);
    QCOMPARE(m_window->txtFileName->text(), u"typed.txt"_s);

    QTest::mouseClick(m_window->btnBrowse, Qt::LeftButton);
    // The chosen name had no extension, so the default one was added: /home/al/notes became
    // /home/al/notes.TXT. The cancelled click before it left the typed name alone.
    QCOMPARE(m_window->txtFileName->text(), u"/home/al/notes.TXT"_s);
    QCOMPARE(m_window->pnlInfo->caption(), u"Process this file"_s);
    m_window->btnOK->setFocus();
    QCOMPARE(m_window->pnlInfo->caption(), u"Process File"_s);

    QTest::mouseClick(m_window->btnBrowse, Qt::LeftButton);
    QCOMPARE(m_window->txtFileName->text(), u"/home/al/notes.TXT"_s);

    QCOMPARE(m_platform->fileRequests.size(), 3);
    for (const FileOpenRequest& request : std::as_const(m_platform->fileRequests)) {
        QCOMPARE(request.filter, u"Text Files (*.txt)|*.txt"_s);
        QCOMPARE(request.filterIndex, 1);
        QCOMPARE(request.defaultExt, u"TXT"_s);
    }
    // The name last chosen is offered again.
    QCOMPARE(m_platform->fileRequests[1].fileName, QString());
    // Only a name picked in the dialog is offered. The second request was empty although typed.txt
    // stood in the field, and the third carries the name with its added extension.
    QCOMPARE(m_platform->fileRequests[2].fileName, u"/home/al/notes.TXT"_s);
}

// A filter is a row of pairs, description and patterns, parted by bars. Index 1 means the first
// pair, so decrypting starts with the PGP files and still offers text files second.
void TestOrvaneWindow::browseFiltersByOperation_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("defaultExt");
    const QString text = u"Text Files (*.txt)|*.txt"_s;
    QTest::newRow("sign") << 0 << text << u"TXT"_s;
    QTest::newRow("encrypt") << 1 << text << u"TXT"_s;
    QTest::newRow("decrypt")
        << 2 << u"PGP Files (*.asc;*.pgp;*.gpg;*.sig)|*.asc;*.pgp;*.gpg;*.sig|Text Files (*.txt)|*.txt"_s << u"ASC"_s;
}

void TestOrvaneWindow::browseFiltersByOperation()
{
    QFETCH(int, operation);
    QFETCH(QString, filter);
    QFETCH(QString, defaultExt);
    // From decrypt to the operation, so that none keeps the filter of the one before.
    for (int option : {2, operation}) {
        QTest::mouseClick(m_window->optCrypt[option], Qt::LeftButton);
        QVERIFY(m_window->optCrypt[option]->isChecked());
        QTest::mouseClick(m_window->btnBrowse, Qt::LeftButton);
    }
    QCOMPARE(m_platform->fileRequests.size(), 2);
    QCOMPARE(m_platform->fileRequests.last().filter, filter);
    QCOMPARE(m_platform->fileRequests.last().filterIndex, 1);
    QCOMPARE(m_platform->fileRequests.last().defaultExt, defaultExt);
}

void TestOrvaneWindow::listsSorted()
{
    for (const QString& id : {u"carol"_s, u"Bob"_s, u"alice"_s, u"Dave"_s, u"ALICE"_s})
        m_window->cboUserName->addEntry(id);
    // The order ignores letter case, and entries that differ only in case keep the order they were
    // added in: alice came before ALICE. Adding selects nothing, so the current text is empty
    // until selectFirst.
    QCOMPARE(m_window->cboUserName->entries(), (QStringList {u"alice"_s, u"ALICE"_s, u"Bob"_s, u"carol"_s, u"Dave"_s}));
    QCOMPARE(m_window->cboUserName->currentText(), QString());
    m_window->cboUserName->selectFirst();
    QCOMPARE(m_window->cboUserName->currentText(), u"alice"_s);

    m_window->cboRecName->setEntries({u"zed"_s, u"Mia"_s, u"amy"_s});
    QCOMPARE(m_window->cboRecName->entries(), (QStringList {u"amy"_s, u"Mia"_s, u"zed"_s}));
}

// Rows of texts that are awkward to order: ties that differ only in case, prefixes, an empty text,
// letters with unusual case pairs and characters that take two UTF-16 units.
void TestOrvaneWindow::sortedLikeCompare_data()
{
    QTest::addColumn<QStringList>("texts");
    // Expected here: the empty text, then "a b", "A-b", "ab", then "abc", "Abc", "abc" as they
    // came, and "ABCd" last. The space sorts before the hyphen, and the hyphen before the letter
    // b.
    QTest::newRow("letter case, prefixes, empty")
        << QStringList {u"abc"_s, u"ABCd"_s, u"Abc"_s, QString(), u"ab"_s, u"a b"_s, u"A-b"_s, u"abc"_s};
    QTest::newRow("the least in several cases") << QStringList {u"zed"_s, u"Bob"_s, u"bob"_s, u"BOB"_s, u"bOb"_s};
    QTest::newRow("accents and sharp s") << QStringList {u"Ärger"_s,   u"arger"_s,   u"ärger"_s, u"Straße"_s,
                                                         u"STRASSE"_s, u"strasse"_s, u"Zoë"_s,   u"ZOË"_s};
    QTest::newRow("Greek and Turkish") << QStringList {u"Σίσυφος"_s,  u"σίσυφος"_s,  u"ς"_s,     u"İstanbul"_s,
                                                       u"istanbul"_s, u"ıstanbul"_s, u"ǅemal"_s, u"ǆemal"_s};
    QTest::newRow("outside the basic plane")
        << QStringList {u"\U00010400x"_s, u"\U00010428x"_s, u"\U00010400X"_s, u"\U0001F600"_s, u"\uFFFD"_s, u"z"_s};
    // Kept as they are, though a decoder would drop the mark and C would end at the NUL.
    QTest::newRow("byte order mark and NUL")
        << QStringList {u"\uFEFFb"_s, u"\uFEFF"_s, u"b"_s, QString(u"a\0c"_s), QString(u"a\0b"_s), u"a"_s};
    // Many texts drawn from all of those characters, to catch an order that differs anywhere.
    const QString alphabet = u"aAbBzZ äÄßσΣςİı\U00010400\U00010428-_ <>@."_s;
    // Split into whole code points, since indexing the string itself could pick half of a
    // surrogate pair.
    const QList<uint> characters = alphabet.toUcs4();
    QStringList random;
    // A fixed seed gives the same texts on every run, so a failure can be repeated. The unsigned
    // arithmetic wraps at 32 bits, which the generator relies on.
    quint32 seed = 12345;
    for (int n = 0; n < 3000; ++n) {
        QString text;
        seed = seed * 1103515245U + 12345U;
        // The top four bits give a length from 0 to 15, so empty texts occur too. The first step
        // makes the seed 3554416254, and shifted right by 28 that is 13 characters.
        const int length = static_cast<int>(seed >> 28);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245U + 12345U;
            // Takes the bits from 16 upwards, because the low bits of such a generator repeat
            // after short cycles.
            const char32_t c = characters.at(static_cast<qsizetype>((seed >> 16) % characters.size()));
            text += QString::fromUcs4(&c, 1);
        }
        random.append(text);
    }
    QTest::newRow("3000 drawn texts") << random;
}

void TestOrvaneWindow::sortedLikeCompare()
{
    QFETCH(QStringList, texts);
    QStringList expected = texts;
    // The yardstick is Qt's own comparison without regard to case. The sort must be stable, as
    // texts that compare equal have to stay in input order.
    std::stable_sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    // Packing the texts into a TextList and unpacking them must change nothing, including empty
    // texts, the byte order mark and embedded NULs.
    QCOMPARE(TextList(texts).toStringList(), texts);
    QCOMPARE(DropDownList::sortedTexts(texts), expected);
    // Filled at once, the list shows its first entry before it has sorted the rest, and then the same order.
    DropDownList filled(true);
    filled.fill(TextList(texts));
    // Read before the entries, to catch the first entry as it is shown straight after filling.
    // Among equal texts it must be the earliest: for zed, Bob, bob, BOB, bOb it is Bob.
    QCOMPARE(filled.currentText(), expected.value(0));
    QCOMPARE(filled.entries(), expected);
    // Added one by one, the list ends in the same order.
    DropDownList list(true);
    for (const QString& text : std::as_const(texts))
        list.addEntry(text);
    QCOMPARE(list.entries(), expected);
    // What is left after a removal keeps its order, and a later entry still finds its place.
    list.removeItem(0);
    QCOMPARE(list.entries(), expected.mid(1));
    // Takes out the last entry and adds the same text again. A new entry goes behind those equal
    // to it, so it lands at the end and the list is as before.
    list.removeItem(list.count() - 1);
    list.addEntry(expected.last());
    QCOMPARE(list.entries(), expected.mid(1));
}

void TestOrvaneWindow::popupShowsWidestEntry()
{
    const QString longest = u"Alice Example with a much longer name <alice.example@example.org>"_s;
    QStringList entries;
    for (int n = 0; n < 2000; ++n)
        entries.append(u"R%1 <r@x>"_s.arg(n));
    entries.insert(1234, longest);
    // Measured by pixels it is still narrower than the long name, so the popup has to fit the
    // longest text and not merely the one with the widest letters.
    entries.append(u"WWWWWWWWWW"_s); // wide letters, but fewer of them
    m_window->cboRecName->fill(entries);
    m_window->cboRecName->showPopup();
    QAbstractItemView* view = m_window->cboRecName->view();
    QWidget* popup = view->window();
    QTRY_VERIFY(popup->isVisible());
    // With uniform sizes the view measures one item and assumes the rest are alike, which keeps
    // thousands of entries quick. The needed width therefore cannot be left to the view.
    QVERIFY(qobject_cast<QListView*>(view)->uniformItemSizes());
    // Below the box, as wide as the widest entry needs.
    QVERIFY(popup->geometry().top() >= m_window->cboRecName->mapToGlobal(QPoint(0, 0)).y());
    QVERIFY(popup->width() > m_window->cboRecName->width());
    const int needed = view->fontMetrics().horizontalAdvance(longest);
    // Retried for a while, since the popup's layout may settle only after it is shown. The message
    // gives the measured widths and the screen's width, which may be what limits the popup.
    QTRY_VERIFY2(view->viewport()->width() >= needed,
                 qPrintable(u"viewport %1, popup %2 at %3, text %4, screen %5"_s.arg(view->viewport()->width())
                                .arg(popup->width())
                                .arg(popup->x())
                                .arg(needed)
                                .arg(popup->screen()->availableGeometry().width())));
    m_window->cboRecName->hidePopup();
}

void TestOrvaneWindow::listsRefillBoxes()
{
    keyLists().setUsers({u"zoe <z@x>"_s, u"Adam"_s}, QStringList());
    keyLists().setRecipients({u"zoe <z@x>"_s, u"Adam"_s, u"bea  "_s});
    // The box is refilled in sorted order and selects the first sorted entry, Adam, not the first
    // one given. Trailing spaces in a name, as in "bea  " below, are kept.
    QCOMPARE(m_window->cboUserName->entries(), (QStringList {u"Adam"_s, u"zoe <z@x>"_s}));
    QCOMPARE(m_window->cboUserName->currentText(), u"Adam"_s);
    QCOMPARE(m_window->cboRecName->entries(), (QStringList {u"Adam"_s, u"bea  "_s, u"zoe <z@x>"_s}));
    QCOMPARE(m_window->cboRecName->currentText(), u"Adam"_s);

    // An empty ring empties a list but leaves its box as it was.
    m_window->cboUserName->setCurrentIndex(1);
    keyLists().setUsers({}, QStringList());
    keyLists().setRecipients({});
    QCOMPARE(m_window->cboUserName->entries(), (QStringList {u"Adam"_s, u"zoe <z@x>"_s}));
    QCOMPARE(m_window->cboUserName->currentText(), u"zoe <z@x>"_s);
    QCOMPARE(m_window->cboRecName->count(), 3);

    // A stored passphrase changing is nothing the main window shows.
    keyLists().setUsers({u"Ann"_s, u"Bo"_s}, QStringList());
    QCOMPARE(m_window->cboUserName->entries(), (QStringList {u"Ann"_s, u"Bo"_s}));
    // Made after the last change of users, so it counts only what the passphrase calls below would
    // send.
    QSignalSpy usersChanged(&keyLists(), &KeyLists::usersChanged);
    QStringList fetched;
    // The function is not called here but on the first request for a passphrase. It notes each id
    // it is asked for, which lets the test count the fetches, and it returns an empty text for Bo.
    keyLists().reloadPassphrases([&fetched](const QString& id) {
        fetched.append(id);
        return id == u"Bo"_s ? QString() : u"secret of "_s + id;
    });
    QCOMPARE(keyLists().Passphrase(0), u"secret of Ann"_s);
    QCOMPARE(keyLists().Passphrase(0), u"secret of Ann"_s);
    QCOMPARE(fetched, QStringList {u"Ann"_s}); // once, and only the one asked for
    // A passphrase set by hand replaces the fetched one and causes no new fetch.
    keyLists().setPassphrase(0, u"other"_s);
    QCOMPARE(keyLists().Passphrase(0), u"other"_s);
    // An empty stored passphrase stays empty rather than being fetched again.
    QCOMPARE(keyLists().Passphrase(1), QString());
    // The loaded flag is what tells an empty passphrase from one not yet fetched. Without it the
    // second request for Bo would call the function again and add a third id to the list.
    QVERIFY(keyLists().passphraseLoaded(1));
    QCOMPARE(keyLists().Passphrase(1), QString());
    QCOMPARE(fetched, (QStringList {u"Ann"_s, u"Bo"_s}));
    QCOMPARE(usersChanged.size(), 0);
}

void TestOrvaneWindow::closingEndsProgram()
{
    // The fake platform only counts the request to end, so the test carries on. The closed window
    // still exists, and Escape sent to it asks for the end a second time.
    m_window->close();
    QCOMPARE(m_platform->programEnds, 1);
    QTest::keyClick(m_window, Qt::Key_Escape);
    QCOMPARE(m_platform->programEnds, 2);
}

// Supplies main with a QApplication, which widgets need. The moc output is included after it
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestOrvaneWindow)
#include "tst_orvane.moc"
