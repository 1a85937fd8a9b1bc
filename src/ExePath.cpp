// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Where the installer's own executable lies, from which everything travelling with it is found.
#include "ExePath.h"

#include "LogMessage.h"
#include "platform/Platform.h"

QString getExePath()
{
    logDebug() << "[Kiplo.exe] Enter getExePath()";
    // The platform layer gives the whole path, whatever its length and characters: data.bin
    // and nst.xml must be found beside an installer kept in any folder.
    const QString path = Platform::executablePath();
    logDebug() << "[Kiplo.exe] Leave getExePath()";
    return path;
}
