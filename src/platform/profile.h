#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

// Initialization files: "[Section]" lines open sections, "key=value" lines are their entries. Section and key
// names match without regard to case after trimming the blanks around them; a value is everything after the
// first '=' up to the line end. Every write replaces the file atomically.

// The longest value a read returns; longer values come back cut.
inline constexpr int ProfileMaximumValueLength = 254;

// The value of key in section, or defaultValue when the file, the section or the key is missing.
QString profileReadString(const QString& file, const QString& section, const QString& key, const QString& defaultValue);

// A section's entries as reads see them, taken in one read of the file.
class ProfileSection
{
public:
    /** What profileReadString would return for key. */
    QString value(const QString& key, const QString& defaultValue) const;
    bool isEmpty() const { return m_values.isEmpty(); }

private:
    friend ProfileSection profileReadSection(const QString& file, const QString& section);
    QHash<QString, QString> m_values; // by folded key: the first entry of each key
};

// The whole section, or an empty one when the file or the section is missing.
ProfileSection profileReadSection(const QString& file, const QString& section);

// Writes one entry. An empty value removes the entry; otherwise an empty key removes the whole section. The
// file and the section are created when missing.
bool profileWriteString(const QString& file, const QString& section, const QString& key, const QString& value,
                        QString* errorMessage = nullptr);

// Applies every entry as profileWriteString would, in order, in one atomic write.
bool profileWriteEntries(const QString& file, const QString& section, const QList<QPair<QString, QString>>& entries,
                         QString* errorMessage = nullptr);

// Creates an empty file readable by its owner only; an existing file is emptied.
bool profileCreateEmpty(const QString& file, QString* errorMessage = nullptr);

// A count as stored in a value: leading blanks are skipped and reading stops at the first character that
// cannot continue the number; text without a number is 0.
int profileNumber(const QString& text);

// A number as written into keys and counts: a non-negative number is a blank followed by its digits.
QString profileNumberText(int n);

// Drops every parsed file kept for reading (a fresh state).
void profileForgetCache();
