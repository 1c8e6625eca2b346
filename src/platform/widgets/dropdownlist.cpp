#include "platform/widgets/dropdownlist.h"

#include <QAbstractListModel>
#include <QAccessibleWidget>
#include <QListView>
#include <QScreen>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

// Folds in place as QString::compare sees text without regard to case: each code unit on its own, and a low
// surrogate as the low half of its folded character. Comparing such keys code unit by code unit gives the same
// order, with the folding done once per text instead of once per comparison.
void foldCase(char16_t* begin, char16_t* end)
{
    char16_t previous = 0;
    for (char16_t* unit = begin; unit != end; ++unit) {
        const char16_t original = *unit;
        if (original < 0x80)
            *unit = original >= u'A' && original <= u'Z' ? char16_t(original - u'A' + u'a') : original;
        else if (QChar::isLowSurrogate(original) && QChar::isHighSurrogate(previous))
            *unit = QChar::lowSurrogate(QChar::toCaseFolded(QChar::surrogateToUcs4(previous, original)));
        else
            *unit = static_cast<char16_t>(QChar::toCaseFolded(char32_t {original}));
        previous = original;
    }
}

// -1, 0 or 1 as the sort orders a and b: where both differ first in ASCII, by those bytes folded; where a character
// beyond ASCII decides, by both texts decoded and folded as the sort folds them.
int compareFolded(QByteArrayView a, QByteArrayView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < common) {
        // Equal bytes are equal folded too, and a differing one after them starts a character on both sides.
        for (quint64 x = 0, y = 0; i + 8 <= common; i += 8) {
            std::memcpy(&x, a.data() + i, sizeof x);
            std::memcpy(&y, b.data() + i, sizeof y);
            if (x != y)
                break;
        }
        while (i < common && a[i] == b[i])
            ++i;
        if (i == common)
            break;
        const auto cx = static_cast<unsigned char>(a[i]);
        const auto cy = static_cast<unsigned char>(b[i]);
        if (cx >= 0x80 || cy >= 0x80)
            break;
        const auto foldedX = static_cast<unsigned char>(cx >= 'A' && cx <= 'Z' ? cx - 'A' + 'a' : cx);
        const auto foldedY = static_cast<unsigned char>(cy >= 'A' && cy <= 'Z' ? cy - 'A' + 'a' : cy);
        if (foldedX != foldedY)
            return foldedX < foldedY ? -1 : 1;
        ++i;
    }
    // Equal so far and one has ended: the shorter comes first, since what the other holds more is at least a unit.
    if (i == common)
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    const auto folded = [](QByteArrayView utf8) {
        std::u16string key(static_cast<size_t>(utf8.size()), u'\0');
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        auto* end = reinterpret_cast<char16_t*>(decoder.appendToBuffer(reinterpret_cast<QChar*>(key.data()), utf8));
        foldCase(key.data(), end);
        key.resize(static_cast<size_t>(end - key.data()));
        return key;
    };
    const int compared = folded(a).compare(folded(b));
    return compared < 0 ? -1 : (compared > 0 ? 1 : 0);
}

// The index of the entry a sorted list shows first: the least, and of equal ones the first.
qsizetype firstInOrder(const TextList& texts)
{
    qsizetype first = 0;
    for (qsizetype i = 1; i < texts.size(); ++i) {
        if (compareFolded(texts.utf8At(i), texts.utf8At(first)) < 0)
            first = i;
    }
    return first;
}

std::vector<int> sortedOrderOf(const TextList& texts)
{
    // All folded keys in one block: a text has no more UTF-16 units than UTF-8 bytes.
    std::u16string keys(static_cast<size_t>(texts.byteSize()), u'\0');
    std::vector<std::u16string_view> views;
    views.reserve(static_cast<size_t>(texts.size()));
    char16_t* out = keys.data();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // A text may start with a byte order mark: it is part of the text.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        auto* next
            = reinterpret_cast<char16_t*>(decoder.appendToBuffer(reinterpret_cast<QChar*>(out), texts.utf8At(i)));
        foldCase(out, next);
        // Stored most significant byte first, the keys compare as bytes (memcmp) in the order of their units.
        for (char16_t* unit = out; unit != next; ++unit)
            *unit = qToBigEndian(*unit);
        views.emplace_back(out, static_cast<size_t>(next - out));
        out = next;
    }
    std::vector<int> order(views.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&views](int a, int b) {
        const std::u16string_view x = views[static_cast<size_t>(a)];
        const std::u16string_view y = views[static_cast<size_t>(b)];
        const int compared = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()) * sizeof(char16_t));
        return compared < 0 || (compared == 0 && x.size() < y.size());
    });
    return order;
}

} // namespace

// The entries of a drop-down list: the texts as the lists hold them, and for a sorted list the order they show in.
// A long sorted list is sorted only when more than its first entry is wanted (its pop-up opens, an entry comes or
// goes): a start shows just the first.
class DropDownEntries final : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_texts.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // The whole text as the entry's tooltip too, for an entry wider than even the widened list.
        if (!index.isValid() || index.row() >= rowCount()
            || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole))
            return {};
        return textAt(index.row());
    }

    bool removeRows(int row, int count, const QModelIndex& parent = {}) override
    {
        if (parent.isValid() || row < 0 || count <= 0 || row + count > rowCount())
            return false;
        settleOrder();
        beginRemoveRows(parent, row, row + count - 1);
        // What stays is kept in the order it shows in, which is then the list's own order.
        TextList kept;
        for (int r = 0; r < rowCount(); ++r) {
            if (r < row || r >= row + count)
                kept.append(m_texts.utf8At(listIndex(r)));
        }
        kept.squeeze();
        m_texts = kept;
        m_order.clear();
        endRemoveRows();
        return true;
    }

    QString textAt(int row) const { return m_texts.at(listIndex(row)); }

    void reset(const TextList& texts, bool sorted)
    {
        beginResetModel();
        m_texts = texts;
        m_order.clear();
        m_orderPending = sorted && texts.size() > 1;
        m_first = m_orderPending ? firstInOrder(texts) : 0;
        endResetModel();
    }

    void insert(int row, const QString& text)
    {
        settleOrder();
        beginInsertRows({}, row, row);
        if (m_order.empty() && row < rowCount()) {
            m_order.resize(m_texts.size());
            std::iota(m_order.begin(), m_order.end(), 0);
        }
        m_texts.append(text);
        if (!m_order.empty())
            m_order.insert(m_order.begin() + row, static_cast<int>(m_texts.size() - 1));
        endInsertRows();
    }

private:
    void settleOrder() const
    {
        if (!m_orderPending)
            return;
        m_order = sortedOrderOf(m_texts);
        m_orderPending = false;
    }

    // No order: the entries show as the list holds them.
    int listIndex(int row) const
    {
        if (m_orderPending) {
            if (row == 0)
                return static_cast<int>(m_first);
            settleOrder();
        }
        return m_order.empty() ? row : m_order[static_cast<size_t>(row)];
    }

    TextList m_texts;
    mutable std::vector<int> m_order;
    mutable bool m_orderPending = false; // sorted, but only the first entry (m_first) is known yet
    qsizetype m_first = 0;
};

namespace {

// Qt names a drop-down list on Linux by the entry it shows; a screen reader is to say the label beside it (the
// list's accessible name) and then the entry as its value.
class DropDownListAccessible final : public QAccessibleWidget
{
public:
    explicit DropDownListAccessible(QComboBox* list)
        : QAccessibleWidget(list, QAccessible::ComboBox)
    { }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return list()->currentText();
        if (type == QAccessible::Name && list()->accessibleName().isEmpty())
            return list()->currentText();
        return QAccessibleWidget::text(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        state.expandable = true;
        state.expanded = list()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    // The entries, as the pop-up shows them.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == list()->view() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        return QStringList {showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& actionName) override
    {
        if (actionName != showMenuAction() && actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        if (list()->view()->isVisible())
            list()->hidePopup();
        else
            list()->showPopup();
    }

private:
    QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* dropDownListAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("DropDownList") && object && object->isWidgetType())
        return new DropDownListAccessible(static_cast<QComboBox*>(object));
    return nullptr;
}

} // namespace

DropDownList::DropDownList(bool sorted, QWidget* parent)
    : QComboBox(parent)
    , m_sorted(sorted)
    , m_model(new DropDownEntries(this))
{
    static const bool accessible = (QAccessible::installFactory(dropDownListAccessible), true);
    Q_UNUSED(accessible);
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
    // The box is narrower than a long user ID: its tooltip shows the whole of the one chosen.
    connect(this, &QComboBox::currentTextChanged, this, &QWidget::setToolTip);
}

void DropDownList::addEntry(const QString& text)
{
    m_model->insert(m_sorted ? sortedPosition(text) : count(), text);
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

std::vector<int> DropDownList::sortedOrder(const TextList& texts)
{
    return sortedOrderOf(texts);
}

QStringList DropDownList::sortedTexts(const QStringList& texts)
{
    QStringList sorted;
    sorted.reserve(texts.size());
    for (const int i : sortedOrder(texts))
        sorted.append(texts.at(i));
    return sorted;
}

void DropDownList::setEntries(const TextList& texts)
{
    m_model->reset(texts, m_sorted);
    setCurrentIndex(-1);
}

void DropDownList::fill(const TextList& texts)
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
    std::vector<std::pair<int, int>> estimates; // width, row
    estimates.reserve(static_cast<size_t>(count()));
    for (int row = 0; row < count(); ++row) {
        int width = 0;
        for (const QChar c : m_model->textAt(row)) {
            int& advance = advances[c.unicode()];
            if (advance < 0)
                advance = metrics.horizontalAdvance(c);
            width += advance;
        }
        estimates.emplace_back(width, row);
    }
    if (estimates.empty())
        return -1;
    const size_t candidates = std::min<size_t>(16, estimates.size());
    std::partial_sort(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(candidates), estimates.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    int widestRow = -1;
    int widestWidth = -1;
    for (size_t i = 0; i < candidates; ++i) {
        const int width = metrics.horizontalAdvance(m_model->textAt(estimates[i].second));
        if (width > widestWidth) {
            widestWidth = width;
            widestRow = estimates[i].second;
        }
    }
    return widestRow;
}

QStringList DropDownList::entries() const
{
    QStringList texts;
    texts.reserve(count());
    for (int row = 0; row < count(); ++row)
        texts.append(m_model->textAt(row));
    return texts;
}
