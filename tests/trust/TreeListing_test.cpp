// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The long listing: mode strings as ls writes them, and a tree with its trailer line by line.
#include "NTreeUtil.h"
#include "PackageTrailer.h"
#include "TrailerHardLinks.h"
#include "TrailerLinkTimes.h"
#include "TreeListing.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks the text of the long listing, first the mode column alone and then whole lines for a
// small tree. modeString() turns a kind and a mode into ten characters, and longLines() joins the
// tree with what its trailer knows: modes, hard links, links and their times. Given no trailer,
// longLines() lists the nodes alone.
TEST(TreeListing, ModeStringsAreThoseOfLs)
{
    struct Row
    {
        char kind;
        // Permission bits in octal, or -1 for a mode that is not known, which shows as question
        // marks.
        int mode;
        const char *text;
    };
    // A special bit takes the place of the execute letter, small when the execute bit is set too
    // and capital when it is not: 04755 gives rws but 04644 gives rwS, and 01777 ends in t but
    // 01776 in T.
    const std::vector<Row> rows = {
        {'d', 0755, "drwxr-xr-x"},  {'f', 0644, "-rw-r--r--"},  {'f', 0, "----------"},
        {'f', 04755, "-rwsr-xr-x"}, {'f', 04644, "-rwSr--r--"}, {'d', 02775, "drwxrwsr-x"},
        {'d', 02770, "drwxrws---"}, {'d', 01777, "drwxrwxrwt"}, {'d', 01776, "drwxrwxrwT"},
        {'l', 0777, "lrwxrwxrwx"},  {'f', -1, "-?????????"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(TreeListing::modeString(row.kind, row.mode), QLatin1String(row.text)) << row.text;
}

NTreeNode *node(const QString &name, bool isDir, qint64 size, NTreeNode *parent)
{
    auto *n = new NTreeNode;
    n->info.name = name;
    n->info.is_dir = isDir;
    n->info.size = size;
    n->info.last_modified = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    if (parent) {
        EXPECT_TRUE(n->attach(*parent));
    }
    return n;
}

TEST(TreeListing, TreeModesHardLinksAndLinksShowAsLsLongWould)
{
    std::unique_ptr<NTreeNode> root(node("root", true, 0, nullptr));
    // Attached first, a.txt ends behind bin, so the nodes are 0 the root, 1 bin, 2 bin/tool and 3
    // a.txt. The modes and the pair {3, 2} below count in this order.
    node("a.txt", false, 5, root.get());
    NTreeNode *bin = node("bin", true, 0, root.get());
    node("tool", false, 5, bin);
    PackageTrailer t;
    t.modes = {0755, 0755, 04755, 0644};
    t.links = {{"bin/current", "tool"}};
    TrailerHardLinks::write(t, {{3, 2}});
    TrailerLinkTimes::write(
        t, {{QDateTime::fromMSecsSinceEpoch(1600000000000, Qt::UTC), QDateTime()}});
    // The pair makes both bin/tool and a.txt show a link count of 2. Folders show a dash for their
    // size, and the link, listed after the nodes, shows the length of its target, 4 for "tool".
    const QStringList expected = {
        "drwxr-xr-x   1            - 2023-11-14T22:13:20.123Z .",
        "drwxr-xr-x   1            - 2023-11-14T22:13:20.123Z bin/",
        "-rwsr-xr-x   2            5 2023-11-14T22:13:20.123Z bin/tool",
        "-rw-r--r--   2            5 2023-11-14T22:13:20.123Z a.txt",
        "lrwxrwxrwx   1            4 2020-09-13T12:26:40.000Z bin/current -> tool",
    };
    EXPECT_EQ(TreeListing::longLines(*root, &t), expected);

    // Without a trailer nothing but the tree is known.
    const QStringList bare = TreeListing::longLines(*root, nullptr);
    // The line for the link is gone, as links are known from the trailer alone.
    ASSERT_EQ(bare.size(), 4);
    // The hard link pair is unknown as well, so the count falls back to 1.
    EXPECT_EQ(bare.at(2), "-?????????   1            5 2023-11-14T22:13:20.123Z bin/tool");
}

} // namespace
