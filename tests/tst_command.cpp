/*
 * Checks the forms in which a PgpCommand can be read: the command line as text, the argument list
 * for the child process, and the passphrase on its own. Each data row builds a command from a PIF
 * name and a list of tokens and gives the expected value of each form; one test function compares
 * them. The text shows the passphrase after -z, while the argument list must contain neither the
 * option nor its value.
 */
#include "pgp/command.h"

#include <QTest>

using namespace Qt::StringLiterals;

// QFETCH and addColumn carry values through Qt's metatype system, so the type has to be declared
// to it.
Q_DECLARE_METATYPE(PgpCommand)

class TestCommand final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rendering_data();
    void rendering();
};

void TestCommand::rendering_data()
{
    QTest::addColumn<PgpCommand>("command");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("hasPassphrase");
    QTest::addColumn<QString>("passphrase");

    // An empty plain token leaves its place in the text, seen as two blanks in a row, but adds no
    // argument. An empty quoted token does add one.
    const PgpToken none = plainToken({});
    const PgpToken pw = passphraseToken(u"pw"_s);
    const PgpToken u = plainToken(u"-u"_s);
    const PgpToken alice = quotedToken(u"Alice"_s);

    // Six tokens become four arguments here: the empty one is dropped, and the passphrase token,
    // shown as -z "pw", is delivered through passphrase() instead.
    QTest::newRow("sign clipboard")
        << PgpCommand {u"PGP1.PIF"_s, {plainToken(u"-sta"_s), plainToken(u"C:\\TMP\\~pr42.txt"_s), none, pw, u, alice}}
        << u"PGP1.PIF -sta C:\\TMP\\~pr42.txt  -z \"pw\" -u \"Alice\""_s
        << QStringList {u"-sta"_s, u"C:\\TMP\\~pr42.txt"_s, u"-u"_s, u"Alice"_s} << true << u"pw"_s;
    QTest::newRow("decrypt") << PgpCommand {u"PGP2.PIF"_s, {none, plainToken(u"/tmp/~pr7.txt"_s), none, pw, u, alice}}
                             << u"PGP2.PIF  /tmp/~pr7.txt  -z \"pw\" -u \"Alice\""_s
                             << QStringList {u"/tmp/~pr7.txt"_s, u"-u"_s, u"Alice"_s} << true << u"pw"_s;
    QTest::newRow("encrypt and wipe") << PgpCommand {u"PGP1.PIF"_s,
                                                     {plainToken(u"-esw"_s), plainToken(u"letter.txt"_s),
                                                      quotedToken(u"Bob Smith"_s), pw, u, alice}}
                                      << u"PGP1.PIF -esw letter.txt \"Bob Smith\" -z \"pw\" -u \"Alice\""_s
                                      << QStringList {u"-esw"_s, u"letter.txt"_s, u"Bob Smith"_s, u"-u"_s, u"Alice"_s}
                                      << true << u"pw"_s;
    // An empty recipient is still an argument of its own, as the empty pair of quotes shows.
    QTest::newRow("encrypt to nobody, empty passphrase")
        << PgpCommand {u"PGP1.PIF"_s,
                       {plainToken(u"-es"_s), plainToken(u"a.txt"_s), quotedToken({}), passphraseToken({}), u,
                        quotedToken({})}}
        << u"PGP1.PIF -es a.txt \"\" -z \"\" -u \"\""_s
        << QStringList {u"-es"_s, u"a.txt"_s, QString(), u"-u"_s, QString()} << true << QString();
    // Without a passphrase token there is no passphrase at all, and the last column isn't
    // compared.
    QTest::newRow("remove key") << PgpCommand {u"PGP1.PIF"_s, {plainToken(u"-kr"_s), quotedToken(u"First User"_s)}}
                                << u"PGP1.PIF -kr \"First User\""_s << QStringList {u"-kr"_s, u"First User"_s} << false
                                << QString();
    QTest::newRow("add key file") << PgpCommand {u"PGP1.PIF"_s,
                                                 {plainToken(u"-ka"_s), quotedToken(u"/home/a/my keys.asc"_s)}}
                                  << u"PGP1.PIF -ka \"/home/a/my keys.asc\""_s
                                  << QStringList {u"-ka"_s, u"/home/a/my keys.asc"_s} << false << QString();
    // The quotes in the user ID make the text look like several options. The argument list keeps
    // the ID as a single element, so it can't add an option to the command.
    QTest::newRow("quote inside a user ID")
        << PgpCommand {u"PGP1.PIF"_s, {plainToken(u"-kx"_s), quotedToken(u"Eve\" -kr \"Bob"_s)}}
        << u"PGP1.PIF -kx \"Eve\" -kr \"Bob\""_s << QStringList {u"-kx"_s, u"Eve\" -kr \"Bob"_s} << false << QString();
    // User IDs are anyone's to choose; the command's text stays as it was.
    QTest::newRow("recipient that reads as an option")
        << PgpCommand {u"PGP1.PIF"_s,
                       {plainToken(u"-esw"_s), plainToken(u"a.txt"_s), quotedToken(u"-z"_s), pw, u, alice}}
        << u"PGP1.PIF -esw a.txt \"-z\" -z \"pw\" -u \"Alice\""_s
        << QStringList {u"-esw"_s, u"-u"_s, u"Alice"_s, u"--"_s, u"a.txt"_s, u"-z"_s} << true << u"pw"_s;
    // A quoted token that begins with "+" or "-" is preceded by "--", which ends the options. In
    // the row above, "-u Alice" therefore moves ahead of "--", and the file name and the recipient
    // follow it.
    QTest::newRow("key to remove that reads as an option")
        << PgpCommand {u"PGP1.PIF"_s, {plainToken(u"-kr"_s), quotedToken(u"+force"_s)}} << u"PGP1.PIF -kr \"+force\""_s
        << QStringList {u"-kr"_s, u"--"_s, u"+force"_s} << false << QString();
    // Here no "--" is expected: the value comes directly after -u and is taken as that option's
    // value.
    QTest::newRow("own user ID that reads as an option")
        << PgpCommand {u"PGP1.PIF"_s,
                       {plainToken(u"-sta"_s), plainToken(u"a.txt"_s), none, pw, u, quotedToken(u"-w"_s)}}
        << u"PGP1.PIF -sta a.txt  -z \"pw\" -u \"-w\""_s << QStringList {u"-sta"_s, u"a.txt"_s, u"-u"_s, u"-w"_s}
        << true << u"pw"_s;
    // A plain token is meant as an option, so "+nomanual" gets no "--" in front of it, unlike the
    // quoted "+force".
    QTest::newRow("generate key pair") << PgpCommand {u"PGP1.PIF"_s, {plainToken(u"-kg"_s), plainToken(u"+nomanual"_s)}}
                                       << u"PGP1.PIF -kg +nomanual"_s << QStringList {u"-kg"_s, u"+nomanual"_s} << false
                                       << QString();
    QTest::newRow("list key ring") << PgpCommand {u"~PRKEYS.PIF"_s, {}} << u"~PRKEYS.PIF"_s << QStringList() << false
                                   << QString();
}

void TestCommand::rendering()
{
    QFETCH(PgpCommand, command);
    QFETCH(QString, text);
    QFETCH(QStringList, arguments);
    QFETCH(bool, hasPassphrase);
    QFETCH(QString, passphrase);

    QCOMPARE(command.text(), text);
    QCOMPARE(command.arguments(), arguments);
    // An empty passphrase still has a value; only a command without a passphrase token has none.
    QCOMPARE(command.passphrase().has_value(), hasPassphrase);
    if (hasPassphrase) {
        QCOMPARE(*command.passphrase(), passphrase);
        // Past "--" a "-z" is a user ID.
        const QStringList given = command.arguments();
        // indexOf() gives -1 when there is no "--", and mid(0, -1) is then the whole list. With
        // "--" at index 3, only the first three arguments are checked.
        for (const QString& argument : given.mid(0, given.indexOf(u"--"_s)))
            QVERIFY(argument != u"-z"_s);
    }
}

// Commands are plain values, so the test needs no application object and no display.
QTEST_APPLESS_MAIN(TestCommand)
#include "tst_command.moc"
