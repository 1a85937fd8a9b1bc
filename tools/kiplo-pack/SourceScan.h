// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What packing a folder would leave out or refuse, found before the import runs.
#pragma once

#include "ExitCode.h"
#include "PackageTrailer.h"

#include <QString>

/**
 * The import leaves out, without a word, what it cannot read or what is not a plain file
 * or folder, and gives up at the first two names in a folder that differ only in letter
 * case. A package silently missing a file is worse than no package, so unreadable entries
 * stop the packing here, what is left out is counted, and every clash is named at once, so
 * that one run shows the user all there is to rename.
 */
class SourceScan
{
public:
    /// `root` is the clean absolute path; `shown` the source as the user gave it, from which
    /// messages name the entries. With `verbose` every entry left out is named. Given
    /// `links`, the symbolic links are collected there (sorted by path) instead of being
    /// left out.
    static Failure check(const QString &root, const QString &shown, bool verbose,
                         QList<PackageTrailer::Link> *links = nullptr);

private:
    SourceScan() = delete;
};
