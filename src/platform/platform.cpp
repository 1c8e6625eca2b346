/*
 * Holds the process-wide platform and the end-of-program hooks. Calls through platform() go to the
 * replacement if one is set, otherwise to a desktop object that the first call builds either way.
 * setPlatform keeps the bare pointer, so its caller must keep the object alive.
 */
#include "platform/platform.h"

#include "platform/desktopplatform.h"

#include <vector>

namespace {

Platform* g_replacement = nullptr;

struct EndHook
{
    EndStep step;
    void (*hook)();
};

// Never destroyed: an exit() runs the hooks after static objects may already have gone.
std::vector<EndHook>& endProgramHooks()
{
    static auto* hooks = new std::vector<EndHook>;
    return *hooks;
}

bool g_endHooksRun = false;
bool g_endQuietly = false;

} // namespace

Platform& platform()
{
    static DesktopPlatform desktop;
    return g_replacement ? *g_replacement : desktop;
}

void showReport(const std::optional<Report>& report)
{
    if (report)
        platform().messageBox(report->text, report->style, report->title);
}

void showReports(const QList<Report>& reports)
{
    for (const Report& report : reports)
        platform().messageBox(report.text, report.style, report.title);
}

void setPlatform(Platform* replacement)
{
    g_replacement = replacement;
}

void addEndProgramHook(EndStep step, void (*hook)())
{
    endProgramHooks().push_back({step, hook});
}

void runEndProgramHooks(bool quietly)
{
    if (g_endHooksRun)
        return;
    // Set before the loop, so that a hook which leads back here returns at once instead of
    // starting a second round.
    g_endHooksRun = true;
    g_endQuietly = quietly;
    // Within one step, hooks run in the order they were registered.
    for (const EndStep step : {EndStep::HangUpChildren, EndStep::RemoveFiles, EndStep::RemoveLinks}) {
        for (const EndHook& entry : endProgramHooks()) {
            if (entry.step == step)
                entry.hook();
        }
    }
}

bool endProgramHooksRun()
{
    return g_endHooksRun;
}

bool endProgramQuietly()
{
    return g_endQuietly;
}
