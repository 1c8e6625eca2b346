#include "platform/textlist.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>
#include <limits>

TextList::TextList(std::initializer_list<QString> texts)
{
    for (const QString& text : texts)
        append(text);
}

TextList::TextList(const QStringList& texts)
{
    qsizetype units = 0;
    for (const QString& text : texts)
        units += text.size();
    // Most IDs are ASCII, a byte a character; a longer text makes the block grow as it must.
    reserve(texts.size(), units);
    for (const QString& text : texts)
        append(text);
    squeeze();
}

TextList::TextList(const std::vector<QByteArrayView>& utf8)
{
    qsizetype bytes = 0;
    for (const QByteArrayView text : utf8)
        bytes += text.size();
    if (quint64(bytes) > std::numeric_limits<quint32>::max())
        qBadAlloc();
    // Reserved first, so that the block is no larger than the texts.
    m_text.reserve(bytes);
    m_text.resize(bytes);
    m_ends.reserve(qsizetype(utf8.size()));
    m_ends.resize(qsizetype(utf8.size()));
    char* out = m_text.data();
    quint32* end = m_ends.data();
    quint32 used = 0;
    for (const QByteArrayView text : utf8) {
        if (!text.isEmpty())
            std::memcpy(out + used, text.data(), size_t(text.size()));
        used += quint32(text.size());
        *end++ = used;
    }
}

QString TextList::at(qsizetype index) const
{
    const QByteArrayView bytes = utf8At(index);
    QString text(bytes.size(), Qt::Uninitialized);
    // A text may start with a byte order mark: it is part of the text, as everywhere else in it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QChar* end = decoder.appendToBuffer(text.data(), bytes);
    text.truncate(end - text.constData());
    return text;
}

QByteArrayView TextList::utf8At(qsizetype index) const
{
    const qsizetype start = startOf(index);
    return QByteArrayView(m_text).sliced(start, qsizetype(m_ends.at(index)) - start);
}

void TextList::append(QStringView text)
{
    // Encoded straight into the block: a UTF-16 unit takes at most three bytes.
    const qsizetype start = m_text.size();
    m_text.resize(start + text.size() * 3);
    QStringEncoder encoder(QStringEncoder::Utf8);
    const char* end = encoder.appendToBuffer(m_text.data() + start, text);
    m_text.resize(end - m_text.constData());
    endText();
}

void TextList::append(QByteArrayView utf8)
{
    // Within the reserved room a resize moves nothing; QByteArray's own append costs several times more.
    const qsizetype start = m_text.size();
    m_text.resize(start + utf8.size());
    if (!utf8.isEmpty())
        std::memcpy(m_text.data() + start, utf8.data(), size_t(utf8.size()));
    endText();
}

void TextList::endText()
{
    if (quint64(m_text.size()) > std::numeric_limits<quint32>::max())
        qBadAlloc();
    m_ends.append(quint32(m_text.size()));
}

void TextList::reserve(qsizetype count, qsizetype bytes)
{
    m_ends.reserve(m_ends.size() + count);
    m_text.reserve(m_text.size() + bytes);
}

void TextList::squeeze()
{
    m_text.squeeze();
    m_ends.squeeze();
}

QStringList TextList::toStringList() const
{
    QStringList texts;
    texts.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        texts.append(at(i));
    return texts;
}
