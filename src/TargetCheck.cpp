// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Decides from nst.xml beside the executable whether this machine may be installed on.
#include "TargetCheck.h"

#include "ExePath.h"
#include "IniXmlReader.h"
#include "LogMessage.h"

#include <QFileInfo>
#include <QStringList>

QString getCurTarget()
{
    logDebug() << "[Kiplo.exe] Enter getCurTarget()";
    logDebug() << "[Kiplo.exe] Leave getCurTarget()";
    return QStringLiteral("intel");
}

bool checkTarget()
{
    logDebug() << "[Kiplo.exe] Enter checkTarget()";
    const QString exePath = getExePath();
    const QString nstPath =
        exePath.left(exePath.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/nst.xml");
    if (!QFileInfo::exists(nstPath)) {
        logDebug() << "[Kiplo.exe] Leave checkTarget(): NST file doesn't exist";
        return true;
    }

    const QString target = getCurTarget();
    logDebug() << "[Kiplo.exe] Get current target: " << target;

    // A refusal is an expected outcome, not a fault: every line here stays a debug line.
    const IniXmlReader reader(nstPath);
    // Another user's nst.xml is not this package's: the run stops as for a refused machine,
    // and the warning shows none of its texts.
    if (!reader.refusal().isEmpty()) {
        logWarning() << "[Kiplo.exe checkTarget] nst.xml is refused:" << reader.refusal();
        return false;
    }
    const QStringList refused = reader.get_value_list(QStringLiteral("NonSupportedTarget"));
    for (const QString &name : refused) {
        if (name.compare(target, Qt::CaseInsensitive) == 0) {
            logDebug() << "[Kiplo.exe] Leave checkTarget(): Don't support target " << target;
            return false;
        }
    }
    logDebug() << "[Kiplo.exe] Leave checkTarget()";
    return true;
}
