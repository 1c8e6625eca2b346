// Every caption of every window fits its control, and every text stays readable on its background, in
// the desktop's light palette and in a dark one. CTest runs this at scale 1 and at QT_SCALE_FACTOR=2.

#include "fakeplatform.h"
#include "forms/orvane.h"
#include "forms/passwd.h"
#include "forms/recsetup.h"
#include "forms/usrsetup.h"
#include "forms/wait.h"
#include "formwindows.h"
#include "pgp/state.h"
#include "platform/widgets/controls3d.h"
#include "platform/widgets/dropdownlist.h"
#include "platform/widgets/formfont.h"
#include "platform/widgets/picturebox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// What a person does to a control that can change a caption: option buttons and check boxes are clicked,
// 3-D buttons and the browse picture held down, text fields typed into, everything else focused.
enum class Action
{
    None,
    Click,
    Hold,
    Type,
    Focus,
};

// Picks what a person would do to the control; the first match wins. The 3-D buttons and pictures
// come before the focus test, so they are held down even if they also take focus. A control that
// matches nothing and takes no focus gets None, and with it no row of its own in everyControl.
Action actionFor(const QWidget* control)
{
    if (qobject_cast<const QRadioButton*>(control) || qobject_cast<const QCheckBox*>(control))
        return Action::Click;
    if (qobject_cast<const SSCommand*>(control) || qobject_cast<const PictureBox*>(control))
        return Action::Hold;
    if (qobject_cast<const QLineEdit*>(control))
        return Action::Type;
    if (control->focusPolicy() != Qt::NoFocus)
        return Action::Focus;
    return Action::None;
}

// The word for an action in a row's name. The switch has no default, so a compiler that warns
// about unhandled values points here when an Action is added.
QString actionName(Action action)
{
    switch (action) {
    case Action::Click:
        return u"click"_s;
    case Action::Hold:
        return u"hold"_s;
    case Action::Type:
        return u"type"_s;
    case Action::Focus:
        return u"focus"_s;
    case Action::None:
        break;
    }
    return u"look at"_s;
}

// Lists the named children at any depth. A name is needed because inState finds the control again
// by it; names beginning with qt_ belong to the inner parts of Qt's own widgets.
QList<QWidget*> controls(QWidget* window)
{
    QList<QWidget*> list;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(u"qt_"_s))
            list << child;
    }
    return list;
}

// The space a control's caption needs and the space it has; an empty caption needs none.
struct Fit
{
    QString caption;
    // A default QSize is -1 x -1, so a Fit without a caption compares as fitting.
    QSize needed;
    QSize available;
};

// Asks the style where the text goes beside the frame or indicator, since that differs between
// styles. Kinds of control not handled here, and labels showing a picture, give an empty Fit,
// which passes captionsFit: -1 is not greater than -1.
Fit fitOf(QWidget* control)
{
    if (auto* frame = qobject_cast<QGroupBox*>(control)) {
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect label
            = frame->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
        // TextShowMnemonic measures the text as it is drawn, with "&" underlining the next letter
        // and taking no room.
        const QSize text = frame->fontMetrics().size(Qt::TextShowMnemonic, frame->title());
        // The title starts to the right of the frame's edge, so that distance counts as needed: a
        // title 60 wide starting at 9 needs 69 of the frame's width.
        return {frame->title(), QSize(label.left() + text.width(), text.height()), frame->size()};
    }
    if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control)) {
        auto* button = static_cast<QAbstractButton*>(control);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QStyle::SubElement element
            = qobject_cast<QCheckBox*>(control) ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
        const QRect contents = button->style()->subElementRect(element, &option, button);
        return {button->text(), button->fontMetrics().size(Qt::TextShowMnemonic, button->text()), contents.size()};
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        return {button->text(), button->fontMetrics().size(Qt::TextShowMnemonic, button->text()), contents.size()};
    }
    if (auto* label = qobject_cast<QLabel*>(control); label && label->pixmap().isNull())
        return {label->text(), label->text().isEmpty() ? QSize() : label->sizeHint(), label->size()};
    return {};
}

void act(QWidget* control, Action action)
{
    switch (action) {
    case Action::Click:
        QTest::mouseClick(control, Qt::LeftButton);
        break;
    case Action::Hold:
        QTest::mousePress(control, Qt::LeftButton);
        break;
    case Action::Type:
        QTest::keyClicks(control, u"letter"_s);
        break;
    case Action::Focus:
        control->setFocus(Qt::TabFocusReason);
        break;
    case Action::None:
        break;
    }
}

void release(QWidget* control, Action action)
{
    if (action == Action::Hold)
        QTest::mouseRelease(control, Qt::LeftButton);
}

// The contrast ratio of two colours as the web's accessibility guidelines define it (1 to 21).
double contrast(const QColor& a, const QColor& b)
{
    // Undoes the gamma curve of each channel, then weighs the channels by how bright they look.
    // The weights add up to 1, so white has 1 and black 0, and their contrast is 1.05 / 0.05 = 21.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter and equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour a control's text is drawn in and the colour behind it.
std::pair<QColor, QColor> textColours(QWidget* control)
{
    const QPalette& p = control->palette();
    if (qobject_cast<QPushButton*>(control) || qobject_cast<QComboBox*>(control))
        return {p.color(QPalette::ButtonText), p.color(QPalette::Button)};
    if (qobject_cast<QLineEdit*>(control))
        return {p.color(QPalette::Text), p.color(QPalette::Base)};
    // A widget that does not fill its background shows what is behind it, so the search climbs to
    // the first ancestor that does. It ends at the window at the latest, so parentWidget() is not
    // called on a widget without a parent.
    QWidget* behind = control;
    while (!behind->autoFillBackground() && !behind->isWindow())
        behind = behind->parentWidget();
    return {p.color(control->foregroundRole()), behind->palette().color(behind->backgroundRole())};
}

// Buttons and labels count only when they have text; drop-down lists, text fields and group boxes
// count even when empty, since their colours can be checked before there is anything in them.
bool showsText(QWidget* control)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return !button->text().isEmpty();
    if (auto* label = qobject_cast<QLabel*>(control))
        return !label->text().isEmpty();
    return qobject_cast<QComboBox*>(control) || qobject_cast<QLineEdit*>(control) || qobject_cast<QGroupBox*>(control);
}

// setColor without a group sets active, inactive and disabled alike. Text on the window or button
// colour comes to a contrast of about 10.7, well over the 4.5 that textsReadable asks for.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3b));
    p.setColor(QPalette::WindowText, QColor(0xef, 0xf0, 0xf1));
    p.setColor(QPalette::Base, QColor(0x23, 0x26, 0x29));
    p.setColor(QPalette::AlternateBase, QColor(0x31, 0x36, 0x3b));
    p.setColor(QPalette::Text, QColor(0xef, 0xf0, 0xf1));
    p.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    p.setColor(QPalette::ButtonText, QColor(0xef, 0xf0, 0xf1));
    p.setColor(QPalette::Light, QColor(0x47, 0x50, 0x57));
    p.setColor(QPalette::Midlight, QColor(0x3a, 0x40, 0x45));
    p.setColor(QPalette::Mid, QColor(0x23, 0x26, 0x29));
    p.setColor(QPalette::Dark, QColor(0x1b, 0x1e, 0x20));
    p.setColor(QPalette::Shadow, QColor(0x10, 0x11, 0x12));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    p.setColor(QPalette::HighlightedText, QColor(0xef, 0xf0, 0xf1));
    return p;
}

} // namespace

// Rows are built largely from the windows themselves, so a window added to formWindowNames(), or a
// named control added to a window, is checked for fit and contrast without a change here.
class TestLegibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void formFontIsInstalled();
    void captionsFit_data();
    void captionsFit();
    void textsReadable_data();
    void textsReadable();
    void dropDownsShowWholeUserIds_data();
    void dropDownsShowWholeUserIds();

private:
    void everyControl();
    /** Shows the window, does the action to the control and calls check on the window meanwhile. */
    void inState(const QString& window, const QString& control, Action action,
                 const std::function<void(QWidget*)>& check);

    std::unique_ptr<FakePlatform> m_platform;
};

void TestLegibility::initTestCase()
{
    // Under the desktop's own font, which is larger than the forms were laid out for.
    QFont desktop(u"DejaVu Sans"_s);
    desktop.setPointSize(10);
    QApplication::setFont(desktop);
}

// Qt Test calls this before every row, so a row starts from fresh state and a fresh platform
// whatever the row before clicked.
void TestLegibility::init()
{
    resetState();
    m_platform = std::make_unique<FakePlatform>();
}

void TestLegibility::cleanup()
{
    // The palette belongs to the application and would otherwise stay dark for the rows that
    // follow.
    QApplication::setPalette(QApplication::style()->standardPalette());
    m_platform.reset();
}

// QFontInfo describes the font found and not the one asked for. With a substitute of other widths,
// captionsFit would measure something else than the font the forms use.
void TestLegibility::formFontIsInstalled()
{
    const QFontInfo info(formFont());
    QCOMPARE(info.family(), u"Liberation Sans"_s);
    QCOMPARE(info.pixelSize(), 11);
}

// One row per control of every window and what a person does to it, plus each window as it opens.
void TestLegibility::everyControl()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("action");
    for (const QString& name : formWindowNames()) {
        QTest::addRow("%s opened", qPrintable(name)) << name << QString() << int(Action::None);
        // Built only to read the names of its controls. The rows keep names and not pointers,
        // since this window is gone at the end of the loop's turn and inState makes its own.
        const std::unique_ptr<QWidget> window = makeFormWindow(name);
        for (QWidget* control : controls(window.get())) {
            const Action action = actionFor(control);
            if (action != Action::None) {
                QTest::addRow("%s: %s %s", qPrintable(name), qPrintable(actionName(action)),
                              qPrintable(control->objectName()))
                    << name << control->objectName() << int(action);
            }
        }
    }
}

// Makes a new window for each call, so an action cannot leave its window changed for the next. The
// check runs between act and release, while a held button is still down; an empty control name
// means that nothing is touched.
void TestLegibility::inState(const QString& name, const QString& controlName, Action action,
                             const std::function<void(QWidget*)>& check)
{
    const std::unique_ptr<QWidget> window = makeFormWindow(name);
    window->show();
    window->activateWindow();
    // setFocus takes effect only in an active window, so an action tried earlier could miss.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QWidget* control = controlName.isEmpty() ? nullptr : window->findChild<QWidget*>(controlName);
    QVERIFY(controlName.isEmpty() || control);
    if (control)
        act(control, action);
    check(window.get());
    if (control)
        release(control, action);
}

void TestLegibility::captionsFit_data()
{
    everyControl();
}

void TestLegibility::captionsFit()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(int, action);
    // Measures the visible controls and not just the one acted on, because a click on one can
    // change the caption of another. The clipped ones are gathered so that one failure names them
    // all.
    inState(window, control, Action(action), [](QWidget* shown) {
        QStringList clipped;
        for (QWidget* each : controls(shown)) {
            if (!each->isVisible())
                continue;
            const Fit fit = fitOf(each);
            if (fit.needed.width() > fit.available.width() || fit.needed.height() > fit.available.height()) {
                clipped << u"%1 \"%2\" needs %3x%4, has %5x%6"_s.arg(each->objectName(), fit.caption)
                               .arg(fit.needed.width())
                               .arg(fit.needed.height())
                               .arg(fit.available.width())
                               .arg(fit.available.height());
            }
        }
        // A failure leaves only the lambda, so inState still releases a held button.
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u"; "_s)));
    });
}

void TestLegibility::textsReadable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("window");
    for (const bool dark : {false, true}) {
        for (const QString& name : formWindowNames())
            QTest::addRow("%s, %s palette", qPrintable(name), dark ? "dark" : "light") << dark << name;
    }
}

void TestLegibility::textsReadable()
{
    QFETCH(bool, dark);
    QFETCH(QString, window);
    // Set before inState makes the window, so its controls are built under the dark palette.
    if (dark)
        QApplication::setPalette(darkPalette());
    // Every operation of the main window: each colours its controls.
    const QStringList states = window == u"frmOrvane"_s ? QStringList {u"optCrypt0"_s, u"optCrypt1"_s, u"optCrypt2"_s}
                                                        : QStringList {QString()};
    // For other windows the one empty name means a look without a click, since inState acts only
    // on a control it has been given.
    for (const QString& state : states) {
        inState(window, state, Action::Click, [&state](QWidget* shown) {
            // The shadow colour is the look of a control not in use for this operation: meant to recede.
            const QColor greyed = systemColor(SystemColor::ButtonShadow);
            QStringList faint;
            for (QWidget* each : controls(shown)) {
                if (!each->isVisible() || !each->isEnabled() || !showsText(each))
                    continue;
                const auto [text, background] = textColours(each);
                if (text == greyed)
                    continue;
                const double ratio = contrast(text, background);
                // The guidelines' minimum for text of normal size.
                if (ratio < 4.5) {
                    faint << u"%1 (%2): %3 on %4 is %5:1"_s
                                 .arg(each->objectName(), state, text.name(), background.name())
                                 .arg(ratio, 0, 'f', 1);
                }
            }
            QVERIFY2(faint.isEmpty(), qPrintable(faint.join(u"; "_s)));
        });
    }
}

void TestLegibility::dropDownsShowWholeUserIds_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("box");
    QTest::newRow("main window, user") << u"frmOrvane"_s << u"cboUserName"_s;
    QTest::newRow("main window, recipient") << u"frmOrvane"_s << u"cboRecName"_s;
    QTest::newRow("User Setup") << u"frmUserSetup"_s << u"cboUserName"_s;
    QTest::newRow("Recipient Setup") << u"frmRecSetup"_s << u"cboRecName"_s;
}

// A user ID too long for the box must still be readable, in the tooltip and in the opened list,
// without the box itself growing.
void TestLegibility::dropDownsShowWholeUserIds()
{
    QFETCH(QString, window);
    QFETCH(QString, box);
    // Two keys of one name, told apart only at the end of their user IDs.
    const QString first = u"Cora Correspondent (work, since 2019) <cora.correspondent@mail.example.org>"_s;
    const QString second = u"Cora Correspondent (work, since 2019) <cora.correspondent@post.example.org>"_s;
    const std::unique_ptr<QWidget> shown = makeFormWindow(window);
    auto* list = shown->findChild<DropDownList*>(box);
    QVERIFY(list);
    shown->show();
    shown->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(shown.get()));
    const QRect boxGeometry = list->geometry();
    list->setEnabled(true);
    list->fill(QStringList {u"Ann <ann@x>"_s, first, second});
    QVERIFY(list->fontMetrics().horizontalAdvance(first) > list->width()); // the box alone cuts it
    QCOMPARE(list->toolTip(), u"Ann <ann@x>"_s);
    list->setCurrentIndex(list->findText(second));
    QCOMPARE(list->toolTip(), second);
    QCOMPARE(list->geometry(), boxGeometry);

    list->showPopup();
    QAbstractItemView* view = list->view();
    QWidget* popup = view->window();
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
    // Each entry is whole in the opened list and in its own tooltip; the list stays on the screen.
    const int needed = view->fontMetrics().horizontalAdvance(second);
    QVERIFY2(view->viewport()->width() >= needed,
             qPrintable(u"list %1 wide, entry %2"_s.arg(view->viewport()->width()).arg(needed)));
    // Growing to fit the entry must not push the list over the screen's edge, where the end of the
    // ID would be lost again.
    QVERIFY(popup->screen()->availableGeometry().contains(popup->geometry()));
    QCOMPARE(view->model()->index(2, 0).data(Qt::ToolTipRole).toString(), second);
    QCOMPARE(view->model()->index(1, 0).data(Qt::ToolTipRole).toString(), first);
    list->hidePopup();
    // Opening the list may widen the popup but not the box in the form.
    QCOMPARE(list->geometry(), boxGeometry);
}

QTEST_MAIN(TestLegibility)
#include "tst_legibility.moc"
