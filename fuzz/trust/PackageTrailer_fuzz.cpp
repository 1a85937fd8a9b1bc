// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: the trailer after a package's block, the links it lists, and its sections laid
// over a small tree.
#include "FuzzSupport.h"
#include "NTreeUtil.h"
#include "PackageTrailer.h"
#include "TrailerHardLinks.h"
#include "TrailerLinkTimes.h"
#include "TrailerTree.h"
#include "TreeListing.h"

#include <memory>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silence();
    return 0;
}

namespace {

NTreeNode *node(const char *name, bool isDir, NTreeNode *parent)
{
    auto *n = new NTreeNode;
    n->info.name = QString::fromLatin1(name);
    n->info.is_dir = isDir;
    if (parent)
        n->attach(*parent);
    return n;
}

/// The root, b.txt, bin/, bin/tool, a.txt: the indexes 0 to 4 that pairs and modes name.
const NTreeNode &smallTree()
{
    static const std::unique_ptr<NTreeNode> root = [] {
        std::unique_ptr<NTreeNode> r(node("root", true, nullptr));
        node("a.txt", false, r.get());
        node("tool", false, node("bin", true, r.get()));
        node("b.txt", false, r.get());
        return r;
    }();
    return *root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString reason;
    const std::optional<PackageTrailer> trailer = PackageTrailer::parse(
        reinterpret_cast<const char *>(data), static_cast<qint64>(size), &reason);
    if (!trailer) {
        if (reason.isEmpty())
            FuzzSupport::fail("a refused trailer gives no reason");
        return 0;
    }
    // The digest covers serialize()'s bytes: a trailer with two byte forms could carry
    // bytes that no signature speaks for.
    if (trailer->serialize() != FuzzSupport::view(data, size))
        FuzzSupport::fail("a parsed trailer does not serialize to its own bytes");
    PackageTrailer::checkLinks(trailer->links);
    const QList<TrailerLinkTimes::Times> times = TrailerLinkTimes::read(*trailer);
    if (!times.isEmpty() && times.size() != trailer->links.size())
        FuzzSupport::fail("link times that do not fit the links were taken");
    const std::optional<QList<TrailerHardLinks::Pair>> pairs = TrailerHardLinks::read(*trailer);
    if (TrailerTree::fits(*trailer, smallTree()) &&
        (!pairs || !TrailerHardLinks::fits(*pairs, smallTree())))
        FuzzSupport::fail("a trailer fits whose hard links do not");
    TreeListing::longLines(smallTree(), &*trailer);
    return 0;
}
