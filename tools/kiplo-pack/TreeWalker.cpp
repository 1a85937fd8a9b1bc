// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Iterative pre-order walk of a tree with paths.
#include "TreeWalker.h"

#include "NTreeUtil.h"

TreeWalker::TreeWalker(const NTreeNode &root) : m_walk(root) {}

void TreeWalker::enter(const NTreeNode &node, size_t depth)
{
    if (depth == 0) {
        m_path = node.info.is_dir ? QString() : node.info.name;
        m_pathBytes = m_path.toUtf8().size();
        // A root file holds no folder of its own; whatever hangs below it in a damaged
        // tree is still named from the empty root path.
        m_levels.assign(1, Level{0, 0});
        return;
    }
    const Level parent = m_levels[depth - 1];
    m_path.truncate(parent.pathLength);
    m_pathBytes = parent.pathBytes;
    if (parent.pathLength > 0) {
        m_path += QLatin1Char('/');
        ++m_pathBytes;
    }
    m_path += node.info.name;
    m_pathBytes += node.info.name.toUtf8().size();
    m_levels.resize(depth);
    m_levels.push_back({int(m_path.size()), m_pathBytes});
}

bool TreeWalker::next()
{
    while (m_walk.next()) {
        if (m_walk.entering()) {
            enter(m_walk.node(), size_t(m_walk.depth()));
            return true;
        }
    }
    m_levels.clear();
    return false;
}
