// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The state that one installer run passes from stage to stage.
#pragma once

#include "AutoExec.h"
#include "BlockInflation.h"
#include "ExHeader.h"
#include "HostJournal.h"
#include "PackageFile.h"
#include "PackageTrailer.h"

#include <QString>

#include <memory>
#include <optional>

class FileRestore;

/// Made once by main (or by a test) and handed to every stage.
struct RunState
{
    RunState() = default;
    RunState(const RunState &) = delete;
    RunState &operator=(const RunState &) = delete;

    /// The package file; opened by openDataFile, read into memory by readData and left
    /// open until the state ends.
    PackageFile dataFile;
    /// The package header; before it is read its strings are null and its marker preset.
    ExHeader hdr;
    /// The temporary file holding the decompressed payload; empty until detachData succeeds.
    QString dataFilePath;
    /// The trailer, when the package has a readable one whose digest matches; set by the
    /// checksum stage.
    std::optional<PackageTrailer> trailer;
    /// The destination folder; empty until getTargetFolder sets it.
    QString dstDirPath;
    /// The package's program, opened by the extraction once it is written and before
    /// anything opens the destination to others; run by execTheAuto.
    AutoExec autoExec;
    /// The rollback store, owned by main; null until main creates it.
    FileRestore *fileRestore = nullptr;
    /// The installed host's lock and journal: taken by getTargetFolder in $install before
    /// anything of the host is read, held until the run ends.
    std::unique_ptr<HostJournal> journal;
    /// An exit code of its own for a stage's failure; 0 leaves the stage's.
    int exitCode = 0;
    /// The exit code of the stage that set exitCode, which the failure line names.
    int failedStageCode = 0;
    /// Started by the checksum stage, collected by the decompression stage, or with
    /// writeWhileInflating by the extraction once it has read the whole payload. Declared
    /// after dataFile so that it ends first: its worker reads the package's bytes.
    BlockInflation inflation;
    /// Whether the later stages may read the payload while it still inflates (the
    /// installer's run); a caller that reads the payload file by its path leaves it false.
    bool writeWhileInflating = false;
    /// Set when the decompression failed after the later stages had begun.
    bool inflationFailed = false;
};
