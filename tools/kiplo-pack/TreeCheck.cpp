// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Structural checks of a tree read from a package or imported from disk.
#include "TreeCheck.h"

#include "Console.h"
#include "NTreeUtil.h"
#include "PackLimits.h"
#include "TreeWalker.h"

#include <QSet>
#include <QStringList>

namespace {

// Decides whether a tree has a shape that can be installed, and finds a file in it by path. The
// check is one pre-order walk that stops at the first fault: each node's name and path are tested,
// then a folder's children are compared with each other, or a file's size is added to the total.
// The messages quote names in printable form and cut long paths, since the tree may come from a
// damaged package.
QString shown(const QString &path)
{
    // A path at the length limit would flood the message; its start identifies it.
    const QString p = path.isEmpty() ? QStringLiteral(".") : path;
    return Console::printable(p.size() > 200 ? p.left(200) + QStringLiteral("...") : p);
}

Failure bad(const QString &why)
{
    return Failure(ExitInput, why);
}

// Compares the direct children only; check calls it for each folder it meets, which covers the
// whole tree. "Readme" and "README" both fold to "readme", so the second one is refused.
Failure checkChildren(const NTreeNode &folder, const QString &path)
{
    QSet<QString> seen;
    for (const NTreeNode *c = folder.first_child; c; c = c->next) {
        const QString key = c->info.name.toCaseFolded();
        if (seen.contains(key))
            return bad(QStringLiteral("the folder \"%1\" holds the name \"%2\" twice (letter "
                                      "case ignored)")
                           .arg(shown(path), Console::printable(c->info.name)));
        seen.insert(key);
    }
    return Failure();
}

} // namespace

Failure TreeCheck::check(const NTreeNode &root, Stats &stats)
{
    // Counting starts from zero even when the caller reuses the object. After a failure the
    // numbers cover only the nodes passed so far.
    stats = Stats();
    if (root.next || root.prev || root.parent)
        return bad(QStringLiteral("the tree's root has siblings, which would be written beside "
                                  "the destination folder"));
    TreeWalker walk(root);
    while (walk.next()) {
        const NTreeNode &node = walk.node();
        const KFileInfo &info = node.info;
        // A root folder's own name is never used; every other name becomes a path.
        if (&node != &root || !info.is_dir) {
            if (!NTreeUtil::is_plain_name(info.name))
                return bad(QStringLiteral("the entry \"%1\" in \"%2\" is not a plain name")
                               .arg(Console::printable(info.name), shown(node.path())));
            // The limit is in UTF-8 bytes, not characters: an "ä" counts as 2.
            if (info.name.toUtf8().size() > PackLimits::maxNameBytes)
                return bad(QStringLiteral("the name \"%1\" is longer than %2 bytes")
                               .arg(shown(info.name))
                               .arg(PackLimits::maxNameBytes));
        }
        // The path is relative to the root folder and its slashes count: "lib/a.c" is 7 bytes.
        if (walk.pathBytes() > PackLimits::maxPathBytes)
            return bad(QStringLiteral("the path \"%1\" is longer than %2 bytes")
                           .arg(shown(walk.path()))
                           .arg(PackLimits::maxPathBytes));
        if (info.is_dir) {
            ++stats.folders;
            const Failure children = checkChildren(node, walk.path());
            if (children.failed())
                return children;
            continue;
        }
        if (node.first_child)
            return bad(
                QStringLiteral("the file \"%1\" has entries below it").arg(shown(walk.path())));
        if (info.size < 0)
            return bad(QStringLiteral("the file \"%1\" has the negative size %2")
                           .arg(shown(walk.path()))
                           .arg(info.size));
        // Comparing with the room left avoids a sum that could overflow on a huge size. With a
        // limit of 100 and 90 counted, 10 passes and 11 is refused, so the total never exceeds the
        // limit and the difference never turns negative.
        if (info.size > PackLimits::maxPayload - stats.contentsLength)
            return bad(QStringLiteral("the files hold more than %1 bytes, the payload's limit")
                           .arg(PackLimits::maxPayload));
        ++stats.files;
        stats.contentsLength += info.size;
    }
    return Failure();
}

const NTreeNode *TreeCheck::findFile(const NTreeNode &root, const QString &relativePath)
{
    // A tree that is a single file has no folder to search, so the path must be the file's own
    // name.
    if (!root.info.is_dir)
        return relativePath == root.info.name ? &root : nullptr;
    const NTreeNode *node = &root;
    // Empty parts are kept, so "/a" or "a//b" looks for an entry with an empty name.
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        const NTreeNode *found = nullptr;
        for (const NTreeNode *c = node->first_child; c && !found; c = c->next)
            if (c->info.name == part)
                found = c;
        // This also ends a path that goes on below a file without children.
        if (!found)
            return nullptr;
        node = found;
    }
    // A path that leads to a folder, not a file, counts as not found.
    return node->info.is_dir ? nullptr : node;
}
