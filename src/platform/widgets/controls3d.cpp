/*
 * Maps bevels, colours and events onto what Qt already offers: colours go through palettes, and
 * signals are raised around Qt's own handlers, which still do the work.
 */
#include "platform/widgets/controls3d.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPalette>

QColor systemColor(SystemColor which)
{
    const QPalette palette = QApplication::palette();
    return which == SystemColor::ButtonShadow ? palette.color(QPalette::Dark) : palette.color(QPalette::ButtonText);
}

SSPanel::SSPanel(const QString& caption, QWidget* parent)
    : QLabel(caption, parent)
{
    setFocusPolicy(Qt::NoFocus);
    setBevel(Bevel::Inset);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setIndent(4);
}

void SSPanel::setBevel(Bevel bevel)
{
    switch (bevel) {
    case Bevel::None:
        setFrameStyle(QFrame::NoFrame);
        break;
    case Bevel::Inset:
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        break;
    case Bevel::Raised:
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        break;
    }
    // setFrameStyle leaves the line width alone, so it is set here for whichever bevel was chosen.
    setLineWidth(1);
}

void SSPanel::setBackColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    // A fixed face needs a fixed text colour: the theme's own would be white on light grey in a dark theme.
    p.setColor(QPalette::WindowText, color.lightnessF() < 0.5 ? Qt::white : Qt::black);
    setPalette(p);
    // A child label does not fill its background by default, so the Window colour would not show.
    setAutoFillBackground(true);
}

SSCommand::SSCommand(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent)
{ }

void SSCommand::mousePressEvent(QMouseEvent* event)
{
    // Emitted before the base class handles the press, so directly connected slots run while the
    // button is not yet down.
    if (event->button() == Qt::LeftButton)
        Q_EMIT mouseDown();
    QPushButton::mousePressEvent(event);
}

void SSCommand::mouseReleaseEvent(QMouseEvent* event)
{
    // Comes before the base class emits clicked, and also when the pointer is released outside the
    // button.
    if (event->button() == Qt::LeftButton)
        Q_EMIT mouseUp();
    QPushButton::mouseReleaseEvent(event);
}

SSCheck::SSCheck(const QString& caption, QWidget* parent)
    : QCheckBox(caption, parent)
{
    // toggled fires only on a real change, so setValue with the current value emits nothing.
    connect(this, &QCheckBox::toggled, this, &SSCheck::valueChanged);
}

void SSCheck::setForeColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    // Both roles are set, so the text takes this colour whichever of them the style paints with.
    p.setColor(QPalette::ButtonText, color);
    setPalette(p);
}

QColor SSCheck::foreColor() const
{
    return palette().color(QPalette::WindowText);
}

SSOption::SSOption(const QString& caption, int index, QWidget* parent)
    : QRadioButton(caption, parent)
    , m_index(index)
{ }

SSFrame::SSFrame(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent)
{
    setFocusPolicy(Qt::NoFocus);
}
