// Orvane on a Wayland desktop: the real program under a real Weston (see desktop/with-weston.sh), driven by
// xdotool through the compositor's seat, its clipboard set and read from outside with wl-copy and wl-paste, real
// GnuPG behind the real orvane-pgp. The windows themselves are checked from inside too: this test is a client of the
// same compositor.

#include "fakepgpdir.h"
#include "fakeplatform.h"
#include "forms/orvane.h"
#include "forms/passwd.h"
#include "forms/recsetup.h"
#include "forms/usrsetup.h"
#include "forms/wait.h"
#include "gnupghome.h"
#include "pgp/state.h"
#include "platform/platform.h"
#include "platform/widgets/placement.h"
#include "platform/widgets/twips.h"
#include "programrun.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int Timeout = 20000;

const QString Alice = u"Alice Example <alice@example.org>"_s;
const QString AlicePassphrase = u"alice pass"_s;
const QString Bob = u"Bob Example <bob@example.org>"_s;

// Client areas in pixels, and where the controls the test presses lie in them.
const QSize MainClient = twipsSize(4815, 3045);
const QSize UserSetupClient = twipsSize(4815, 2205);
const QSize RecipientSetupClient = twipsSize(4815, 1485);
const QSize PromptClient = twipsSize(2895, 1365);
const QPoint OptionButton[3] = {{30, 32}, {30, 56}, {30, 80}};
const QPoint UsersButton(192, 19);
const QPoint RecipientsButton(192, 67);
const QPoint FileField(148, 129);
const QPoint OkButton(196, 164);
const QPoint ExitButton(276, 164);
const QPoint SetupDoneButton(280, 108);
const QPoint RecipientDoneButton(280, 60);

// The toplevel windows as the compositor has them, by title: their outer rectangle on the output.
QHash<QString, QRect> compositorWindows()
{
    QHash<QString, QRect> windows;
    const ProgramRun scene = runProgram(u"weston-debug"_s, {u"scene-graph"_s});
    static const QRegularExpression view(
        u"top-level window '(.*)' of [^\\n]*\\n\\s*position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)"_s);
    auto matches = view.globalMatch(QString::fromUtf8(scene.out));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        windows.insert(match.captured(1),
                       QRect(QPoint(match.captured(2).toInt(), match.captured(3).toInt()),
                             QPoint(match.captured(4).toInt() - 1, match.captured(5).toInt() - 1)));
    }
    return windows;
}

int windowsTitled(const QString& title)
{
    return int(QString::fromUtf8(runProgram(u"weston-debug"_s, {u"scene-graph"_s}).out)
                   .count(u"top-level window '%1' of"_s.arg(title)));
}

// A window drawn with Orvane's own title bar: its client area lies in the bottom right of its outer rectangle,
// inside the one-pixel border.
QPoint clientOrigin(const QRect& outer, QSize client)
{
    return outer.bottomRight() - QPoint(client.width(), client.height());
}

bool xdotool(const QStringList& arguments)
{
    return runProgram(u"xdotool"_s, arguments).exitCode == 0;
}

// Weston takes the pointer's place as it enters its window and follows its moves from there: out to the right of
// the output first, then in next to the point, and a move onto it, which gives the window under it the pointer.
bool clickAt(QPoint at)
{
    return xdotool({u"mousemove"_s, u"--sync"_s, u"1200"_s, u"790"_s})
        && xdotool({u"mousemove"_s, u"--sync"_s, QString::number(at.x() - 1), QString::number(at.y() - 1)})
        && xdotool({u"mousemove"_s, u"--sync"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s, u"1"_s});
}

// A drag with the first button held, in the way clickAt() reaches its starting point.
bool dragFrom(QPoint from, QPoint to)
{
    return xdotool({u"mousemove"_s, u"--sync"_s, u"1200"_s, u"790"_s})
        && xdotool({u"mousemove"_s, u"--sync"_s, QString::number(from.x() - 1), QString::number(from.y() - 1)})
        && xdotool({u"mousemove"_s, u"--sync"_s, QString::number(from.x()), QString::number(from.y()), u"mousedown"_s,
                    u"1"_s})
        && xdotool(
               {u"mousemove"_s, u"--sync"_s, QString::number(to.x()), QString::number(to.y()), u"mouseup"_s, u"1"_s});
}

bool typeText(const QString& text)
{
    return xdotool({u"type"_s, u"--delay"_s, u"30"_s, text});
}

bool pressKey(const QString& key)
{
    return xdotool({u"key"_s, key});
}

ProgramRun pasteRun()
{
    return runProgram(u"wl-paste"_s, {u"--no-newline"_s, u"--type"_s, u"text/plain;charset=utf-8"_s});
}

QString paste()
{
    const ProgramRun pasted = pasteRun();
    return pasted.exitCode == 0 ? QString::fromUtf8(pasted.out) : QString();
}

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void windowsKeepTheirTitleBars_data();
    void windowsKeepTheirTitleBars();
    void messageBoxTitleBar();
    void clipboardRequests_data();
    void clipboardRequests();
    void resultWhileAnotherProgramHasTheKeyboard();
    void successorAfterExit_data();
    void successorAfterExit();
    void consoleQuestionAnswered();
    void setupDialogs_data();
    void setupDialogs();

private:
    void useUser(const QString& user, int clearSeconds = -1);
    bool startOrvane(const QString& pathFirst = {});
    QRect waitForWindow(const QString& title, QSize client = {});
    bool waitForWindowGone(const QString& title);
    void setClipboard(const QString& text);
    QString mainWindowTitle() const { return u"Orvane"_s; }

    std::unique_ptr<GnupgHome> m_home;
    QTemporaryDir m_pgpDir;
    QTemporaryDir m_work;
    std::unique_ptr<QProcess> m_orvane;
    QString m_pgpPath; // the PGP directory Orvane runs with
    QRect m_main;
};

void TestWayland::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName().startsWith(u"wayland"_s), "not run under a Wayland compositor");
    m_home = std::make_unique<GnupgHome>();
    QVERIFY2(m_home->makeKey(Alice, AlicePassphrase), m_home->lastError().constData());
    QVERIFY2(m_home->makeKey(Bob, QString()), m_home->lastError().constData());
    QVERIFY(prepareRealPgpDir(m_pgpDir.path()));
    QVERIFY(QDir(m_work.path()).mkdir(u"tmp"_s));
}

void TestWayland::cleanupTestCase()
{
    m_home.reset();
}

void TestWayland::init()
{
    m_pgpPath = m_pgpDir.path();
    useUser(Bob);
}

// Lists in the settings file, the one user given, and Bob's passphrase stored: no listing at start, and the prompt
// only for Alice.
void TestWayland::useUser(const QString& user, int clearSeconds)
{
    QFile ini(QDir(m_pgpPath).filePath(u"ORVANE.ini"_s));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    const QString clear = clearSeconds >= 0 ? u"ClearClipboard=%1\n"_s.arg(clearSeconds) : QString();
    ini.write(u"[Defaults]\nPassphraseWarning=FALSE\n%4[ListOfUsers]\nNumberOfUsers= 1\nUser# 1=%1\n"
              "[Passwords]\n%2=none needed\n[ListOfRecs]\nNumberOfRecs= 2\nREC# 1=%3\nREC# 2=%2\n"_s
                  .arg(user, Bob, Alice, clear)
                  .toUtf8());
}

void TestWayland::cleanup()
{
    if (m_orvane && m_orvane->state() != QProcess::NotRunning) {
        m_orvane->kill();
        m_orvane->waitForFinished();
    }
    m_orvane.reset();
    // Whatever serves the clipboard now (wl-copy, left by Orvane or by the test) goes.
    runProgram(u"wl-copy"_s, {u"--clear"_s});
}

// With pathFirst, Orvane looks for programs (wl-copy) there first.
bool TestWayland::startOrvane(const QString& pathFirst)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!pathFirst.isEmpty())
        environment.insert(u"PATH"_s, pathFirst + u':' + environment.value(u"PATH"_s));
    environment.insert(u"PGPPATH"_s, m_pgpPath);
    environment.insert(u"TEMP"_s, m_work.filePath(u"tmp"_s));
    m_orvane = std::make_unique<QProcess>();
    m_orvane->setProcessEnvironment(environment);
    m_orvane->start(QDir(qEnvironmentVariable("ORVANE_BIN_DIR")).filePath(u"orvane"_s), {});
    if (!m_orvane->waitForStarted(Timeout))
        return false;
    m_main = waitForWindow(mainWindowTitle(), MainClient);
    return !m_main.isEmpty();
}

// The window's outer rectangle once the compositor shows it; with a client size, only once it has that size
// inside Orvane's own frame. An empty rectangle when it never came.
QRect TestWayland::waitForWindow(const QString& title, QSize client)
{
    QDeadlineTimer deadline(Timeout);
    do {
        const QRect outer = compositorWindows().value(title);
        if (!outer.isEmpty()
            && (client.isEmpty() || (outer.width() == client.width() + 2 && outer.height() > client.height() + 2)))
            return outer;
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return {};
}

bool TestWayland::waitForWindowGone(const QString& title)
{
    QDeadlineTimer deadline(Timeout);
    do {
        if (!compositorWindows().contains(title))
            return true;
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return false;
}

void TestWayland::setClipboard(const QString& text)
{
    // wl-copy stays behind serving it until the next copy.
    QProcess copy;
    copy.setStandardOutputFile(QProcess::nullDevice());
    copy.setStandardErrorFile(QProcess::nullDevice());
    copy.start(u"wl-copy"_s, {u"--type"_s, u"text/plain;charset=utf-8"_s});
    QVERIFY(copy.waitForStarted(Timeout));
    copy.write(text.toUtf8());
    copy.closeWriteChannel();
    QVERIFY(copy.waitForFinished(Timeout));
    QTRY_COMPARE_WITH_TIMEOUT(paste(), text, Timeout);
}

void TestWayland::windowsKeepTheirTitleBars_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<bool>("closeAndMinimize"); // else the title alone
    QTest::newRow("main window") << u"frmOrvane"_s << u"Orvane"_s << MainClient << true;
    QTest::newRow("passphrase prompt") << u"frmAskPassphrase"_s << u"Enter Passphrase"_s << PromptClient << false;
    QTest::newRow("user setup") << u"frmUserSetup"_s << u"User Setup"_s << UserSetupClient << false;
    QTest::newRow("recipient setup") << u"frmRecSetup"_s << u"Recipient Setup"_s << RecipientSetupClient << false;
    QTest::newRow("wait window") << u"frmWait"_s << u"Orvane"_s << twipsSize(4395, 1245) << false;
}

void TestWayland::windowsKeepTheirTitleBars()
{
    QFETCH(QString, window);
    QFETCH(QString, title);
    QFETCH(QSize, client);
    QFETCH(bool, closeAndMinimize);
    // Showing, placing and activating a window here says nothing wrong.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    resetState();
    FakePlatform platform;
    std::unique_ptr<QWidget> shown;
    if (window == u"frmOrvane"_s)
        shown = std::make_unique<frmOrvane>();
    else if (window == u"frmAskPassphrase"_s)
        shown = std::make_unique<frmAskPassphrase>();
    else if (window == u"frmUserSetup"_s)
        shown = std::make_unique<frmUserSetup>();
    else if (window == u"frmRecSetup"_s)
        shown = std::make_unique<frmRecSetup>();
    else
        shown = std::make_unique<frmWait>();
    placeWindow(shown.get());
    shown->show();
    shown->activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
    QCOMPARE(shown->windowTitle(), title);

    // Qt's own decoration is off: the compositor holds the window in Orvane's frame, the client area unchanged.
    auto* bar = shown->findChild<QWidget*>(u"titleBar"_s);
    QVERIFY2(bar, "no title bar of Orvane's own");
    QVERIFY(shown->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(shown->size(), client + QSize(2, bar->height() + 2));
    const QRect outer = waitForWindow(title, client);
    QVERIFY2(!outer.isEmpty(), "the compositor never showed the window in Orvane's frame");
    QCOMPARE(outer.size(), shown->size());

    // The bar offers the title, and the icon, minimize and close where the window has them; never maximize.
    const auto flags = Qt::WindowFlags(bar->property("titleFlags").toInt());
    const Qt::WindowFlags buttons = Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint;
    QVERIFY(flags & Qt::WindowTitleHint);
    QCOMPARE(flags & buttons,
             closeAndMinimize ? Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                              : Qt::WindowFlags());
    QStyleOptionTitleBar option;
    option.initFrom(bar);
    option.rect = bar->rect();
    option.text = title;
    option.icon = shown->windowIcon();
    option.titleBarFlags = flags;
    option.subControls = QStyle::SC_All;
    // The title is not cut.
    const QRect label = bar->style()->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarLabel, bar);
    QVERIFY2(label.width() >= bar->fontMetrics().horizontalAdvance(title),
             qPrintable(
                 u"%1 pixels for a title of %2"_s.arg(label.width()).arg(bar->fontMetrics().horizontalAdvance(title))));
}

// The desktop's own message box: its one button, and a title bar with the window menu and close, nothing to
// minimize or maximize.
void TestWayland::messageBoxTitleBar()
{
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    struct Seen
    {
        bool shown = false;
        bool frameless = false;
        int flags = 0;
        QSize size;
        QRect outer;
    } seen;
    QTimer look;
    QDeadlineTimer deadline(Timeout);
    // The box runs its own loop: it is looked at from there, and closed.
    connect(&look, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->windowHandle() && box->windowHandle()->isExposed()) {
            if (auto* bar = box->findChild<QWidget*>(u"titleBar"_s)) {
                seen.flags = bar->property("titleFlags").toInt();
                seen.outer = compositorWindows().value(u"PGP Halted"_s);
                if (seen.outer.isEmpty() && !deadline.hasExpired())
                    return;
            }
            seen.shown = true;
            seen.frameless = box->windowFlags() & Qt::FramelessWindowHint;
            seen.size = box->size();
            box->done(0);
        } else if (box && deadline.hasExpired()) {
            box->done(0);
        }
    });
    look.start(50);
    platform().messageBox(u"Orvane couldn't find the file!"_s, MbStop, u"PGP Halted"_s);
    look.stop();
    QVERIFY2(seen.shown, "the message box never showed");
    QVERIFY(seen.frameless);
    const Qt::WindowFlags buttons = Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint;
    QCOMPARE(Qt::WindowFlags(seen.flags) & buttons, Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QCOMPARE(seen.outer.size(), seen.size);
}

void TestWayland::clipboardRequests_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("prompt");
    QTest::addColumn<int>("clearSeconds"); // ClearClipboard; -1: not set (two minutes)
    QTest::newRow("sign") << 0 << Bob << false << -1;
    QTest::newRow("encrypt") << 1 << Bob << false << 1;
    QTest::newRow("decrypt: the console stays until a key") << 2 << Bob << false << -1;
    QTest::newRow("encrypt, the passphrase typed into the prompt") << 1 << Alice << true << -1;
    QTest::newRow("decrypt, the passphrase typed into the prompt") << 2 << Alice << true << -1;
    QTest::newRow("decrypt, cleared after two seconds also after Exit") << 2 << Bob << false << 2;
}

void TestWayland::clipboardRequests()
{
    QFETCH(int, operation);
    QFETCH(QString, user);
    QFETCH(bool, prompt);
    QFETCH(int, clearSeconds);
    const QString plaintext = u"Meet me at noon.\nBring the — usual — papers.\n"_s;
    QString input = plaintext;
    if (operation == 2) {
        // A message to the user, made by gpg: Orvane decrypts it.
        QByteArray armoured;
        QVERIFY(m_home->gpg({u"--armor"_s, u"--trust-model"_s, u"always"_s, u"--encrypt"_s, u"--recipient"_s, user},
                            &armoured, plaintext.toUtf8()));
        input = QString::fromUtf8(armoured);
    }
    setClipboard(input);
    useUser(user, clearSeconds);
    QVERIFY(startOrvane());
    const QPoint main = clientOrigin(m_main, MainClient);
    QVERIFY(clickAt(main + OptionButton[operation]));
    QVERIFY(clickAt(main + OkButton));
    if (prompt) {
        const QRect promptWindow = waitForWindow(u"Enter Passphrase"_s, PromptClient);
        QVERIFY2(!promptWindow.isEmpty(), "the passphrase prompt never came");
        QVERIFY(typeText(AlicePassphrase));
        QVERIFY(pressKey(u"Return"_s));
    }
    if (operation == 2) {
        // Decrypting keeps PGP's window open: any key closes it.
        QVERIFY2(!waitForWindow(u"Finished - PGP"_s).isEmpty(), "PGP's console window never finished");
        QVERIFY(pressKey(u"space"_s));
        QVERIFY2(waitForWindowGone(u"Finished - PGP"_s), "the console window stayed after a key");
    }
    // Under load wl-paste can find no text for a moment while the clipboard changes hands: only a text counts.
    QString result = input;
    QByteArray pasteError;
    QDeadlineTimer deadline(Timeout);
    for (;;) {
        const ProgramRun pasted = pasteRun();
        if (pasted.exitCode == 0)
            result = QString::fromUtf8(pasted.out);
        else
            pasteError = pasted.err.trimmed();
        if ((pasted.exitCode == 0 && result != input) || deadline.hasExpired())
            break;
        QTest::qWait(100);
    }
    if (result == input) {
        QStringList shown;
        const QHash<QString, QRect> windows = compositorWindows();
        for (auto window = windows.begin(); window != windows.end(); ++window)
            shown << u"'%1' %2x%3"_s.arg(window.key()).arg(window->width()).arg(window->height());
        QFAIL(qPrintable(u"the clipboard still holds the input (wl-paste last said '%1'); windows: "_s.arg(
                             QString::fromUtf8(pasteError))
                         + shown.join(u", "_s)));
    }
    switch (operation) {
    case 0:
        QVERIFY2(result.startsWith(u"-----BEGIN PGP SIGNED MESSAGE-----"_s), qPrintable(result));
        QVERIFY(m_home->gpg({u"--verify"_s}, nullptr, result.toUtf8()));
        break;
    case 1: {
        QVERIFY2(result.startsWith(u"-----BEGIN PGP MESSAGE-----"_s), qPrintable(result));
        QByteArray decrypted;
        QVERIFY(m_home->gpg({u"--pinentry-mode"_s, u"loopback"_s, u"--passphrase"_s, AlicePassphrase, u"--decrypt"_s},
                            &decrypted, result.toUtf8()));
        QCOMPARE(QString::fromUtf8(decrypted), plaintext);
        break;
    }
    default:
        QCOMPARE(result, plaintext);
    }
    // No message box: the request went through.
    QVERIFY2(waitForWindow(mainWindowTitle(), MainClient) == m_main, "the main window moved or went");

    // Exit: the result stays pastable after Orvane has gone.
    QVERIFY(clickAt(main + ExitButton));
    QVERIFY2(m_orvane->waitForFinished(Timeout), "Exit did not end Orvane");
    QCOMPARE(m_orvane->exitCode(), 0);
    // Orvane ends only once its successor serves the text: it is there the moment Orvane has gone.
    const ProgramRun kept = pasteRun();
    QVERIFY2(kept.exitCode == 0,
             qPrintable(u"nothing on the clipboard right after Exit: wl-paste said '%1'"_s.arg(
                 QString::fromUtf8(kept.err.trimmed()))));
    QCOMPARE(QString::fromUtf8(kept.out), result);
    const QByteArray said = m_orvane->readAllStandardError();
    QVERIFY2(said.isEmpty(), said.constData());
    if (clearSeconds > 0) {
        // A decrypted text is cleared in its time, with Orvane gone; a signed or encrypted one never is.
        const auto cleared = [] {
            const ProgramRun pasted = runProgram(u"wl-paste"_s, {u"--no-newline"_s});
            return pasted.exitCode == 0 && pasted.out.isEmpty();
        };
        if (operation == 2) {
            QTRY_VERIFY2_WITH_TIMEOUT(cleared(), "the decrypted text was never cleared", Timeout);
        } else {
            QTest::qWait(clearSeconds * 1000 + 500);
            QCOMPARE(paste(), result);
        }
    }
}

// A Wayland client sees the clipboard only while it has the keyboard. Here the user has gone to another program by
// the time PGP is done: the result still comes back to the clipboard, with no message about a corrupted one. PGP
// takes its time so that the user can leave (the fake PGP, to make that moment; the rest is real).
void TestWayland::resultWhileAnotherProgramHasTheKeyboard()
{
    FakePgpDir fake;
    QVERIFY2(fake.isValid(), qPrintable(fake.error()));
    const QString signedText = u"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nMeet me.\n"_s;
    fake.setScript(u"always\nsleep 1500\noutput %1\n"_s.arg(QString(signedText).replace(u'\n', u"\\n"_s)));
    m_pgpPath = fake.path();
    useUser(Bob);
    setClipboard(u"Meet me.\n"_s);
    QVERIFY(startOrvane());
    const QPoint main = clientOrigin(m_main, MainClient);
    QVERIFY(clickAt(main + OptionButton[0]));
    QVERIFY(clickAt(main + OkButton));
    QVERIFY2(!waitForWindow(u"PGP"_s).isEmpty(), "PGP's console window never came");

    QWidget elsewhere;
    elsewhere.setWindowTitle(u"Another program"_s);
    elsewhere.resize(200, 100);
    elsewhere.show();
    QTRY_VERIFY2_WITH_TIMEOUT(elsewhere.isActiveWindow(), "the other program never got the keyboard", Timeout);
    QVERIFY2(waitForWindowGone(u"PGP"_s), "PGP's console window never closed");
    QVERIFY2(elsewhere.isActiveWindow(), "the other program lost the keyboard before PGP was done");
    // (wl-paste takes the keyboard itself on Weston, so it reads only now.)
    QTRY_COMPARE_WITH_TIMEOUT(paste(), signedText, Timeout);
    QCOMPARE(windowsTitled(mainWindowTitle()), 1);
}

void TestWayland::successorAfterExit_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("successor"); // what Orvane finds as wl-copy
    QTest::addColumn<bool>("takesOver");
    QTest::addColumn<bool>("fromElsewhere"); // ended by a signal while another program has the keyboard, not by Exit
    // As on a loaded machine, wl-copy takes its time to start.
    const QString slow = u"#!/bin/sh\nsleep 2\nexec '%1' \"$@\"\n"_s.arg(QStandardPaths::findExecutable(u"wl-copy"_s));
    // It reads the text and ends, serving nothing.
    const QString never = u"#!/bin/sh\ncat >/dev/null\n"_s;
    // It serves a text of its own.
    const QString another = u"#!/bin/sh\ncat >/dev/null\necho another | exec '%1' \"$@\"\n"_s.arg(
        QStandardPaths::findExecutable(u"wl-copy"_s));
    QTest::newRow("sign, a slow wl-copy") << 0 << slow << true << false;
    QTest::newRow("decrypt, to be cleared, a slow wl-copy") << 2 << slow << true << false;
    QTest::newRow("sign, a wl-copy that never serves") << 0 << never << false << false;
    QTest::newRow("decrypt, to be cleared, a wl-copy that never serves") << 2 << never << false << false;
    QTest::newRow("sign, a wl-copy that serves another text") << 0 << another << false << false;
    // Orvane cannot see the clipboard then: that its own offer was replaced is all the compositor tells.
    QTest::newRow("decrypt, to be cleared, a slow wl-copy, ended from elsewhere") << 2 << slow << true << true;
}

// Orvane ends only once its successor serves the text: right after its end the text is there, also when the successor
// takes its time. One that never takes over does not keep Orvane: it ends past a few seconds and says so.
void TestWayland::successorAfterExit()
{
    QFETCH(int, operation);
    QFETCH(QString, successor);
    QFETCH(bool, takesOver);
    QFETCH(bool, fromElsewhere);
    QTemporaryDir bin;
    QFile wlCopy(bin.filePath(u"wl-copy"_s));
    QVERIFY(wlCopy.open(QIODevice::WriteOnly));
    wlCopy.write(successor.toUtf8());
    wlCopy.close();
    QVERIFY(wlCopy.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    FakePgpDir fake;
    QVERIFY2(fake.isValid(), qPrintable(fake.error()));
    const QString result = operation == 0 ? u"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nMeet me.\n"_s
                                          : u"Meet me at noon.\n"_s;
    fake.setScript(u"always\noutput %1\n"_s.arg(QString(result).replace(u'\n', u"\\n"_s)));
    m_pgpPath = fake.path();
    useUser(Bob);
    setClipboard(u"Meet me.\n"_s);
    QVERIFY(startOrvane(bin.path()));
    const QPoint main = clientOrigin(m_main, MainClient);
    QVERIFY(clickAt(main + OptionButton[operation]));
    QVERIFY(clickAt(main + OkButton));
    if (operation == 2) {
        QVERIFY2(!waitForWindow(u"Finished - PGP"_s).isEmpty(), "PGP's console window never finished");
        QVERIFY(pressKey(u"space"_s));
    }
    QVERIFY2(waitForWindowGone(u"Finished - PGP"_s) && waitForWindowGone(u"PGP"_s), "PGP's console window stayed");
    QTRY_COMPARE_WITH_TIMEOUT(paste(), result, Timeout);
    QVERIFY2(waitForWindow(mainWindowTitle(), MainClient) == m_main, "the main window moved or went");

    QWidget elsewhere;
    if (fromElsewhere) {
        elsewhere.setWindowTitle(u"Another program"_s);
        elsewhere.resize(200, 100);
        elsewhere.show();
        QTRY_VERIFY2_WITH_TIMEOUT(elsewhere.isActiveWindow(), "the other program never got the keyboard", Timeout);
        m_orvane->terminate();
    } else {
        QVERIFY(clickAt(main + ExitButton));
    }
    QVERIFY2(m_orvane->waitForFinished(Timeout), "Orvane did not end");
    QCOMPARE(m_orvane->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_orvane->exitCode(), 0);
    const QByteArray said = m_orvane->readAllStandardError();
    if (takesOver) {
        const ProgramRun kept = pasteRun();
        QVERIFY2(kept.exitCode == 0,
                 qPrintable(u"nothing on the clipboard right after Exit: wl-paste said '%1'"_s.arg(
                     QString::fromUtf8(kept.err.trimmed()))));
        QCOMPARE(QString::fromUtf8(kept.out), result);
        QVERIFY2(said.isEmpty(), said.constData());
    } else {
        QCOMPARE(said,
                 QByteArray("orvane: wl-copy did not take the clipboard's text over within 5 seconds; it may be gone "
                            "from the clipboard\n"));
    }
}

void TestWayland::consoleQuestionAnswered()
{
    const QString file = m_work.filePath(u"letter.txt"_s);
    QFile letter(file);
    QVERIFY(letter.open(QIODevice::WriteOnly));
    letter.write("Dear Bob,\nsee you at noon.\n");
    letter.close();
    QFile old(m_work.filePath(u"letter.asc"_s));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older signature\n");
    old.close();

    setClipboard(u"copied before"_s);
    QVERIFY(startOrvane());
    const QPoint main = clientOrigin(m_main, MainClient);
    QVERIFY(clickAt(main + OptionButton[0]));
    QVERIFY(clickAt(main + FileField));
    QVERIFY(typeText(file));
    QVERIFY(clickAt(main + OkButton));
    // The output exists: PGP asks in its console, and the answer typed there reaches it.
    const QRect console = waitForWindow(u"PGP"_s);
    QVERIFY2(!console.isEmpty(), "PGP's console window never came");

    // Weston keeps no selection of its own: a mouse selection of the console's text stays off the clipboard, and
    // Ctrl+Shift+C copies it. (wl-paste takes the keyboard on Weston: the next drag's press gives it back. Selected
    // again until the question is among what is copied.)
    const QPoint from = console.topLeft() + QPoint(8, 40);
    const QPoint to = console.bottomRight() - QPoint(8, 8);
    QDeadlineTimer deadline(Timeout);
    for (;;) {
        QVERIFY(dragFrom(from, to));
        QCOMPARE(paste(), u"copied before"_s);
        QVERIFY(dragFrom(from, to));
        QVERIFY(pressKey(u"ctrl+shift+c"_s));
        QString copied;
        QTRY_VERIFY_WITH_TIMEOUT((copied = paste()) != u"copied before"_s, Timeout);
        if (copied.contains(u"already exists. Overwrite (y/N)?"_s))
            break;
        QVERIFY2(!deadline.hasExpired(),
                 qPrintable(u"the console's question was never copied; it showed: "_s + copied));
        setClipboard(u"copied before"_s);
        QTest::qWait(100);
    }
    // The console has the keyboard again for the answer.
    QVERIFY(clickAt(from));
    QVERIFY(typeText(u"y"_s));
    QVERIFY(pressKey(u"Return"_s));
    QVERIFY2(waitForWindowGone(u"PGP"_s), "the console window did not close when PGP was done");
    QVERIFY(old.open(QIODevice::ReadOnly));
    QVERIFY2(old.readAll().startsWith("-----BEGIN PGP SIGNED MESSAGE-----"), "the answer did not reach PGP");
}

void TestWayland::setupDialogs_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QPoint>("button");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("done");
    QTest::newRow("user setup") << u"User Setup"_s << UsersButton << UserSetupClient << SetupDoneButton;
    QTest::newRow("recipient setup") << u"Recipient Setup"_s << RecipientsButton << RecipientSetupClient
                                     << RecipientDoneButton;
}

void TestWayland::setupDialogs()
{
    QFETCH(QString, title);
    QFETCH(QPoint, button);
    QFETCH(QSize, client);
    QFETCH(QPoint, done);
    QVERIFY(startOrvane());
    QVERIFY(clickAt(clientOrigin(m_main, MainClient) + button));
    const QRect dialog = waitForWindow(title, client);
    QVERIFY2(!dialog.isEmpty(), "the setup dialog never came");
    // The dialog hides the main window while it is open.
    QVERIFY2(waitForWindowGone(mainWindowTitle()), "the main window stayed beside the dialog");
    QVERIFY(clickAt(clientOrigin(dialog, client) + done));
    QVERIFY2(waitForWindowGone(title), "Done did not close the dialog");
    m_main = waitForWindow(mainWindowTitle(), MainClient);
    QVERIFY2(!m_main.isEmpty(), "the main window did not come back");
    QVERIFY(clickAt(clientOrigin(m_main, MainClient) + ExitButton));
    QVERIFY2(m_orvane->waitForFinished(Timeout), "Exit did not end Orvane");
    const QByteArray said = m_orvane->readAllStandardError();
    QVERIFY2(said.isEmpty(), said.constData());
}

QTEST_MAIN(TestWayland)
#include "tst_wayland.moc"
