// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A node of the file tree, linked to its parent, its siblings and its first child.
#pragma once

#include "KFileInfo.h"

#include <QString>

/// A node of the tree. A node owns its first child and its next sibling.
class NTreeNode
{
public:
    NTreeNode();
    ~NTreeNode();
    NTreeNode(const NTreeNode &) = delete;
    NTreeNode &operator=(const NTreeNode &) = delete;

    bool attach(NTreeNode &parent);
    void detach();
    unsigned int child_count() const;
    unsigned int index() const;
    NTreeNode *child(unsigned int i) const;
    NTreeNode *child(const QString &name) const;
    bool exists(const QString &name) const;
    NTreeNode *descendent(const QString &path) const;
    QString file_path() const;
    QString path() const;

    NTreeNode *parent = nullptr;
    NTreeNode *prev = nullptr;
    NTreeNode *next = nullptr;
    NTreeNode *first_child = nullptr;
    KFileInfo info;
    int err = 0;
};
