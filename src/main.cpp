// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer's entry point.
#include "HLogger.h"
#include "LogMessage.h"

int main(int, char **)
{
    HLogger::start(QStringLiteral("__kplog.txt"));
    logDebug() << "[Kiplo.exe] Enter main()";
    logDebug() << "[Kiplo.exe] Leave main()";
    return 0;
}
