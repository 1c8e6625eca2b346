#include "dropdownlist.h"

#include <QListView>
#include <QScreen>
#include <QStringListModel>

#include <algorithm>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The text as QString::compare sees it without regard to case: each code unit folded on its own, and a
// low surrogate as the low half of its folded character. Comparing such keys code unit by code unit gives
// the same order, with the folding done once per text instead of once per comparison.
QString foldedKey(const QString& text)
{
    QString key(text.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(key.data());
    char16_t previous = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(previous))
            out[i] = QChar::lowSurrogate(QChar::toCaseFolded(QChar::surrogateToUcs4(previous, unit)));
        else
            out[i] = static_cast<char16_t>(QChar::toCaseFolded(char32_t {unit}));
        previous = unit;
    }
    return key;
}

} // namespace

DropDownList::DropDownList(bool sorted, QWidget* parent)
    : QComboBox(parent)
    , m_sorted(sorted)
    , m_model(new QStringListModel(this))
{
    // The list drops below the box, as the desktop's own drop-down lists always did, rather than as a menu over
    // it: the menu form sizes itself by measuring the text of every entry, a quarter of a second for 50,000
    // of them. The list is widened to its widest entry all the same (see showPopup).
    setStyleSheet(u"combobox-popup: 0;"_s);
    setModel(m_model);
    setEditable(false);
    setInsertPolicy(QComboBox::NoInsert);
    // Every entry is one line of the same font: the pop-up need not measure each of them.
    if (auto* list = qobject_cast<QListView*>(view()))
        list->setUniformItemSizes(true);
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

QStringList DropDownList::sortedTexts(const QStringList& texts)
{
    QStringList keys;
    keys.reserve(texts.size());
    for (const QString& text : texts)
        keys.append(foldedKey(text));
    std::vector<qsizetype> order(static_cast<size_t>(texts.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) { return keys.at(a) < keys.at(b); });
    QStringList sorted;
    sorted.reserve(texts.size());
    for (const qsizetype i : order)
        sorted.append(texts.at(i));
    return sorted;
}

void DropDownList::setEntries(const QStringList& texts)
{
    // The model shares the texts with the lists they come from.
    m_model->setStringList(m_sorted ? sortedTexts(texts) : texts);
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

void DropDownList::showPopup()
{
    // The pop-up is a window of its own, which takes no font from the form: it shows the entries as the box does.
    if (view()->font() != font())
        view()->setFont(font());
    QComboBox::showPopup();
    const int widest = widestEntryRow();
    QWidget* popup = view()->window();
    if (widest < 0 || !popup->isVisible())
        return;
    const int margins = popup->width() - view()->viewport()->width();
    const int wanted = view()->sizeHintForIndex(m_model->index(widest)).width() + margins;
    if (wanted <= popup->width())
        return;
    QRect geometry = popup->geometry();
    geometry.setWidth(wanted);
    // Moved left rather than cut off at the screen's edge, but never beyond its left edge.
    if (const QScreen* screen = popup->screen()) {
        const QRect available = screen->availableGeometry();
        if (geometry.right() > available.right())
            geometry.moveRight(available.right());
        if (geometry.left() < available.left()) {
            geometry.moveLeft(available.left());
            geometry.setRight(std::min(geometry.right(), available.right()));
        }
    }
    popup->setGeometry(geometry);
}

int DropDownList::widestEntryRow() const
{
    // Adding up each character's advance is cheap and close; the few widest by that measure are then measured
    // exactly, as the list draws them.
    const QFontMetrics metrics = view()->fontMetrics();
    std::vector<int> advances(0x10000, -1);
    const QStringList& texts = m_model->stringList();
    std::vector<std::pair<int, int>> estimates; // width, row
    estimates.reserve(static_cast<size_t>(texts.size()));
    for (qsizetype row = 0; row < texts.size(); ++row) {
        int width = 0;
        for (const QChar c : texts.at(row)) {
            int& advance = advances[c.unicode()];
            if (advance < 0)
                advance = metrics.horizontalAdvance(c);
            width += advance;
        }
        estimates.emplace_back(width, static_cast<int>(row));
    }
    if (estimates.empty())
        return -1;
    const size_t candidates = std::min<size_t>(16, estimates.size());
    std::partial_sort(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(candidates), estimates.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    int widestRow = -1;
    int widestWidth = -1;
    for (size_t i = 0; i < candidates; ++i) {
        const int width = metrics.horizontalAdvance(texts.at(estimates[i].second));
        if (width > widestWidth) {
            widestWidth = width;
            widestRow = estimates[i].second;
        }
    }
    return widestRow;
}

QStringList DropDownList::entries() const
{
    return m_model->stringList();
}
