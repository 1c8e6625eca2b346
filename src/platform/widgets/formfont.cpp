#include "platform/widgets/formfont.h"

#include <QWidget>

using namespace Qt::StringLiterals;

QFont formFont()
{
    QFont font;
    font.setFamilies({u"Liberation Sans"_s, u"Arial"_s});
    font.setStyleHint(QFont::SansSerif);
    // In pixels, not points: 8 points at 96 dpi whatever dpi the desktop reports; Qt scales the pixels.
    font.setPixelSize(11);
    return font;
}

void useFormFont(QWidget* form)
{
    form->setFont(formFont());
}
