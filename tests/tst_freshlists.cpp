// Keys made or imported with gpg behind Orvane's back appear at the next start; an unchanged key ring
// leaves the start to the settings file. Real GnuPG and orvane-pgp in a temporary home.

#include "fakeplatform.h"
#include "forms/orvane.h"
#include "gnupghome.h"
#include "keys/settings.h"
#include "pgp/state.h"
#include "platform/widgets/dropdownlist.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString Alice = u"Alice Example <alice@example.org>"_s;
const QString Bob = u"Bob Example <bob@example.org>"_s;
const QString Carol = u"Carol Example <carol@example.org>"_s;

// Counts how often the wait window is shown.
class WaitWatch final : public QObject
{
public:
    WaitWatch() { qApp->installEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == u"frmWait"_s)
            ++shown;
        return false;
    }
};

} // namespace

class TestFreshLists : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void keyMadeAfterAnEmptyFirstStart();
    void keyImportedAppears();
    void unchangedRingsLoadFromTheFile();

private:
    /** Starts Orvane as the program does; its lists afterwards. */
    void start(int* waitShown = nullptr);
    QStringList users() const { return m_window->cboUserName->entries(); }
    QStringList recipients() const { return m_window->cboRecName->entries(); }

    std::unique_ptr<GnupgHome> m_home;
    std::unique_ptr<QTemporaryDir> m_pgpDir;
    std::unique_ptr<FakePlatform> m_platform;
    std::unique_ptr<frmOrvane> m_window;
};

void TestFreshLists::init()
{
    m_home = std::make_unique<GnupgHome>();
    m_pgpDir = std::make_unique<QTemporaryDir>();
    QVERIFY(prepareRealPgpDir(m_pgpDir->path()));
    qputenv("PGPPATH", m_pgpDir->path().toLocal8Bit());
    m_platform = std::make_unique<FakePlatform>();
}

void TestFreshLists::cleanup()
{
    m_window.reset();
    m_platform.reset();
    m_pgpDir.reset();
    m_home.reset();
    resetState();
}

void TestFreshLists::start(int* waitShown)
{
    m_window.reset();
    resetState();
    WaitWatch watch;
    m_window = std::make_unique<frmOrvane>();
    QVERIFY(m_window->Form_Load());
    QCOMPARE(m_platform->messages.size(), 0);
    if (waitShown)
        *waitShown = watch.shown;
}

void TestFreshLists::keyMadeAfterAnEmptyFirstStart()
{
    int waitShown = 0;
    start(&waitShown);
    QCOMPARE(waitShown, 1);
    QCOMPARE(users(), QStringList());

    QVERIFY2(m_home->makeKey(Alice, QString()), m_home->lastError().constData());
    start(&waitShown);
    QCOMPARE(waitShown, 1);
    QCOMPARE(users(), QStringList {Alice});
    QCOMPARE(recipients(), QStringList {Alice});
    QCOMPARE(ReadIniString(u"ListOfUsers"_s, u"NumberOfUsers"_s, {}, state().IniPath), u" 1"_s);
}

void TestFreshLists::keyImportedAppears()
{
    QVERIFY2(m_home->makeKey(Alice, QString()), m_home->lastError().constData());
    start();
    QCOMPARE(recipients(), QStringList {Alice});

    // Bob's public key, made in a home of his own and imported with gpg.
    QByteArray bobsKey;
    {
        const GnupgHome bobsHome;
        QVERIFY2(bobsHome.makeKey(Bob, QString()), bobsHome.lastError().constData());
        QVERIFY(bobsHome.gpg({u"--armor"_s, u"--export"_s, Bob}, &bobsKey));
    }
    qputenv("GNUPGHOME", m_home->path().toLocal8Bit());
    QVERIFY2(m_home->gpg({u"--import"_s}, nullptr, bobsKey), m_home->lastError().constData());

    start();
    QCOMPARE(users(), QStringList {Alice});
    QCOMPARE(recipients(), (QStringList {Alice, Bob}));
}

void TestFreshLists::unchangedRingsLoadFromTheFile()
{
    QVERIFY2(m_home->makeKey(Alice, QString()), m_home->lastError().constData());
    start();
    // Written after the rings, so the rings have not changed since: what the file says is what is shown.
    QVERIFY(WriteIniString(u"ListOfRecs"_s, u"NumberOfRecs"_s, u" 2"_s, state().IniPath));
    QVERIFY(WriteIniString(u"ListOfRecs"_s, u"REC# 2"_s, Carol, state().IniPath));
    int waitShown = -1;
    start(&waitShown);
    QCOMPARE(waitShown, 0);
    QCOMPARE(recipients(), (QStringList {Alice, Carol}));
}

QTEST_MAIN(TestFreshLists)
#include "tst_freshlists.moc"
