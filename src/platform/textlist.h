#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <iterator>

/**
 * A list of texts kept as one block of UTF-8 and the end of each text in it. Ten thousand user IDs take a
 * third of the memory they take as a QStringList, and no allocation of their own. Copies share the block.
 * Texts are what a decoder gives (valid Unicode); a lone surrogate would come back as U+FFFD.
 */
class TextList
{
public:
    TextList() = default;
    TextList(std::initializer_list<QString> texts);
    TextList(const QStringList& texts); // NOLINT(google-explicit-constructor): a QStringList is one, in effect

    qsizetype size() const { return m_ends.size(); }
    bool isEmpty() const { return m_ends.isEmpty(); }
    QString at(qsizetype index) const;
    QByteArrayView utf8At(qsizetype index) const;
    /** The index of the first entry equal to text at or after from; -1 for none. */
    qsizetype indexOf(QStringView text, qsizetype from = 0) const;
    bool contains(QStringView text) const { return indexOf(text) >= 0; }
    /** The UTF-8 bytes of all texts, one after another. */
    qsizetype byteSize() const { return m_text.size(); }

    void append(QStringView text);
    void append(QByteArrayView utf8);
    /** Room for count more texts of bytes more UTF-8 in all, so that building a long list copies nothing. */
    void reserve(qsizetype count, qsizetype bytes);
    void squeeze();
    void clear();

    QStringList toStringList() const;

    friend bool operator==(const TextList& a, const TextList& b)
    {
        // An empty list may hold no memory at all, which QList's own comparison would hand to memcmp.
        return a.size() == b.size() && (a.isEmpty() || (a.m_ends == b.m_ends && a.m_text == b.m_text));
    }
    friend bool operator!=(const TextList& a, const TextList& b) { return !(a == b); }

    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = QString;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = QString;

        const_iterator(const TextList* list, qsizetype index)
            : m_list(list)
            , m_index(index)
        { }
        QString operator*() const { return m_list->at(m_index); }
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_index == b.m_index; }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a.m_index != b.m_index; }

    private:
        const TextList* m_list;
        qsizetype m_index;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    qsizetype startOf(qsizetype index) const { return index == 0 ? 0 : m_ends.at(index - 1); }

    QByteArray m_text;
    QList<qsizetype> m_ends;
};
