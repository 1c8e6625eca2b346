/*
 * Drives the main window the way a desktop does and checks what the user would get. Drags are sent
 * to its native window, its pictures are compared pixel by pixel, and its icon is looked up again
 * after a real install into a temporary prefix. A further test deletes a window while a message
 * box is open. main sets the scale before the application exists, initTestCase creates the files
 * that the drop rows name, and init and cleanup open and close a main window around each test.
 */
#include "forms/orvane.h"
#include "forms/wait.h"
#include "pgp/state.h"
#include "platform/desktopplatform.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/picturebox.h"
#include "platform/widgets/pictures.h"
#include "shownwindow.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <memory>
#include <orvaneversion.h>

using namespace Qt::StringLiterals;

// The main window on a desktop: files dropped on it, its icon from the theme, pictures on a screen of scale 2
// (the whole program runs at that scale).
class TestDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void drop_data();
    void drop();
    void picturesSharpAtScale2();
    void iconFromInstalledTheme();
    void messageBoxOutlivesItsWindow_data();
    void messageBoxOutlivesItsWindow();

private:
    QTemporaryDir m_files;
    // Both pointers are filled by showMainWindow in init and handed to closeMainWindow in cleanup,
    // so use them only within a test.
    FakePlatform* m_platform = nullptr;
    frmOrvane* m_window = nullptr;
};

namespace {

// Fast transformation repeats pixels instead of blending them: from 32x32 to 64x64, each source
// pixel becomes a 2x2 block of its exact colour. Smooth scaling would mix in new colours, and the
// comparison by equality would fail.
QImage enlarged(const QString& resource, QSize device)
{
    return QImage(resource)
        .convertToFormat(QImage::Format_ARGB32)
        .scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Every opaque pixel of the picture shows unchanged on the screen.
bool sameOpaquePixels(const QImage& expected, const QImage& shown, QString* where)
{
    // A grabbed image may carry a device pixel ratio of 2, but size() and pixel() count device
    // pixels, so both images are measured alike. Sizes are compared first because the loops below
    // index the screen image by the expected one's bounds.
    const QImage screen = shown.convertToFormat(QImage::Format_ARGB32);
    if (screen.size() != expected.size()) {
        *where = u"size %1x%2, expected %3x%4"_s.arg(screen.width())
                     .arg(screen.height())
                     .arg(expected.width())
                     .arg(expected.height());
        return false;
    }
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb want = expected.pixel(x, y);
            // Where the picture is not fully opaque the background shows through, so those pixels
            // are not compared.
            if (qAlpha(want) == 255 && screen.pixel(x, y) != want) {
                *where
                    = u"pixel %1,%2 is %3, expected %4"_s.arg(x).arg(y).arg(screen.pixel(x, y), 8, 16).arg(want, 8, 16);
                return false;
            }
        }
    }
    return true;
}

} // namespace

void TestDesktop::initTestCase()
{
    QVERIFY(m_files.isValid());
    QFile file(m_files.filePath(u"offer letter.txt"_s));
    // Opening for writing creates the file; it stays empty, as the drop rows need only its path.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QDir(m_files.path()).mkdir(u"folder"_s);
    // The expected pixel sizes are worked out for exactly this scale, so nothing runs if it didn't
    // take effect.
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void TestDesktop::init()
{
    showMainWindow(m_platform, m_window);
}

void TestDesktop::cleanup()
{
    closeMainWindow(m_platform, m_window);
}

void TestDesktop::drop_data()
{
    QTest::addColumn<QString>("onto");
    QTest::addColumn<QStringList>("files"); // relative to the test's folder, or a URL
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::DropActions>("actions");
    QTest::addColumn<Qt::DropAction>("taken"); // Qt::IgnoreAction: the drop is refused

    const QStringList letter {u"offer letter.txt"_s};
    // A source that offers all three actions leaves the choice to the window, which is expected to
    // take copy.
    const Qt::DropActions fileManager = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QTest::newRow("file on the field") << u"txtFileName"_s << letter << QString() << fileManager << Qt::CopyAction;
    QTest::newRow("file on the hint line") << u"pnlInfo"_s << letter << QString() << fileManager << Qt::CopyAction;
    // The URL must win over the text, which a line edit would otherwise insert.
    QTest::newRow("file with its name as text")
        << u"txtFileName"_s << letter << u"some other text"_s << fileManager << Qt::CopyAction;
    QTest::newRow("file offered as a link")
        << u"txtFileName"_s << letter << QString() << Qt::DropActions(Qt::LinkAction) << Qt::LinkAction;
    // A source may delete the original after a move, so an offer without copy or link is refused.
    QTest::newRow("file offered for moving only")
        << u"txtFileName"_s << letter << QString() << Qt::DropActions(Qt::MoveAction) << Qt::IgnoreAction;
    QTest::newRow("text on the field") << u"txtFileName"_s << QStringList() << u"/etc/hostname"_s << fileManager
                                       << Qt::IgnoreAction;
    QTest::newRow("text on the window") << u"frameOptions"_s << QStringList() << u"/etc/hostname"_s << fileManager
                                        << Qt::IgnoreAction;
    QTest::newRow("two files") << u"txtFileName"_s << QStringList {u"offer letter.txt"_s, u"folder"_s} << QString()
                               << fileManager << Qt::IgnoreAction;
    QTest::newRow("folder") << u"txtFileName"_s << QStringList {u"folder"_s} << QString() << fileManager
                            << Qt::IgnoreAction;
    QTest::newRow("remote file") << u"txtFileName"_s << QStringList {u"https://example.org/offer.asc"_s} << QString()
                                 << fileManager << Qt::IgnoreAction;
}

void TestDesktop::drop()
{
    QFETCH(QString, onto);
    QFETCH(QStringList, files);
    QFETCH(QString, text);
    QFETCH(Qt::DropActions, actions);
    QFETCH(Qt::DropAction, taken);

    const QString hintBefore = m_window->pnlInfo->caption();
    QMimeData data;
    QList<QUrl> urls;
    // A colon marks a complete URL, such as the remote row's; other names are resolved in the
    // test's folder.
    for (const QString& file : std::as_const(files))
        urls.append(file.contains(u':') ? QUrl(file) : QUrl::fromLocalFile(m_files.filePath(file)));
    // Rows without files get no URL data at all, so the window sees a plain text drag.
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);

    // Through the window, as the desktop delivers a drag: the window finds the control under the pointer.
    auto* target = m_window->findChild<QWidget*>(onto);
    QVERIFY(target);
    QWindow* window = m_window->windowHandle();
    const QPointF at = target->mapTo(m_window, target->rect().center());
    // The order enter, move, drop matters: the window settles on a target during the first two and
    // passes the drop to it.
    QDragEnterEvent enter(at.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDragMoveEvent move(at.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    QCOMPARE(move.isAccepted(), taken != Qt::IgnoreAction);
    if (move.isAccepted())
        QCOMPARE(move.dropAction(), taken);
    // A refused drag is dropped all the same, as a careless source would: still nothing may happen.
    QDropEvent dropped(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &dropped);

    if (taken == Qt::IgnoreAction) {
        QVERIFY(!dropped.isAccepted());
        QCOMPARE(m_window->txtFileName->text(), QString());
        QCOMPARE(m_window->pnlInfo->caption(), hintBefore);
    } else {
        QVERIFY(dropped.isAccepted());
        QCOMPARE(dropped.dropAction(), taken);
        // The field must show a local path, not the URL: "offer letter.txt" keeps its blank
        // instead of %20.
        QCOMPARE(m_window->txtFileName->text(), m_files.filePath(files.first()));
        QCOMPARE(m_window->pnlInfo->caption(), u"Process this file"_s);
    }
}

void TestDesktop::messageBoxOutlivesItsWindow_data()
{
    QTest::addColumn<bool>("closedFirst");
    QTest::newRow("a window that closed, still the active one") << true;
    QTest::newRow("a shown window, deleted while the box is open") << false;
}

// The real platform's box on the active window: a window deleted meanwhile, as a console is after it closed, takes
// neither the program nor, once it had closed, the box with it.
void TestDesktop::messageBoxOutlivesItsWindow()
{
    QFETCH(bool, closedFirst);
    // The pointer turns null when the window is deleted, which is how the poll and the final
    // checks notice it.
    QPointer<QWidget> window = new QWidget;
    window->setWindowTitle(u"PGP"_s);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    if (closedFirst) {
        window->hide();
        // As on Wayland, where the window stays the active one until the compositor says otherwise.
        QApplication::setActiveWindow(window);
        QVERIFY2(QApplication::activeWindow() == window, "the closed window could not be made the active one");
        // Deletion waits for an event loop, and the next one is the box's own. The window is
        // therefore still there, hidden but active, when messageBox chooses a parent.
        window->deleteLater();
    }
    const QString text = u"Orvane couldn't start PGP."_s;
    bool seen = false;
    bool onWindow = false;
    bool seenAfterWindowWent = false;
    QElapsedTimer since;
    since.start();
    QTimer poll;
    // messageBox doesn't return before the box is closed, so this timer, run by the box's event
    // loop, is the only way to look at it and end it. The first sighting records the parent and,
    // for the shown window, asks for its deletion.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->text() == text && !seen) {
            seen = true;
            onWindow = window && box->parentWidget() == window;
            if (!closedFirst)
                window->deleteLater();
        }
        // Reached with the box still open only if it outlived the window. In the other row the box
        // is the window's child and goes with it, which ends messageBox without this branch.
        if (box && box->text() == text && !window) {
            seenAfterWindowWent = true;
            box->accept();
        } else if (box && since.elapsed() > 5000) {
            // Keeps a failing run from hanging: if the window is never deleted, the box is
            // rejected after five seconds and the checks below report it.
            box->reject();
        }
    });
    poll.start(20);
    DesktopPlatform().messageBox(text, MbStop, u"PGP Halted"_s);
    poll.stop();
    QVERIFY2(seen, "the box never showed");
    QVERIFY2(!window, "the window was not deleted while the box was open");
    if (closedFirst) {
        QVERIFY2(!onWindow, "the box sat on the window that had closed");
        QVERIFY2(seenAfterWindowWent, "the box went with the window that had closed");
    } else {
        QVERIFY2(onWindow, "the box did not sit on the active window");
        QVERIFY2(!seenAfterWindowWent, "the box stayed after its window went");
    }
}

void TestDesktop::picturesSharpAtScale2()
{
    QString where;
    // The expected 48x44 device pixels correspond to a button of 24x22 at scale 2.
    const QImage browse = m_window->btnBrowse->grab().toImage();
    QVERIFY2(sameOpaquePixels(enlarged(u":/browse-released.xpm"_s, {48, 44}), browse, &where), qPrintable(where));

    const QImage icon = m_window->windowIcon().pixmap(QSize(32, 32), 2.0).toImage();
    QVERIFY2(sameOpaquePixels(enlarged(u":/orvane.xpm"_s, {64, 64}), icon, &where), qPrintable(where));

    frmWait wait;
    wait.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wait));
    const QImage waitIcon = wait.frmIcon->grab().toImage();
    QVERIFY2(sameOpaquePixels(enlarged(u":/orvane.xpm"_s, waitIcon.size()), waitIcon, &where), qPrintable(where));
    // The expected picture took its size from the grab, so the comparison above would also pass at
    // scale 1. This check rules that out.
    QCOMPARE(waitIcon.size(), wait.frmIcon->size() * 2);
}

void TestDesktop::iconFromInstalledTheme()
{
    // An icon from a theme carries its name while one built from a picture has none, so the name
    // tells the two sources apart.
    QCOMPARE(programIcon(u":/orvane.xpm"_s).name(), QString()); // nothing installed: the built-in picture
    QCOMPARE(m_window->windowIcon().availableSizes().value(0), QSize(32, 32));

    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QProcess install;
    // Uses the project's own install rules, so a wrong icon folder or file name in them fails the
    // test too.
    install.start(u"cmake"_s, {u"--install"_s, qEnvironmentVariable("ORVANE_BUILD_DIR"), u"--prefix"_s, prefix.path()});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

    // As a desktop session sets the theme up; a theme icon follows the theme, so it is put back only at the end.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    // Locals go in reverse order: first the second window, then this guard restores the theme
    // settings, and only then is the prefix with the icons deleted.
    const auto restore = qScopeGuard([&] {
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(themeName);
    });
    QIcon::setThemeSearchPaths({prefix.filePath(u"share/icons"_s), u"/usr/share/icons"_s});
    QIcon::setThemeName(u"hicolor"_s);
    // A second window is needed, as m_window was given its icon in init, before the theme was set
    // up.
    frmOrvane installed;
    const QIcon icon = installed.windowIcon();
    QCOMPARE(icon.name(), QStringLiteral(ORVANE_APP_ID));
    // The built-in picture offers only 32x32, so 512 and 16 must come from the installed files.
    QVERIFY2(icon.availableSizes().contains(QSize(512, 512)), qPrintable(QDebug::toString(icon.availableSizes())));
    QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
}

int main(int argc, char** argv)
{
    // Qt reads the variable while QApplication is constructed, so setting it any later would leave
    // the scale unchanged. This is why the test has its own main instead of QTEST_MAIN, which
    // creates the application itself.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
