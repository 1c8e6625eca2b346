/*
 * Feeds raw output bytes to a TerminalScreen and checks what it shows, then sends key presses,
 * typed text and pastes and checks which bytes come back out. Output goes in through feed() and is
 * read back as screen text, scroll-back lines or a selection. Input goes through sendKeyPress(),
 * sendTypedText() and sendPaste() and arrives at the onOutput callback, which the tests set before
 * sending anything. Each test builds its own screens, so no state passes from one to the next.
 */
#include "platform/console/consolekeys.h"
#include "platform/console/terminalscreen.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The console's screen and key map on their own: no pty, no window.
class TestTerminalScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void screenText_data();
    void screenText();
    void scrollback();
    void selection();
    void resizeKeepsText();
    void keys_data();
    void keys();
    void typedText();
};

namespace {

// Keeps write() and flushDamage() together, so that a test can look at the screen and at its
// onDamage count as soon as this returns.
void feed(TerminalScreen& screen, const QByteArray& bytes)
{
    screen.write(bytes.constData(), static_cast<size_t>(bytes.size()));
    screen.flushDamage();
}

} // namespace

void TestTerminalScreen::screenText_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("firstRows"); // the screen's first three rows

    QTest::newRow("lines") << QByteArray("one\r\ntwo\r\n") << u"one\ntwo\n"_s;
    QTest::newRow("trailing blanks dropped") << QByteArray("a   \r\nb") << u"a\nb\n"_s;
    QTest::newRow("carriage return overwrites") << QByteArray("xxxx\rab") << u"abxx\n\n"_s;
    // The escape counts rows and columns from 1: 2;3 is the second row and third column, so Z
    // lands behind two blanks.
    QTest::newRow("cursor movement") << QByteArray("abc\x1b[2;3HZ") << u"abc\n  Z\n"_s;
    // Clearing with 2J leaves the cursor where it was; the H after it is what brings "new" to the
    // first column.
    QTest::newRow("clear screen") << QByteArray("gone\x1b[2J\x1b[Hnew") << u"new\n\n"_s;
    // The wide character takes two cells but must come back once, with no blank for its second
    // cell before the exclamation mark.
    QTest::newRow("UTF-8, wide character") << QByteArray("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5!") << u"été 日!\n\n"_s;
    QTest::newRow("colours are not text") << QByteArray("\x1b[31mred\x1b[0m") << u"red\n\n"_s;
}

void TestTerminalScreen::screenText()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, firstRows);
    TerminalScreen screen(25, 80);
    feed(screen, output);
    QCOMPARE(screen.screenText().section(u'\n', 0, 2), firstRows);
    // Line breaks stand between rows and not after the last, so 25 rows give 24 of them, blank
    // rows included.
    QCOMPARE(screen.screenText().count(u'\n'), 24);
}

void TestTerminalScreen::scrollback()
{
    TerminalScreen screen(3, 20);
    int wholeViewDamage = 0;
    // An empty rectangle means that the whole view changed; only those reports are counted.
    screen.onDamage = [&](const QRect& cells) { wholeViewDamage += cells.isEmpty() ? 1 : 0; };
    // With no line break after l5, five lines on three rows push out just l1 and l2. Scroll-back
    // rows count down from -1, the newest.
    feed(screen, "l1\r\nl2\r\nl3\r\nl4\r\nl5");
    QCOMPARE(screen.screenText(), u"l3\nl4\nl5"_s);
    QCOMPARE(screen.scrollbackSize(), 2);
    QCOMPARE(screen.lineText(-1, 0, 20), u"l2"_s);
    QCOMPARE(screen.lineText(-2, 0, 20), u"l1"_s);
    QCOMPARE(screen.lineText(-3, 0, 20), QString()); // above the oldest line

    screen.scrollView(5); // no further than the scroll-back goes
    QCOMPARE(screen.scrollOffset(), 2);
    QVERIFY(wholeViewDamage > 0);
    // While the user reads old lines, new output keeps them in place.
    feed(screen, "\r\nl6");
    // The offset is measured from the bottom: l6 pushes l3 into the scroll-back, so the offset
    // must grow from 2 to 3 for the same lines to stay in view.
    QCOMPARE(screen.scrollOffset(), 3);
    screen.scrollToBottom();
    QCOMPARE(screen.scrollOffset(), 0);
    QCOMPARE(screen.screenText(), u"l4\nl5\nl6"_s);

    // The buffer keeps the newest lines only.
    TerminalScreen flood(2, 10);
    QByteArray lines;
    for (int i = 0; i < TerminalScreen::ScrollbackLines + 50; ++i)
        lines += "x" + QByteArray::number(i) + "\r\n";
    // The last line break leaves the bottom row empty, so of the ScrollbackLines + 50 lines all
    // but the last scroll off. That is 49 more than fit: x0 to x48 are dropped and x49 is the
    // oldest kept.
    feed(flood, lines);
    QCOMPARE(flood.scrollbackSize(), TerminalScreen::ScrollbackLines);
    QCOMPARE(flood.screenText(), u"x%1\n"_s.arg(TerminalScreen::ScrollbackLines + 49));
    QCOMPARE(flood.lineText(-1, 0, 10), u"x%1"_s.arg(TerminalScreen::ScrollbackLines + 48));
    QCOMPARE(flood.lineText(-TerminalScreen::ScrollbackLines, 0, 10), u"x49"_s);
}

void TestTerminalScreen::selection()
{
    TerminalScreen screen(4, 20);
    feed(screen, "first line\r\nsecond line\r\nthird");
    QVERIFY(!screen.hasSelection());
    // Positions are row, then column, from 0. The end is exclusive: stopping at {2, 3} takes "thi"
    // and leaves cell 3 of that row unselected.
    screen.startSelection({0, 6});
    QVERIFY(screen.selecting());
    screen.extendSelection({1, 6}, false);
    QVERIFY(screen.hasSelection());
    screen.extendSelection({2, 3}, true); // the mouse button let go
    QVERIFY(!screen.selecting());
    QCOMPARE(screen.selectedText(), u"line\nsecond line\nthi"_s);
    QVERIFY(screen.selected(0, 6) && screen.selected(2, 2) && !screen.selected(2, 3) && !screen.selected(0, 5));

    // Backwards selects the same.
    screen.startSelection({2, 3});
    screen.extendSelection({0, 6}, true);
    QCOMPARE(screen.selectedText(), u"line\nsecond line\nthi"_s);

    // A click without a drag selects nothing.
    screen.startSelection({1, 2});
    screen.extendSelection({1, 2}, true);
    QVERIFY(!screen.hasSelection());
    QCOMPARE(screen.selectedText(), QString());

    // Lines scrolling away shift the line numbers: the selection goes.
    screen.startSelection({0, 0});
    screen.extendSelection({0, 5}, true);
    // The cursor is on the third of four rows: the first line break only reaches the last row, and
    // the second scrolls one line away.
    feed(screen, "\r\n4\r\n5");
    QVERIFY(!screen.hasSelection());
}

void TestTerminalScreen::resizeKeepsText()
{
    TerminalScreen screen(5, 20);
    feed(screen, "kept\r\n");
    // The result tells whether the size changed, so asking for the present size gives false.
    QVERIFY(!screen.resize(5, 20));
    QVERIFY(screen.resize(10, 40));
    QCOMPARE(screen.rows(), 10);
    QCOMPARE(screen.columns(), 40);
    QCOMPARE(screen.screenText().section(u'\n', 0, 0), u"kept"_s);
}

void TestTerminalScreen::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<QByteArray>("sent");

    const int none = Qt::NoModifier;
    QTest::newRow("letter") << int(Qt::Key_A) << none << u"a"_s << true << QByteArray("a");
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << u"\r"_s << true << QByteArray("\r");
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << none << u"\r"_s << true << QByteArray("\r");
    // The event's text is \b but 0x7f goes out: for this key the code decides the bytes, not the
    // text.
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << u"\b"_s << true << QByteArray("\x7f");
    QTest::newRow("Up") << int(Qt::Key_Up) << none << QString() << true << QByteArray("\x1b[A");
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier) << u"\x03"_s << true << QByteArray("\x03");
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << QString() << true
                               << QByteArray("\x1b[Z");
    QTest::newRow("F1") << int(Qt::Key_F1) << none << QString() << true << QByteArray("\x1bOP");
    QTest::newRow("non-ASCII") << int(Qt::Key_Eacute) << none << u"é"_s << true << QByteArray("\xc3\xa9");
    // A modifier alone is reported as not handled and sends nothing.
    QTest::newRow("Shift alone") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << QString() << false << QByteArray();
}

void TestTerminalScreen::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(bool, handled);
    QFETCH(QByteArray, sent);
    TerminalScreen screen(25, 80);
    QByteArray out;
    screen.onOutput = [&](const char* bytes, size_t length) { out.append(bytes, static_cast<qsizetype>(length)); };
    QCOMPARE(sendKeyPress(screen, key, Qt::KeyboardModifiers(modifiers), text), handled);
    QCOMPARE(out, sent);
    QCOMPARE(isModifierKey(key), key == Qt::Key_Shift);
}

void TestTerminalScreen::typedText()
{
    TerminalScreen screen(25, 80);
    QByteArray out;
    screen.onOutput = [&](const char* bytes, size_t length) { out.append(bytes, static_cast<qsizetype>(length)); };
    sendTypedText(screen, u"y\r\t\x01\x1b"_s);
    QCOMPARE(out, QByteArray("y\r\t\x01\x1b"));
    out.clear();
    // A pasted line break goes out as a carriage return, the same byte that Enter sends.
    sendPaste(screen, u"two\nlines"_s);
    QCOMPARE(out, QByteArray("two\rlines")); // no bracketed paste asked for: the text as is
}

QTEST_MAIN(TestTerminalScreen)
#include "tst_terminalscreen.moc"
