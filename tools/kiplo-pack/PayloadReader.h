// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Reads a package's payload as the installer would, checking it all the way to its end.
#pragma once

#include "ExitCode.h"
#include "InflateDevice.h"
#include "TreeCheck.h"

#include <memory>

class NTreeNode;
class PackageFile;
class Progress;

/**
 * Inflates the block with the library's InflateDevice, bounded by the length the block
 * announces and as strictly as zlib, reads the tree section with the library's
 * build_tree, checks the tree, and then streams the contents section, so that a package
 * of any size is checked in bounded memory (the tree aside).
 */
class PayloadReader
{
public:
    explicit PayloadReader(const PackageFile &package);
    ~PayloadReader();
    PayloadReader(const PayloadReader &) = delete;
    PayloadReader &operator=(const PayloadReader &) = delete;

    /// Reads and checks the tree section.
    Failure readTree();
    /// Streams the contents section into sink (nothing when null) and checks that the
    /// payload ends exactly after the last file, where the block's length says it does.
    Failure readContents(QIODevice *sink, Progress *progress);

    const NTreeNode *root() const { return m_root; }
    NTreeNode *root() { return m_root; }
    const TreeCheck::Stats &stats() const { return m_stats; }
    qint64 announcedLength() const { return m_device.announcedLength(); }
    qint64 treeLength() const { return m_treeLength; }

private:
    Failure damaged(const QString &why) const;

    const PackageFile &m_package;
    InflateDevice m_device;
    NTreeNode *m_root = nullptr;
    TreeCheck::Stats m_stats;
    qint64 m_treeLength = 0;
};
