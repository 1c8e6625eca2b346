// A form's controls land on the pixel nearest their twips (15 to a pixel), below zero as above, whatever the odd
// twips the forms were laid out in.

#include "platform/widgets/formcontrols.h"
#include "platform/widgets/twips.h"

#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

class TestFormControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twipsToNearestPixel_data();
    void twipsToNearestPixel();
    void controlAtItsPlace();
};

// Half a pixel is 7.5 twips, so no whole number lies exactly between two pixels: 7 goes to 0 and 8
// to 1. 670 / 15 is 44.67 and gives 45; -907 / 15 is -60.47 and gives -60.
void TestFormControls::twipsToNearestPixel_data()
{
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("pixels");
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("under half a pixel") << 7 << 0;
    QTest::newRow("over half a pixel") << 8 << 1;
    QTest::newRow("one pixel") << 15 << 1;
    QTest::newRow("under one and a half") << 22 << 1;
    QTest::newRow("over one and a half") << 23 << 2;
    QTest::newRow("the wait window's icon, 140") << 140 << 9;
    QTest::newRow("its second panel, 670") << 670 << 45;
    QTest::newRow("under half a pixel left of zero") << -7 << 0;
    // Adding 7 and dividing would fail here: (-8 + 7) / 15 is cut to 0 in C++.
    QTest::newRow("over half a pixel left of zero") << -8 << -1;
    QTest::newRow("over one and a half left of zero") << -23 << -2;
    QTest::newRow("a window larger than the screen, -907") << -907 << -60;
}

void TestFormControls::twipsToNearestPixel()
{
    QFETCH(int, twips);
    QFETCH(int, pixels);
    QCOMPARE(twipsToPixels(twips), pixels);
}

void TestFormControls::controlAtItsPlace()
{
    QWidget form;
    // Left, top, width and height are rounded one by one: -8 to -1, 670 to 45, 1088 (72.53) to 73
    // and 22 (1.47) to 1.
    auto* button = addControl<QPushButton>(&form, u"btnOdd"_s, {-8, 670, 1088, 22}, u"&Odd"_s);
    QCOMPARE(button->parentWidget(), &form);
    QCOMPARE(button->objectName(), u"btnOdd"_s);
    QCOMPARE(button->text(), u"&Odd"_s);
    QCOMPARE(button->geometry(), QRect(-1, 45, 73, 1));
}

QTEST_MAIN(TestFormControls)
#include "tst_formcontrols.moc"
