// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Iterative pre-order walk of a tree with paths.
#include "TreeWalker.h"

#include "NTreeUtil.h"

TreeWalker::TreeWalker(const NTreeNode &root) : m_root(root) {}

void TreeWalker::enter(const NTreeNode &node)
{
    const Level &parent = m_levels.back();
    m_path.truncate(parent.pathLength);
    m_pathBytes = parent.pathBytes;
    if (parent.pathLength > 0) {
        m_path += QLatin1Char('/');
        ++m_pathBytes;
    }
    m_path += node.info.name;
    m_pathBytes += node.info.name.toUtf8().size();
    m_node = &node;
}

bool TreeWalker::next()
{
    if (m_done)
        return false;
    if (!m_node) {
        m_node = &m_root;
        m_path = m_root.info.is_dir ? QString() : m_root.info.name;
        m_pathBytes = m_path.toUtf8().size();
        return true;
    }
    if (m_node->first_child) {
        // A root file holds no folder of its own; whatever hangs below it in a damaged
        // tree is still named from the empty root path.
        const bool rootFolderPath = m_node == &m_root;
        m_levels.push_back(
            {rootFolderPath ? 0 : int(m_path.size()), rootFolderPath ? 0 : m_pathBytes});
        enter(*m_node->first_child);
        return true;
    }
    const NTreeNode *node = m_node;
    while (node != &m_root && !m_levels.empty()) {
        if (node->next) {
            enter(*node->next);
            return true;
        }
        m_levels.pop_back();
        node = node->parent;
        if (!node)
            break;
    }
    m_done = true;
    m_levels.clear();
    return false;
}
