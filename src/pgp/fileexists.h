#pragma once

#include <QString>

// True when the named file can be opened for reading.
bool FileExists(const QString& path);
