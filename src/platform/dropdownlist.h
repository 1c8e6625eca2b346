#pragma once

#include <QComboBox>

// A selection-only drop-down list. A sorted one keeps its entries in alphabetical order without regard
// to letter case, whatever order they are added in.
class DropDownList final : public QComboBox
{
    Q_OBJECT

public:
    explicit DropDownList(bool sorted, QWidget* parent = nullptr);
    void addEntry(const QString& text);
    /** Replaces all entries at once (a long list is not inserted entry by entry). */
    void setEntries(const QStringList& texts);
    /** Replaces all entries and selects the first. */
    void fill(const QStringList& texts);
    /** Selects the first entry (in the list's order); an empty list keeps no selection. */
    void selectFirst();
    QStringList entries() const;

private:
    int sortedPosition(const QString& text) const;

    bool m_sorted;
};
