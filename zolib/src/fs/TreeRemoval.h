// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Removes a folder with everything below it, links and special files included, by handle.
#pragma once

#include <QString>

/**
 * A temporary folder holds whatever the package put there, links included,
 * and lies below a folder that every user may write. So it is removed as
 * `rm -r` removes a tree: each folder is opened from the handle of its parent
 * without following a link, and each entry is removed with unlinkat on the
 * folder held open. A link is removed itself, never followed; a folder swapped
 * for a link meanwhile goes as the link it has become. A folder of the tree
 * that its owner may not write (a package's 0555) is opened up through its
 * handle first.
 *
 * An entry that cannot be removed is logged and left, and the walk goes on with
 * the others: what can go, goes.
 */
class TreeRemoval
{
public:
    /// Removes `folder` and everything in it; false, with each failure logged, when
    /// something is left. A `folder` that is not there, or is a link, is left alone
    /// (false, logged).
    static bool remove(const QString &folder);

private:
    TreeRemoval() = delete;
};
