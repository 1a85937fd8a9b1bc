// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The one walk over a tree of nodes: pre-order, with a step into and a step out of each node.
#pragma once

#include <vector>

class NTreeNode;

/// How far a walk goes beside its start node.
struct NTreeWalkScope
{
    enum Scope
    {
        /// The start node and its subtree.
        Subtree,
        /// The start node, its subtree, then its later siblings with theirs.
        SubtreeAndSiblings,
    };
};

/**
 * Visits a tree in the payload's order (a node, its subtree, then its next
 * sibling) and stops at each node twice: on the way in, before its subtree,
 * and on the way out, once its subtree is done; a folder can only be left,
 * or given its times, on the way out. Trees come from payloads and folders of
 * any depth and width, so the walk never recurses: it keeps the nodes from
 * the start down to the current one, and nothing else. It never follows a
 * parent link, so no damaged link can lead it out of where it started.
 *
 * The links are read as the walk goes: a visit may give the node it stands on
 * a first child on the way in, or a next sibling on the way out, and the walk
 * goes there next. That is how a tree is built while its records are read.
 */
template <typename Node> class NTreeWalkerOf : public NTreeWalkScope
{
public:
    explicit NTreeWalkerOf(Node &start, Scope scope = Subtree) : m_start(&start), m_scope(scope) {}

    /// Moves to the next step; false when the walk is over.
    bool next();

    Node &node() const { return *m_path.back(); }
    /// True on the way into node(), false on the way out of it.
    bool entering() const { return m_entering; }
    /// 0 for the start node and its siblings, 1 for their children, and so on.
    int depth() const { return int(m_path.size()) - 1; }
    /// The node whose children are being walked; null at depth 0.
    Node *parent() const { return m_path.size() > 1 ? m_path[m_path.size() - 2] : nullptr; }

private:
    bool stepIn();
    bool stepOut();

    Node *m_start;
    Scope m_scope;
    std::vector<Node *> m_path;
    bool m_entering = true;
    bool m_begun = false;
};

using NTreeWalker = NTreeWalkerOf<NTreeNode>;
using ConstNTreeWalker = NTreeWalkerOf<const NTreeNode>;

extern template class NTreeWalkerOf<NTreeNode>;
extern template class NTreeWalkerOf<const NTreeNode>;
