// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Which trees the installer refuses before it writes anything.
#include "NTreeUtil.h"
#include "TestSupport.h"
#include "TreeAdmission.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace {

NTreeNode *add(NTreeNode &parent, const QString &name, bool isDir)
{
    auto *node = new NTreeNode;
    node->info.name = name;
    node->info.is_dir = isDir;
    node->attach(parent);
    return node;
}

/// A folder root with `depth` nested folders named `name`, a file at the bottom.
std::unique_ptr<NTreeNode> chain(int depth, const QString &name)
{
    auto root = std::make_unique<NTreeNode>();
    root->info.is_dir = true;
    root->info.name = QStringLiteral("pkg");
    NTreeNode *at = root.get();
    for (int i = 0; i < depth; ++i)
        at = add(*at, name, true);
    add(*at, QStringLiteral("f"), false);
    return root;
}

const QString kDestination = QStringLiteral("/opt/app"); // 8 bytes

TEST(TreeAdmission, PathsUpToTheSystemsLimitPassLongerOnesAreRefused)
{
    // Each level adds "/" and a 99-byte name; the file adds "/f".
    const QString name(99, QLatin1Char('d'));
    const int levels = (PATH_MAX - 1 - 8 - 2) / 100;
    struct Case
    {
        int depth;
        bool admitted;
    } cases[] = {{0, true}, {levels, true}, {levels + 1, false}, {100000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        const std::unique_ptr<NTreeNode> root = chain(c.depth, name);
        TestSupport::LogCapture capture;
        EXPECT_EQ(TreeAdmission::admit(*root, kDestination), c.admitted);
        EXPECT_EQ(capture.warnings().isEmpty(), c.admitted);
    }
}

// Its children would be written beside the file, where the backup walk never
// looked: a host file there could be overwritten with no copy kept.
TEST(TreeAdmission, AFileThatHoldsEntriesIsRefused)
{
    for (bool atRoot : {false, true}) {
        SCOPED_TRACE(atRoot);
        auto root = std::make_unique<NTreeNode>();
        root->info.name = QStringLiteral("pkg");
        root->info.is_dir = !atRoot;
        NTreeNode *carrier = atRoot ? root.get() : add(*root, QStringLiteral("carrier"), false);
        add(*carrier, QStringLiteral("victim.cfg"), false);
        TestSupport::LogCapture capture;
        EXPECT_FALSE(TreeAdmission::admit(*root, kDestination));
        ASSERT_EQ(capture.warnings().size(), 1);
        EXPECT_TRUE(capture.warnings().first().startsWith(
            QStringLiteral("[Kiplo.exe extractFiles] A file entry holds other entries:")));
    }
}

} // namespace
