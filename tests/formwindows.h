/*
 * Pairs a fixed list of form names with a factory that builds the window for a name, so that a
 * test can loop over the names and own each window in turn.
 */
#pragma once

#include "forms/orvane.h"
#include "forms/passwd.h"
#include "forms/recsetup.h"
#include "forms/usrsetup.h"
#include "forms/wait.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

// Every window of the program by its form's name, for tests that walk them all.
inline const QStringList& formWindowNames()
{
    static const QStringList names {QStringLiteral("frmOrvane"), QStringLiteral("frmAskPassphrase"),
                                    QStringLiteral("frmUserSetup"), QStringLiteral("frmRecSetup"),
                                    QStringLiteral("frmWait")};
    return names;
}

inline std::unique_ptr<QWidget> makeFormWindow(const QString& name)
{
    if (name == QLatin1String("frmOrvane"))
        return std::make_unique<frmOrvane>();
    if (name == QLatin1String("frmAskPassphrase"))
        return std::make_unique<frmAskPassphrase>();
    if (name == QLatin1String("frmUserSetup"))
        return std::make_unique<frmUserSetup>();
    if (name == QLatin1String("frmRecSetup"))
        return std::make_unique<frmRecSetup>();
    // Reached for "frmWait" and for any unknown name alike, so a form added to the list needs its
    // own branch above.
    return std::make_unique<frmWait>();
}
