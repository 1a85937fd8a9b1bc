// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The walk over a tree of nodes: order, the two steps of each node, its scope, links read as it
// goes.
#include "NTreeTestUtil.h"
#include "NTreeWalker.h"

#include <gtest/gtest.h>

using NTreeTest::link;
using NTreeTest::makeNode;

namespace {

/// "+name" on the way in, "-name" on the way out, each with its depth.
QString trace(NTreeNode &start, NTreeWalker::Scope scope)
{
    QStringList steps;
    NTreeWalker walk(start, scope);
    while (walk.next())
        steps << QStringLiteral("%1%2@%3")
                     .arg(walk.entering() ? QLatin1Char('+') : QLatin1Char('-'))
                     .arg(walk.node().info.name)
                     .arg(walk.depth());
    return steps.join(QLatin1Char(' '));
}

// top/ holding a/ (holding x, y) and b, with the siblings s1 and s2 after top.
struct Forest
{
    Forest()
    {
        NTreeNode *a = makeNode(QStringLiteral("a"), true);
        link(*holder,
             {top, makeNode(QStringLiteral("s1"), false), makeNode(QStringLiteral("s2"), true)});
        link(*top, {a, makeNode(QStringLiteral("b"), false)});
        link(*a, {makeNode(QStringLiteral("x"), false), makeNode(QStringLiteral("y"), false)});
    }
    std::unique_ptr<NTreeNode> holder{makeNode(QStringLiteral("holder"), true)};
    NTreeNode *top = makeNode(QStringLiteral("top"), true);
};

TEST(NTreeWalkerTest, VisitsInPayloadOrderWithBothStepsAndStaysInItsScope)
{
    struct Case
    {
        const char *name;
        const char *start;
        NTreeWalker::Scope scope;
        const char *expected;
    };
    const Case cases[] = {
        {"subtree", "top", NTreeWalker::Subtree,
         "+top@0 +a@1 +x@2 -x@2 +y@2 -y@2 -a@1 +b@1 -b@1 -top@0"},
        {"subtree and siblings", "top", NTreeWalker::SubtreeAndSiblings,
         "+top@0 +a@1 +x@2 -x@2 +y@2 -y@2 -a@1 +b@1 -b@1 -top@0 +s1@0 -s1@0 +s2@0 -s2@0"},
        // Never up through the parent link, even from a node that has one.
        {"inner folder", "top/a", NTreeWalker::Subtree, "+a@0 +x@1 -x@1 +y@1 -y@1 -a@0"},
        {"inner siblings", "top/a", NTreeWalker::SubtreeAndSiblings,
         "+a@0 +x@1 -x@1 +y@1 -y@1 -a@0 +b@0 -b@0"},
        {"leaf", "top/a/y", NTreeWalker::SubtreeAndSiblings, "+y@0 -y@0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Forest forest;
        NTreeNode *start = forest.holder->descendent(QString::fromLatin1(c.start));
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(trace(*start, c.scope), QString::fromLatin1(c.expected));
    }
}

TEST(NTreeWalkerTest, GoesWhereAVisitLinksTheNodeItStandsOn)
{
    // A child given on the way in and a sibling given on the way out are
    // walked next, as when a tree is built from its records.
    std::unique_ptr<NTreeNode> root(makeNode(QStringLiteral("root"), true));
    QStringList steps;
    NTreeWalker walk(*root, NTreeWalker::SubtreeAndSiblings);
    while (walk.next()) {
        NTreeNode &node = walk.node();
        steps << (walk.entering() ? QStringLiteral("+") : QStringLiteral("-")) + node.info.name;
        if (walk.entering() && node.info.name == QLatin1String("root"))
            link(node, {makeNode(QStringLiteral("child"), false)});
        if (!walk.entering() && node.info.name == QLatin1String("child")) {
            NTreeNode *sibling = makeNode(QStringLiteral("sibling"), false);
            sibling->parent = node.parent;
            sibling->prev = &node;
            node.next = sibling;
        }
    }
    EXPECT_EQ(steps.join(QLatin1Char(' ')),
              QStringLiteral("+root +child -child +sibling -sibling -root"));
}

TEST(NTreeWalkerTest, WalksDeepAndWideTreesOnASmallStack)
{
    constexpr int kLevels = 100000;
    std::unique_ptr<NTreeNode> root(makeNode(QStringLiteral("root"), true));
    NTreeNode *deepest = root.get();
    for (int i = 0; i < kLevels; ++i) {
        NTreeNode *child = makeNode(QStringLiteral("d"), true);
        link(*deepest, {child});
        deepest = child;
    }
    std::vector<NTreeNode *> wide;
    for (int i = 0; i < kLevels; ++i)
        wide.push_back(makeNode(QStringLiteral("w%1").arg(i), false));
    link(*deepest, wide);

    int entered = 0;
    int left = 0;
    int deepestSeen = 0;
    NTreeTest::onSmallStack([&] {
        ConstNTreeWalker walk(*root);
        while (walk.next()) {
            ++(walk.entering() ? entered : left);
            deepestSeen = std::max(deepestSeen, walk.depth());
        }
    });
    EXPECT_EQ(entered, 2 * kLevels + 1);
    EXPECT_EQ(left, entered);
    EXPECT_EQ(deepestSeen, kLevels + 1);
}

} // namespace
