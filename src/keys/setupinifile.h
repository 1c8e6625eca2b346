#pragma once

#include <QString>

// Makes sure the settings file exists and loads the user and recipient lists: from the file, or on a first
// start by listing both key rings. False when a first start could not create the file or list the rings.
bool SetUpIniFile(const QString& path);
