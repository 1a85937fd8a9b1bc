// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Visits a tree in payload order with each node's path, without recursion.
#pragma once

#include "NTreeWalker.h"

#include <QString>

#include <vector>

/**
 * Pre-order over the first-child and next-sibling links, the order of the payload's
 * records and contents: the library's walk, which a hostile tree nested a million levels
 * deep cannot drive into a stack overflow. The path is kept incrementally, so each step
 * costs only the node's name. The root folder's path is empty; a root file's path is its name. The
 * walk never leaves the root's subtree, whatever links a damaged tree holds beside it.
 */
class TreeWalker
{
public:
    explicit TreeWalker(const NTreeNode &root);

    /// Moves to the next node; false when the walk is over.
    bool next();

    const NTreeNode &node() const { return m_walk.node(); }
    const QString &path() const { return m_path; }
    /// Length of path() in UTF-8, the measure of the file system's limits.
    qint64 pathBytes() const { return m_pathBytes; }

private:
    struct Level
    {
        int pathLength;
        qint64 pathBytes;
    };

    void enter(const NTreeNode &node, size_t depth);

    ConstNTreeWalker m_walk;
    QString m_path;
    qint64 m_pathBytes = 0;
    std::vector<Level> m_levels;
};
