#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

// The three-dimensional control set: small Qt widgets with the captions, colours, values and events the
// forms use. A caption's ampersand marks its access key.

// Colour indices of the system palette that the forms use.
enum class SystemColor
{
    ButtonShadow, // index 16, normally dark grey
    ButtonText, // index 18, normally black
};
QColor systemColor(SystemColor which);

class SSPanel final : public QLabel
{
    Q_OBJECT

public:
    enum class Bevel
    {
        None,
        Inset,
        Raised,
    };
    explicit SSPanel(const QString& caption = {}, QWidget* parent = nullptr);
    QString caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    void setBevel(Bevel bevel);
    /** A fixed face colour; the text colour is fixed with it, black or white, whichever reads on it. */
    void setBackColor(const QColor& color);
};

class SSCommand final : public QPushButton
{
    Q_OBJECT

public:
    explicit SSCommand(const QString& caption = {}, QWidget* parent = nullptr);
    QString caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }

Q_SIGNALS:
    void mouseDown();
    void mouseUp();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class SSCheck final : public QCheckBox
{
    Q_OBJECT

public:
    explicit SSCheck(const QString& caption = {}, QWidget* parent = nullptr);
    bool value() const { return isChecked(); }
    void setValue(bool value) { setChecked(value); }
    void setForeColor(const QColor& color);
    QColor foreColor() const;

Q_SIGNALS:
    /** The value changed, by the user or by the program. */
    void valueChanged(bool value);
};

class SSOption final : public QRadioButton
{
    Q_OBJECT

public:
    SSOption(const QString& caption, int index, QWidget* parent = nullptr);
    int index() const { return m_index; }
    bool value() const { return isChecked(); }
    void setValue(bool value) { setChecked(value); }

private:
    int m_index;
};

class SSFrame final : public QGroupBox
{
    Q_OBJECT

public:
    explicit SSFrame(const QString& caption = {}, QWidget* parent = nullptr);
};
