/*
 * Pairs a left press with its release through m_pressed, so a release without a press emits
 * nothing.
 */
#include "picturebox.h"

#include <QMouseEvent>

PictureBox::PictureBox(QWidget* parent)
    : QLabel(parent)
{
    setFocusPolicy(Qt::NoFocus);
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
    // Releasing outside the widget gives mouseUp without clicked.
    if (rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}
