/*
 * Drives a passphrase request from the user ID in state() to the run that the fake PGP records.
 * ObtainPassphrase() either uses the passphrase in the key lists or asks through the registered
 * prompt, and the checks then read the recorded runs, messages and program ends from the fixture.
 * The real prompt blocks its caller in a modal loop, so whatever answers it has to be queued
 * beforehand. The last four tests start from the main window's buttons instead.
 */
#include "fixture.h"
#include "forms/orvane.h"
#include "forms/passwd.h"
#include "pgp/passphrase.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "platform/desktop/clipboard.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"
#include "promptwatchdog.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Acts on the prompt once it is up (it runs its own modal loop).
void whenPromptShown(std::function<void(frmAskPassphrase*)> action)
{
    // The timer fires once an event loop runs, so call this before the blocking call that opens
    // the prompt.
    QTimer::singleShot(0, [action] {
        // On a timeout the macro returns from the lambda, so the action is not called with a null
        // prompt.
        QTRY_VERIFY(frmAskPassphrase::loaded() && frmAskPassphrase::loaded()->isVisible());
        action(frmAskPassphrase::loaded());
        // A failed check leaves the lambda early: never leave the modal prompt waiting.
        if (frmAskPassphrase* prompt = frmAskPassphrase::loaded(); prompt && prompt->isVisible())
            prompt->btnCancel->click();
    });
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, not just around each function, so a row
// can change the key lists, script or prompt without affecting the next.
class TestRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void storedPassphraseNeedsNoPrompt();
    void scriptedPrompt_data();
    void scriptedPrompt();
    void promptCases_data();
    void promptCases();
    void promptLooksRight();
    void okWithoutUser();
    void okCopiesFieldsUntrimmed();
    void secondOkWhileRunning();
    void exitEndsProgram();

private:
    std::unique_ptr<TestFixture> m_fixture;
    PromptWatchdog m_promptWatchdog; // a prompt that no case answers fails it instead of hanging the test
};

void TestRequest::init()
{
    m_fixture = std::make_unique<TestFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->error()));
    // The real form is the default here; scriptedPrompt() replaces it with a stub or with nothing.
    setPassphrasePrompt(&frmAskPassphrase::Prompt);
    // The two lists match by index. Alice stands at 0 and 3 with different passphrases, which
    // shows which entry is used. Carol's "NONE" counts as no stored passphrase, so she is asked.
    keyLists().setUsers({u"Alice"_s, u"Bob"_s, u"Carol"_s, u"Alice"_s},
                        {u"first"_s, u"bobs secret"_s, u"NONE"_s, u"last wins"_s});
    m_fixture->pgp.setScript(u"always\noutput done\n"_s);
    setClipboardText(u"text"_s);
}

void TestRequest::cleanup()
{
    // A prompt left loaded by one row would be found through loaded() by the next row's
    // whenPromptShown().
    frmAskPassphrase::Unload();
    setPassphrasePrompt({});
    m_fixture.reset();
}

void TestRequest::storedPassphraseNeedsNoPrompt()
{
    state().CurrentUserId = u"Alice"_s;
    QString passphraseDuringRun;
    // The passphrase has to be read while the run starts, because state() no longer holds it when
    // ObtainPassphrase() returns.
    setRunPgpObserver([&](const QString&, int) { passphraseDuringRun = state().CurrentPassphrase; });
    showReport(ObtainPassphrase());
    // Removed before the first check: a failed check returns at once and would leave the observer
    // with a reference to a dead local.
    setRunPgpObserver({});
    QVERIFY(!state().PassphraseAsked);
    QCOMPARE(passphraseDuringRun, u"last wins"_s);
    // The request's copy is gone once it has ended; the stored one stays.
    QCOMPARE(state().CurrentPassphrase, QString());
    // Index 3 is the second Alice, counted from 0.
    QCOMPARE(keyLists().Passphrase(3), u"last wins"_s);
    QCOMPARE(m_fixture->pgp.runs().size(), 1);
    QCOMPARE(m_fixture->pgp.runs()[0].value(u"passphrase"_s).toString(), u"last wins"_s);
}

void TestRequest::scriptedPrompt_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<bool>("answers"); // the prompt accepts a passphrase, or the program ends in it
    // How often the prompt must be called; -1 stands for a row in which no prompt is registered at
    // all.
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QString>("sent"); // the passphrase PGP got; empty: PGP did not run

    QTest::newRow("stored: not asked") << u"Bob"_s << true << 0 << u"bobs secret"_s;
    QTest::newRow("NONE: asked") << u"Carol"_s << true << 1 << u"scripted"_s;
    QTest::newRow("not listed: asked") << u"Dave"_s << true << 1 << u"scripted"_s;
    QTest::newRow("ended in the prompt") << u"Dave"_s << false << 1 << QString();
    QTest::newRow("no prompt registered") << u"Dave"_s << false << -1 << QString();
}

void TestRequest::scriptedPrompt()
{
    QFETCH(QString, userId);
    QFETCH(bool, answers);
    QFETCH(int, prompts);
    QFETCH(QString, sent);

    int asked = 0;
    if (prompts < 0) {
        setPassphrasePrompt({});
    } else {
        // The stub keeps the prompt's contract: store the passphrase in state() and return true,
        // or return false to end the request without a run.
        setPassphrasePrompt([&] {
            ++asked;
            if (answers)
                state().CurrentPassphrase = u"scripted"_s;
            return answers;
        });
    }
    state().CurrentUserId = userId;
    showReport(ObtainPassphrase());
    // The -1 of the row without a prompt becomes 0 here, since nothing could count a call.
    QCOMPARE(asked, std::max(prompts, 0));
    QCOMPARE(m_fixture->pgp.runs().size(), sent.isEmpty() ? 0 : 1);
    if (!sent.isEmpty())
        QCOMPARE(m_fixture->pgp.runs()[0].value(u"passphrase"_s).toString(), sent);
    // Holds for all rows, whether PGP ran or not: the request leaves no passphrase behind.
    QCOMPARE(state().CurrentPassphrase, QString());
}

void TestRequest::promptCases_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QStringList>("answers"); // typed, then OK; "<cancel>" and "<esc>" press those
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QString>("message");

    QTest::newRow("letter case differs") << u"alice"_s << QStringList {u"typed"_s} << true << QString();
    QTest::newRow("not listed") << u"Dave"_s << QStringList {u"typed"_s} << true << QString();
    QTest::newRow("stored NONE") << u"Carol"_s << QStringList {u"typed"_s} << true << QString();
    QTest::newRow("two empty, then a passphrase")
        << u"Dave"_s << QStringList {QString(), QString(), u"typed"_s} << true << QString();
    QTest::newRow("third empty ends the program") << u"Dave"_s << QStringList {QString(), QString(), QString()} << false
                                                  << u"No Passphrase given. PGP Aborted."_s;
    QTest::newRow("cancel ends the program") << u"Dave"_s << QStringList {u"<cancel>"_s} << false << QString();
    // "half" is typed before Esc, so text already in the field must not be sent.
    QTest::newRow("Esc ends the program") << u"Dave"_s << QStringList {u"half<esc>"_s} << false << QString();
    QTest::newRow("Enter accepts") << u"Dave"_s << QStringList {u"typed<enter>"_s} << true << QString();
}

void TestRequest::promptCases()
{
    QFETCH(QString, userId);
    QFETCH(QStringList, answers);
    QFETCH(bool, runs);
    QFETCH(QString, message);

    state().CurrentUserId = userId;
    // Plays the answers in order within one prompt. An empty answer leaves the prompt open for the
    // next one; a cancel or an accepted passphrase closes it.
    whenPromptShown([answers](frmAskPassphrase* prompt) {
        for (QString answer : answers) {
            prompt->txtAskPassphrase->clear();
            if (answer == u"<cancel>"_s) {
                QTest::mouseClick(prompt->btnCancel, Qt::LeftButton);
                return;
            }
            // The markers are suffixes, cut off before typing: "typed<enter>" types "typed" and
            // then presses Return instead of clicking OK.
            const bool esc = answer.endsWith(u"<esc>"_s);
            const bool enter = answer.endsWith(u"<enter>"_s);
            answer.remove(u"<esc>"_s).remove(u"<enter>"_s);
            QTest::keyClicks(prompt->txtAskPassphrase, answer);
            if (esc)
                QTest::keyClick(prompt->txtAskPassphrase, Qt::Key_Escape);
            else if (enter)
                QTest::keyClick(prompt->txtAskPassphrase, Qt::Key_Return);
            else
                QTest::mouseClick(prompt->btnOK, Qt::LeftButton);
            // loaded() is tested first, because the prompt may already be deleted and the pointer
            // must not be used then.
            if (!frmAskPassphrase::loaded() || !prompt->isVisible())
                return;
        }
    });
    showReport(ObtainPassphrase());

    QVERIFY(state().PassphraseAsked);
    QCOMPARE(m_fixture->pgp.runs().size(), runs ? 1 : 0);
    QCOMPARE(m_fixture->platform.programEnds, runs ? 0 : 1);
    if (runs) {
        QCOMPARE(m_fixture->pgp.runs()[0].value(u"passphrase"_s).toString(), u"typed"_s);
        // Counts the empty answers: {"", "", "typed"} has three entries and gives 2.
        QCOMPARE(state().PassphraseTries, int(answers.size()) - 1);
        QVERIFY(!frmAskPassphrase::loaded());
    }
    // Cancel and Esc end the program silently; the third empty answer is the one case with a
    // message.
    QCOMPARE(m_fixture->platform.messages.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        QCOMPARE(m_fixture->platform.messages[0].text, message);
        QCOMPARE(m_fixture->platform.messages[0].title, u"PGP Aborted"_s);
        QCOMPARE(m_fixture->platform.messages[0].style, int(MbExclamation));
    }

    // The next request counts its empty answers from 0 again.
    if (runs) {
        // One empty OK, then a passphrase. After the row with two empty answers, a count carried
        // over would make this the third and end the program; starting from 0 it gives 1.
        whenPromptShown([](frmAskPassphrase* prompt) {
            QTest::mouseClick(prompt->btnOK, Qt::LeftButton);
            QTest::keyClicks(prompt->txtAskPassphrase, u"again"_s);
            QTest::mouseClick(prompt->btnOK, Qt::LeftButton);
        });
        showReport(ObtainPassphrase());
        QCOMPARE(state().PassphraseTries, 1);
        QCOMPARE(m_fixture->pgp.runs().size(), 2);
    }
}

void TestRequest::promptLooksRight()
{
    state().CurrentUserId = u"Dave"_s;
    // QPointer turns null when the field is deleted, so the observer can tell an emptied field
    // from a deleted one.
    QPointer<QLineEdit> field;
    whenPromptShown([&field, this](frmAskPassphrase* prompt) {
        QCOMPARE(prompt->windowTitle(), u"Enter Passphrase"_s);
        QVERIFY(prompt->isModal());
        // Sizes are given in twips, 15 to a pixel, so the prompt measures 193 by 91 pixels.
        QCOMPARE(prompt->size(), QSize(2895 / 15, 1365 / 15));
        const QRect frame = prompt->frameGeometry();
        const QSize screen = m_fixture->platform.screenTwips / 15;
        // Centred across the screen, with a third of the free height above it rather than half.
        QCOMPARE(frame.topLeft(), QPoint((screen.width() - frame.width()) / 2, (screen.height() - frame.height()) / 3));
        QCOMPARE(prompt->lblAskPassphrase->text(), u"Please enter your passphrase:"_s);
        // The window system may hand over focus a little later, hence the retrying compare.
        QTRY_COMPARE(QApplication::focusWidget(), prompt->txtAskPassphrase);
        QTest::keyClicks(prompt->txtAskPassphrase, u"s3cret"_s);
        QCOMPARE(prompt->txtAskPassphrase->displayText(), u"******"_s);
        field = prompt->txtAskPassphrase;
        QTest::keyClick(prompt->txtAskPassphrase, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), prompt->btnOK);
        QTest::keyClick(prompt->btnOK, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), prompt->btnCancel);
        QTest::mouseClick(prompt->btnOK, Qt::LeftButton);
    });
    // Nothing of the passphrase stays in the closed prompt.
    QString leftInField = u"not looked at"_s;
    // Leaves one of three results: "not looked at" if PGP did not run, "deleted" if the field is
    // gone, or the field's text. The check accepts just the empty text, so the field must still
    // exist but be cleared by the time PGP starts.
    setRunPgpObserver([&](const QString&, int) { leftInField = field ? field->text() : u"deleted"_s; });
    showReport(ObtainPassphrase());
    setRunPgpObserver({});
    QCOMPARE(leftInField, QString());
    QCOMPARE(m_fixture->pgp.runs()[0].value(u"passphrase"_s).toString(), u"s3cret"_s);
}

void TestRequest::okWithoutUser()
{
    frmOrvane window;
    window.show();
    // No user is selected, so the click must stop at the message, before PGP is run.
    QTest::mouseClick(window.btnOK, Qt::LeftButton);
    QCOMPARE(m_fixture->platform.messages.size(), 1);
    QCOMPARE(m_fixture->platform.messages[0].text, u"You must enter a valid User ID."_s);
    QCOMPARE(m_fixture->platform.messages[0].title, u"Orvane Error"_s);
    QCOMPARE(m_fixture->platform.messages[0].style, int(MbStop));
    QCOMPARE(m_fixture->pgp.runs().size(), 0);
    // An empty key ring: the hint line tells how to make a key.
    QCOMPARE(window.pnlInfo->caption(), u"No key yet: press User:, then User Name: to make one"_s);
}

void TestRequest::okCopiesFieldsUntrimmed()
{
    // The stored name carries the same blanks as the selected one, so the passphrase "pw" is found
    // and no prompt opens.
    keyLists().setUsers({u" Bob "_s}, {u"pw"_s});
    frmOrvane window;
    window.show();
    window.cboUserName->setEntries({u" Bob "_s});
    window.cboUserName->selectFirst();
    window.cboRecName->setEntries({u"Rec "_s});
    window.cboRecName->selectFirst();
    QTest::mouseClick(window.optCrypt[0], Qt::LeftButton);
    // The leading blank in the name would be lost if the field were trimmed.
    const QString file = m_fixture->temp.filePath(u" spaced.txt"_s);
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    window.txtFileName->setText(file);
    QTest::mouseClick(window.btnOK, Qt::LeftButton);

    QCOMPARE(state().CurrentUserId, u" Bob "_s);
    QCOMPARE(state().CurrentRecipient, u"Rec "_s); // copied although Sign ignores it
    QCOMPARE(state().CurrentFileName, file);
    QCOMPARE(m_fixture->pgp.runs().size(), 1);
    // Names with blanks stay single arguments, and the recipient does not appear among them.
    QCOMPARE(m_fixture->pgp.runs()[0].value(u"args"_s).toVariant().toStringList(),
             (QStringList {u"-sta"_s, file, u"-u"_s, u" Bob "_s}));
    // The window keeps everything for the next request.
    QCOMPARE(window.txtFileName->text(), file);
    QVERIFY(window.optCrypt[0]->isChecked());
    QCOMPARE(window.cboUserName->currentText(), u" Bob "_s);
}

void TestRequest::secondOkWhileRunning()
{
    keyLists().setUsers({u"Bob"_s}, {u"pw"_s});
    // The run lasts 600 ms, long enough for the clicks made after 200 ms to fall inside it.
    m_fixture->pgp.setScript(u"always\nsleep 600\noutput done\n"_s);
    frmOrvane window;
    window.show();
    window.cboUserName->setEntries({u"Bob"_s});
    window.cboUserName->selectFirst();
    // Stays -1 if the timer does not fire during the run, which the compare with 3 then reports.
    int beepsDuringRun = -1;
    // Fires from the event loop that runs inside the first click's handler. Each of the three
    // clicks must be refused with one beep.
    QTimer::singleShot(200, [&] {
        QTest::mouseClick(window.btnOK, Qt::LeftButton);
        QTest::mouseClick(window.btnUsers, Qt::LeftButton);
        QTest::mouseClick(window.btnRecipients, Qt::LeftButton);
        beepsDuringRun = m_fixture->platform.beeps;
    });
    QTest::mouseClick(window.btnOK, Qt::LeftButton);
    QCOMPARE(beepsDuringRun, 3);
    QCOMPARE(m_fixture->pgp.runs().size(), 1);
    // The first run still finishes and delivers its output to the clipboard.
    QCOMPARE(clipboardText(), u"done"_s);
}

void TestRequest::exitEndsProgram()
{
    frmOrvane window;
    window.show();
    const QString ini = m_fixture->pgp.path() + u"ORVANE.ini"_s;
    // Points to a file that does not exist yet, so its absence afterwards shows that leaving
    // writes no settings.
    state().IniPath = ini;
    QTest::mouseClick(window.btnCancel, Qt::LeftButton);
    QCOMPARE(m_fixture->platform.programEnds, 1);
    QVERIFY(!QFile::exists(ini));
    QCOMPARE(m_fixture->platform.messages.size(), 0);
}

// The .moc file is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestRequest)
#include "tst_request.moc"
