// The desktop's file-open dialog behind the dialog control: its filters, and a typed name without
// extension finding the existing file whatever the case of its extension.

#include "platform/platform.h"
#include "platform/widgets/filedialogcontrol.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Pairs of description and pattern divided by "|", with ";" between patterns. typedName_data
// expects the dialog to show the patterns divided by blanks, and an All Files entry that neither
// string contains.
const QString TextFilter = u"Text Files (*.txt)|*.txt"_s;
const QString KeyFilter = u"Key Files (*.asc)|*.asc|Binary Key Files (*.gpg;*.pgp;*.key)|*.gpg;*.pgp;*.key"_s;

} // namespace

class TestFileDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedName_data();
    void typedName();
};

void TestFileDialog::typedName_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("defaultExt");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("offered");

    const QStringList textFilters {u"Text Files (*.txt)"_s, u"All Files (*)"_s};
    const QStringList keyFilters {u"Key Files (*.asc)"_s, u"Binary Key Files (*.gpg *.pgp *.key)"_s,
                                  u"All Files (*)"_s};
    QTest::newRow("letter finds letter.txt")
        << TextFilter << u"TXT"_s << QStringList {u"letter.txt"_s} << u"letter"_s << u"letter.txt"_s << textFilters;
    QTest::newRow("key finds key.asc") << KeyFilter << u"ASC"_s << QStringList {u"key.asc"_s} << u"key"_s
                                       << u"key.asc"_s << keyFilters;
    // Both spellings exist, and TXT as written in the default extension wins over txt.
    QTest::newRow("the default extension's own case first")
        << TextFilter << u"TXT"_s << QStringList {u"a.txt"_s, u"a.TXT"_s} << u"a"_s << u"a.TXT"_s << textFilters;
    // No file called notes exists in any spelling, so TXT is added just as it is written.
    QTest::newRow("a new name gets the default extension")
        << TextFilter << u"TXT"_s << QStringList {u"letter.txt"_s} << u"notes"_s << u"notes.TXT"_s << textFilters;
    QTest::newRow("a typed extension stays")
        << TextFilter << u"TXT"_s << QStringList {u"letter.txt"_s} << u"letter.txt"_s << u"letter.txt"_s << textFilters;
    QTest::newRow("a binary key") << KeyFilter << u"ASC"_s << QStringList {u"key.gpg"_s} << u"key.gpg"_s << u"key.gpg"_s
                                  << keyFilters;
    // The name has an extension already, so it comes back unchanged although the filter does not
    // match it.
    QTest::newRow("a file of another kind")
        << TextFilter << u"TXT"_s << QStringList {u"letter.md"_s} << u"letter.md"_s << u"letter.md"_s << textFilters;
}

void TestFileDialog::typedName()
{
    QFETCH(QString, filter);
    QFETCH(QString, defaultExt);
    QFETCH(QStringList, files);
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(QStringList, offered);
    // With no test platform set, showOpen brings up the desktop's dialog, which the timer below
    // works.
    setPlatform(nullptr);
    QTemporaryDir dir;
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    FileDialogControl control;
    control.Filter = filter;
    control.FilterIndex = 1;
    control.DefaultExt = defaultExt;
    // Names a file that does not exist; its directory is where the typed name is looked for.
    control.FileName = dir.filePath(u"last.txt"_s);

    // The person at the dialog: looks at its filters, types the name and presses Enter.
    QStringList filtersSeen;
    QString selectedSeen;
    QTimer person;
    // showOpen returns only when the dialog is closed, so the typing has to come from a timer that
    // fires in the dialog's event loop. fileNameEdit is the name Qt gives the line edit of its own
    // dialog; until it is found the timer tries again every 10 ms.
    connect(&person, &QTimer::timeout, &person, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* name = dialog ? dialog->findChild<QLineEdit*>(u"fileNameEdit"_s) : nullptr;
        if (!name)
            return;
        // Stopped first, so that the name is not typed a second time while the dialog closes.
        person.stop();
        filtersSeen = dialog->nameFilters();
        selectedSeen = dialog->selectedNameFilter();
        name->setText(typed);
        QTest::keyClick(name, Qt::Key_Return);
    });
    person.start(10);
    const QString result = control.showOpen();
    QCOMPARE(filtersSeen, offered);
    // FilterIndex counts from 1, so 1 selects the first filter.
    QCOMPARE(selectedSeen, offered.constFirst());
    QCOMPARE(result, dir.filePath(chosen));
}

QTEST_MAIN(TestFileDialog)
#include "tst_filedialog.moc"
