#pragma once

#include <QFont>

class QWidget;

/**
 * The one font of the forms: a metric-compatible sans serif at the size the windows were laid out for
 * (8 points at 96 dpi), so that every caption fits its twips whatever the desktop's own font is.
 */
QFont formFont();
/** Gives a form, and every control on it, the forms' font. */
void useFormFont(QWidget* form);
