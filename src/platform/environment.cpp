/*
 * Wraps Qt's lookup, so an unset variable and an empty one look alike.
 */
#include "environment.h"

#include <QtGlobal>

QString environmentValue(const char* name)
{
    return qEnvironmentVariable(name);
}
