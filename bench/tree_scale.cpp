// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Times the tree operations on very wide and very deep trees: payload store, read and destroy, and
// import of a wide folder.
//
// Usage: tree_scale [SIBLINGS [DEPTH [FOLDER_ENTRIES [WORK_FOLDER]]]]
//   example: tree_scale 1000000 100000 200000 /tmp/tree_scale
// Every operation must finish in time linear in the tree's size, and none may
// recurse: the defaults are beyond what any call stack holds.
#include "NTreeUtil.h"
#include "StreamFormat.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

void report(const char *what, qint64 count, const QElapsedTimer &timer)
{
    std::printf("%-34s %9lld entries %8lld ms\n", what, static_cast<long long>(count),
                static_cast<long long>(timer.elapsed()));
}

// A folder holding `count` files (nested == false) or a chain of `count`
// folders (nested == true), linked directly: attach would check every name
// against every sibling.
NTreeNode *syntheticTree(qint64 count, bool nested)
{
    auto *root = new NTreeNode;
    root->info.is_dir = true;
    root->info.name = QStringLiteral("pkg");
    NTreeNode *holder = root;
    NTreeNode *previous = nullptr;
    for (qint64 i = 0; i < count; ++i) {
        auto *node = new NTreeNode;
        node->info.name = QString::number(i);
        node->info.is_dir = nested;
        node->parent = holder;
        if (nested) {
            holder->first_child = node;
            holder = node;
        } else {
            node->prev = previous;
            (previous ? previous->next : holder->first_child) = node;
            previous = node;
        }
    }
    return root;
}

bool storeReadDestroy(const char *label, qint64 count, bool nested)
{
    QElapsedTimer timer;
    timer.start();
    NTreeNode *tree = syntheticTree(count, nested);
    QByteArray payload;
    QBuffer buffer(&payload);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    StreamFormat::apply(out);
    if (!NTreeUtil::store_dir(*tree, out))
        return false;
    delete tree;
    std::printf("%s: %lld bytes of tree section\n", label, static_cast<long long>(payload.size()));
    report("  build, store and destroy", count, timer);

    timer.restart();
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    StreamFormat::apply(in);
    NTreeNode *read = NTreeUtil::build_tree(in);
    if (!read || !in.atEnd())
        return false;
    report("  read back", count, timer);
    timer.restart();
    delete read;
    report("  destroy", count, timer);
    return true;
}

bool importWideFolder(qint64 count, const QString &work)
{
    const QString folder = work + QStringLiteral("/wide");
    if (!QDir(folder).removeRecursively() || !QDir().mkpath(folder))
        return false;
    for (qint64 i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/entry-") + QString::number(i));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    QElapsedTimer timer;
    timer.start();
    NTreeNode *tree = NTreeUtil::import_tree(folder);
    if (!tree || tree->child_count() != count)
        return false;
    report("import of a wide folder", count, timer);
    delete tree;
    return QDir(folder).removeRecursively();
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 siblings = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const qint64 depth = argc > 2 ? std::atoll(argv[2]) : 100000;
    const qint64 entries = argc > 3 ? std::atoll(argv[3]) : 200000;
    const QString work =
        argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("/tmp/tree_scale");
    if (!storeReadDestroy("siblings", siblings, false) ||
        !storeReadDestroy("nested folders", depth, true) || !importWideFolder(entries, work)) {
        std::fprintf(stderr, "tree_scale: a tree operation failed\n");
        return 1;
    }
    return 0;
}
