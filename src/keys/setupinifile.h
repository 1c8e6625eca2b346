#pragma once

#include "platform/platform.h"

#include <QList>
#include <QString>

#include <functional>

struct IniSetUp
{
    bool done = false; // false: a first start could not create the file or list the rings
    QList<Report> reports; // what the user must be told about the lists, in order
};

// Makes sure the settings file exists and loads the user and recipient lists: from the file, or by listing both
// key rings on a first start and whenever a key ring changed after the file was last written, with
// showBusy(true) before that slow work and showBusy(false) after it. A later listing that fails leaves the file's
// lists, and a report says so; so does a file that cannot be read or whose lists are cut short.
IniSetUp SetUpIniFile(const QString& path, const std::function<void(bool busy)>& showBusy = {});
