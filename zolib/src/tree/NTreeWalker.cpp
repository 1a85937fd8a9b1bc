// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The one walk over a tree of nodes: pre-order, with a step into and a step out of each node.
#include "NTreeWalker.h"

#include "NTreeNode.h"

template <typename Node> bool NTreeWalkerOf<Node>::next()
{
    if (!m_begun) {
        m_begun = true;
        m_path.push_back(m_start);
        return true;
    }
    if (m_path.empty())
        return false;
    return m_entering ? stepIn() : stepOut();
}

// From the way into a node: down to its first child, or out of the node.
template <typename Node> bool NTreeWalkerOf<Node>::stepIn()
{
    if (Node *child = node().first_child) {
        m_path.push_back(child);
        return true;
    }
    m_entering = false;
    return true;
}

// From the way out of a node: into its next sibling, or out of its parent.
template <typename Node> bool NTreeWalkerOf<Node>::stepOut()
{
    Node *sibling = node().next;
    if (sibling && (m_path.size() > 1 || m_scope == SubtreeAndSiblings)) {
        m_path.back() = sibling;
        m_entering = true;
        return true;
    }
    m_path.pop_back();
    return !m_path.empty();
}

template class NTreeWalkerOf<NTreeNode>;
template class NTreeWalkerOf<const NTreeNode>;
