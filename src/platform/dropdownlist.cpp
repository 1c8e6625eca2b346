#include "dropdownlist.h"

#include <algorithm>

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
    } else {
        insertItem(sortedPosition(text), text);
    }
    // Adding to an empty list selects nothing; the owner chooses the selection itself.
    if (count() == 1)
        setCurrentIndex(-1);
}

int DropDownList::sortedPosition(const QString& text) const
{
    // After every entry that does not sort behind the new one, so equal entries keep their order.
    int low = 0;
    int high = count();
    while (low < high) {
        const int middle = (low + high) / 2;
        if (QString::compare(text, itemText(middle), Qt::CaseInsensitive) < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

void DropDownList::setEntries(const QStringList& texts)
{
    QStringList sorted = texts;
    if (m_sorted) {
        std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
    }
    clear();
    addItems(sorted);
    setCurrentIndex(-1);
}

void DropDownList::fill(const QStringList& texts)
{
    setEntries(texts);
    selectFirst();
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
