// What a screen reader gets from every window, read through Qt's accessibility interfaces as the desktop's
// bridge reads them: a name and the right role for every control, their states, passphrases never in the clear,
// Browse as a button that can be pressed, and the console window's text with its new lines announced.

#include "fakeplatform.h"
#include "forms/orvane.h"
#include "forms/passwd.h"
#include "forms/recsetup.h"
#include "forms/usrsetup.h"
#include "forms/wait.h"
#include "formwindows.h"
#include "pgp/state.h"
#include "platform/console/consolewindow.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"
#include "platform/widgets/picturebox.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Milliseconds. The QTRY macros poll with the event loop running and go on as soon as their
// condition holds, so a long limit costs time only when a test is about to fail.
constexpr int Timeout = 10000;

// Roles a person operates: each must carry a name of its own.
bool operable(QAccessible::Role role)
{
    // A role not listed here counts as not operable, and everyControlNamed then skips its name
    // checks. A control with a role new to these windows has to be added here to be checked.
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Terminal:
        return true;
    default:
        return false;
    }
}

QAccessibleInterface* accessibleOf(QWidget* window, const QString& objectName)
{
    // findChild searches only below the window, so the window itself is compared first; the "wait
    // window" row of namesAndRoles looks up frmWait this way. An unknown name gives null, which
    // namesAndRoles checks for, while tests with a fixed name dereference the result at once.
    auto* control = window->objectName() == objectName ? window : window->findChild<QWidget*>(objectName);
    return control ? QAccessible::queryAccessibleInterface(control) : nullptr;
}

// The accessible tree below an interface, as a screen reader walks it (hidden controls are not on screen).
void walk(QAccessibleInterface* node, QList<QAccessibleInterface*>* found)
{
    // Depth first, each node before its children. The starting node is not added, so a caller that
    // cares about the root has to check it separately.
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        // Skipping an invisible node drops everything below it too, since the recursion is never
        // reached.
        if (!child || child->state().invisible)
            continue;
        found->append(child);
        walk(child, found);
    }
}

// Keeps what an event says, since the event itself lives only for the call.
struct Heard
{
    QAccessible::Event type;
    // Compared as an address, never dereferenced: the object may be gone while its entry is still
    // in the list.
    QObject* object;
    // Where the text changed, in characters; -1 for events that insert no text.
    int position;
    QString text;
};

// The update handler is a plain function with no object to keep data in, so handler and tests
// share this one list. It grows until somebody clears it: init before every row, and the console
// tests again halfway, to separate old announcements from new ones.
QList<Heard>& heard()
{
    static QList<Heard> list;
    return list;
}

// Qt calls this for each accessibility update once initTestCase has installed it. The type decides
// which subclass the event really is, so the casts must stay behind their type checks; other
// events are kept with an empty text.
void listen(QAccessibleEvent* event)
{
    Heard item {event->type(), event->object(), -1, {}};
    if (event->type() == QAccessible::TextInserted) {
        const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        item.position = inserted->changePosition();
        item.text = inserted->textInserted();
    } else if (event->type() == QAccessible::TextUpdated) {
        const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
        item.position = updated->changePosition();
        item.text = updated->textInserted();
    }
    heard().append(item);
}

// Joins what was inserted into one object, in the order it was announced and with nothing between
// the pieces. A phrase that arrived in two events is therefore still found by contains(). The
// filter keeps other windows' text out.
QString insertedInto(QObject* object)
{
    QString text;
    for (const Heard& item : std::as_const(heard())) {
        if (item.object == object && (item.type == QAccessible::TextInserted || item.type == QAccessible::TextUpdated))
            text += item.text;
    }
    return text;
}

// After -c and the script, sh takes the next word as $0, so the extra "sh" fills that place and
// the first of the arguments becomes $1. With {answer} the script reads the path as "$1", which
// spares quoting it inside the script.
ChildSpec shell(const QString& script, const QStringList& arguments = {})
{
    ChildSpec childSpec;
    childSpec.program = u"/bin/sh"_s;
    childSpec.arguments = QStringList {u"-c"_s, script, u"sh"_s} + arguments;
    return childSpec;
}

} // namespace

// QTest runs the private slots in order of declaration: initTestCase once, then init and cleanup
// around every data row. Each row therefore starts with fresh state, a new FakePlatform and an
// empty list of events, and no test may count on what an earlier one left.
class TestAccessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void everyControlNamed_data();
    void everyControlNamed();
    void namesAndRoles_data();
    void namesAndRoles();
    void statesFollowControls();
    void fileFieldFollowsOperation();
    void passphraseNeverReadAloud_data();
    void passphraseNeverReadAloud();
    void browseIsAButton();
    void screenReaderHearsNamesAndRoles();
    void consoleQuestionReadAndAnswered();
    void consoleScrollingAnnouncesOnlyNewLines();

private:
    // Owned here: init makes it and cleanup deletes it, also after a failed test. browseIsAButton
    // sets its file answer and counts its requests through this pointer.
    FakePlatform* m_platform = nullptr;
};

void TestAccessibility::initTestCase()
{
    // The desktop's bridge turns accessibility on once it has reached the accessibility bus.
    QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(), "accessibility never came on: no accessibility bus?", Timeout);
    // Installed once for the whole run, after the wait, because Qt passes no updates on while
    // accessibility is inactive.
    QAccessible::installUpdateHandler(listen);
}

void TestAccessibility::init()
{
    resetState();
    m_platform = new FakePlatform;
    // Events of an earlier row would otherwise be searched again, and a new window placed at the
    // address of a deleted one would inherit its text in insertedInto.
    heard().clear();
}

void TestAccessibility::cleanup()
{
    delete m_platform;
    m_platform = nullptr;
}

void TestAccessibility::everyControlNamed_data()
{
    // One row for each name the form list gives, so a window added there is checked without a
    // change here.
    QTest::addColumn<QString>("window");
    for (const QString& name : formWindowNames())
        QTest::newRow(qPrintable(name)) << name;
}

void TestAccessibility::everyControlNamed()
{
    QFETCH(QString, window);
    // The unique_ptr closes and deletes the window on every way out, including the early return a
    // failed QVERIFY makes.
    const std::unique_ptr<QWidget> shown = makeFormWindow(window);
    if (auto* main = qobject_cast<frmOrvane*>(shown.get())) {
        // Lists with entries: a list must not be named by the entry it shows.
        main->cboUserName->fill(TextList(QStringList {u"Alice <alice@example.org>"_s}));
        main->cboRecName->fill(TextList(QStringList {u"Bob <bob@example.org>"_s}));
    }
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(shown.get());
    QVERIFY(root);
    QVERIFY2(!root->text(QAccessible::Name).isEmpty(), "the window has no name");
    // Borrowed pointers: Qt owns the interfaces, and they are good only while the window and its
    // controls live.
    QList<QAccessibleInterface*> nodes;
    walk(root, &nodes);
    QVERIFY(!nodes.isEmpty());
    int operated = 0;
    for (QAccessibleInterface* node : std::as_const(nodes)) {
        // An accessible node need not have a QObject behind it. The name is then empty, and the
        // qobject_casts below give null for a null object.
        const QString objectName = node->object() ? node->object()->objectName() : QString();
        if (!operable(node->role())) {
            // A picture a person presses must not pass for a graphic or a text.
            QVERIFY2(!qobject_cast<PictureBox*>(node->object()), qPrintable(objectName + u" is no button"_s));
            continue;
        }
        ++operated;
        const QString name = node->text(QAccessible::Name);
        QVERIFY2(!name.trimmed().isEmpty(), qPrintable(objectName + u" has no name"_s));
        // Mnemonic marks, outer blanks and a closing colon belong to the caption on screen, not to
        // the spoken name: "&User:" fails here, "User" passes.
        QVERIFY2(!name.contains(u'&') && name == name.trimmed() && !name.endsWith(u':'),
                 qPrintable(objectName + u" is named \""_s + name + u'"'));
        if (auto* list = qobject_cast<QComboBox*>(node->object()); list && list->count() > 0)
            QVERIFY2(name != list->currentText(), qPrintable(objectName + u" is named by its entry"_s));
    }
    // Keeps the loop from passing because it met nothing to check. Every window must have at least
    // one operable control, except frmWait, which must have none.
    QCOMPARE(operated > 0, window != u"frmWait"_s);
}

void TestAccessibility::namesAndRoles_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    // QTest insists that a value has exactly its column's type, so roles travel as int: through
    // the constants below or through an int() cast in the row.
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    const int button = QAccessible::Button;
    const int list = QAccessible::ComboBox;
    const int field = QAccessible::EditableText;
    QTest::newRow("main: user list") << u"frmOrvane"_s << u"cboUserName"_s << list << u"User"_s;
    QTest::newRow("main: recipient list") << u"frmOrvane"_s << u"cboRecName"_s << list << u"Recipient"_s;
    // The button has the same name as the list above it; the role is what tells the two apart for
    // a listener.
    QTest::newRow("main: user button") << u"frmOrvane"_s << u"btnUsers"_s << button << u"User"_s;
    QTest::newRow("main: recipient button") << u"frmOrvane"_s << u"btnRecipients"_s << button << u"Recipient"_s;
    // This is the name while the preset operation is Encrypt; fileFieldFollowsOperation checks the
    // names for the others.
    QTest::newRow("main: file field") << u"frmOrvane"_s << u"txtFileName"_s << field << u"File To Encrypt"_s;
    QTest::newRow("main: browse") << u"frmOrvane"_s << u"btnBrowse"_s << button << u"Browse"_s;
    QTest::newRow("main: wipe") << u"frmOrvane"_s << u"chkWipe"_s << int(QAccessible::CheckBox)
                                << u"Delete Plaintext File"_s;
    QTest::newRow("main: keep open") << u"frmOrvane"_s << u"chkKeepOpen"_s << int(QAccessible::CheckBox)
                                     << u"Keep Window Open"_s;
    QTest::newRow("main: encrypt") << u"frmOrvane"_s << u"optCrypt1"_s << int(QAccessible::RadioButton)
                                   << u"Encrypt Message"_s;
    QTest::newRow("main: OK") << u"frmOrvane"_s << u"btnOK"_s << button << u"OK"_s;
    // Object names are unique only within a window: btnCancel is "Exit" here and "Cancel" in the
    // passphrase prompt.
    QTest::newRow("main: Exit") << u"frmOrvane"_s << u"btnCancel"_s << button << u"Exit"_s;
    QTest::newRow("prompt: passphrase") << u"frmAskPassphrase"_s << u"txtAskPassphrase"_s << field << u"Passphrase"_s;
    QTest::newRow("prompt: Cancel") << u"frmAskPassphrase"_s << u"btnCancel"_s << button << u"Cancel"_s;
    QTest::newRow("user setup: list") << u"frmUserSetup"_s << u"cboUserName"_s << list << u"User Name"_s;
    QTest::newRow("user setup: list button") << u"frmUserSetup"_s << u"btnUsers"_s << button << u"User Name"_s;
    QTest::newRow("user setup: passphrase") << u"frmUserSetup"_s << u"txtPassphrase"_s << field << u"Passphrase"_s;
    QTest::newRow("user setup: warning") << u"frmUserSetup"_s << u"chkWarn"_s << int(QAccessible::CheckBox)
                                         << u"Warning"_s;
    QTest::newRow("user setup: Update") << u"frmUserSetup"_s << u"btnUpdate"_s << button << u"Update"_s;
    QTest::newRow("recipient setup: list") << u"frmRecSetup"_s << u"cboRecName"_s << list << u"Recipient Name"_s;
    QTest::newRow("recipient setup: Add") << u"frmRecSetup"_s << u"btnAdd"_s << button << u"Add"_s;
    QTest::newRow("wait window") << u"frmWait"_s << u"frmWait"_s << int(QAccessible::Dialog) << u"Orvane"_s;
}

void TestAccessibility::namesAndRoles()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    const std::unique_ptr<QWidget> shown = makeFormWindow(window);
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
    QAccessibleInterface* iface = accessibleOf(shown.get(), control);
    QVERIFY2(iface, qPrintable(control));
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
}

void TestAccessibility::statesFollowControls()
{
    frmOrvane window;
    // Two entries, so that the selection can move from the first to the second further down.
    window.cboUserName->fill(TextList(QStringList {u"Alice"_s, u"Carol"_s}));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface* wipe = accessibleOf(&window, u"chkWipe"_s);
    // state() returns a snapshot, so it is asked again after every change instead of being kept.
    QVERIFY(wipe->state().checkable && !wipe->state().checked);
    QTest::mouseClick(window.chkWipe, Qt::LeftButton);
    QVERIFY(wipe->state().checked);

    QAccessibleInterface* encrypt = accessibleOf(&window, u"optCrypt1"_s);
    QAccessibleInterface* decrypt = accessibleOf(&window, u"optCrypt2"_s);
    QVERIFY(encrypt->state().checked && !decrypt->state().checked);
    // Index 2 of the array is the button named optCrypt2. Checking it must also uncheck Encrypt,
    // as the two exclude each other.
    window.optCrypt[2]->setChecked(true);
    QVERIFY(!encrypt->state().checked && decrypt->state().checked);
    // Decrypting disables the recipient list, which a screen reader then says.
    QVERIFY(accessibleOf(&window, u"cboRecName"_s)->state().disabled);

    // The list says its selected entry as its value and keeps its name.
    QAccessibleInterface* users = accessibleOf(&window, u"cboUserName"_s);
    QCOMPARE(users->text(QAccessible::Value), u"Alice"_s);
    // From here the value must change to the new entry while the name stays: a name taken from the
    // entry would turn from "Alice" into "Carol".
    window.cboUserName->setCurrentIndex(1);
    QCOMPARE(users->text(QAccessible::Value), u"Carol"_s);
    QCOMPARE(users->text(QAccessible::Name), u"User"_s);

    // The pressed caption of the user button does not rename it.
    QTest::mousePress(window.btnUsers, Qt::LeftButton);
    // Read while the mouse button is still down, as the pressed look lasts only until the release.
    QCOMPARE(accessibleOf(&window, u"btnUsers"_s)->text(QAccessible::Name), u"User"_s);
    // Released five pixels outside the top left corner, so that the press ends without counting as
    // a click on the button.
    QTest::mouseRelease(window.btnUsers, Qt::LeftButton, {}, QPoint(-5, -5));
}

void TestAccessibility::fileFieldFollowsOperation()
{
    frmOrvane window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The same interface is read after each switch, so the new name has to reach it without a new
    // query.
    QAccessibleInterface* field = accessibleOf(&window, u"txtFileName"_s);
    QCOMPARE(field->text(QAccessible::Description), u"leave blank for Clipboard"_s);
    // Index 0 is Sign and index 2 is Decrypt; Encrypt, index 1, is the state the window opens in.
    window.optCrypt[0]->setChecked(true);
    QCOMPARE(field->text(QAccessible::Name), u"File To Sign"_s);
    window.optCrypt[2]->setChecked(true);
    QCOMPARE(field->text(QAccessible::Name), u"File To Decrypt"_s);
}

void TestAccessibility::passphraseNeverReadAloud_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::newRow("prompt") << u"frmAskPassphrase"_s << u"txtAskPassphrase"_s;
    QTest::newRow("user setup") << u"frmUserSetup"_s << u"txtPassphrase"_s;
}

void TestAccessibility::passphraseNeverReadAloud()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    const std::unique_ptr<QWidget> shown = makeFormWindow(window);
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
    auto* field = shown->findChild<QLineEdit*>(control);
    QVERIFY(field);
    QTest::keyClicks(field, u"hunter2 secret"_s);
    // Proves that the keys arrived. Without this, an empty field would pass all the checks below
    // for want of anything to leak.
    QCOMPARE(field->text(), u"hunter2 secret"_s);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
    // The bridge gives a field in this state the password role.
    QVERIFY(iface->state().passwordEdit);
    QVERIFY(!iface->text(QAccessible::Value).contains(u"hunter"_s));
    // The text interface is a second way to the contents beside the value, so it has to be masked
    // as well.
    QAccessibleTextInterface* text = iface->textInterface();
    QVERIFY(text);
    QVERIFY(!text->text(0, text->characterCount()).contains(u"hunter"_s));
    for (const Heard& item : std::as_const(heard()))
        QVERIFY2(!item.text.contains(u"hunter"_s), "an event carried the passphrase");
}

void TestAccessibility::browseIsAButton()
{
    frmOrvane window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QAccessibleInterface* browse = accessibleOf(&window, u"btnBrowse"_s);
    // Without focus a keyboard user could not reach the button, even if it can be pressed through
    // the interface.
    QVERIFY(browse->state().focusable);
    QAccessibleActionInterface* actions = browse->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The answer for the file dialog has to be in place before the press, since the press asks for
    // it.
    m_platform->nextFileNames = {u"/home/al/notes.txt"_s};
    actions->doAction(QAccessibleActionInterface::pressAction());
    // Checked without waiting, so the request must have been made by the time doAction returns.
    // Exactly one: a press that asked twice would fail.
    QCOMPARE(m_platform->fileRequests.size(), 1);
    QCOMPARE(window.txtFileName->text(), u"/home/al/notes.txt"_s);
}

// What a screen reader gets over the accessibility bus, read by another program as a screen reader reads it.
void TestAccessibility::screenReaderHearsNamesAndRoles()
{
    // The main window, the prompt and the console are all open together, so that a single walk
    // over the bus covers them.
    frmOrvane window;
    window.cboUserName->fill(TextList(QStringList {u"Alice <alice@example.org>"_s}));
    window.show();
    frmAskPassphrase prompt;
    prompt.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(QTest::qWaitForWindowExposed(&prompt));
    QTest::keyClicks(prompt.txtAskPassphrase, u"hunter2"_s);
    ConsoleWindow console(u"PGP"_s, false);
    QString error;
    // The sleep keeps the child running with its question open while the reader walks; a finished
    // child would change the title and "terminal|PGP" would not be found. With exec the sleep
    // replaces the shell, so ending the child leaves no second process behind.
    QVERIFY2(console.start(shell(u"printf 'Output file exists. Overwrite (y/N)? '; exec sleep 30"_s), &error),
             qPrintable(error));
    console.show();
    QTRY_VERIFY2_WITH_TIMEOUT(console.readableText().contains(u"Overwrite"_s), "the question never showed", Timeout);
    // Prints one "role|name" line for each node and, where the node has text, a "text|..." line
    // after it: the console gives "terminal|PGP" and then its question. Nodes without a text
    // interface raise NotImplementedError, which is expected and passed over. Python sets argv[0]
    // to "-c", so the application name given after the script is argv[1], and only this program's
    // tree is walked.
    const QString walk = uR"(
import sys, pyatspi
def walk(node):
    print("%s|%s" % (node.getRoleName(), node.name))
    try:
        text = node.queryText()
        print("text|%s" % text.getText(0, -1))
    except NotImplementedError:
        pass
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name == sys.argv[1]:
        walk(app)
)"_s;
    QProcess reader;
    // Debian's Python, which has the bindings, whatever other Python comes first on the path.
    reader.start(u"/usr/bin/python3"_s, {u"-c"_s, walk, QCoreApplication::applicationName()});
    QVERIFY2(reader.waitForStarted(Timeout), "python3 did not start");
    // The reader asks this program over the bus: the event loop runs while it does.
    QTRY_VERIFY2_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, "the screen reader's walk did not end", Timeout);
    // An uncaught Python error, such as missing bindings, ends with a nonzero code, and its
    // traceback becomes the failure message.
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    const QStringList heard = QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n');
    // Each entry must equal a whole output line, not a part of one. The roles are the bus's own
    // words, so a field in the password state is expected as "password text". The question is
    // listed without the blank that printf wrote after it.
    for (const QString& expected :
         {u"combo box|User"_s, u"combo box|Recipient"_s, u"push button|Browse"_s, u"password text|Passphrase"_s,
          u"check box|Delete Plaintext File"_s, u"radio button|Encrypt Message"_s, u"push button|User"_s,
          u"terminal|PGP"_s, u"text|Output file exists. Overwrite (y/N)?"_s})
        QVERIFY2(heard.contains(expected), qPrintable(expected + u" not heard in:\n"_s + heard.join(u'\n')));
    for (const QString& line : heard)
        QVERIFY2(!line.contains(u"hunter2"_s), "the passphrase was read out");
}

void TestAccessibility::consoleQuestionReadAndAnswered()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The child writes what it read into this file, which shows what really reached it, not just
    // what the window displayed.
    const QString answer = dir.filePath(u"answer"_s);
    ConsoleWindow window(u"PGP"_s, false);
    QString error;
    // "IFS= read -r" takes the line as typed, blanks and backslashes included, and printf '%s'
    // adds no newline, so the file holds exactly "y". The read also holds the child at its
    // question until the test has looked at the text.
    QVERIFY2(window.start(shell(u"echo 'Key for user ID: Bob <bob@example.org>'; "
                                "printf 'Are you sure you want this key removed (y/N)? '; "
                                "IFS= read -r x; printf '%s' \"$x\" > \"$1\"; echo Removed."_s,
                                {answer}),
                          &error),
             qPrintable(error));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&window);
    QCOMPARE(iface->role(), QAccessible::Terminal);
    QCOMPARE(iface->text(QAccessible::Name), u"PGP"_s);
    QVERIFY(iface->state().focused);
    QAccessibleTextInterface* text = iface->textInterface();
    QVERIFY2(text, "the console has no text interface");
    const QString question = u"Are you sure you want this key removed (y/N)?"_s;
    QTRY_VERIFY2_WITH_TIMEOUT(text->text(0, text->characterCount()).contains(question),
                              "the question never showed in the console's text", Timeout);
    // The whole text, compared exactly: one newline between the two lines, no blank rows of the
    // screen below and no blank after the question mark.
    QCOMPARE(text->text(0, text->characterCount()), u"Key for user ID: Bob <bob@example.org>\n"_s + question);
    // The cursor waits after the question, where the answer goes.
    QCOMPARE(text->cursorPosition(), text->characterCount());
    QVERIFY2(insertedInto(&window).contains(question), qPrintable(insertedInto(&window)));

    // Drops the announcement of the question, so that finding it again later means it was
    // announced a second time.
    heard().clear();
    QTest::keyClicks(&window, u"y"_s);
    QTest::keyClick(&window, Qt::Key_Return);
    // The title changes when the child has ended, and by then the answer file is written and
    // closed.
    QTRY_VERIFY2_WITH_TIMEOUT(window.windowTitle() == u"Finished - PGP"_s, "the child never finished", Timeout);
    QFile typed(answer);
    QVERIFY(typed.open(QIODevice::ReadOnly));
    QCOMPARE(typed.readAll(), QByteArray("y"));
    // What came after the question is announced, the question not again.
    const QString after = insertedInto(&window);
    QVERIFY2(after.contains(u"Removed."_s) && after.contains(u"Press any key to close this window."_s),
             qPrintable(after));
    QVERIFY2(!after.contains(question), qPrintable(after));
    // The accessible name follows the title, so the end of the child shows in it too.
    QCOMPARE(iface->text(QAccessible::Name), u"Finished - PGP"_s);
}

void TestAccessibility::consoleScrollingAnnouncesOnlyNewLines()
{
    ConsoleWindow window(u"PGP"_s, false);
    QString error;
    // More lines than the screen holds, then one more after a pause: only that one is news.
    QVERIFY2(window.start(shell(u"i=0; while [ $i -lt 40 ]; do echo line $i; i=$((i+1)); done; IFS= read -r x; "
                                "echo last one"_s),
                          &error),
             qPrintable(error));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&window)->textInterface();
    QTRY_VERIFY2_WITH_TIMEOUT(text->text(0, text->characterCount()).contains(u"line 39"_s), "the 40 lines never showed",
                              Timeout);
    // Makes sure that the screen did scroll: if all 40 lines fitted, the rest of the test would
    // prove nothing.
    QVERIFY(!text->text(0, text->characterCount()).contains(u"line 0\n"_s));
    heard().clear();
    // The carriage return stands for Enter and ends the child's read.
    window.typeText(u"\r"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(window.windowTitle() == u"Finished - PGP"_s, "the child never finished", Timeout);
    const QString after = insertedInto(&window);
    QVERIFY2(after.contains(u"last one"_s), qPrintable(after));
    QVERIFY2(!after.contains(u"line 3"_s), qPrintable(after));
    QVERIFY(text->text(0, text->characterCount()).endsWith(u"Press any key to close this window."_s));
}

// Supplies main() with the application object that widgets need before the first one is made. The
// moc output has to be included after the class, because Q_OBJECT stands in a source file here.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
