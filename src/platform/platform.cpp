#include "platform.h"

#include "desktopplatform.h"

#include <cstddef>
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
    const std::vector<void (*)()>& hooks = endProgramHooks();
    for (std::size_t i = hooks.size(); i > 0; --i)
        hooks[i - 1]();
}
