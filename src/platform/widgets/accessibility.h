#pragma once

#include <QString>

class QWidget;

/**
 * What a screen reader announces for a caption: the text without its access-key ampersand, the blanks that pad
 * it and the colon that ends a label. Text in brackets after the colon is left to the description.
 */
QString accessibleCaption(const QString& caption);

/** Names the control after the caption or label it stands beside; a bracketed remark becomes its description. */
void nameAfterCaption(QWidget* control, const QString& caption);
