#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <vector>

/**
 * A list of texts kept as one block of UTF-8 and the end of each text in it. Ten thousand user IDs take a
 * third of the memory they take as a QStringList, and no allocation of their own. Copies share the block.
 * The ends take 32 bits each: a list of more than 4 GiB of text fails as a container past its size does.
 * Texts are what a decoder gives (valid Unicode); a lone surrogate would come back as U+FFFD.
 */
class TextList
{
public:
    TextList() = default;
    TextList(std::initializer_list<QString> texts);
    TextList(const QStringList& texts); // NOLINT(google-explicit-constructor): a QStringList is one, in effect
    /** Texts that are valid UTF-8, copied into a block of just their size. */
    explicit TextList(const std::vector<QByteArrayView>& utf8);

    qsizetype size() const { return m_ends.size(); }
    bool isEmpty() const { return m_ends.isEmpty(); }
    QString at(qsizetype index) const;
    QByteArrayView utf8At(qsizetype index) const;
    /** The UTF-8 bytes of all texts, one after another. */
    qsizetype byteSize() const { return m_text.size(); }

    void append(QStringView text);
    void append(QByteArrayView utf8);
    /** Room for count more texts of bytes more UTF-8 in all, so that building a long list copies nothing. */
    void reserve(qsizetype count, qsizetype bytes);
    void squeeze();

    QStringList toStringList() const;

    friend bool operator==(const TextList& a, const TextList& b)
    {
        // An empty list may hold no memory at all, which QList's own comparison would hand to memcmp.
        return a.size() == b.size() && (a.isEmpty() || (a.m_ends == b.m_ends && a.m_text == b.m_text));
    }

private:
    qsizetype startOf(qsizetype index) const { return index == 0 ? 0 : qsizetype(m_ends.at(index - 1)); }
    void endText();

    QByteArray m_text;
    QList<quint32> m_ends;
};
