// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// An upgrade's writing stage run in the test's own process, where the seam can reach it.
#pragma once

#include "Extraction.h"
#include "FileRestore.h"
#include "RunState.h"

#include <QString>

namespace InstallerCase {

/// Writes the finished payload file at `payloadPath` over the host at `host` as a `$install`
/// run's stage 6 does, journal, backups and rollback included; its result.
inline bool installInProcess(const QString &payloadPath, const QString &host)
{
    RunState state;
    state.hdr.targetDirPath = QStringLiteral("$install");
    state.dataFilePath = payloadPath;
    state.dstDirPath = host;
    FileRestore store;
    state.fileRestore = &store;
    return extractFiles(state);
}

} // namespace InstallerCase
