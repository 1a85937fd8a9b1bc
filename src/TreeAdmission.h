// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The shape a package's tree must have before any of it is written.
#pragma once

#include "ExtractProgress.h"

#include <QString>

class NTreeNode;
struct RunState;

/**
 * The tree comes from the package, so its shape is outside input. Whatever
 * the export would refuse part way, after files were written, is refused
 * here, before the destination is touched: a name that is not a plain entry
 * name or is longer than a name may be, a file that holds entries of its own
 * (its children would land beside it, where no backup was taken), a folder at
 * the top with entries beside it (leaving it would leave the destination), a
 * file and a folder of one name in one folder, a size no file can have, and
 * paths longer than the system takes (thousands of nested folders, each
 * logged with its whole path).
 *
 * The run and the inspecting options (--check, --list) both ask here, so that
 * they cannot come to different answers. The walk keeps one entry per depth
 * and the names of one folder at a time: memory grows with the tree, not with
 * the square of its depth.
 */
class TreeAdmission
{
public:
    /// Where the tree goes: a folder, or a folder still to be made in it, of which only the
    /// longest name it can have is known.
    struct Destination
    {
        Destination(const QString &folder, qsizetype nameToCome = 0)
            : folder(folder), nameToCome(nameToCome)
        {
        }
        QString folder;
        /// The bytes of the name to come, 0 when `folder` is the destination itself.
        qsizetype nameToCome;
        /// When files are written beside their path and renamed over it: the bytes of the
        /// name they are written under first.
        qsizetype stagingName = 0;
    };

    /// True when every entry can be written below `destination`; otherwise
    /// logs and notes the cause, and returns false. `contents`, when given,
    /// receives the files and bytes of an admitted tree.
    static bool admit(const NTreeNode &root, const Destination &destination,
                      ExtractProgress::Totals *contents = nullptr);

    /// Every check the run makes on its tree before the first write: admit()
    /// below `destination` (an upgrade's files with their staging name), then
    /// the package's trailer against the tree.
    static bool admitPackage(RunState &state, const NTreeNode &root, const Destination &destination,
                             ExtractProgress::Totals *contents = nullptr);

private:
    TreeAdmission() = delete;
};
