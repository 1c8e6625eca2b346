/*
 * Exercises the listing of PGP key rings from end to end: parsing PGP's text output, quoting paths
 * for the batch line, running a scripted fake PGP, and storing the result in the key lists and the
 * settings file. Most slots give the fake a script, call a listing function or the settings
 * start-up, then compare the shared lists, the file on disk and what is left in the PGP directory.
 * A fixture built before each test row supplies that directory and records messages. The later
 * cases put links, FIFOs and another user's files at the names a listing uses, or hold its lock
 * from a second process. Rows that need a second user are skipped unless the tests run as root.
 */
#include "fixture.h"
#include "keys/listing.h"
#include "keys/settings.h"
#include "keys/setupinifile.h"
#include "lockholder.h"
#include "pgp/runner.h"
#include "pgp/state.h"
#include "platform/files/ownership.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The column title "User ID" begins at index 30, the column where the key lines below put their
// user IDs.
const QString Header = u"Type bits/keyID    Date       User ID"_s;

// Type (3 characters) plus the fixed middle (27) makes 30, so the user ID begins at index 30. A
// different type must also have three characters, as "pub" and "sec" do, or the ID moves out of
// its column.
QString keyLine(const QString& userId, const QString& type = u"pub"_s)
{
    return type + u"   255/1A2B3C4D 2026/01/02 "_s + userId;
}

// Thirty blanks stand where a key line has its type, key and date, so the text lands in the user
// ID column and belongs to the key above it.
QString continuation(const QString& userId)
{
    return QString(30, u' ') + userId;
}

// The fake's "stdout" action takes escapes, so the listing can sit on one script line.
QString escaped(const QString& text)
{
    QString out = text;
    // Backslashes have to be doubled first. In the other order the backslash of each new \n escape
    // would be doubled too, and the fake would print a backslash and an n instead of ending the
    // line.
    out.replace(u'\\', u"\\\\"_s).replace(u'\n', u"\\n"_s);
    return out;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with the same name
// plus _data supplies the rows of its test. init() and cleanup() run around each row, so no row
// sees the fixture of another.
class TestListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void batchWords_data();
    void batchWords();

    void init();
    void cleanup();
    void listsBothRingsIntoListsAndFile();
    void emptyRingKeepsLists();
    void failedListingChangesNothing_data();
    void failedListingChangesNothing();
    void batchLineRunsThroughPif();
    void staleOutputIsNotRead();
    void damagedFileIsBoundedAndReported_data();
    void damagedFileIsBoundedAndReported();
    void unholdableUserIdIsStoredEscaped();
    void firstStartWritesOnlyComplete();
    void plantedBatchFileIsReplaced_data();
    void plantedBatchFileIsReplaced();
    void plantedListingIsNotRead_data();
    void plantedListingIsNotRead();
    void listingWaitsWhileAnotherLists();
    void secondUserCannotHoldTheLock_data();
    void secondUserCannotHoldTheLock();
    void secondUserCannotTakeOurLock();

private:
    // Held by pointer so that cleanup() can destroy it and init() can build a new one for the next
    // row.
    std::unique_ptr<TestFixture> m_fixture;
};

void TestListing::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("ids");

    // The outcomes travel through the table as int, and parse() casts the parsed one the same way
    // before it compares.
    const int keys = int(KeyListing::Outcome::Keys);
    const int none = int(KeyListing::Outcome::NoKeys);
    const int cut = int(KeyListing::Outcome::CutShort);

    // A complete listing has a line after its last key that is too short to hold a user ID. Here
    // it is the 22-character summary, and its presence makes the outcome Keys rather than
    // CutShort.
    QTest::newRow("blank lines, header, three keys, summary") << u"\n\n"_s + Header + u"\n"_s + keyLine(u"Ann"_s)
            + u"\n"_s + keyLine(u"Bob <b@x>"_s) + u"\n"_s + keyLine(u"Cy"_s)
            + u"\n3 matching keys found.\n"_s << keys << QStringList {u"Ann"_s, u"Bob <b@x>"_s, u"Cy"_s};
    QTest::newRow("continuation line") << Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n"_s + continuation(u"Ann 2"_s)
            + u"\n1 matching key found.\n"_s
                                       << keys << QStringList {u"Ann"_s, u"Ann 2"_s};
    // Pins the length limit from both sides: the key line has 30 + 1 = 31 characters and gives
    // "Z", while the line of 30 x's has nothing at index 30 and ends the list.
    QTest::newRow("31 characters: one-character user ID") << Header + u"\n"_s + keyLine(u"Z"_s) + u"\n"_s
            + QString(30, u'x') + u"\nmore\n"_s << keys << QStringList {u"Z"_s};
    // The empty line ends the list here. Blanks at the end of a user ID are part of it and must
    // not be trimmed, or the stored name would differ from the one in the ring.
    QTest::newRow("trailing blanks kept")
        << Header + u"\n"_s + keyLine(u"Ann  "_s) + u"\n\n"_s << keys << QStringList {u"Ann  "_s};
    QTest::newRow("carriage returns") << u"\r\n"_s + Header + u"\r\n"_s + keyLine(u"Ann"_s) + u"\r\n1 key\r\n"_s << keys
                                      << QStringList {u"Ann"_s};
    // A key line counts even without a header above it. Once the list has begun, the header is
    // read like any other long line: what follows index 30, "User ID", becomes an entry of its
    // own.
    QTest::newRow("key line before the header") << keyLine(u"Early"_s) + u"\n"_s + Header + u"\n"_s + keyLine(u"Late"_s)
            + u"\n\n"_s << keys << QStringList {u"Early"_s, Header.mid(30), u"Late"_s};
    // A key whose only user ID is empty, and a second user ID that is: neither ends the list.
    QTest::newRow("key without a user ID") << Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n"_s + keyLine(QString())
            + u"\n"_s + keyLine(u"Bob"_s) + u"\n3 matching keys found.\n"_s
                                           << keys << QStringList {u"Ann"_s, u"Bob"_s};
    QTest::newRow("empty further user ID") << Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n"_s + continuation(QString())
            + u"\n"_s + keyLine(u"Bob"_s) + u"\n2 matching keys found.\n"_s
                                           << keys << QStringList {u"Ann"_s, u"Bob"_s};
    // With its one user ID empty, the ring has nothing to offer. The summary still shows that the
    // output was complete, so the outcome is NoKeys and not CutShort.
    QTest::newRow("only key without a user ID")
        << Header + u"\n"_s + keyLine(QString(), u"sec"_s) + u"\n1 matching key found.\n"_s << none << QStringList();
    // A revoked key is shown, but none of its user IDs is offered.
    QTest::newRow("revoked key") << Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n"_s + keyLine(u"*** KEY REVOKED ***"_s)
            + u"\n"_s + continuation(u"Rex"_s) + u"\n"_s + continuation(u"Rex 2"_s) + u"\n"_s + keyLine(u"Bob"_s)
            + u"\n3 matching keys found.\n"_s
                                 << keys << QStringList {u"Ann"_s, u"Bob"_s};
    // With no earlier key to fall back on, the continuation "Rex" must still be dropped. The next
    // key line, "Bob", ends the skipping.
    QTest::newRow("revoked key first") << Header + u"\n"_s + keyLine(u"*** KEY REVOKED ***"_s) + u"\n"_s
            + continuation(u"Rex"_s) + u"\n"_s + keyLine(u"Bob"_s) + u"\n2 matching keys found.\n"_s
                                       << keys << QStringList {u"Bob"_s};
    // Each such character is replaced by the \x escapes of its UTF-8 bytes: U+202E becomes e2 80
    // ae, U+200B e2 80 8b and U+FEFF ef bb bf. The visible characters around them stay as they
    // were.
    QTest::newRow("invisible and direction characters escaped")
        << Header + u"\n"_s + keyLine(u"\u202E>gro.elpmaxe@ecila< ecilA"_s) + u"\n"_s
            + continuation(u"A\u200Bb\uFEFF"_s) + u"\n1 matching key found.\n"_s
        << keys << QStringList {u"\\xe2\\x80\\xae>gro.elpmaxe@ecila< ecilA"_s, u"A\\xe2\\x80\\x8bb\\xef\\xbb\\xbf"_s};
    QTest::newRow("empty ring") << u"\n"_s + Header + u"\n0 matching keys found.\n"_s << none << QStringList();
    // A short line of text is enough for NoKeys, even without a header. The next rows are the
    // contrast: with no output, or none after the header, nothing shows that PGP finished, and the
    // outcome is CutShort.
    QTest::newRow("message before any key") << u"Key ring not found.\n"_s << none << QStringList();
    QTest::newRow("empty output") << QString() << cut << QStringList();
    QTest::newRow("header only") << u"\n"_s + Header + u"\n"_s << cut << QStringList();
    // The key was read, yet the ids stay empty: a listing that stops right after a key line may
    // lack further keys, so no part of it is handed on. A line end after the key makes no
    // difference.
    QTest::newRow("key line last") << Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n"_s << cut << QStringList();
    QTest::newRow("key line last, no line end") << Header + u"\n"_s + keyLine(u"Ann"_s) << cut << QStringList();
}

void TestListing::parse()
{
    QFETCH(QString, text);
    QFETCH(int, outcome);
    QFETCH(QStringList, ids);
    const KeyListing listing = parseKeyListing(text);
    QCOMPARE(int(listing.outcome), outcome);
    QCOMPARE(listing.ids, ids);
}

void TestListing::batchWords_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("word");

    // A tilde inside the path needs no quotes, since the shell expands one only at the start of a
    // word. The row with the leading tilde shows the opposite case.
    QTest::newRow("plain") << u"/home/al/.pgp/~prkeys.txt"_s << u"/home/al/.pgp/~prkeys.txt"_s;
    QTest::newRow("blank") << u"/home/al b/.pgp/PGP.EXE"_s << u"'/home/al b/.pgp/PGP.EXE'"_s;
    QTest::newRow("shell characters") << u"/x/$(rm -rf ~)/PGP.EXE"_s << u"'/x/$(rm -rf ~)/PGP.EXE'"_s;
    // Nothing can be escaped inside single quotes, so the word closes them, adds \' and opens them
    // again: it's becomes 'it'\''s'.
    QTest::newRow("single quote") << u"/x/it's/PGP.EXE"_s << u"'/x/it'\\''s/PGP.EXE'"_s;
    QTest::newRow("leading tilde") << u"~pgp/PGP.EXE"_s << u"'~pgp/PGP.EXE'"_s;
}

void TestListing::batchWords()
{
    QFETCH(QString, path);
    QFETCH(QString, word);
    QCOMPARE(shellWord(path), word);
}

void TestListing::init()
{
    m_fixture = std::make_unique<TestFixture>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->error()));
}

void TestListing::cleanup()
{
    // The patience is static and outlives the fixture. Without this, the 2 seconds set by the test
    // with the second user's lock would hold for the tests after it.
    ListingLock::setPatience(std::chrono::seconds(10));
    m_fixture.reset();
}

void TestListing::listsBothRingsIntoListsAndFile()
{
    // The spies are in place before the listing, so the counts of 1 further down show that each
    // list announces its change once, and that listing one ring does not signal for the other.
    QSignalSpy usersChanged(&keyLists(), &KeyLists::usersChanged);
    QSignalSpy recipientsChanged(&keyLists(), &KeyLists::recipientsChanged);
    // One script serves both rings: each "when" part answers the run that names its ring. The
    // secret ring has two keys and the public one three, so a mix-up would show in the counts.
    m_fixture->pgp.setScript(u"when secring\nstdout "_s
                             + escaped(u"\n"_s + Header + u"\n"_s + keyLine(u"zoe <z@x>"_s, u"sec"_s) + u"\n"_s
                                       + keyLine(u"Adam"_s, u"sec"_s) + u"\n2 matching keys found.\n"_s)
                             + u"\nwhen pubring\nstdout "_s
                             + escaped(u"\n"_s + Header + u"\n"_s + keyLine(u"zoe <z@x>"_s) + u"\n"_s
                                       + keyLine(u"Adam"_s) + u"\n"_s + keyLine(u"bea  "_s)
                                       + u"\n3 matching keys found.\n"_s)
                             + u"\n"_s);
    QVERIFY(ListSecretRing().listed);
    QVERIFY(ListPublicRing().listed);

    const OrvaneState& s = state();
    const KeyLists& lists = keyLists();
    QCOMPARE(lists.UserIds(), (QStringList {u"zoe <z@x>"_s, u"Adam"_s}));
    QCOMPARE(lists.UserCount(), 2);
    // The passphrases are fetched when they are used, not with the listing.
    QVERIFY(!keyLists().passphraseLoaded(0) && !keyLists().passphraseLoaded(1));
    // Asks for the second entry first, which shows that a fetch loads that entry alone. "NONE" is
    // the answer for a user without a stored passphrase, and it counts as loaded too.
    QCOMPARE(keyLists().Passphrase(1), u"NONE"_s);
    QVERIFY(!keyLists().passphraseLoaded(0) && keyLists().passphraseLoaded(1));
    QCOMPARE(keyLists().Passphrase(0), u"NONE"_s);
    QCOMPARE(lists.RecipientIds(), (QStringList {u"zoe <z@x>"_s, u"Adam"_s, u"bea  "_s}));
    QCOMPARE(lists.RecipientCount(), 3);
    QCOMPARE(usersChanged.size(), 1);
    QCOMPARE(recipientsChanged.size(), 1);

    // Compares the whole file, because its exact form matters: a blank follows the = of the counts
    // but not of the names, and the two blanks after "bea" survive. The read through ReadIniString
    // then shows they come back as well.
    QCOMPARE(readFile(s.IniPath),
             u"[ListOfUsers]\nNumberOfUsers= 2\nUser# 1=zoe <z@x>\nUser# 2=Adam\n"
             "[ListOfRecs]\nNumberOfRecs= 3\nREC# 1=zoe <z@x>\nREC# 2=Adam\nREC# 3=bea  \n"_s);
    QCOMPARE(ReadIniString(u"ListOfRecs"_s, u"REC# 3"_s, {}, s.IniPath), u"bea  "_s);
    QVERIFY(!QFile::exists(s.PgpPath + u"~prkeys.bat"_s));
    QVERIFY(!QFile::exists(s.PgpPath + u"~prkeys.txt"_s));
    QCOMPARE(m_fixture->pgp.runs().size(), 2);
    QCOMPARE(m_fixture->platform.messages.size(), 0);
}

void TestListing::emptyRingKeepsLists()
{
    // Both lists start with one entry, so the empty secret ring that follows has something to
    // change and the public list something to keep.
    m_fixture->pgp.setScript(u"always\nstdout "_s + escaped(Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n1 key\n"_s)
                             + u"\n"_s);
    QVERIFY(ListPublicRing().listed);
    QVERIFY(ListSecretRing().listed);
    m_fixture->pgp.setScript(u"always\nstdout "_s + escaped(u"\n"_s + Header + u"\n0 matching keys found.\n"_s)
                             + u"\n"_s);
    QVERIFY(ListSecretRing().listed);

    // An empty ring is a successful listing: the user list in memory goes to zero, and index 0,
    // now past its end, gives "NONE" without loading anything.
    QCOMPARE(keyLists().UserCount(), 0);
    QCOMPARE(keyLists().Passphrase(0), u"NONE"_s);
    QVERIFY(!keyLists().passphraseLoaded(0));
    QCOMPARE(keyLists().RecipientCount(), 1); // the public list is not touched
    // The count in the file becomes 0 (with its leading blank), but the old "User# 1" line stays.
    // The count therefore decides how many entries are valid, not the presence of a line.
    QCOMPARE(ReadIniString(u"ListOfUsers"_s, u"NumberOfUsers"_s, {}, state().IniPath), u" 0"_s);
    QCOMPARE(ReadIniString(u"ListOfUsers"_s, u"User# 1"_s, {}, state().IniPath), u"Ann"_s);
}

void TestListing::failedListingChangesNothing_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("output cut short") << u"always\nstdout "_s + escaped(Header + u"\n"_s + keyLine(u"New"_s) + u"\n"_s)
            + u"\n"_s;
    QTest::newRow("no output") << u"always\nexit 1\n"_s;
    // "-" is no script but a marker for the test body, which then removes the PIF so that PGP
    // cannot be started.
    QTest::newRow("PGP never runs") << u"-"_s;
}

void TestListing::failedListingChangesNothing()
{
    QFETCH(QString, script);
    // A first good listing puts "Old" into memory and file. Without it, "changes nothing" could
    // not be told from "was empty all along".
    m_fixture->pgp.setScript(u"always\nstdout "_s + escaped(Header + u"\n"_s + keyLine(u"Old"_s) + u"\n1 key\n"_s)
                             + u"\n"_s);
    QVERIFY(ListSecretRing().listed);
    const QString before = readFile(state().IniPath);

    if (script == u"-"_s)
        QVERIFY(QFile::remove(m_fixture->pgp.path() + u"~PRKEYS.PIF"_s));
    else
        m_fixture->pgp.setScript(script);
    m_fixture->platform.messages.clear();
    QSignalSpy usersChanged(&keyLists(), &KeyLists::usersChanged);
    QVERIFY(!ListSecretRing().listed);

    QCOMPARE(keyLists().UserIds(), QStringList {u"Old"_s});
    QCOMPARE(keyLists().UserCount(), 1);
    QCOMPARE(usersChanged.size(), 0);
    // The file must be the same to the byte: a failed listing may not rewrite the count or a name.
    // The working files have to be gone on this path as well.
    QCOMPARE(readFile(state().IniPath), before);
    QVERIFY(!QFile::exists(m_fixture->pgp.path() + u"~prkeys.bat"_s));
    QVERIFY(!QFile::exists(m_fixture->pgp.path() + u"~prkeys.txt"_s));
}

void TestListing::batchLineRunsThroughPif()
{
    m_fixture->pgp.setScript(u"always\nstdout "_s + escaped(Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n1 key\n"_s)
                             + u"\n"_s);
    QVERIFY(ListPublicRing().listed);
    const QList<QJsonObject> runs = m_fixture->pgp.runs();
    QCOMPARE(runs.size(), 1);
    // Checks the arguments PGP really received after passing through the batch file and the PIF:
    // the ring is given by its bare name, without a path.
    QCOMPARE(runs[0].value(u"args"_s).toVariant().toStringList(), (QStringList {u"-kv"_s, u"pubring.pgp"_s}));
}

void TestListing::staleOutputIsNotRead()
{
    // An earlier run left its output behind; this run's PGP never starts.
    writeFile(m_fixture->pgp.path() + u"~prkeys.txt"_s,
              (Header + u"\n"_s + keyLine(u"Stale"_s, u"sec"_s) + u"\n1 matching key found.\n"_s).toUtf8());
    QVERIFY(QFile::remove(m_fixture->pgp.path() + u"~PRKEYS.PIF"_s));
    QSignalSpy usersChanged(&keyLists(), &KeyLists::usersChanged);
    // The old file holds a complete, well-formed listing, so parsing could not reject it. The
    // listing has to fail because this run produced no output, and the old file must be gone
    // afterwards.
    QVERIFY(!ListSecretRing().listed);
    QCOMPARE(keyLists().UserIds(), QStringList());
    QCOMPARE(usersChanged.size(), 0);
    QVERIFY(!QFile::exists(m_fixture->pgp.path() + u"~prkeys.txt"_s));
}

void TestListing::damagedFileIsBoundedAndReported_data()
{
    QTest::addColumn<QString>("kind"); // "file", "directory" or "fifo"
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("passphrases");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QString>("message"); // a part of the one message; empty: none

    // A passphrase under the user ID "NONE" shows a store lookup made for an entry that is absent.
    const QByteArray lookups = "[Passwords]\nNONE=looked up\nAnn=ann's\n";
    const QString text = u"[ListOfUsers]\nNumberOfUsers= 1\nUser# 1=Ann\n"_s;
    // The mark FF FE announces little-endian UTF-16. The units come in the machine's own order,
    // which matches on a little-endian machine, and each takes two bytes, hence size() * 2.
    const QByteArray utf16
        = QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // Reading stops where the entries end, not at the count: of 999999999 users one is found and
    // the shortfall is reported. The negative count of recipients gives an empty list and no
    // report of its own.
    QTest::newRow("huge count in a small file")
        << u"file"_s
        << "[ListOfUsers]\nNumberOfUsers= 999999999\nUser# 1=Ann\n[ListOfRecs]\nNumberOfRecs=-5\nREC# 1=Bob\n" + lookups
        << QStringList {u"Ann"_s} << QStringList {u"ann's"_s} << QStringList() << u"1 of its 999999999 entries"_s;
    // 99999999999 does not fit an int and is taken as 2147483647, the figure the report then
    // names. Both entries present are still read.
    QTest::newRow("count beyond int") << u"file"_s
                                      << "[ListOfRecs]\nNumberOfRecs= 99999999999\nREC# 1=Bob\nREC# 2=Cy\n" + lookups
                                      << QStringList() << QStringList() << QStringList {u"Bob"_s, u"Cy"_s}
                                      << u"recipients ends after 2 of its 2147483647 entries"_s;
    // A gap is not the end of the list. User 2 becomes "NONE" so that Cy keeps its number, and no
    // report is made. Its passphrase must be "NONE" and not "looked up", which would mean the
    // placeholder had been searched for in the store.
    QTest::newRow("entry missing in the middle")
        << u"file"_s << "[ListOfUsers]\nNumberOfUsers= 3\nUser# 1=Ann\nUser# 3=Cy\n" + lookups
        << QStringList {u"Ann"_s, u"NONE"_s, u"Cy"_s} << QStringList {u"ann's"_s, u"NONE"_s, u"NONE"_s} << QStringList()
        << QString();
    // The passwords come first here so that the file can break off inside the user list. "User#
    // 2=Bo" has no line end but still counts, giving 2 of 3 entries.
    QTest::newRow("cut short") << u"file"_s << lookups + "[ListOfUsers]\nNumberOfUsers= 3\nUser# 1=Ann\nUser# 2=Bo"
                               << QStringList {u"Ann"_s, u"Bo"_s} << QStringList {u"ann's"_s, u"NONE"_s}
                               << QStringList() << u"user IDs ends after 2 of its 3 entries"_s;
    // The literal is split after \x7f because the E of ELF would otherwise be read as another hex
    // digit. The length 24 (10 bytes up to the last zero, 14 for the section line) is given
    // because the zeros would end a plain C string early.
    QTest::newRow("binary") << u"file"_s
                            << QByteArray("\x7f"
                                          "ELF\x02\x01\x01\0\0\0[ListOfUsers]\n",
                                          24)
                            << QStringList() << QStringList() << QStringList() << u"binary data"_s;
    QTest::newRow("UTF-16") << u"file"_s << utf16 << QStringList() << QStringList() << QStringList() << u"UTF-16"_s;
    QTest::newRow("directory") << u"directory"_s << QByteArray() << QStringList() << QStringList() << QStringList()
                               << u"it is a directory"_s;
    // Opening a FIFO to read normally blocks until someone writes, so this row would hang if the
    // file were opened like a regular one.
    QTest::newRow("FIFO") << u"fifo"_s << QByteArray() << QStringList() << QStringList() << QStringList()
                          << u"not a regular file"_s;
}

void TestListing::damagedFileIsBoundedAndReported()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, users);
    QFETCH(QStringList, passphrases);
    QFETCH(QStringList, recipients);
    QFETCH(QString, message);

    const QString ini = state().IniPath;
    if (kind == u"directory"_s)
        QVERIFY(QDir().mkdir(ini));
    else if (kind == u"fifo"_s)
        QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
    else
        writeFile(ini, bytes);
    // A leftover entry that must disappear: each row expects the recipients to come from the file
    // or to be empty, even where the file cannot be read at all.
    keyLists().setRecipients({u"from before"_s});

    const IniSetUp setUp = SetUpIniFile(ini);
    // A damaged file does not stop the start. Set-up counts as done, with whatever entries could
    // be read, and the damage is told in the returned reports.
    QVERIFY(setUp.done);
    QCOMPARE(keyLists().UserIds(), users);
    // Passphrases are fetched one by one for the entries that exist, so the loop is bounded by the
    // list read and not by the count claimed in the file.
    QStringList fetched;
    for (int i = 0; i < keyLists().UserCount(); ++i)
        fetched.append(keyLists().Passphrase(i));
    QCOMPARE(fetched, passphrases);
    QCOMPARE(keyLists().RecipientIds(), recipients);
    QVERIFY(m_fixture->platform.messages.isEmpty()); // the window says what it returns
    const QList<Report>& messages = setUp.reports;
    QCOMPARE(messages.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        QCOMPARE(messages[0].title, u"Orvane"_s);
        QCOMPARE(messages[0].style, int(MbExclamation));
        QVERIFY2(messages[0].text.contains(ini) && messages[0].text.contains(message), qPrintable(messages[0].text));
    }
    if (kind == u"directory"_s)
        QVERIFY(QDir().rmdir(ini));
}

void TestListing::unholdableUserIdIsStoredEscaped()
{
    // A raw carriage return inside a user ID, as another PGP may list it; the fake's script takes it as it is.
    m_fixture->pgp.setScript(
        u"always\nstdout "_s
        + escaped(Header + u"\n"_s + keyLine(u"Ann\r <ann@x>"_s) + u"\n"_s + keyLine(u"Bob"_s) + u"\n2 keys\n"_s)
        + u"\n"_s);
    QVERIFY(ListPublicRing().listed);
    // The carriage return is kept as the four characters \x0d. Written raw it could break the line
    // in the settings file, and the entry would not come back as one name.
    QCOMPARE(keyLists().RecipientIds(), (QStringList {u"Ann\\x0d <ann@x>"_s, u"Bob"_s}));
    QCOMPARE(readFile(state().IniPath), u"[ListOfRecs]\nNumberOfRecs= 2\nREC# 1=Ann\\x0d <ann@x>\nREC# 2=Bob\n"_s);
    QCOMPARE(m_fixture->platform.messages.size(), 0);

    // The next start has the same list.
    keyLists().setRecipients({});
    // The list is emptied first, so what is compared next must have come from the file. The escape
    // is read back unchanged and is not escaped a second time.
    QVERIFY(SetUpIniFile(state().IniPath).done);
    QCOMPARE(keyLists().RecipientIds(), (QStringList {u"Ann\\x0d <ann@x>"_s, u"Bob"_s}));
}

void TestListing::firstStartWritesOnlyComplete()
{
    // The public listing fails after the secret one has gone into the settings: nothing reaches the disk.
    m_fixture->pgp.setScript(u"when secring\nstdout "_s + escaped(Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n1 key\n"_s)
                             + u"\nwhen pubring\nexit 1\n"_s);
    const QString ini = state().IniPath;
    QVERIFY(!SetUpIniFile(ini).done);
    QVERIFY(!QFile::exists(ini));
    // Looks for hidden files too, so a half-written or temporary settings file left behind by the
    // failed start would be found.
    QCOMPARE(QDir(m_fixture->pgp.path()).entryList({u"*ORVANE*"_s}, QDir::Files | QDir::Hidden), QStringList());

    m_fixture->pgp.setScript(u"always\nstdout "_s + escaped(Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n1 key\n"_s)
                             + u"\n"_s);
    QVERIFY(SetUpIniFile(ini).done);
    QCOMPARE(readFile(ini),
             u"[ListOfUsers]\nNumberOfUsers= 1\nUser# 1=Ann\n[ListOfRecs]\nNumberOfRecs= 1\nREC# 1=Ann\n"_s);
    // Takes away the owner's read and write bits, which Qt reports as both Owner and User. Nothing
    // may remain: no access for group or others, and no execute bit.
    QCOMPARE(QFileInfo(ini).permissions()
                 & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::Permissions());
}

void TestListing::plantedBatchFileIsReplaced_data()
{
    QTest::addColumn<QString>("planted"); // what stands at ~prkeys.bat before the listing
    QTest::newRow("a link to the user's file") << u"link"_s;
    QTest::newRow("a FIFO") << u"fifo"_s;
    QTest::newRow("a second user's batch") << u"foreign"_s;
}

void TestListing::plantedBatchFileIsReplaced()
{
    QFETCH(QString, planted);
    if (planted == u"foreign"_s && ::getuid() != 0)
        QSKIP("giving a file to a second user needs root; this row runs when the tests run as root");
    const QString batch = m_fixture->pgp.path() + u"~prkeys.bat"_s;
    const QByteArray batchName = QFile::encodeName(batch);
    // Stands outside the PGP directory and is the target of the link row. If the batch were
    // written through the link, this file would lose its contents.
    const QString victim = m_fixture->temp.filePath(u"precious"_s);
    writeFile(victim, "the user's own file\n");
    if (planted == u"link"_s) {
        QVERIFY(QFile::link(victim, batch));
    } else if (planted == u"fifo"_s) {
        QCOMPARE(::mkfifo(batchName.constData(), 0666), 0);
    } else {
        writeFile(batch, "touch planted-batch-ran\n");
        // 65534 is an id other than root's, which this row runs as. The mode 0666 lets anyone
        // write the file, so its owner and mode both differ from what the listing should run.
        QCOMPARE(::chown(batchName.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(batchName.constData(), 0666), 0);
    }
    // What the listing runs: looked at as it starts.
    struct stat running
    { };
    // Stays -1 if the observer is never called, so the later comparison with 0 shows both that PGP
    // was started and that the batch existed then. lstat is used because stat would follow a link
    // and hide it.
    int looked = -1;
    setRunPgpObserver([&](const QString&, int) { looked = ::lstat(batchName.constData(), &running); });
    m_fixture->pgp.setScript(u"always\nstdout "_s + escaped(Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n1 key\n"_s)
                             + u"\n"_s);
    // The result is kept and the observer removed before any check. A failing QVERIFY returns at
    // once, and the observer would then stay set with references to locals that are gone.
    const bool listed = ListPublicRing().listed;
    setRunPgpObserver({});

    QVERIFY(listed);
    QCOMPARE(keyLists().RecipientIds(), QStringList {u"Ann"_s});
    QCOMPARE(looked, 0);
    // At the moment of the run the batch is a regular file, owned by the running user and with
    // mode 0600: the planted one was replaced, not reused or written into.
    QVERIFY(S_ISREG(running.st_mode));
    QCOMPARE(running.st_uid, ::getuid());
    QCOMPARE(running.st_mode & 07777, mode_t(0600));
    QCOMPARE(readFile(victim), u"the user's own file\n"_s);
    QVERIFY(!QFile::exists(batch));
}

void TestListing::plantedListingIsNotRead_data()
{
    // A second user acts while PGP runs: ~PRKEYS.PIF runs his batch, which puts this at ~prkeys.txt.
    QTest::addColumn<QString>("planting");
    QTest::newRow("a link to a listing of his") << u"ln -s \"$1\" ~prkeys.txt"_s;
    QTest::newRow("a FIFO") << u"mkfifo ~prkeys.txt"_s;
    QTest::newRow("a listing of a second user") << u"cp \"$1\" ~prkeys.txt && chown 65534 ~prkeys.txt"_s;
}

void TestListing::plantedListingIsNotRead()
{
    QFETCH(QString, planting);
    if (planting.contains(u"chown"_s) && ::getuid() != 0)
        QSKIP("giving a file to a second user needs root; this row runs when the tests run as root");
    const QString his = m_fixture->temp.filePath(u"his listing"_s);
    writeFile(his, (Header + u"\n"_s + keyLine(u"Mallory"_s) + u"\n1 key\n"_s).toUtf8());
    const QString pgpDir = m_fixture->pgp.path();
    // Replaces the fixture's PIF, so the listing starts plant.bat instead of its own batch. In
    // this way the planting happens after the listing has prepared its files and before it reads
    // the output.
    writeFile(pgpDir + u"~PRKEYS.PIF"_s, "[Program]\nProgram=plant.bat\nCloseOnExit=Yes\n");
    // The batch file of a PIF gets no arguments: the path of his listing goes in through the environment.
    writeFile(pgpDir + u"plant.bat"_s,
              (u"set -- \"$HIS_LISTING\"; cd \"$(dirname \"$0\")\" && rm -f ~prkeys.txt && "_s + planting + u"\n"_s)
                  .toUtf8());
    qputenv("HIS_LISTING", QFile::encodeName(his));
    // As with an observer, the variable is unset before the checks, because a failing check would
    // return and leave it set for later tests.
    const bool listed = ListPublicRing().listed;
    qunsetenv("HIS_LISTING");

    QVERIFY(!listed);
    QCOMPARE(keyLists().RecipientIds(), QStringList());
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too. The
    // last check shows that removing the link left its target alone.
    QVERIFY(!QFileInfo::exists(pgpDir + u"~prkeys.txt"_s) && !QFileInfo(pgpDir + u"~prkeys.txt"_s).isSymLink());
    QCOMPARE(readFile(his), Header + u"\n"_s + keyLine(u"Mallory"_s) + u"\n1 key\n"_s);
}

// Another instance holds the listing lock and then dies without letting go (a kill): the listing waits with the
// event loop running, writes nothing meanwhile, and goes on once the holder is gone.
void TestListing::listingWaitsWhileAnotherLists()
{
    const QString pgpPath = state().PgpPath;
    m_fixture->pgp.setScript(u"always\nstdout "_s + escaped(Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n1 key\n"_s)
                             + u"\n"_s);
    QProcess holder;
    // One process holds it, so that a kill releases it.
    holder.start(
        u"sh"_s,
        {u"-c"_s, u"exec 9>\"$1\" && flock 9 && echo locked && exec sleep 60"_s, u"sh"_s, pgpPath + u"~prkeys.lck"_s});
    QVERIFY(holder.waitForStarted(5000));
    QVERIFY2(holder.waitForReadyRead(5000) && holder.readAll() == "locked\n", "the holder did not take the lock");

    int ticks = 0;
    bool listedMeanwhile = false;
    QTimer ticker;
    // The timer fires only if the waiting listing keeps the event loop running. On each tick
    // before the kill it looks for a batch file, which would mean the listing had not waited. The
    // fifth tick, after about 250 ms, kills the holder.
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        if (holder.state() != QProcess::NotRunning)
            listedMeanwhile = listedMeanwhile || QFile::exists(pgpPath + u"~prkeys.bat"_s);
        if (++ticks == 5) {
            holder.kill();
            holder.waitForFinished(5000);
        }
    });
    ticker.start(50);
    // Should the wait never end, the holder goes after a while and the check on the ticks fails.
    QTimer::singleShot(20000, &holder, [&holder] { holder.kill(); });
    QVERIFY(ListSecretRing().listed);
    ticker.stop();

    QVERIFY2(ticks >= 5, "the listing did not wait for the lock, or blocked the event loop while it waited");
    QVERIFY(!listedMeanwhile);
    QCOMPARE(keyLists().UserIds(), QStringList {u"Ann"_s});
    // The killed holder leaves its lock file behind, so this also shows that the listing clears it
    // away. The match is case-sensitive because ~PRKEYS.PIF belongs in the directory and must not
    // count.
    QVERIFY(QDir(pgpPath).entryList({u"~prkeys*"_s}, QDir::Files | QDir::Hidden | QDir::CaseSensitive).isEmpty());
    holder.waitForFinished(5000);
}

void TestListing::secondUserCannotHoldTheLock_data()
{
    // What a second user who can write to the PGP directory puts at the lock file's name before Orvane lists ("$1"),
    // and keeps there while he runs.
    QTest::addColumn<QString>("planting");
    QTest::addColumn<QString>("why"); // what the box says of the file
    // umask 0 gives the file mode 0666, so the user could open it and would then wait on the lock.
    // The refusal has to come from the owner of the file, not from its permissions.
    QTest::newRow("a lock file of his, locked")
        << u"umask 0 && exec 9>>\"$1\" && flock 9 && echo ready && exec sleep 60"_s << u"is not a file of yours"_s;
    // The link is relative and so points to "precious" in the PGP directory, a file the user does
    // own. The expected words are the system's text for ELOOP, which open gives for a link it was
    // told not to follow.
    QTest::newRow("a link of his to a file of the user's")
        << u"ln -s precious \"$1\" && echo ready && exec sleep 60"_s << u"Too many levels of symbolic links"_s;
    QTest::newRow("a FIFO of his") << u"mkfifo -m 666 \"$1\" && echo ready && exec sleep 60"_s
                                   << u"is not a file of yours"_s;
}

// A PGP directory that a second user can write to (the start refuses one, but it may become one while Orvane runs):
// what he puts at the lock file's name neither holds the listing up nor is used. The listing fails at once, saying
// why, and his file stays as it is.
void TestListing::secondUserCannotHoldTheLock()
{
    QFETCH(QString, planting);
    QFETCH(QString, why);
    if (::getuid() != 0)
        QSKIP("a second user's process needs root; this case runs when the tests run as root");
    const QString dir = m_fixture->pgp.path();
    const QByteArray dirName = QFile::encodeName(dir);
    QCOMPARE(::chmod(dirName.constData(), 0777), 0);
    // A guard and not a last statement, since a failing check or a skip leaves the function early
    // and the directory would stay open to everyone.
    const auto restore = qScopeGuard([&] { ::chmod(dirName.constData(), 0700); });
    writeFile(dir + u"precious"_s, "the user's own file\n");
    const QString lockPath = dir + u"~prkeys.lck"_s;
    LockHolder his;
    QVERIFY2(his.start(lockPath, planting, true), his.error().constData());
    struct stat planted
    { };
    // Confirms the starting point: the name exists and belongs to the second user. Otherwise the
    // refusal below could have another cause. The inode is kept for the comparison at the end.
    QCOMPARE(::lstat(QFile::encodeName(lockPath).constData(), &planted), 0);
    QCOMPARE(planted.st_uid, uid_t(65534));
    m_fixture->pgp.setScript(u"always\nstdout "_s + escaped(Header + u"\n"_s + keyLine(u"Ann"_s) + u"\n1 key\n"_s)
                             + u"\n"_s);
    // Were his lock waited for, the box would say another Orvane is listing.
    ListingLock::setPatience(std::chrono::seconds(2));

    const RingListing listing = ListSecretRing();

    QVERIFY(!listing.listed);
    QVERIFY(listing.explained);
    QCOMPARE(listing.reports.size(), 1);
    QVERIFY2(listing.reports[0].text.startsWith(u"Orvane couldn't use the lock file that keeps two Orvanes from "
                                                "listing the key rings at the same time, so it did not list them. "_s
                                                + lockPath),
             qPrintable(listing.reports[0].text));
    QVERIFY2(listing.reports[0].text.contains(why), qPrintable(listing.reports[0].text));
    QVERIFY2(listing.reports[0].text.endsWith(
                 u". Be sure that your PGP directory is yours alone and that you may write there."_s),
             qPrintable(listing.reports[0].text));
    // PGP was never started and the list is untouched: the lock comes before any work of the
    // listing. The holder still runs and the inode is the same, so his file was neither removed
    // nor replaced.
    QCOMPARE(m_fixture->pgp.runs().size(), 0);
    QCOMPARE(keyLists().UserIds(), QStringList());
    QVERIFY(his.isRunning());
    struct stat after
    { };
    QCOMPARE(::lstat(QFile::encodeName(lockPath).constData(), &after), 0);
    QCOMPARE(after.st_ino, planted.st_ino);
    QCOMPARE(readFile(dir + u"precious"_s), u"the user's own file\n"_s);
}

// In the user's own directory a second user can neither open the lock file while a listing holds it nor make one
// while none does: he cannot keep the listings waiting.
void TestListing::secondUserCannotTakeOurLock()
{
    if (::getuid() != 0)
        QSKIP("a second user's process needs root; this case runs when the tests run as root");
    const QString dir = m_fixture->pgp.path();
    const QByteArray dirName = QFile::encodeName(dir);
    // With 0755 a second user can enter the directory but not write there. A refusal while the
    // lock is held must then come from the lock file's own mode, and not from a closed directory.
    QCOMPARE(::chmod(dirName.constData(), 0755), 0);
    const auto restore = qScopeGuard([&] { ::chmod(dirName.constData(), 0700); });
    const QString lockPath = dir + u"~prkeys.lck"_s;
    // Tries the lock as user 65534 and returns "exit code, blank, error text". 0 means he got the
    // lock and ran "true"; 99 means he could open the file but found it locked. The blank matters
    // to the checks, which compare the code as a whole.
    const auto hisTry = [&lockPath] {
        QProcess flock;
        flock.start(u"setpriv"_s,
                    {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"flock"_s, u"--nonblock"_s,
                     u"--conflict-exit-code"_s, u"99"_s, lockPath, u"true"_s});
        if (!flock.waitForFinished(10000))
            return QByteArray("flock did not end in 10 s");
        return QByteArray::number(flock.exitCode()) + ' ' + flock.readAllStandardError();
    };
    {
        const ListingLock lock;
        QVERIFY(lock.isHeld());
        const QByteArray held = hisTry();
        // Even 99 is a failure here: a user who can open the file could take the lock as soon as
        // it is free. Only a refused open, "Permission denied", passes.
        QVERIFY2(!held.startsWith("0 ") && !held.startsWith("99 ") && held.contains("Permission denied"),
                 held.constData());
    }
    QVERIFY(!QFile::exists(lockPath));
    // With no file there, flock would try to create one. The directory refuses that, and the last
    // check shows that nothing was left at the name.
    const QByteArray free = hisTry();
    QVERIFY2(!free.startsWith("0 ") && free.contains("Permission denied"), free.constData());
    QVERIFY(!QFile::exists(lockPath));
}

// Supplies main() with an application object, which the timers and the event loop of the waiting
// test need. The moc output is included below because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_MAIN(TestListing)
#include "tst_listing.moc"
