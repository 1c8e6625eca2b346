#pragma once

#include <QString>

#include <functional>

// Makes sure the settings file exists and loads the user and recipient lists: from the file, or on a first
// start by listing both key rings, with showBusy(true) before that slow work and showBusy(false) after it.
// False when a first start could not create the file or list the rings.
bool SetUpIniFile(const QString& path, const std::function<void(bool busy)>& showBusy = {});
