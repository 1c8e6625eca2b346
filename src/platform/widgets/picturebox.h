#pragma once

#include <QLabel>

// A picture used as a button: it reports mouse down, mouse up and the click that follows a release over it.
// It takes the focus only from Tab, and there Space or Enter press it as the mouse would; assistive technology
// sees a button.
class PictureBox final : public QLabel
{
    Q_OBJECT

public:
    explicit PictureBox(QWidget* parent = nullptr);

    /** A press and release, as from the keyboard or a screen reader's press action. */
    void click();

Q_SIGNALS:
    void mouseDown();
    void mouseUp();
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_pressed = false;
    bool m_keyPressed = false;
};
