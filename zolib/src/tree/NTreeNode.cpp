// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A node of the file tree, linked to its parent, its siblings and its first child.
#include "NTreeNode.h"

#include "LogMessage.h"
#include "ZoError.h"

#include <QStringList>

namespace {

// Deletes `top`, its subtree and its later siblings. Rotating each first child
// up in front of its parent turns the tree into one chain without any memory
// of its own.
void destroyChain(NTreeNode *top)
{
    while (top) {
        if (NTreeNode *child = top->first_child) {
            top->first_child = child->next;
            child->next = top;
            top = child;
        } else {
            NTreeNode *rest = top->next;
            top->next = nullptr;
            delete top;
            top = rest;
        }
    }
}

} // namespace

NTreeNode::NTreeNode() = default;

NTreeNode::~NTreeNode()
{
    destroyChain(first_child);
    destroyChain(next);
}

bool NTreeNode::attach(NTreeNode &parentNode)
{
    if (this == &parentNode) {
        logWarning() << "[NTreeNode::attach] Try to add child to itself:" << info.name;
        err = ZoNodeIsSelf;
        return false;
    }
    for (const NTreeNode *sibling = parentNode.first_child; sibling; sibling = sibling->next) {
        if (QString::compare(sibling->info.name, info.name, Qt::CaseInsensitive) == 0) {
            logWarning() << "[NTreeNode::attach]" << info.name << "is already in the folder"
                         << parentNode.info.name;
            err = ZoNameTaken;
            return false;
        }
    }
    parent = &parentNode;
    next = parentNode.first_child;
    if (next)
        next->prev = this;
    parentNode.first_child = this;
    return true;
}

void NTreeNode::detach()
{
    if (prev)
        prev->next = next;
    else if (parent)
        parent->first_child = next;
    if (next)
        next->prev = prev;
    parent = nullptr;
    prev = nullptr;
    next = nullptr;
}

unsigned int NTreeNode::child_count() const
{
    unsigned int count = 0;
    for (const NTreeNode *c = first_child; c; c = c->next)
        ++count;
    return count;
}

unsigned int NTreeNode::index() const
{
    unsigned int position = 0;
    if (parent) {
        for (const NTreeNode *c = parent->first_child; c && c != this; c = c->next)
            ++position;
        return position;
    }
    // Without a parent (a root, or a node being built) the previous siblings
    // still say where it stands; a free node is at 0.
    for (const NTreeNode *c = prev; c; c = c->prev)
        ++position;
    return position;
}

NTreeNode *NTreeNode::child(unsigned int i) const
{
    NTreeNode *c = first_child;
    for (; c && i > 0; --i)
        c = c->next;
    return c;
}

NTreeNode *NTreeNode::child(const QString &name) const
{
    for (NTreeNode *c = first_child; c; c = c->next)
        if (QString::compare(c->info.name, name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

bool NTreeNode::exists(const QString &name) const
{
    return child(name) != nullptr;
}

NTreeNode *NTreeNode::descendent(const QString &path) const
{
    const NTreeNode *node = this;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString &part : parts) {
        node = node->child(part);
        if (!node)
            return nullptr;
    }
    return const_cast<NTreeNode *>(node);
}

QString NTreeNode::file_path() const
{
    // Names are gathered first: prepending level by level would copy the
    // growing path once per level.
    QStringList names;
    for (const NTreeNode *a = parent; a && a->parent; a = a->parent)
        names.prepend(a->info.name);
    if (names.isEmpty())
        return info.name;
    names.append(info.name);
    return names.join(QLatin1Char('/'));
}

QString NTreeNode::path() const
{
    QStringList names;
    for (const NTreeNode *a = parent; a && a->parent; a = a->parent)
        names.prepend(a->info.name);
    // Going upwards, null names below the first non-null one add nothing.
    while (!names.isEmpty() && names.last().isNull())
        names.removeLast();
    if (names.isEmpty())
        return QString();
    return names.join(QLatin1Char('/'));
}
