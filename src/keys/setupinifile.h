#pragma once

#include <QString>

#include <functional>

// Makes sure the settings file exists and loads the user and recipient lists: from the file, or by listing both
// key rings on a first start and whenever a key ring changed after the file was last written, with
// showBusy(true) before that slow work and showBusy(false) after it. False when a first start could not
// create the file or list the rings; a later listing that fails leaves the file's lists, with a message.
bool SetUpIniFile(const QString& path, const std::function<void(bool busy)>& showBusy = {});
