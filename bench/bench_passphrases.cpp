// Stored passphrases with many own user IDs: a later start, and Update in User Setup. Real parts: the real
// settings file, orvane-pgp as PGP.EXE, the real windows offscreen and the desktop's secret store, which must
// be the private one of scripts/with-keyring:   scripts/with-keyring build/bench/bench_passphrases
#include "benchdir.h"
#include "fakeplatform.h"
#include "forms/orvane.h"
#include "forms/usrsetup.h"
#include "keys/storedpassphrases.h"
#include "platform/desktop/credentialstore.h"
#include "platform/widgets/dropdownlist.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

constexpr int UserCount = 1000;

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // In a child of ours: one whole later start, as the program makes it, up to the painted main window.
    if (argc > 1 && qstrcmp(argv[1], "--start-once") == 0) {
        frmOrvane window;
        if (!window.Form_Load())
            return 1;
        window.show();
        QApplication::processEvents();
        return 0;
    }
    if (!qEnvironmentVariableIsSet("ORVANE_PRIVATE_KEYRING")) {
        std::fprintf(stderr, "run through scripts/with-keyring: this benchmark fills the secret store\n");
        return 2;
    }
    FakePlatform platform; // counts message boxes; none may appear
    BenchPgpDir pgp;
    QStringList users;
    for (int n = 1; n <= UserCount; ++n)
        users.append(benchUserId("Own", n));
    writeBenchList(pgp.iniPath(), u"ListOfUsers"_s, u"NumberOfUsers"_s, u"User#"_s, users);
    writeBenchList(pgp.iniPath(), u"ListOfRecs"_s, u"NumberOfRecs"_s, u"REC#"_s, users);
    for (const QString& id : std::as_const(users)) {
        if (writeCredential(id, u"passphrase of "_s + id).outcome != CredentialOutcome::Done) {
            std::fprintf(stderr, "the secret store took no passphrase\n");
            return 1;
        }
    }
    std::printf("%d own user IDs, each with a stored passphrase\n", UserCount);

    bool ok = true;
    const double start = medianMs(5, [&] {
        resetState();
        frmOrvane window;
        ok = window.Form_Load() && window.cboUserName->count() == UserCount && ok;
    });
    reportGoal("later start (Form_Load)", start, 200);
    const QString self = QCoreApplication::applicationFilePath();
    const double whole = medianMs(5, [&] {
        QProcess child;
        child.start(self, {u"--start-once"_s});
        ok = child.waitForFinished(60000) && child.exitCode() == 0 && ok;
    });
    reportGoal("later start, the whole process", whole, 200);

    // What the passphrase costs when it is used: OK's lookup, as ObtainPassphrase does it.
    const double lookup = medianMs(5, [&] { ok = LoadStoredPassphrase(users.at(500)) != u"NONE"_s && ok; });
    reportGoal("one stored passphrase at OK", lookup, 50);

    resetState();
    frmOrvane window;
    ok = window.Form_Load() && ok;
    auto* dialog = new frmUserSetup;
    dialog->RefreshList();
    dialog->show();
    const double update = medianMs(
        3, [&] { dialog->btnUpdate->click(); },
        [&] {
            dialog->cboUserName->setCurrentIndex(7);
            dialog->txtPassphrase->setText(u"a new one"_s);
        });
    reportGoal("Update in User Setup", update, 2000);
    ok = LoadStoredPassphrase(dialog->cboUserName->currentText()) == u"a new one"_s && ok;
    delete dialog;

    for (const QString& id : std::as_const(users))
        removeCredential(id);
    if (!ok || !platform.messages.isEmpty()) {
        std::fprintf(stderr, "a step failed (%lld message boxes)\n", static_cast<long long>(platform.messages.size()));
        return 1;
    }
    return 0;
}
