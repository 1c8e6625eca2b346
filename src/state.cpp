#include "state.h"

namespace {
OrvaneState g_state;
}

OrvaneState& state()
{
    return g_state;
}

void resetState()
{
    g_state = OrvaneState {};
}
