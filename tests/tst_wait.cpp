/*
 * Checks how windows are placed on the screen, how the wait window looks and lives, and which
 * names FileExists() accepts. Placement is tested first as plain arithmetic in twips, then on a
 * real widget and on the wait window, with a FakePlatform supplying the screen size. That object
 * has to exist before a window is placed. The file checks work in a temporary directory made anew
 * for each row.
 */
#include "fakeplatform.h"
#include "forms/wait.h"
#include "pgp/fileexists.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/placement.h"
#include "platform/widgets/twips.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestWaitAndFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placementFormula_data();
    void placementFormula();
    void placesRealWindow();
    void waitWindow();
    void fileExists_data();
    void fileExists();
};

void TestWaitAndFiles::placementFormula_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("topLeft");

    // Half of the spare width goes to the left and a third of the spare height above: (15360 -
    // 4815) / 2 = 5272 and (11520 - 3045) / 3 = 2825.
    QTest::newRow("main window") << QSize(15360, 11520) << QSize(4815, 3045) << QPoint(5272, 2825);
    QTest::newRow("odd difference") << QSize(9600, 7200) << QSize(4395, 1245) << QPoint(2602, 1985);
    // A window that is too large gets a negative position, not one held at 0. Division cuts
    // towards zero: -1815 / 2 gives -907.
    QTest::newRow("larger than screen") << QSize(3000, 3000) << QSize(4815, 3045) << QPoint(-907, -15);
}

void TestWaitAndFiles::placementFormula()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QFETCH(QPoint, topLeft);
    QCOMPARE(placementTwips(screen, window), topLeft);
}

void TestWaitAndFiles::placesRealWindow()
{
    FakePlatform fake;
    fake.screenTwips = QSize(pixelsToTwips(1200), pixelsToTwips(900));
    QWidget window;
    window.resize(300, 150);
    placeWindow(&window);
    // The frame is what gets placed, so any decoration around the 300 by 150 client area counts in
    // the expected position.
    const QRect frame = window.frameGeometry();
    QCOMPARE(frame.left(), (1200 - frame.width()) / 2);
    QCOMPARE(frame.top(), (900 - frame.height()) / 3);
}

void TestWaitAndFiles::waitWindow()
{
    FakePlatform fake;
    fake.screenTwips = QSize(pixelsToTwips(1000), pixelsToTwips(700));
    QVERIFY(!frmWait::loaded());
    frmWait::Show();
    frmWait* wait = frmWait::loaded();
    QVERIFY(wait);
    QVERIFY(wait->isVisible());
    QVERIFY(!wait->isModal());
    QCOMPARE(wait->windowTitle(), u"Orvane"_s);
    QCOMPARE(wait->size(), twipsSize(4395, 1245));
    // A pixel is 15 twips, so the 1000 by 700 screen is the 15000 by 10500 below. The division is
    // done in twips and only its result turned into pixels, as the rounding could differ
    // otherwise.
    const QSize outer = wait->frameGeometry().size() * TwipsPerPixel;
    QCOMPARE(wait->frameGeometry().topLeft(),
             QPoint(twipsToPixels((15000 - outer.width()) / 2), twipsToPixels((10500 - outer.height()) / 3)));
    QCOMPARE(wait->Panel3D3->caption(), u"Orvane"_s);
    QCOMPARE(wait->Panel3D3->font().pointSizeF(), 22.5);
    QCOMPARE(wait->Panel3D2->caption(), u"Please Stand By"_s);
    QCOMPARE(wait->Panel3D2->font().pointSizeF(), 18.0);
    QCOMPARE(wait->frmIcon->geometry(), twipsRect(120, 140, 975, 975));
    QVERIFY(wait->frmIcon->hasScaledContents());
    QVERIFY(!wait->frmIcon->pixmap().isNull());

    // The user cannot close it; its caller does.
    wait->close();
    // QWidget's close() is refused here; the static Close() below is the one that takes the window
    // down, after which loaded() is null.
    QVERIFY(wait->isVisible());
    frmWait::Close();
    QVERIFY(!frmWait::loaded());
    frmWait::Close(); // closing twice is harmless
}

void TestWaitAndFiles::fileExists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");

    QTest::newRow("file") << u"present.txt"_s << true;
    QTest::newRow("missing") << u"absent.txt"_s << false;
    QTest::newRow("directory") << u"folder"_s << false;
    QTest::newRow("empty name") << QString() << false;
    QTest::newRow("name with blanks") << u"with blanks.txt"_s << true;
    QTest::newRow("dangling link") << u"dangling"_s << false;
}

void TestWaitAndFiles::fileExists()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);

    QTemporaryDir dir;
    for (const QString& file : {u"present.txt"_s, u"with blanks.txt"_s}) {
        QFile f(dir.filePath(file));
        // Nothing is written, so the files stay empty: a length of zero still counts as existing.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
    QVERIFY(QFile::link(dir.filePath(u"nowhere"_s), dir.filePath(u"dangling"_s)));
    // An empty name is passed on as it is, since filePath() would turn it into the directory's own
    // path and the row would test a directory instead.
    QCOMPARE(FileExists(name.isEmpty() ? name : dir.filePath(name)), exists);
}

QTEST_MAIN(TestWaitAndFiles)
#include "tst_wait.moc"
