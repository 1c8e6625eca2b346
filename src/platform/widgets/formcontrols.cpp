/*
 * Gives a form its fixed pixel size from twips, and links controls pair by pair into a tab order.
 */
#include "platform/widgets/formcontrols.h"

#include "platform/widgets/formfont.h"

void setUpForm(QWidget* form, const QString& name, const QString& title, int widthTwips, int heightTwips)
{
    form->setObjectName(name);
    form->setWindowTitle(title);
    form->setFixedSize(twipsSize(widthTwips, heightTwips));
    useFormFont(form);
}

void setTabChain(std::initializer_list<QWidget*> controls)
{
    QWidget* previous = nullptr;
    for (QWidget* control : controls) {
        // For a, b, c this links a to b, then b to c.
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}
