#pragma once

#include "consolewatchdog.h"
#include "fakeplatform.h"
#include "forms/orvane.h"
#include "forms/passwd.h"
#include "gnupghome.h"
#include "pgp/state.h"
#include "promptwatchdog.h"

#include <QFile>
#include <QLineEdit>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// What the tests of the real program in their own process start from: GnuPG in a home of its own, a PGP
// directory with the real orvane-pgp that PGPPATH names, the fake platform for what a person answers, and the
// main window. A test class derives from it beside QObject.
class RealWindowFixture
{
protected:
    // For initTestCase; false when the PGP directory could not be made.
    bool prepareRealPgp()
    {
        m_home = std::make_unique<GnupgHome>();
        if (!m_pgpDir.isValid() || !prepareRealPgpDir(m_pgpDir.path()))
            return false;
        qputenv("PGPPATH", m_pgpDir.path().toLocal8Bit());
        return true;
    }

    // Orvane started afresh, as on a first start (no settings file: it lists the rings), its window shown;
    // false when Form_Load stopped.
    bool startWindow()
    {
        resetState();
        m_platform.messages.clear();
        QFile::remove(m_pgpDir.filePath(QStringLiteral("ORVANE.ini")));
        m_window = std::make_unique<frmOrvane>();
        if (!m_window->Form_Load())
            return false;
        m_window->show();
        return true;
    }

    std::unique_ptr<GnupgHome> m_home;
    QTemporaryDir m_pgpDir;
    FakePlatform m_platform;
    std::unique_ptr<frmOrvane> m_window;
    ConsoleWatchdog m_watchdog; // a console run left waiting fails its case instead of hanging the test
    PromptWatchdog m_promptWatchdog; // and so does a passphrase prompt left unanswered
};

// Plays the user who types the passphrase into the prompt once it is up, once, while this lives: a request that
// asks for none leaves no answer behind for a later one.
class PromptAnswer
{
public:
    explicit PromptAnswer(const QString& passphrase)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, passphrase] {
            frmAskPassphrase* prompt = frmAskPassphrase::loaded();
            if (!prompt || !prompt->isVisible())
                return;
            m_timer.stop();
            QTest::keyClicks(prompt->txtAskPassphrase, passphrase);
            QTest::keyClick(prompt->txtAskPassphrase, Qt::Key_Return);
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};
