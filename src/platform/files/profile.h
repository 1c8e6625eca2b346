#pragma once

#include "platform/textlist.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// Initialization files: "[Section]" lines open sections, "key=value" lines are their entries. Section and key
// names match without regard to case after trimming the blanks around them; a value is everything after the
// first '=' up to the line end. Every write replaces the file atomically and keeps the bytes of every line it
// does not change; text that is not UTF-8 is read as Windows-1252.

// The longest value a read returns; longer values come back cut.
inline constexpr int ProfileMaximumValueLength = 254;

enum class ProfileState
{
    Missing, // no file at that path
    Readable,
    Unreadable, // a directory, a FIFO, no permission, binary data, UTF-16
};

struct ProfileStatus
{
    ProfileState state = ProfileState::Missing;
    QString errorMessage; // why an unreadable file could not be read, naming it
};

// What a read finds at that path. An unreadable file reads as empty and is never written over.
ProfileStatus profileStatus(const QString& file);

// The value of key in section, or defaultValue when the file, the section or the key is missing.
QString profileReadString(const QString& file, const QString& section, const QString& key, const QString& defaultValue);

// The value of key in section as profileReadString reads it; nullopt when the entry is absent.
std::optional<QString> profileFind(const QString& file, const QString& section, const QString& key);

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

// The whole section, or an empty one when the file or the section is missing or the file cannot be read.
ProfileSection profileReadSection(const QString& file, const QString& section);

// How many entries the section holds.
qsizetype profileEntryCount(const QString& file, const QString& section);

// The numbered entries prefix + profileNumberText(n) of a section for n from 1 to count, each as profileFind
// reads it, in one read of the file. The list ends at the last entry the section holds, so it is never longer
// than the section, whatever count says.
QList<std::optional<QString>> profileFindNumbered(const QString& file, const QString& section, const QString& prefix,
                                                  int count);
// The same as one list, an entry the section does not hold as `absent`: the form the key lists keep.
TextList profileNumberedList(const QString& file, const QString& section, const QString& prefix, int count,
                             const QString& absent);

// Writes one entry. An empty value removes the entry; otherwise an empty key removes the whole section. The
// file and the section are created when missing. A key or value that holds what a line cannot hold (a line
// break, in a key an '=') is written with those characters escaped as "\xHH"; a key is looked up escaped the
// same way, so it reads back, a value comes back escaped.
bool profileWriteString(const QString& file, const QString& section, const QString& key, const QString& value,
                        QString* errorMessage = nullptr);

// Applies every entry as profileWriteString would, in order, in one atomic write.
bool profileWriteEntries(const QString& file, const QString& section, const QList<QPair<QString, QString>>& entries,
                         QString* errorMessage = nullptr);

// Creates an empty file readable by its owner only; an existing file is emptied.
bool profileCreateEmpty(const QString& file, QString* errorMessage = nullptr);

// While it lives, every write to the file stays in memory, where reads see it; commit() then writes it all in
// one atomic write. Without a commit nothing reaches the disk, so a file built by several writes appears only
// complete.
class ProfileStaging
{
public:
    explicit ProfileStaging(const QString& file);
    ~ProfileStaging();
    ProfileStaging(const ProfileStaging&) = delete;
    ProfileStaging& operator=(const ProfileStaging&) = delete;

    bool commit(QString* errorMessage = nullptr);

private:
    QString m_file;
    bool m_active = true;
};

// A count as stored in a value: leading blanks are skipped and reading stops at the first character that
// cannot continue the number; text without a number is 0.
int profileNumber(const QString& text);

// A number as written into keys and counts: a non-negative number is a blank followed by its digits.
QString profileNumberText(int n);

// Drops every parsed file kept for reading (a fresh state).
void profileForgetCache();
