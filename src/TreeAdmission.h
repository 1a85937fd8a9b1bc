// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The shape a package's tree must have before any of it is written.
#pragma once

#include <QString>

class NTreeNode;

/**
 * The tree comes from the package, so its shape is outside input. Two shapes
 * would be written wrongly rather than refused part way: a file that holds
 * entries of its own (its children would land beside it, where no backup was
 * taken), and paths longer than the system takes (thousands of nested
 * folders, each logged with its whole path). Both are refused here, before
 * the destination is touched.
 */
class TreeAdmission
{
public:
    /// True when every entry can be written below `destination`; otherwise
    /// logs and notes the cause, and returns false.
    static bool admit(const NTreeNode &root, const QString &destination);

private:
    TreeAdmission() = delete;
};
