#pragma once

#include "platform/textlist.h"

#include <QComboBox>

#include <vector>

class DropDownEntries;

// A selection-only drop-down list. A sorted one keeps its entries in alphabetical order without regard
// to letter case, whatever order they are added in. Its entries are shared with the list they come from, so a long
// list costs little memory and its pop-up opens at once.
class DropDownList final : public QComboBox
{
    Q_OBJECT

public:
    explicit DropDownList(bool sorted, QWidget* parent = nullptr);
    void addEntry(const QString& text);
    /** Replaces all entries at once (a long list is not inserted entry by entry). */
    void setEntries(const TextList& texts);
    /** Replaces all entries and selects the first. */
    void fill(const TextList& texts);
    /** Selects the first entry (in the list's order); an empty list keeps no selection. */
    void selectFirst();
    QStringList entries() const;

    /** The order of a sorted list: as QString::compare without regard to case, equal texts in their order. */
    static QStringList sortedTexts(const QStringList& texts);
    /** That order as the index in texts of each entry in turn. */
    static std::vector<int> sortedOrder(const TextList& texts);

    void showPopup() override;

private:
    int sortedPosition(const QString& text) const;
    int widestEntryRow() const;

    bool m_sorted;
    DropDownEntries* m_model;
};
