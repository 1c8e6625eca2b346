/*
 * Turns a visible caption into what a screen reader is given: the part before the first bracket
 * becomes the name, the bracketed remark the description.
 */
#include "platform/widgets/accessibility.h"

#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

QString withoutAccessKey(QString text)
{
    // "&&" stands for one ampersand shown; a single one marks the access key.
    text.replace(u"&&"_s, QString(QChar(0)));
    // Done while each double ampersand is parked as a NUL, so "R&&D &x" ends as "R&D x".
    text.remove(u'&');
    text.replace(QChar(0), u'&');
    return text;
}

} // namespace

QString accessibleCaption(const QString& caption)
{
    QString text = withoutAccessKey(caption);
    // A bracket at position 0 stays, since cutting there would leave no name.
    if (const qsizetype bracket = text.indexOf(u'('); bracket > 0)
        text.truncate(bracket);
    text = text.trimmed();
    if (text.endsWith(u':'))
        text.chop(1);
    return text.trimmed();
}

void nameAfterCaption(QWidget* control, const QString& caption)
{
    control->setAccessibleName(accessibleCaption(caption));
    const QString text = withoutAccessKey(caption);
    const qsizetype open = text.indexOf(u'(');
    const qsizetype close = text.lastIndexOf(u')');
    control->setAccessibleDescription(open > 0 && close > open ? text.mid(open + 1, close - open - 1).trimmed()
                                                               : QString());
}
