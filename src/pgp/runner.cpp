#include "pgp/runner.h"

#include "pgp/state.h"
#include "platform/process/launcher.h"

#include <QCoreApplication>

namespace {

int runDepth = 0;

std::function<void(const QString&, int)>& runObserver()
{
    static std::function<void(const QString&, int)> observer;
    return observer;
}

} // namespace

RunScope::RunScope()
{
    ++runDepth;
}

RunScope::~RunScope()
{
    --runDepth;
}

RunOutcome RunPgp(const PgpCommand& command, int windowStyle)
{
    OrvaneState& s = state();
    if (runObserver())
        runObserver()(s.PgpPath + command.text(), windowStyle);

    const RunScope scope;
    Launcher& launcher = Launcher::instance();
    s.PgpInstance = launcher.start(s.PgpPath + command.pif, command.arguments(), command.passphrase(), windowStyle);
    // The child's end and the window's closing arrive as events, so waiting for the next one costs no CPU.
    const int instance = s.PgpInstance;
    while (launcher.usageCount(instance) > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // One run at a time: the launcher's most recent start is this one.
    return {launcher.lastStarted(), launcher.lastExitCode(), launcher.lastStartFailure()};
}

bool pgpRunInProgress()
{
    return runDepth > 0;
}

void setRunPgpObserver(std::function<void(const QString& commandText, int windowStyle)> observer)
{
    runObserver() = std::move(observer);
}
