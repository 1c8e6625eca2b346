#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The text of an initialization file, parsed without copying it: lines stay byte ranges of the original, so that
// every line a change does not touch is written back byte for byte, in whatever code page it was written. Names
// and values are decoded one by one: as UTF-8 when they are valid UTF-8, otherwise as Windows-1252, the code page
// of files from the original platform. What Orvane writes is UTF-8.
// Longer files are no settings files; the limit keeps a damaged one from exhausting the memory.
inline constexpr qsizetype ProfileMaximumFileSize = qsizetype(256) << 20;

class ProfileText
{
public:
    static ProfileText parse(const QByteArray& bytes);

    // Why these bytes are no initialization file (too long, binary data, UTF-16); empty when they are one.
    QString damage() const { return m_damage; }

    // The value of the first entry of key in the first section of that name, uncut; nullopt when absent.
    std::optional<QString> value(const QString& section, const QString& key) const;
    // How many entries the first section of that name holds.
    qsizetype entryCount(const QString& section) const;
    // The values of the entries prefix + profileNumberText(n) of the first section of that name, n from 1 to count
    // but not past the last of them the section holds, nor past its number of entries; read in one pass, each
    // number's first entry, uncut, as the bytes of the file. A number without an entry is a null view.
    std::vector<QByteArrayView> numberedValues(const QString& section, const QString& prefix, qsizetype count) const;
    // Whether a value numberedValues() gave is valid UTF-8; for the file's own bytes known from the pass that
    // checked them all.
    bool isUtf8(QByteArrayView value) const;
    // Each entry of the first section of that name, in order: its folded key (as profileFoldedKey gives it) and
    // its value, uncut.
    void forEachEntry(const QString& section, const std::function<void(const QString&, const QString&)>& take) const;

    // Writes, or removes (an empty value: the entry; otherwise an empty key: the section), as the profile
    // writer does. The names must have passed profileCanStore().
    void apply(const QString& section, const QString& key, const QString& value);

    QByteArray bytes() const;

private:
    enum class Ending : quint8
    {
        None,
        Lf,
        CrLf,
        Cr, // old Mac files
    };

    // Small, since a damaged file may hold millions of lines; files are at most ProfileMaximumFileSize long.
    struct Line
    {
        qint32 start = 0; // in m_bytes, or for a written line (added) in m_added
        qint32 length = 0; // without the line end
        qint32 equals = -1; // offset of the first '=' in an entry; -1 for other lines
        Ending ending = Ending::None;
        bool added = false;

        bool isEntry() const { return equals >= 0; }
    };

    // Made on the first lookup that the first lines do not answer, so that a start which reads a long list's count
    // and then its entries in order never indexes it. Copies of the parsed text share it while their lines agree.
    struct KeyIndex
    {
        bool built = false;
        QHash<size_t, qint32> keys; // folded key's hash -> its first line
        bool collided = false; // two keys share a hash: look up by reading every key
    };

    struct Section
    {
        Line header;
        QString name; // folded
        QList<Line> lines;
        std::shared_ptr<KeyIndex> index = std::make_shared<KeyIndex>();
    };

    QByteArrayView view(const Line& line) const;
    QString keyOf(const Line& line) const;
    qsizetype findSection(const QString& folded) const;
    qsizetype findEntry(const Section& section, const QString& folded) const;
    void buildIndex(const Section& section) const;
    void reindexSections();
    Line addLine(const QByteArray& text, qsizetype equals);

    QByteArray m_bytes;
    QByteArray m_added;
    Ending m_ending = Ending::Lf; // the file's own: that of its first line, given to the lines a write adds
    bool m_utf8 = true; // m_bytes is valid UTF-8 throughout
    bool m_ascii = false; // m_bytes is ASCII throughout, as a key's bytes then are too
    QString m_damage;
    QList<Line> m_preamble; // lines before the first section
    QList<Section> m_sections;
    QMultiHash<size_t, qsizetype> m_sectionIndex; // folded name's hash -> section
};

// Whether a write of these names can be stored. Keys and values that the format cannot hold as they are are
// written escaped (see profileEscapeKey, profileEscapeValue); only a section name can be refused.
bool profileCanStore(const QString& section, QString* errorMessage);

// Every control character but the tab as "\xHH", as GnuPG shows them, so that a value is one line; a key also
// loses its '=' so.
QString profileEscapeValue(const QString& value);
QString profileEscapeKey(const QString& key);

// A key as lookups compare it: escaped as a write escapes it, trimmed and case-folded.
QString profileFoldedKey(const QString& key);

// Text of a file: UTF-8 when it is valid UTF-8, Windows-1252 otherwise.
QString profileDecode(QByteArrayView bytes);
bool profileIsUtf8(QByteArrayView bytes);
