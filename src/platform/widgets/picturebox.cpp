/*
 * Turns mouse, keyboard and accessibility input into the same three signals. A press emits
 * mouseDown and sets a flag; the matching release clears the flag and emits mouseUp, then clicked
 * if the press was not abandoned. Mouse and keys have a flag each, so a release without its own
 * press is ignored. The accessible interface goes through click(), which emits all three at once
 * and leaves the flags alone.
 */
#include "platform/widgets/picturebox.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace {

bool pressKey(const QKeyEvent* event)
{
    return event->modifiers() == Qt::NoModifier
        && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
}

// A label to Qt, but a button to whoever reads the screen: it is announced, and pressed, as one.
class PictureBoxAccessible final : public QAccessibleWidget
{
public:
    explicit PictureBoxAccessible(PictureBox* box)
        : QAccessibleWidget(box, QAccessible::Button)
    { }

    QStringList actionNames() const override { return QStringList {pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& actionName) override
    {
        if (actionName == pressAction())
            static_cast<PictureBox*>(widget())->click();
        else
            QAccessibleWidget::doAction(actionName);
    }
};

// Qt asks this factory by class name; a null result leaves other objects to other factories. The
// name check is what makes the cast valid.
QAccessibleInterface* pictureBoxAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("PictureBox") && object && object->isWidgetType())
        return new PictureBoxAccessible(static_cast<PictureBox*>(object));
    return nullptr;
}

} // namespace

PictureBox::PictureBox(QWidget* parent)
    : QLabel(parent)
{
    // The static makes the first picture box install the factory, once for the whole process.
    static const bool installed = (QAccessible::installFactory(pictureBoxAccessible), true);
    Q_UNUSED(installed);
    setFocusPolicy(Qt::TabFocus);
}

void PictureBox::click()
{
    Q_EMIT mouseDown();
    Q_EMIT mouseUp();
    Q_EMIT clicked();
}

void PictureBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    Q_EMIT mouseDown();
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    Q_EMIT mouseUp();
    // Dragging off the picture before letting go cancels the click, but mouseUp has still balanced
    // mouseDown.
    if (rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void PictureBox::keyPressEvent(QKeyEvent* event)
{
    if (!pressKey(event)) {
        QLabel::keyPressEvent(event);
        return;
    }
    event->accept();
    // A held key repeats its press event; the repeats are accepted but emit nothing.
    if (!event->isAutoRepeat() && !m_keyPressed) {
        m_keyPressed = true;
        Q_EMIT mouseDown();
    }
}

void PictureBox::keyReleaseEvent(QKeyEvent* event)
{
    if (!pressKey(event) || event->isAutoRepeat()) {
        QLabel::keyReleaseEvent(event);
        return;
    }
    event->accept();
    // The key may have gone down while another control had the focus; then there is no press to
    // finish.
    if (!m_keyPressed)
        return;
    m_keyPressed = false;
    Q_EMIT mouseUp();
    Q_EMIT clicked();
}

void PictureBox::focusInEvent(QFocusEvent* event)
{
    QLabel::focusInEvent(event);
    update();
}

void PictureBox::focusOutEvent(QFocusEvent* event)
{
    // A key let go elsewhere must not leave the picture pressed.
    if (m_keyPressed) {
        m_keyPressed = false;
        // No clicked here: losing the focus abandons the press.
        Q_EMIT mouseUp();
    }
    QLabel::focusOutEvent(event);
    update();
}

void PictureBox::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // One pixel inside the edge, over the picture: a 40 by 40 box gets a 38 by 38 frame.
    option.rect = rect().adjusted(1, 1, -1, -1);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}
