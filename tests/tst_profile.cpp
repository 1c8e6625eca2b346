#include "platform/profile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Write
{
    QString section;
    QString key;
    QString value;
};

struct Read
{
    QString section;
    QString key;
    QString expected;
};

const QString Default = u"(default)"_s;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

int modeOf(const QString& path)
{
    struct stat info
    { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

void setModified(const QString& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

Q_DECLARE_METATYPE(QList<Write>)
Q_DECLARE_METATYPE(QList<Read>)

class TestProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void writesAndReads_data();
    void writesAndReads();
    void number_data();
    void number();
    void numberText_data();
    void numberText();
    void unstorableTextIsRefused_data();
    void unstorableTextIsRefused();
    void writeEntriesIsOneWrite();
    void failedWriteKeepsOldFile();
    void permissions();
    void createEmpty();
    void otherWritersAreSeen_data();
    void otherWritersAreSeen();

private:
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestProfile::init()
{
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
    QTest::newRow("empty key removes the section")
        << QByteArray("[A]\nx=1\n[B]\nz=3\n") << QList<Write> {{u"A"_s, QString(), u"v"_s}}
        << QList<Read> {{u"A"_s, u"x"_s, Default}, {u"B"_s, u"z"_s, u"3"_s}} << QByteArray("[B]\nz=3\n");
    QTest::newRow("empty key and value remove the entry named empty")
        << QByteArray("[A]\n=e\nx=1\n") << QList<Write> {{u"A"_s, QString(), QString()}}
        << QList<Read> {{u"A"_s, QString(), Default}, {u"A"_s, u"x"_s, u"1"_s}} << QByteArray("[A]\nx=1\n");
    QTest::newRow("removing what is missing changes nothing")
        << QByteArray("[A]\nx=1\n") << QList<Write> {{u"A"_s, u"y"_s, QString()}, {u"B"_s, QString(), u"v"_s}}
        << QList<Read> {} << QByteArray("[A]\nx=1\n");
    QTest::newRow("300 characters read as 254")
        << QByteArray("[A]\nlong=" + longValue.toLatin1() + "\n") << QList<Write> {}
        << QList<Read> {{u"A"_s, u"long"_s, longValue.left(254)}}
        << QByteArray("[A]\nlong=" + longValue.toLatin1() + "\n");
    QTest::newRow("names match without case and blanks")
        << QByteArray("[ ListOfUsers ]\n User# 1 =Ann\n") << QList<Write> {{u"LISTOFUSERS"_s, u"user# 1"_s, u"Bob"_s}}
        << QList<Read> {{u"listofusers"_s, u"  USER# 1"_s, u"Bob"_s}} << QByteArray("[ ListOfUsers ]\n User# 1 =Bob\n");
    QTest::newRow("value keeps its blanks and equals signs")
        << QByteArray() << QList<Write> {{u"A"_s, u"k"_s, u" a=b  "_s}} << QList<Read> {{u"A"_s, u"k"_s, u" a=b  "_s}}
        << QByteArray("[A]\nk= a=b  \n");
    QTest::newRow("replacement keeps the line order")
        << QByteArray("[A]\na=1\nb=2\nc=3\n") << QList<Write> {{u"A"_s, u"b"_s, u"20"_s}}
        << QList<Read> {{u"A"_s, u"b"_s, u"20"_s}} << QByteArray("[A]\na=1\nb=20\nc=3\n");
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
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf[A]\na=1\n") << QList<Write> {{u"A"_s, u"b"_s, u"2"_s}}
                                     << QList<Read> {{u"A"_s, u"a"_s, u"1"_s}} << QByteArray("[A]\na=1\nb=2\n");
    QTest::newRow("other lines are kept")
        << QByteArray("; note\n[A]\nnot an entry\na=1\n") << QList<Write> {{u"A"_s, u"a"_s, u"2"_s}}
        << QList<Read> {{u"A"_s, u"not an entry"_s, Default}} << QByteArray("; note\n[A]\nnot an entry\na=2\n");
    QTest::newRow("user ID with brackets is an entry")
        << QByteArray() << QList<Write> {{u"Passwords"_s, u"[work] Ann <a@x>"_s, u"NONE"_s}}
        << QList<Read> {{u"Passwords"_s, u"[work] Ann <a@x>"_s, u"NONE"_s}}
        << QByteArray("[Passwords]\n[work] Ann <a@x>=NONE\n");
    QTest::newRow("first of duplicate keys counts, removal takes all")
        << QByteArray("[A]\na=1\na=2\n") << QList<Write> {} << QList<Read> {{u"A"_s, u"a"_s, u"1"_s}}
        << QByteArray("[A]\na=1\na=2\n");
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
    for (const Read& r : std::as_const(reads))
        QCOMPARE(profileReadString(m_path, r.section, r.key, Default), r.expected);
    QCOMPARE(readAll(m_path), after);
}

void TestProfile::number_data()
{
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
    QCOMPARE(profileNumber(text), number);
}

void TestProfile::unstorableTextIsRefused_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("line break in a value") << u"A"_s << u"a"_s << u"1\n[Evil]\nx=2"_s;
    QTest::newRow("carriage return in a value") << u"A"_s << u"a"_s << u"1\r"_s;
    QTest::newRow("line break in a key") << u"A"_s << u"a\nb"_s << u"1"_s;
    QTest::newRow("equals sign in a key") << u"A"_s << u"a=b"_s << u"1"_s;
    QTest::newRow("bracket in a section") << u"A]x"_s << u"a"_s << u"1"_s;
    QTest::newRow("empty section") << u" "_s << u"a"_s << u"1"_s;
}

void TestProfile::unstorableTextIsRefused()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    writeAll(m_path, "[A]\na=0\n");
    QString error;
    QVERIFY(!profileWriteString(m_path, section, key, value, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readAll(m_path), QByteArray("[A]\na=0\n"));
}

void TestProfile::writeEntriesIsOneWrite()
{
    writeAll(m_path, "[ListOfRecs]\nNumberOfRecs= 3\nREC# 1=old1\nREC# 2=old2\nREC# 3=old3\n[Passwords]\nAnn=NONE\n");
    QList<QPair<QString, QString>> entries {
        {u"NumberOfRecs"_s, u" 2"_s}, {u"REC# 1"_s, u"new1"_s}, {u"REC# 2"_s, u"new2"_s}, {u"REC# 4"_s, u"new4"_s}};
    QVERIFY(profileWriteEntries(m_path, u"ListOfRecs"_s, entries));
    QCOMPARE(readAll(m_path),
             QByteArray("[ListOfRecs]\nNumberOfRecs= 2\nREC# 1=new1\nREC# 2=new2\nREC# 3=old3\n"
                        "REC# 4=new4\n[Passwords]\nAnn=NONE\n"));

    // One refused entry refuses the whole write: the file never holds half a listing.
    entries = {{u"NumberOfRecs"_s, u" 1"_s}, {u"REC# 1"_s, u"bad\nline"_s}};
    QVERIFY(!profileWriteEntries(m_path, u"ListOfRecs"_s, entries));
    QCOMPARE(profileReadString(m_path, u"ListOfRecs"_s, u"NumberOfRecs"_s, Default), u" 2"_s);
}

void TestProfile::failedWriteKeepsOldFile()
{
    const QByteArray old = "[A]\na=1\n";
    writeAll(m_path, old);
    QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), u"1"_s);

    // A file-size limit cuts the write off halfway, as a full disk or a crash would.
    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool written = profileWriteString(m_path, u"A"_s, u"a"_s, QString(20000, u'y'), &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!written);
    QVERIFY(error.contains(m_path));
    QCOMPARE(readAll(m_path), old);
    QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), u"1"_s);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"ORVANE.ini"_s});

    const QString missingDirectory = m_dir->filePath(u"missing/ORVANE.ini"_s);
    QVERIFY(!profileWriteString(missingDirectory, u"A"_s, u"a"_s, u"1"_s, &error));
    QVERIFY(!QFile::exists(missingDirectory));
}

void TestProfile::permissions()
{
    const mode_t savedMask = ::umask(022);
    QVERIFY(profileWriteString(m_path, u"A"_s, u"a"_s, u"1"_s));
    ::umask(savedMask);
    QCOMPARE(modeOf(m_path), 0600);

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
    QTest::newRow("same size and time, other file") << QByteArray("[A]\na=2\n") << true << true;
}

void TestProfile::otherWritersAreSeen()
{
    QFETCH(QByteArray, replacement);
    QFETCH(bool, sameTime);
    QFETCH(bool, newFile);

    writeAll(m_path, "[A]\na=1\n");
    setModified(m_path, 1000000000);
    QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), u"1"_s);
    QCOMPARE(profileReadString(m_path, u"a"_s, u"A"_s, Default), u"1"_s);

    const QString target = newFile ? m_dir->filePath(u"other.ini"_s) : m_path;
    writeAll(target, replacement);
    setModified(target, sameTime ? 1000000000 : 1000000001);
    if (newFile) {
        QVERIFY(::rename(QFile::encodeName(target).constData(), QFile::encodeName(m_path).constData()) == 0);
    }
    QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), QString::fromLatin1(replacement.mid(6).chopped(1)));

    // A write starts from what the other writer left.
    QVERIFY(profileWriteString(m_path, u"A"_s, u"b"_s, u"3"_s));
    QCOMPARE(readAll(m_path), replacement + "b=3\n");

    QVERIFY(QFile::remove(m_path));
    QCOMPARE(profileReadString(m_path, u"A"_s, u"a"_s, Default), Default);
}

QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
