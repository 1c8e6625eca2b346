#include "platform.h"

#include "desktopplatform.h"

#include <ranges>
#include <vector>

namespace {

Platform* g_replacement = nullptr;

std::vector<void (*)()>& endProgramHooks()
{
    static std::vector<void (*)()> hooks;
    return hooks;
}

} // namespace

Platform& platform()
{
    static DesktopPlatform desktop;
    return g_replacement ? *g_replacement : desktop;
}

void setPlatform(Platform* replacement)
{
    g_replacement = replacement;
}

void addEndProgramHook(void (*hook)())
{
    endProgramHooks().push_back(hook);
}

void runEndProgramHooks()
{
    // Last registered first, like atexit: children are hung up before their files are cleaned away.
    for (auto* hook : std::views::reverse(endProgramHooks()))
        hook();
}
