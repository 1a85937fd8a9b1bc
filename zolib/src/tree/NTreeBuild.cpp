// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Reading a tree back from a payload's records.
#include "NTreeUtil.h"

#include "LogMessage.h"
#include "NTreeWalker.h"
#include "PayloadFields_p.h"
#include "ZoError.h"

#include <QDataStream>

#include <new>
#include <vector>

namespace {

struct RecordLinks
{
    bool next = false;
    bool firstChild = false;
};

NTreeNode *readNode(QDataStream &stream, RecordLinks &links)
{
    NTreeNode *node = new (std::nothrow) NTreeNode;
    if (!node) {
        logWarning() << "[NTreeUtil::build_tree] Not enough memory to create NTreeNode!";
        NTreeUtil::err = ZoNoMemory;
        return nullptr;
    }
    // The parent and previous-sibling links follow from the structure.
    PayloadFields::readMarker(stream);
    PayloadFields::readMarker(stream);
    links.next = PayloadFields::readMarker(stream);
    links.firstChild = PayloadFields::readMarker(stream);
    stream >> node->info;
    return node;
}

} // namespace

NTreeNode *NTreeUtil::build_tree(QDataStream &stream)
{
    RecordLinks links;
    NTreeNode *root = readNode(stream, links);
    if (!root)
        return nullptr;
    // The records come in the walk's order, so the walk reads each node's
    // first child on the way in and its next sibling on the way out, and
    // then goes there. For each node from the root down: whether a sibling
    // follows it once its subtree is read.
    std::vector<bool> siblingAfter;
    NTreeWalker walk(*root, NTreeWalker::SubtreeAndSiblings);
    while (walk.next()) {
        NTreeNode &node = walk.node();
        const size_t depth = size_t(walk.depth());
        if (walk.entering()) {
            siblingAfter.resize(depth + 1);
            siblingAfter[depth] = links.next;
            if (!links.firstChild)
                continue;
            NTreeNode *child = readNode(stream, links);
            if (!child) {
                delete root;
                return nullptr;
            }
            child->parent = &node;
            node.first_child = child;
        } else if (siblingAfter[depth]) {
            NTreeNode *sibling = readNode(stream, links);
            if (!sibling) {
                delete root;
                return nullptr;
            }
            sibling->parent = node.parent;
            sibling->prev = &node;
            node.next = sibling;
        }
    }
    return root;
}
