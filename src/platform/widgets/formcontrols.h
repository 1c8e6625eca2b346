#pragma once

#include "platform/widgets/twips.h"

#include <QString>
#include <QWidget>

#include <initializer_list>
#include <utility>

// Where a control sits on its form, in twips, as the form was laid out.
struct TwipsPlace
{
    int left;
    int top;
    int width;
    int height;
};

/** Names a form, gives it its title, its fixed size in twips and the forms' font. */
void setUpForm(QWidget* form, const QString& name, const QString& title, int widthTwips, int heightTwips);

/**
 * Creates a control of a form as a child of parent, with its name, at its place in twips. The arguments go to the
 * control's constructor ahead of the parent (a caption, say). Controls are made in the form's order: it is also
 * their stacking order.
 */
template <typename Control, typename... Arguments>
Control* addControl(QWidget* parent, const QString& name, TwipsPlace place, Arguments&&... arguments)
{
    auto* control = new Control(std::forward<Arguments>(arguments)..., parent);
    control->setObjectName(name);
    control->setGeometry(twipsRect(place.left, place.top, place.width, place.height));
    return control;
}

/** Tab moves through the controls in this order. */
void setTabChain(std::initializer_list<QWidget*> controls);
