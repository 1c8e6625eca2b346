#pragma once

#include <QString>

// The value of an environment variable; empty when it is not set.
QString environmentValue(const char* name);
