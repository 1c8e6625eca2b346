/*
 * Exercises an INI-style settings reader and writer on real files, comparing both what lookups
 * return and the exact bytes left on disk. Qt Test calls init before every data row, so a row
 * starts in its own empty temporary directory, with m_path naming a file that does not exist yet.
 * A typical test plants bytes with writeAll, calls the profile functions, then fetches the file
 * with readAll, past anything the profile code remembers. Further tests cover failing writes,
 * unreadable files, staged writes, memory use, file modes and changes made by others behind a
 * cached copy.
 */
#include "faults.h"
#include "platform/files/profile.h"
#include "platform/files/profiletext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <malloc.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The arguments of one profileWriteString call. An empty value removes the entry, and an empty key
// with a value removes the whole section, so rows describe removals with the same type as
// additions.
struct Write
{
    QString section;
    QString key;
    QString value;
};

// One lookup made after the row's writes have run; a row that expects the entry to be absent puts
// Default here.
struct Read
{
    QString section;
    QString key;
    QString expected;
};

// Passed as the fallback of lookups. No planted file holds this text, so getting it back means the
// entry was not found, which an empty string could not tell from an empty value.
const QString Default = u"(default)"_s;

// An absent file yields a marker instead of an empty array, so a test can tell "no file" from the
// empty file that createEmpty expects.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Rewrites in place, so an existing file keeps its identity and permissions; otherWritersAreSeen
// relies on that. A failed check here returns from this helper only: the test is marked failed,
// but its caller runs on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Permission bits alone, without the file type. A failed stat gives -1, which equals no mode a
// test expects.
int modeOf(const QString& path)
{
    struct stat info
    { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer's own count; its header comes with clang only.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

size_t allocatedBytes()
{
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    // Large blocks are mapped separately and do not count among the arena bytes, so both figures
    // are needed to see a buffer as big as a whole file.
    return info.uordblks + info.hblkhd;
#endif
}

#ifndef __SANITIZE_ADDRESS__
// The kernel keeps this as a high-water mark that does not fall when memory is freed. A difference
// between two calls therefore shows growth beyond the earlier peak, including buffers already
// released.
long peakResidentKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
#endif

void setModified(const QString& path, time_t seconds)
{
    // The first time is the last access, the second the last modification. The nanoseconds are
    // zero, so two files given the same second have exactly equal times.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

// Qt Test stores column values as variants, so these list types must be known to the meta-type
// system before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(QList<Write>)
Q_DECLARE_METATYPE(QList<Read>)

class TestProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test treats this name specially and runs it before each row, not as a test. A slot ending
    // in _data is not a test either: it fills the table for the slot of the same name without the
    // ending.
    void init();
    void writesAndReads_data();
    void writesAndReads();
    void number_data();
    void number();
    void numberText_data();
    void numberText();
    void unstorableSectionIsRefused_data();
    void unstorableSectionIsRefused();
    void unholdableTextIsEscaped_data();
    void unholdableTextIsEscaped();
    void oldFilesSurviveIntact_data();
    void oldFilesSurviveIntact();
    void writeEntriesIsOneWrite();
    void failedWrite_data();
    void failedWrite();
    void unreadableFileIsNamed_data();
    void unreadableFileIsNamed();
    void stagedWritesAppearOnlyComplete_data();
    void stagedWritesAppearOnlyComplete();
    void numberedEntries_data();
    void numberedEntries();
    void longSectionsReadAndWritten_data();
    void longSectionsReadAndWritten();
    void memoryStaysNearFileSize();
    void permissions();
    void createEmpty();
    void otherWritersAreSeen_data();
    void otherWritersAreSeen();

private:
    QString m_path;
    // Owns the directory that m_path points into; replacing or destroying it deletes the directory
    // with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestProfile::init()
{
    // Replacing the pointer drops the previous row's directory, so no file or changed permission
    // carries over to the next row.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(u"ORVANE.ini"_s);
}

void TestProfile::writesAndReads_data()
{
    QTest::addColumn<QByteArray>("before"); // a null array: no file
    QTest::addColumn<QList<Write>>("writes");
    QTest::addColumn<QList<Read>>("reads");
    QTest::addColumn<QByteArray>("after");

    // Longer than the 254 characters a lookup returns. The row using it expects a shortened value
    // but an untouched file: the limit applies to reading, not to what is stored.
    const QString longValue(300, u'x');
    QTest::newRow("missing file reads the default")
        << QByteArray() << QList<Write> {} << QList<Read> {{u"A"_s, u"a"_s, Default}} << QByteArray("(missing)");
    QTest::newRow("missing file is created") << QByteArray() << QList<Write> {{u"A"_s, u"a"_s, u"1"_s}}
                                             << QList<Read> {{u"A"_s, u"a"_s, u"1"_s}} << QByteArray("[A]\na=1\n");
    QTest::newRow("missing section and key")
        << QByteArray("[A]\na=1\n") << QList<Write> {}
        << QList<Read> {{u"B"_s, u"a"_s, Default}, {u"A"_s, u"b"_s, Default}} << QByteArray("[A]\na=1\n");
    QTest::newRow("empty value removes the entry")
        << QByteArray("[A]\nx=1\ny=2\n") << QList<Write> {{u"A"_s, u"x"_s, QString()}}
        << QList<Read> {{u"A"_s, u"x"_s, Default}, {u"A"_s, u"y"_s, u"2"_s}} << QByteArray("[A]\ny=2\n");
    // The value "v" has no effect here, as the empty key alone selects removal of the section.
    // With the value empty too, as in the next row, just the entry whose name is empty goes.
    QTest::newRow("empty key removes the section")
        << QByteArray("[A]\nx=1\n[B]\nz=3\n") << QList<Write> {{u"A"_s, QString(), u"v"_s}}
        << QList<Read> {{u"A"_s, u"x"_s, Default}, {u"B"_s, u"z"_s, u"3"_s}} << QByteArray("[B]\nz=3\n");
    QTest::newRow("empty key and value remove the entry named empty")
        << QByteArray("[A]\n=e\nx=1\n") << QList<Write> {{u"A"_s, QString(), QString()}}
        << QList<Read> {{u"A"_s, QString(), Default}, {u"A"_s, u"x"_s, u"1"_s}} << QByteArray("[A]\nx=1\n");
    // Both removals must still report success, since writesAndReads checks the result of each
    // write.
    QTest::newRow("removing what is missing changes nothing")
        << QByteArray("[A]\nx=1\n") << QList<Write> {{u"A"_s, u"y"_s, QString()}, {u"B"_s, QString(), u"v"_s}}
        << QList<Read> {} << QByteArray("[A]\nx=1\n");
    QTest::newRow("300 characters read as 254")
        << QByteArray("[A]\nlong=" + longValue.toLatin1() + "\n") << QList<Write> {}
        << QList<Read> {{u"A"_s, u"long"_s, longValue.left(254)}}
        << QByteArray("[A]\nlong=" + longValue.toLatin1() + "\n");
    // Matching ignores case and outer blanks, but the line keeps its own spelling: " User# 1 ="
    // stays as it was and only the text after the equals sign changes from Ann to Bob.
    QTest::newRow("names match without case and blanks")
        << QByteArray("[ ListOfUsers ]\n User# 1 =Ann\n") << QList<Write> {{u"LISTOFUSERS"_s, u"user# 1"_s, u"Bob"_s}}
        << QList<Read> {{u"listofusers"_s, u"  USER# 1"_s, u"Bob"_s}} << QByteArray("[ ListOfUsers ]\n User# 1 =Bob\n");
    QTest::newRow("value keeps its blanks and equals signs")
        << QByteArray() << QList<Write> {{u"A"_s, u"k"_s, u" a=b  "_s}} << QList<Read> {{u"A"_s, u"k"_s, u" a=b  "_s}}
        << QByteArray("[A]\nk= a=b  \n");
    QTest::newRow("replacement keeps the line order")
        << QByteArray("[A]\na=1\nb=2\nc=3\n") << QList<Write> {{u"A"_s, u"b"_s, u"20"_s}}
        << QList<Read> {{u"A"_s, u"b"_s, u"20"_s}} << QByteArray("[A]\na=1\nb=20\nc=3\n");
    // The entry goes after the section's last entry and before the blank line, so the gap that
    // sets off [B] stays where it was.
    QTest::newRow("new entry ends its section")
        << QByteArray("[A]\na=1\n\n[B]\nb=2\n") << QList<Write> {{u"A"_s, u"c"_s, u"3"_s}}
        << QList<Read> {{u"A"_s, u"c"_s, u"3"_s}, {u"B"_s, u"b"_s, u"2"_s}}
        << QByteArray("[A]\na=1\nc=3\n\n[B]\nb=2\n");
    QTest::newRow("new section ends the file")
        << QByteArray("[A]\na=1\n") << QList<Write> {{u"B"_s, u"b"_s, u"2"_s}, {u"C"_s, u"c"_s, u"3"_s}}
        << QList<Read> {{u"B"_s, u"b"_s, u"2"_s}} << QByteArray("[A]\na=1\n[B]\nb=2\n[C]\nc=3\n");
    QTest::newRow("CRLF file") << QByteArray("[A]\r\na=1\r\nb=2\r\n") << QList<Write> {{u"A"_s, u"c"_s, u"3"_s}}
                               << QList<Read> {{u"A"_s, u"a"_s, u"1"_s}, {u"A"_s, u"b"_s, u"2"_s}}
                               << QByteArray("[A]\r\na=1\r\nb=2\r\nc=3\r\n");
    // The new line takes the file's CR ending, while the last line, which has no ending, must not
    // gain one because of a change further up.
    QTest::newRow("CR-only file") << QByteArray("[A]\ra=1\rb=2\r[B]\rc=3") << QList<Write> {{u"A"_s, u"d"_s, u"4"_s}}
                                  << QList<Read> {{u"A"_s, u"a"_s, u"1"_s},
                                                  {u"A"_s, u"b"_s, u"2"_s},
                                                  {u"B"_s, u"c"_s, u"3"_s}}
                                  << QByteArray("[A]\ra=1\rb=2\rd=4\r[B]\rc=3");
    QTest::newRow("CR-only file, new section")
        << QByteArray("[A]\ra=1\r") << QList<Write> {{u"B"_s, u"b"_s, u"2"_s}, {u"A"_s, u"a"_s, u"5"_s}}
        << QList<Read> {{u"A"_s, u"a"_s, u"5"_s}, {u"B"_s, u"b"_s, u"2"_s}} << QByteArray("[A]\ra=5\r[B]\rb=2\r");
    // The mark must not hide the first section header from the lookup, and it is dropped once the
    // file is written again.
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf[A]\na=1\n") << QList<Write> {{u"A"_s, u"b"_s, u"2"_s}}
                                     << QList<Read> {{u"A"_s, u"a"_s, u"1"_s}} << QByteArray("[A]\na=1\nb=2\n");
    // A line without an equals sign is no entry, so asking for its text as a key gives the
    // default, yet a rewrite carries it along unchanged.
    QTest::newRow("other lines are kept")
        << QByteArray("; note\n[A]\nnot an entry\na=1\n") << QList<Write> {{u"A"_s, u"a"_s, u"2"_s}}
        << QList<Read> {{u"A"_s, u"not an entry"_s, Default}} << QByteArray("; note\n[A]\nnot an entry\na=2\n");
    // The stored line begins with a bracketed word, but the text after the bracket makes it an
    // entry. Taken for a header, it would open a section "work" and lose the entry.
    QTest::newRow("user ID with brackets is an entry")
        << QByteArray() << QList<Write> {{u"Passwords"_s, u"[work] Ann <a@x>"_s, u"NONE"_s}}
        << QList<Read> {{u"Passwords"_s, u"[work] Ann <a@x>"_s, u"NONE"_s}}
        << QByteArray("[Passwords]\n[work] Ann <a@x>=NONE\n");
    QTest::newRow("first of duplicate keys counts, removal takes all")
        << QByteArray("[A]\na=1\na=2\n") << QList<Write> {} << QList<Read> {{u"A"_s, u"a"_s, u"1"_s}}
        << QByteArray("[A]\na=1\na=2\n");
    // Removing only the first duplicate would let the second, a=2, show through as the new value.
    // The entry between them must survive.
    QTest::newRow("duplicate keys all removed")
        << QByteArray("[A]\na=1\nb=0\na=2\n") << QList<Write> {{u"A"_s, u"a"_s, QString()}}
        << QList<Read> {{u"A"_s, u"a"_s, Default}} << QByteArray("[A]\nb=0\n");
    QTest::newRow("UTF-8 text") << QByteArray() << QList<Write> {{u"ListOfRecs"_s, u"REC# 1"_s, u"Jörg Müller <j@x>"_s}}
                                << QList<Read> {{u"listofrecs"_s, u"rec# 1"_s, u"Jörg Müller <j@x>"_s}}
                                << QByteArray("[ListOfRecs]\nREC# 1=J\xc3\xb6rg M\xc3\xbcller <j@x>\n");
}

void TestProfile::writesAndReads()
{
    QFETCH(QByteArray, before);
    QFETCH(QList<Write>, writes);
    QFETCH(QList<Read>, reads);
    QFETCH(QByteArray, after);

    if (!before.isNull())
        writeAll(m_path, before);
    for (const Write& w : std::as_const(writes)) {
        QString error;
        QVERIFY2(profileWriteString(m_path, w.section, w.key, w.value, &error), qPrintable(error));
    }
    // The lookups run after the last write, so they see the combined result. Checking them as well
    // as the bytes catches a remembered text that has drifted from the file.
    for (const Read& r : std::as_const(reads))
        QCOMPARE(profileReadString(m_path, r.section, r.key, Default), r.expected);
    QCOMPARE(readAll(m_path), after);
}

void TestProfile::number_data()
{
    // Leading blanks and tabs are skipped, then digits count up to the first other character: " 2
    // word" would give 2, and "word" gives 0. A number beyond int stops at INT_MAX instead of
    // wrapping round.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("blank and digit") << u" 2"_s << 2;
    QTest::newRow("digit") << u"2"_s << 2;
    QTest::newRow("digit and word") << u"2 word"_s << 2;
    QTest::newRow("word") << u"word"_s << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("tab and digits") << u"\t 10345"_s << 10345;
    QTest::newRow("large count") << u" 1000000"_s << 1000000;
    QTest::newRow("beyond int") << u"99999999999"_s << INT_MAX;
    QTest::newRow("negative") << u"-3"_s << -3;
    QTest::newRow("digits then letters") << u"12abc"_s << 12;
}

void TestProfile::number()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QCOMPARE(profileNumber(text), number);
}

void TestProfile::numberText_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    // Numbers from zero up are written with a leading blank, negative ones without: 10 becomes "
    // 10" and -1 stays "-1".
    QTest::newRow("zero") << 0 << u" 0"_s;
    QTest::newRow("ten") << 10 << u" 10"_s;
    QTest::newRow("large") << 123456 << u" 123456"_s;
    QTest::newRow("negative") << -1 << u"-1"_s;
}

void TestProfile::numberText()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    QCOMPARE(profileNumberText(number), text);
    // The round trip shows that the leading blank does no harm when the number is read back.
    QCOMPARE(profileNumber(text), number);
}

void TestProfile::unstorableSectionIsRefused_data()
{
    QTest::addColumn<QString>("section");
    // Written out as "[A]x]", such a name could not be read back as the same section, so it is
    // refused. Keys and values are treated differently: they are escaped and stored.
    QTest::newRow("bracket in a section") << u"A]x"_s;
    QTest::newRow("equals sign in a section") << u"A=x"_s;
    QTest::newRow("line break in a section") << u"A\nB"_s;
    // A lone blank counts as empty, because outer blanks are not part of a section's name.
    QTest::newRow("empty section") << u" "_s;
}

void TestProfile::unstorableSectionIsRefused()
{
    QFETCH(QString, section);
    // The planted file already has an entry "a" in [A]. Cutting "A]x" short to "A" instead of
    // refusing it would turn a=0 into a=1, and the final comparison would show it.
    writeAll(m_path, "[A]\na=0\n");
    QString error;
    QVERIFY(!profileWriteString(m_path, section, u"a"_s, u"1"_s, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!profileWriteEntries(m_path, section, {{u"a"_s, u"1"_s}}, &error));
    QCOMPARE(readAll(m_path), QByteArray("[A]\na=0\n"));
}

void TestProfile::unholdableTextIsEscaped_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line"); // as the file holds it
    QTest::addColumn<QString>("read"); // what the key reads back

    // Control characters become a backslash, an x and two hex digits, so a line feed is stored as
    // \x0a. Unescaped, this value would end its line and start a section [Evil]. Reading returns
    // the escaped text; it is not turned back.
    QTest::newRow("line break in a value")
        << u"a"_s << u"1\n[Evil]\nx=2"_s << QByteArray("a=1\\x0a[Evil]\\x0ax=2") << u"1\\x0a[Evil]\\x0ax=2"_s;
    QTest::newRow("carriage return in a user ID")
        << u"REC# 2"_s << u"Ann\r <ann@x>"_s << QByteArray("REC# 2=Ann\\x0d <ann@x>") << u"Ann\\x0d <ann@x>"_s;
    // The escape character is replaced but the tab is kept, since a tab cannot break a line.
    QTest::newRow("escape and tab in a value")
        << u"a"_s << u"\x1b[31m\tred"_s << QByteArray("a=\\x1b[31m\tred") << u"\\x1b[31m\tred"_s;
    QTest::newRow("line break in a key") << u"Ann\n<a@x>"_s << u"NONE"_s << QByteArray("Ann\\x0a<a@x>=NONE")
                                         << u"NONE"_s;
    // In a key the first equals sign would end the name, so it is stored as \x3d. In a value it
    // may stand as it is.
    QTest::newRow("equals sign in a key") << u"a=b"_s << u"1"_s << QByteArray("a\\x3db=1") << u"1"_s;
}

void TestProfile::unholdableTextIsEscaped()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    QFETCH(QString, read);

    writeAll(m_path, "[A]\nREC# 1=first\n[B]\nb=0\n");
    QString error;
    QVERIFY2(profileWriteEntries(m_path, u"A"_s, {{key, value}, {u"REC# 3"_s, u"third"_s}}, &error), qPrintable(error));
    QCOMPARE(readAll(m_path), "[A]\nREC# 1=first\n" + line + "\nREC# 3=third\n[B]\nb=0\n");
    // The lookup uses the raw key, so it must escape the name as the write did; otherwise "a=b"
    // would not find the line stored under a\x3db.
    QCOMPARE(profileReadString(m_path, u"A"_s, key, Default), read);
    QCOMPARE(profileReadString(m_path, u"Evil"_s, u"x"_s, Default), Default);
}

void TestProfile::oldFilesSurviveIntact_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QList<Write>>("writes");
    QTest::addColumn<QList<Read>>("reads");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("another program's Latin-1 section")
        << QByteArray("[Other]\nname=Fran\xe7ois\n[A]\na=1\n") << QList<Write> {{u"A"_s, u"a"_s, u"2"_s}}
        << QList<Read> {{u"Other"_s, u"name"_s, u"François"_s}} << QByteArray("[Other]\nname=Fran\xe7ois\n[A]\na=2\n");
    QTest::newRow("Latin-1 passphrase") << QByteArray("[Passwords]\nAnn=caf\xe9 au lait\n") << QList<Write> {}
                                        << QList<Read> {{u"Passwords"_s, u"Ann"_s, u"café au lait"_s}}
                                        << QByteArray("[Passwords]\nAnn=caf\xe9 au lait\n");
    // Text that is not valid UTF-8 is read as Windows-1252: byte 0x80 gives the euro sign and 0x93
    // a curly quote. Byte 0x81 has no character there and comes back as U+0081.
    QTest::newRow("Windows-1252 beyond Latin-1")
        << QByteArray("[A]\na=\x80 \x93q\x94 \x81\n") << QList<Write> {}
        << QList<Read> {{u"A"_s, u"a"_s, u"€ “q” \u0081"_s}} << QByteArray("[A]\na=\x80 \x93q\x94 \x81\n");
    QTest::newRow("Windows-1252 key keeps its bytes")
        << QByteArray("[Passwords]\nJ\xf6rg=secret\n") << QList<Write> {{u"Passwords"_s, u"Jörg"_s, u"NONE"_s}}
        << QList<Read> {{u"Passwords"_s, u"JÖRG"_s, u"NONE"_s}} << QByteArray("[Passwords]\nJ\xf6rg=NONE\n");
    // One line ends up with two encodings: the old key bytes stay, and the new value is written as
    // UTF-8. Key and value must therefore be decoded separately, or the accent in one of them
    // would read wrongly.
    QTest::newRow("UTF-8 value beside a Windows-1252 key")
        << QByteArray("[Passwords]\nJ\xf6rg=x\n") << QList<Write> {{u"Passwords"_s, u"Jörg"_s, u"café"_s}}
        << QList<Read> {{u"Passwords"_s, u"Jörg"_s, u"café"_s}} << QByteArray("[Passwords]\nJ\xf6rg=caf\xc3\xa9\n");
    QTest::newRow("invalid UTF-8 elsewhere")
        << QByteArray("; \xff\xfe caf\xe9\n[A]\na=\xc3\n") << QList<Write> {{u"B"_s, u"b"_s, u"ü"_s}}
        << QList<Read> {{u"A"_s, u"a"_s, u"Ã"_s}, {u"B"_s, u"b"_s, u"ü"_s}}
        << QByteArray("; \xff\xfe caf\xe9\n[A]\na=\xc3\n[B]\nb=\xc3\xbc\n");
    // The replaced line keeps its own ending, LF, and the added line ends with CR like the line
    // before it.
    QTest::newRow("all three line ends") << QByteArray("[A]\ra=1\r\nb=2\nc=3\r")
                                         << QList<Write> {{u"A"_s, u"b"_s, u"20"_s}, {u"A"_s, u"e"_s, u"5"_s}}
                                         << QList<Read> {{u"A"_s, u"a"_s, u"1"_s}, {u"A"_s, u"c"_s, u"3"_s}}
                                         << QByteArray("[A]\ra=1\r\nb=20\nc=3\re=5\r");
    QTest::newRow("mixed line ends") << QByteArray("[A]\r\na=1\nb=2\r\n")
                                     << QList<Write> {{u"A"_s, u"a"_s, u"3"_s}, {u"A"_s, u"c"_s, u"4"_s}}
                                     << QList<Read> {{u"A"_s, u"b"_s, u"2"_s}}
                                     << QByteArray("[A]\r\na=3\nb=2\r\nc=4\r\n");
    // The old last line has to be given a line end first, or the new header would run on from it
    // as "a=1[B]".
    QTest::newRow("no final line end") << QByteArray("[A]\na=1") << QList<Write> {{u"B"_s, u"b"_s, u"2"_s}}
                                       << QList<Read> {{u"A"_s, u"a"_s, u"1"_s}} << QByteArray("[A]\na=1\n[B]\nb=2\n");
    QTest::newRow("changed last line without line end")
        << QByteArray("[A]\na=1") << QList<Write> {{u"A"_s, u"a"_s, u"2"_s}} << QList<Read> {{u"A"_s, u"a"_s, u"2"_s}}
        << QByteArray("[A]\na=2");
    // Everything up to the equals sign stays, odd indentation included. The blanks around the old
    // value belong to the value and go with it, so "  a = 1 " becomes "  a =2".
    QTest::newRow("blanks and odd lines")
        << QByteArray("  \n[A]  \n  a = 1 \n\tjunk\n\n") << QList<Write> {{u"A"_s, u"a"_s, u"2"_s}} << QList<Read> {}
        << QByteArray("  \n[A]  \n  a =2\n\tjunk\n\n");
}

void TestProfile::oldFilesSurviveIntact()
{
    // QFETCH looks columns up by name in the table of the running test, so this works as long as
    // both tables have the same four column names and types.
    writesAndReads();
}

void TestProfile::writeEntriesIsOneWrite()
{
    writeAll(m_path, "[ListOfRecs]\nNumberOfRecs= 3\nREC# 1=old1\nREC# 2=old2\nREC# 3=old3\n[Passwords]\nAnn=NONE\n");
    // Entries that the list does not name stay, even REC# 3, which lies beyond the new count of 2.
    // REC# 4 is new and goes to the end of this section, ahead of [Passwords].
    QList<QPair<QString, QString>> entries {
        {u"NumberOfRecs"_s, u" 2"_s}, {u"REC# 1"_s, u"new1"_s}, {u"REC# 2"_s, u"new2"_s}, {u"REC# 4"_s, u"new4"_s}};
    QVERIFY(profileWriteEntries(m_path, u"ListOfRecs"_s, entries));
    QCOMPARE(readAll(m_path),
             QByteArray("[ListOfRecs]\nNumberOfRecs= 2\nREC# 1=new1\nREC# 2=new2\nREC# 3=old3\n"
                        "REC# 4=new4\n[Passwords]\nAnn=NONE\n"));
}

void TestProfile::failedWrite_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("file-size limit") << u"fsize"_s; // a full disk or a crash cuts the write off halfway
    QTest::newRow("read-only file") << u"readonly"_s;
    QTest::newRow("read-only directory") << u"readonlydir"_s;
    QTest::newRow("missing directory") << u"missingdir"_s;
}

void TestProfile::failedWrite()
{
    QFETCH(QString, fault);

    const QString path = fault == u"missingdir"_s ? m_dir->filePath(u"missing/ORVANE.ini"_s) : m_path;
    const QByteArray old = "[A]\na=1\n";
    if (fault != u"missingdir"_s) {
        writeAll(m_path, old);
        // This lookup lets the profile code remember the old text before the write fails, so the
        // lookup at the end can show that the failed value did not replace it.
        QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), u"1"_s);
    }
    if (fault == u"readonly"_s)
        QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner));
    // Without the write bit no new name can be made in the directory, while the execute bit still
    // lets the existing file be opened. The write must fail although the file itself is writable.
    if (fault == u"readonlydir"_s)
        QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call fails with an error instead, and that is the case to be tested.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (fault == u"fsize"_s) {
        rlimit small = saved;
        // The old file of 8 bytes fits under 4096, but the value of 20000 characters does not, so
        // the write breaks off partway.
        small.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    QString error;
    bool written = false;
    {
        // Permission bits do not stop root, so the read-only rows mean something only if the write
        // runs without that privilege. The inner block ends the guard straight after the call.
        const WithoutRootOverride asUser;
        written = profileWriteString(path, u"A"_s, u"a"_s, QString(20000, u'y'), &error);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit, signal handler and directory mode are put back before the checks, because a failing
    // QVERIFY returns at once and would leave later tests with them.
    std::signal(SIGXFSZ, previousHandler);
    QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QVERIFY(!written);
    // "Cannot write " and ": " make 15 characters besides the path, so a size above path plus 16
    // means that at least two characters of reason follow.
    QVERIFY2(error.startsWith(u"Cannot write "_s + path + u": "_s) && error.size() > path.size() + 16,
             qPrintable(error));
    if (fault == u"missingdir"_s) {
        QVERIFY(!QFile::exists(path));
        return;
    }
    QCOMPARE(readAll(m_path), old);
    QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), u"1"_s);
    // Hidden files are listed too, so a temporary file left by the broken-off write would show up
    // here.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"ORVANE.ini"_s});
}

void TestProfile::unreadableFileIsNamed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QString text = u"[A]\na=1\n"_s;
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // The literal is split after \x7f because the E would otherwise be read as another hex digit.
    // The length is given because the zero bytes would end the text early: 10 bytes of header and
    // 8 of entries make 18.
    QTest::newRow("binary") << u"file"_s
                            << QByteArray("\x7f"
                                          "ELF\x02\x01\x01\0\0\0[A]\na=1\n",
                                          18)
                            << u"binary data"_s;
    QTest::newRow("UTF-16 with byte-order mark") << u"file"_s << "\xff\xfe" + utf16 << u"UTF-16"_s;
    QTest::newRow("UTF-16 without byte-order mark") << u"file"_s << utf16 << u"binary data"_s;
    QTest::newRow("too large") << u"huge"_s << QByteArray() << u"too large"_s;
    // 4 << 20 headers of 4 bytes come to 16 MiB and over four million lines. The file is turned
    // down for its number of lines, not for its size.
    QTest::newRow("millions of tiny sections")
        << u"file"_s << "[A]\na=1\n" + QByteArray("[a]\n").repeated(4 << 20) << u"far more lines"_s;
    QTest::newRow("directory") << u"directory"_s << QByteArray() << u"directory"_s;
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so the kind of
    // file must be noticed without such a wait.
    QTest::newRow("FIFO") << u"fifo"_s << QByteArray() << u"not a regular file"_s;
    QTest::newRow("no permission") << u"unreadable"_s << QByteArray("[A]\na=1\n")
                                   << QString::fromLocal8Bit(strerror(EACCES));
}

void TestProfile::unreadableFileIsNamed()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    if (kind == u"directory"_s)
        QVERIFY(QDir().mkdir(m_path));
    else if (kind == u"fifo"_s)
        QCOMPARE(::mkfifo(QFile::encodeName(m_path).constData(), 0600), 0);
    else
        writeAll(m_path, bytes);
    if (kind == u"huge"_s)
        QVERIFY(QFile::resize(m_path, ProfileMaximumFileSize + 1)); // sparse: no disk space taken
    // The file can be written but not read, so a writer that ignored the failed read could still
    // destroy its content.
    if (kind == u"unreadable"_s)
        QVERIFY(QFile::setPermissions(m_path, QFileDevice::WriteOwner));

    const WithoutRootOverride asUser;
    // A missing file has a state of its own. Lookups return the default in both cases, so only the
    // status tells the caller whether a file is there.
    QCOMPARE(profileStatus(m_dir->filePath(u"other.ini"_s)).state, ProfileState::Missing);
    const ProfileStatus status = profileStatus(m_path);
    QCOMPARE(status.state, ProfileState::Unreadable);
    QVERIFY2(status.errorMessage.startsWith(u"Cannot read "_s + m_path + u": "_s), qPrintable(status.errorMessage));
    QVERIFY2(status.errorMessage.contains(reason), qPrintable(status.errorMessage));
    QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), Default);
    QCOMPARE(profileEntryCount(m_path, u"A"_s), 0);

    // What could not be read is not written over: it may hold what its owner needs.
    QString error;
    QVERIFY(!profileWriteString(m_path, u"A"_s, u"a"_s, u"2"_s, &error));
    QVERIFY2(error.startsWith(u"Cannot write "_s + m_path + u": "_s) && error.contains(reason), qPrintable(error));
    const QFileInfo after(m_path);
    if (kind == u"directory"_s)
        QVERIFY(after.isDir());
    else if (kind == u"fifo"_s)
        QVERIFY(!after.isFile() && after.exists());
    else if (kind != u"huge"_s)
        QCOMPARE(after.size(), bytes.size());
}

void TestProfile::stagedWritesAppearOnlyComplete_data()
{
    QTest::addColumn<bool>("commit");
    QTest::newRow("committed") << true;
    QTest::newRow("abandoned") << false;
}

void TestProfile::stagedWritesAppearOnlyComplete()
{
    QFETCH(bool, commit);
    {
        // While this object lives, writes to m_path are held back from the disk, yet lookups
        // already see them. Leaving the block without a commit drops them.
        ProfileStaging staging(m_path);
        QVERIFY(
            profileWriteEntries(m_path, u"ListOfUsers"_s, {{u"NumberOfUsers"_s, u" 1"_s}, {u"User# 1"_s, u"Ann"_s}}));
        QVERIFY(!QFile::exists(m_path));
        QCOMPARE(profileReadString(m_path, u"ListOfUsers"_s, u"User# 1"_s, Default), u"Ann"_s);
        QVERIFY(profileWriteString(m_path, u"ListOfRecs"_s, u"NumberOfRecs"_s, u" 0"_s));
        QVERIFY(!QFile::exists(m_path));
        if (commit) {
            // With this mask an ordinary new file would be readable by group and others. Finding
            // 0600 afterwards shows that the commit sets the narrower mode itself.
            const mode_t savedMask = ::umask(022);
            QString error;
            QVERIFY2(staging.commit(&error), qPrintable(error));
            ::umask(savedMask);
        }
    }
    if (!commit) {
        QVERIFY(!QFile::exists(m_path));
        QCOMPARE(profileReadString(m_path, u"ListOfUsers"_s, u"User# 1"_s, Default), Default);
        return;
    }
    QCOMPARE(readAll(m_path),
             QByteArray("[ListOfUsers]\nNumberOfUsers= 1\nUser# 1=Ann\n[ListOfRecs]\nNumberOfRecs= 0\n"));
    QCOMPARE(modeOf(m_path), 0600);
    // After the commit, writes go straight to the disk again.
    QVERIFY(profileWriteString(m_path, u"Defaults"_s, u"PassphraseWarning"_s, u"TRUE"_s));
    QVERIFY(readAll(m_path).endsWith("[Defaults]\nPassphraseWarning=TRUE\n"));
}

void TestProfile::numberedEntries_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("values"); // "-" for an absent entry
    const QByteArray list = "[L]\nN= 4\nR# 1=a\nR# 3=c\nR# 4=d\n";
    QTest::newRow("as many as the count") << list << 4 << QStringList {u"a"_s, u"-"_s, u"c"_s, u"d"_s};
    QTest::newRow("fewer than the section holds") << list << 3 << QStringList {u"a"_s, u"-"_s, u"c"_s};
    // The list ends at the last number present, here 4. A stated count of 999999999 must not make
    // it grow by absent entries.
    QTest::newRow("count beyond the section") << list << 999999999 << QStringList {u"a"_s, u"-"_s, u"c"_s, u"d"_s};
    QTest::newRow("missing at the end") << QByteArray("[L]\nR# 1=a\nR# 2=b\nx=1\ny=2\n") << 4
                                        << QStringList {u"a"_s, u"b"_s};
    // Case and outer blanks are ignored, but the blank between prefix and number must be a single
    // one, so "R#  2" is not entry 2.
    QTest::newRow("names as the writer folds them")
        << QByteArray("[ l ]\n r# 1 =a\nR#  2=not numbered so\n") << 2 << QStringList {u"a"_s};
    QTest::newRow("the first entry of a number")
        << QByteArray("[L]\nR# 1=a\nr# 1=b\nR# 2=c\n") << 2 << QStringList {u"a"_s, u"c"_s};
    // Only the plain form counts: "01", "+2" and a number without the blank are other keys. Entry
    // 4 is therefore the first match, with three absent ones before it.
    QTest::newRow("leading zero, sign, no blank")
        << QByteArray("[L]\nR# 01=a\nR# +2=b\nR#3=c\nR# 4=d\n") << 4 << QStringList {u"-"_s, u"-"_s, u"-"_s, u"d"_s};
    // A no-break space is trimmed as a blank is; a key of other letters is another key.
    QTest::newRow("keys that are not ASCII")
        << QByteArray("[L]\nR# 1\xc2\xa0=a\n\xc5\x98# 2=b\nR# 3=c\n") << 3 << QStringList {u"a"_s, u"-"_s, u"c"_s};
    // The last entry is present but empty, so it must come back as an empty string and not as the
    // "-" of an absent one.
    QTest::newRow("values as profileFind reads them")
        << QByteArray("[L]\nR# 1=Caf\xe9\nR# 2=" + QByteArray(300, 'x') + "\nR# 3=\xc3\xa9t\xc3\xa9\nR# 4=\n") << 4
        << QStringList {u"Caf\u00e9"_s, QString(254, u'x'), u"\u00e9t\u00e9"_s, QString()};
    QTest::newRow("zero") << list << 0 << QStringList();
    QTest::newRow("negative") << list << -3 << QStringList();
    QTest::newRow("no section") << QByteArray("[M]\nR# 1=a\n") << 1 << QStringList();
    QTest::newRow("unreadable") << QByteArray("[L]\0\nR# 1=a\n", 11) << 1 << QStringList();
}

void TestProfile::numberedEntries()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    QFETCH(QStringList, values);
    writeAll(m_path, bytes);
    QStringList found;
    for (const std::optional<QString>& value : profileFindNumbered(m_path, u"L"_s, u"R#"_s, count))
        found.append(value.value_or(u"-"_s));
    QCOMPARE(found, values);
    // The same list, read straight into the form the key lists keep.
    QCOMPARE(profileNumberedList(m_path, u"L"_s, u"R#"_s, count, u"-"_s).toStringList(), values);
}

void TestProfile::longSectionsReadAndWritten_data()
{
    QTest::addColumn<int>("entries");
    // A short section is read line by line; a long one is indexed once a lookup goes past its first lines.
    QTest::newRow("short") << 10;
    QTest::newRow("as long as is read line by line") << 64;
    QTest::newRow("one longer") << 65;
    QTest::newRow("long") << 300;
}

void TestProfile::longSectionsReadAndWritten()
{
    QFETCH(int, entries);
    // Builds the file as expected at each stage. With withLast set, the last key stands twice, the
    // second time as "again", so lookups must take the first and a removal must take both.
    const auto section = [entries](const QByteArray& first, bool withLast, const QByteArray& added) {
        QByteArray text = "[A]\nk1=" + first + "\n";
        for (int n = 2; n < entries; ++n)
            text += "k" + QByteArray::number(n) + "=v" + QByteArray::number(n) + "\n";
        if (withLast)
            text += "k" + QByteArray::number(entries) + "=v" + QByteArray::number(entries) + "\nk"
                + QByteArray::number(entries) + "=again\n";
        return text + added + "\n[B]\nb=1\n";
    };
    const QString last = u"k"_s + QString::number(entries);
    writeAll(m_path, section("v1", true, {}));
    // Asking for the last key first sends the search to the end of the section, past the lines
    // that are read one by one in a long section.
    QCOMPARE(profileReadString(m_path, u"A"_s, last, Default), u"v"_s + QString::number(entries));
    QCOMPARE(profileReadString(m_path, u"a"_s, u" K1"_s, Default), u"v1"_s);
    QCOMPARE(profileReadString(m_path, u"A"_s, u"missing"_s, Default), Default);
    {
        // Staged writes that are abandoned leave the file's own reads as they were.
        ProfileStaging staging(m_path);
        QVERIFY(profileWriteString(m_path, u"A"_s, u"new"_s, u"1"_s));
        QCOMPARE(profileReadString(m_path, u"A"_s, u"new"_s, Default), u"1"_s);
    }
    QCOMPARE(profileReadString(m_path, u"A"_s, u"new"_s, Default), Default);
    QCOMPARE(profileReadString(m_path, u"A"_s, last, Default), u"v"_s + QString::number(entries));

    // Adding, changing and removing follow lookups on purpose: whatever was learnt about the
    // section's lines must not give outdated answers afterwards.
    QVERIFY(profileWriteString(m_path, u"A"_s, u"new"_s, u"2"_s));
    QVERIFY(profileWriteString(m_path, u"A"_s, u"k1"_s, u"w"_s));
    QVERIFY(profileWriteString(m_path, u"A"_s, last, QString()));
    QCOMPARE(profileReadString(m_path, u"A"_s, u"new"_s, Default), u"2"_s);
    QCOMPARE(profileReadString(m_path, u"A"_s, u"k1"_s, Default), u"w"_s);
    QCOMPARE(profileReadString(m_path, u"A"_s, last, Default), Default);
    QCOMPARE(profileReadString(m_path, u"B"_s, u"b"_s, Default), u"1"_s);
    QCOMPARE(readAll(m_path), section("w", false, "new=2\n"));

    // Copies of a parsed text share what a lookup learnt until one of them changes.
    const ProfileText parsed = ProfileText::parse(section("v1", true, {}));
    ProfileText copy = parsed;
    // The lookup comes after the copy was made, so what it learns may be shared by both objects.
    // The changes that follow must reach the copy alone.
    QCOMPARE(parsed.value(u"A"_s, last), u"v"_s + QString::number(entries));
    copy.apply(u"A"_s, u"new"_s, u"3"_s);
    QCOMPARE(copy.value(u"A"_s, u"new"_s), u"3"_s);
    // Removing lines that stand before "new" moves it up, so its remembered place must follow.
    copy.apply(u"A"_s, last, QString());
    QCOMPARE(copy.value(u"A"_s, u"new"_s), u"3"_s);
    QCOMPARE(copy.value(u"A"_s, last), std::nullopt);
    QCOMPARE(parsed.value(u"A"_s, u"new"_s), std::nullopt);
    QCOMPARE(parsed.bytes(), section("v1", true, {}));
}

void TestProfile::memoryStaysNearFileSize()
{
    // 64 MiB of list entries, as a damaged or hostile file might hold.
    constexpr qsizetype Size = qsizetype(64) << 20;
    {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[ListOfRecs]\nNumberOfRecs= 999999999\n");
        QByteArray chunk;
        for (int n = 1; chunk.size() < (1 << 20); ++n)
            chunk += "REC# " + QByteArray::number(n) + "=Recipient " + QByteArray::number(n) + " <r@example.org>\n";
        // The same chunk of about 1 MiB is repeated, which keeps the test's own memory small. The
        // numbers restart in each chunk, so most keys are duplicates; the entry count below passes
        // a million only because repeated keys are counted too.
        while (file.size() < Size)
            QCOMPARE(file.write(chunk), chunk.size());
    }
#ifndef __SANITIZE_ADDRESS__
    const long peakBefore = peakResidentKiB();
#endif
    const size_t before = allocatedBytes();
    QVERIFY(profileEntryCount(m_path, u"ListOfRecs"_s) > 1000000);
    QCOMPARE(profileReadString(m_path, u"ListOfRecs"_s, u"NumberOfRecs"_s, Default), u" 999999999"_s);
    // The parsed file stays in the cache.
    const auto held = qsizetype(allocatedBytes() - before);
    // Held as UTF-16, the text alone would take two bytes a character, 128 MiB for this file, and
    // reach the limit. The parsed form has to stay close to the bytes of the file.
    QVERIFY2(held < 2 * Size, qPrintable(u"%1 MiB held for a file of %2 MiB"_s.arg(held >> 20).arg(Size >> 20)));
#ifndef __SANITIZE_ADDRESS__
    // Under AddressSanitizer, the resident size counts its shadow and quarantine.
    const auto peak = qsizetype(peakResidentKiB() - peakBefore) * 1024;
    QVERIFY2(peak < 2 * Size, qPrintable(u"%1 MiB at most for a file of %2 MiB"_s.arg(peak >> 20).arg(Size >> 20)));
#endif
}

void TestProfile::permissions()
{
    const mode_t savedMask = ::umask(022);
    QVERIFY(profileWriteString(m_path, u"A"_s, u"a"_s, u"1"_s));
    ::umask(savedMask);
    QCOMPARE(modeOf(m_path), 0600);

    // The owner's choice of mode, here 0640, must outlive a later write; 0600 applies to new files
    // only.
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    QVERIFY(profileWriteString(m_path, u"A"_s, u"a"_s, u"2"_s));
    QCOMPARE(modeOf(m_path), 0640);
}

void TestProfile::createEmpty()
{
    const mode_t savedMask = ::umask(022);
    QVERIFY(profileCreateEmpty(m_path));
    ::umask(savedMask);
    QCOMPARE(readAll(m_path), QByteArray());
    QCOMPARE(modeOf(m_path), 0600);
    QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), Default);
}

void TestProfile::otherWritersAreSeen_data()
{
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<bool>("sameTime");
    QTest::addColumn<bool>("newFile");
    QTest::newRow("other size") << QByteArray("[A]\na=22\n") << false << false;
    QTest::newRow("same size, other time") << QByteArray("[A]\na=2\n") << false << false;
    // Neither size nor modification time differs, so only the fact that another file now has this
    // name can show that a remembered text is out of date.
    QTest::newRow("same size and time, other file") << QByteArray("[A]\na=2\n") << true << true;
}

void TestProfile::otherWritersAreSeen()
{
    QFETCH(QByteArray, replacement);
    QFETCH(bool, sameTime);
    QFETCH(bool, newFile);

    writeAll(m_path, "[A]\na=1\n");
    // A fixed time makes the comparison exact: the replacement gets either the same second or the
    // one after it, however fast the test runs.
    setModified(m_path, 1000000000);
    QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), u"1"_s);
    QCOMPARE(profileReadString(m_path, u"a"_s, u"A"_s, Default), u"1"_s);

    const QString target = newFile ? m_dir->filePath(u"other.ini"_s) : m_path;
    writeAll(target, replacement);
    setModified(target, sameTime ? 1000000000 : 1000000001);
    if (newFile) {
        QVERIFY(::rename(QFile::encodeName(target).constData(), QFile::encodeName(m_path).constData()) == 0);
    }
    // Skips the 4 bytes of "[A]\n" and the 2 of "a=", then drops the line end: "[A]\na=22\n" gives
    // "22".
    QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), QString::fromLatin1(replacement.mid(6).chopped(1)));

    // A write starts from what the other writer left.
    QVERIFY(profileWriteString(m_path, u"A"_s, u"b"_s, u"3"_s));
    QCOMPARE(readAll(m_path), replacement + "b=3\n");

    // Once the file is gone, a remembered text must not answer for it.
    QVERIFY(QFile::remove(m_path));
    QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), Default);
}

// Starts a QCoreApplication, so the tests need no display. The generated moc code is included
// after the class because Q_OBJECT is used in a source file, not in a header.
QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
