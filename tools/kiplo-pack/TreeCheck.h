// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Whether a tree would install: plain names within the limits, sizes, the auto-executable file.
#pragma once

#include "ExitCode.h"

#include <QString>

class NTreeNode;

class TreeCheck
{
public:
    struct Stats
    {
        qint64 folders = 0;
        qint64 files = 0;
        /// Length of the payload's contents section: the sum of the file sizes.
        qint64 contentsLength = 0;
    };

    /**
     * Every path the installer would build from the tree must stay inside its destination
     * and be one the file system takes: plain names of at most 255 bytes, paths of at most
     * 4095 bytes, no two names in a folder equal without regard to case, no root siblings,
     * no file with children, sizes from 0 with a total within the payload's limit.
     */
    static Failure check(const NTreeNode &root, Stats &stats);

    /// The file node at the path below the destination (exact letter case, as the file
    /// system compares), or null.
    static const NTreeNode *findFile(const NTreeNode &root, const QString &relativePath);

private:
    TreeCheck() = delete;
};
