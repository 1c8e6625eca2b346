#include "dropdownlist.h"

DropDownList::DropDownList(bool sorted, QWidget* parent)
    : QComboBox(parent)
    , m_sorted(sorted)
{
    setEditable(false);
    setInsertPolicy(QComboBox::NoInsert);
}

void DropDownList::addEntry(const QString& text)
{
    if (!m_sorted) {
        addItem(text);
        return;
    }
    int position = count();
    for (int i = 0; i < count(); ++i) {
        if (QString::compare(text, itemText(i), Qt::CaseInsensitive) < 0) {
            position = i;
            break;
        }
    }
    insertItem(position, text);
    // Inserting into an empty list selects the entry; the owner chooses the selection itself.
    if (count() == 1)
        setCurrentIndex(-1);
}

void DropDownList::selectFirst()
{
    if (count() > 0)
        setCurrentIndex(0);
}

QStringList DropDownList::entries() const
{
    QStringList list;
    for (int i = 0; i < count(); ++i)
        list << itemText(i);
    return list;
}
