#pragma once

#include <QString>

// The value of an environment variable; empty when it is not set.
QString environmentValue(const char* name);

// The value of an environment variable that names a directory, as a path that file operations and children
// can use. A value that is not UTF-8 (a directory named in another code page) cannot pass through a QString
// unchanged; the path is then that of a link of ours to it, in a private directory, removed when the program
// ends. Trailing blanks are left out of the link's target, as callers leave them out of paths.
QString environmentDirectory(const char* name);
