// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The tree node: attach order and refusals, lookups, paths, detach and destruction.
#include "NTreeTestUtil.h"

#include <gtest/gtest.h>

using NTreeTest::link;
using NTreeTest::makeNode;
using TestSupport::LogCapture;

namespace {

// Keeps the sample tree alive through its root and looks nodes up in it by path. node goes through
// descendent, so it ignores case and gives null for an unknown path. The pointers it returns
// belong to the tree and die with it.
struct Tree
{
    std::unique_ptr<NTreeNode> root;
    NTreeNode *node(const char *path) const { return root->descendent(QString::fromUtf8(path)); }
};

// pkg/ holding A/ (holding B/ holding f.txt), top.txt and an entry with an empty name.
Tree sampleTree()
{
    Tree tree{std::unique_ptr<NTreeNode>(makeNode(QStringLiteral("pkg"), true))};
    NTreeNode *a = makeNode(QStringLiteral("A"), true);
    NTreeNode *b = makeNode(QStringLiteral("B"), true);
    // The last entry's name is empty, not missing, so that a lookup with an empty part has
    // something to find. The order given here is the order of the siblings: A, top.txt, the empty
    // name.
    link(*tree.root, {a, makeNode(QStringLiteral("top.txt"), false), makeNode(QString(""), false)});
    link(*a, {b});
    link(*b, {makeNode(QStringLiteral("f.txt"), false)});
    return tree;
}

TEST(NTreeNodeTest, AttachPutsEachNewChildInFront)
{
    // The folder lives on the stack and takes x, y and z over once they are attached; its
    // destructor frees them.
    NTreeNode folder;
    folder.info.name = QStringLiteral("dir");
    NTreeNode *x = makeNode(QStringLiteral("x"), false);
    NTreeNode *y = makeNode(QStringLiteral("y"), false);
    NTreeNode *z = makeNode(QStringLiteral("z"), false);
    for (NTreeNode *n : {x, y, z})
        ASSERT_TRUE(n->attach(folder));

    // No slash follows dir because is_dir was not set; attach accepts children all the same.
    EXPECT_EQ(NTreeTest::describe(folder), QStringLiteral("dir(z,y,x)"));
    EXPECT_EQ(folder.child_count(), 3u);
    EXPECT_EQ(folder.child(0u), z);
    EXPECT_EQ(folder.child(2u), x);
    EXPECT_EQ(folder.child(3u), nullptr);
    EXPECT_EQ(x->index(), 2u);
    EXPECT_EQ(z->index(), 0u);
    EXPECT_EQ(z->prev, nullptr);
    EXPECT_EQ(y->prev, z);
    EXPECT_EQ(x->prev, y);
    EXPECT_EQ(x->next, nullptr);
    for (NTreeNode *n : {x, y, z})
        EXPECT_EQ(n->parent, &folder);
}

TEST(NTreeNodeTest, AttachRefusesItselfAndNamesEqualIgnoringCase)
{
    struct Case
    {
        const char *what;
        QString existing;
        QString name;
        bool self;
        int err;
        QString message;
    };
    // The code tells the refusals apart: 3 for the node itself, 4 for a taken name. The message
    // quotes the new spelling, so A.txt is reported although the folder holds a.txt.
    const std::vector<Case> cases = {
        {"itself", QStringLiteral("a.txt"), QStringLiteral("dir"), true, 3,
         QStringLiteral("[NTreeNode::attach] Try to add child to itself: \"dir\" ")},
        {"other case", QStringLiteral("a.txt"), QStringLiteral("A.txt"), false, 4,
         QStringLiteral("[NTreeNode::attach] \"A.txt\" is already in the folder \"dir\" ")},
        {"same name", QStringLiteral("a.txt"), QStringLiteral("a.txt"), false, 4,
         QStringLiteral("[NTreeNode::attach] \"a.txt\" is already in the folder \"dir\" ")},
        {"non-ASCII case", QStringLiteral("\u00e4"), QStringLiteral("\u00c4"), false, 4,
         QStringLiteral("[NTreeNode::attach] \"\u00c4\" is already in the folder \"dir\" ")},
        {"final sigma folds to sigma", QStringLiteral("\u03c3"), QStringLiteral("\u03c2"), false, 4,
         QStringLiteral("[NTreeNode::attach] \"\u03c2\" is already in the folder \"dir\" ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NTreeNode folder;
        folder.info.name = QStringLiteral("dir");
        NTreeNode *existing = makeNode(c.existing, false);
        ASSERT_TRUE(existing->attach(folder));
        // A refused node still belongs to the caller, hence the unique_ptr; existing already
        // belongs to the folder.
        std::unique_ptr<NTreeNode> child(makeNode(c.name, false));
        NTreeNode &attached = c.self ? folder : *child;

        LogCapture log;
        EXPECT_FALSE(attached.attach(folder));
        EXPECT_EQ(attached.err, c.err);
        EXPECT_EQ(log.warnings(), QStringList{c.message});
        // A refusal changes nothing: the folder keeps its one child, and the refused node has no
        // links into it.
        EXPECT_EQ(folder.child_count(), 1u);
        EXPECT_EQ(folder.first_child, existing);
        EXPECT_EQ(existing->prev, nullptr);
        EXPECT_EQ(child->parent, nullptr);
        EXPECT_EQ(child->next, nullptr);
    }
}

TEST(NTreeNodeTest, LookupsIgnoreCaseAndTakePathsPartByPart)
{
    const Tree tree = sampleTree();
    NTreeNode *a = tree.root->first_child;
    NTreeNode *b = a->first_child;
    struct Case
    {
        const char *path;
        NTreeNode *expected;
    };
    // The path is split at the slashes and each part is looked up among the children of the node
    // before. In a//b and a/b/ the empty part finds nothing in A or B. In /a it finds the entry
    // with the empty name, which has no child a. The root's own name is not part of a path, so pkg
    // fails.
    const std::vector<Case> cases = {
        {"a", a},
        {"a/b", b},
        {"A/B/F.TXT", b->first_child},
        {"TOP.txt", a->next},
        {"a//b", nullptr},
        {"/a", nullptr},
        {"a/b/", nullptr},
        {"a/x", nullptr},
        {"a/b/f.txt/g", nullptr},
        {"pkg", nullptr},
        // Only an entry with an empty name matches an empty part.
        {"", a->next->next},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tree.root->descendent(QString::fromUtf8(c.path)), c.expected) << c.path;

    EXPECT_EQ(tree.root->child(QStringLiteral("a")), a);
    EXPECT_EQ(tree.root->child(QStringLiteral("b")), nullptr);
    EXPECT_TRUE(tree.root->exists(QStringLiteral("Top.Txt")));
    EXPECT_FALSE(a->exists(QStringLiteral("top.txt")));
}

TEST(NTreeNodeTest, PathsLeaveOutTheRoot)
{
    const Tree tree = sampleTree();
    struct Case
    {
        NTreeNode *node;
        QString filePath;
        QString path; // null where the node sits directly under the root
    };
    // path is file_path without its last part: A/B/f.txt gives A/B, and A/B gives A. The root is
    // the exception, as file_path returns its own name.
    const std::vector<Case> cases = {
        {tree.root.get(), QStringLiteral("pkg"), QString()},
        {tree.node("top.txt"), QStringLiteral("top.txt"), QString()},
        {tree.node("a"), QStringLiteral("A"), QString()},
        {tree.node("a/b"), QStringLiteral("A/B"), QStringLiteral("A")},
        {tree.node("a/b/f.txt"), QStringLiteral("A/B/f.txt"), QStringLiteral("A/B")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.node->file_path(), c.filePath) << c.filePath.toStdString();
        EXPECT_EQ(c.node->path(), c.path) << c.filePath.toStdString();
        // QString treats null and empty as equal, so the null path needs a check of its own.
        EXPECT_EQ(c.node->path().isNull(), c.path.isNull()) << c.filePath.toStdString();
    }
}

TEST(NTreeNodeTest, DetachRelinksTheNeighbours)
{
    struct Case
    {
        const char *what;
        int detached; // position among x, y, z
        QString left;
    };
    const std::vector<Case> cases = {
        {"first", 0, QStringLiteral("dir/(y,z)")},
        {"middle", 1, QStringLiteral("dir/(x/(inner),z)")},
        {"last", 2, QStringLiteral("dir/(x/(inner),y)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<NTreeNode> folder(makeNode(QStringLiteral("dir"), true));
        std::vector<NTreeNode *> children = {makeNode(QStringLiteral("x"), true),
                                             makeNode(QStringLiteral("y"), false),
                                             makeNode(QStringLiteral("z"), false)};
        link(*folder, children);
        NTreeNode *inner = makeNode(QStringLiteral("inner"), false);
        link(*children[0], {inner});

        // After detach the folder no longer frees the node, so it needs another owner. If a link
        // stayed behind, folder and gone would both delete it.
        std::unique_ptr<NTreeNode> gone(children[c.detached]);
        gone->detach();
        EXPECT_EQ(NTreeTest::describe(*folder), c.left);
        EXPECT_EQ(gone->parent, nullptr);
        EXPECT_EQ(gone->prev, nullptr);
        EXPECT_EQ(gone->next, nullptr);
        // The list must agree in both directions: whatever stands before n, a sibling or the
        // folder, has to point at n.
        for (NTreeNode *n = folder->first_child; n; n = n->next) {
            EXPECT_EQ(n->parent, folder.get());
            EXPECT_EQ(n->prev ? n->prev->next : folder->first_child, n);
        }
        // It keeps its subtree.
        EXPECT_EQ(gone->first_child, c.detached == 0 ? inner : nullptr);
    }
}

TEST(NTreeNodeTest, IndexWithoutParentCountsPreviousSiblings)
{
    NTreeNode free;
    EXPECT_EQ(free.index(), 0u);

    // Siblings of a root, as a damaged payload can give them.
    NTreeNode *first = makeNode(QStringLiteral("r1"), true);
    NTreeNode *second = makeNode(QStringLiteral("r2"), true);
    NTreeNode *third = makeNode(QStringLiteral("r3"), true);
    // The links are set by hand, because attach would also give the nodes a parent.
    first->next = second;
    second->prev = first;
    second->next = third;
    third->prev = second;
    EXPECT_EQ(first->index(), 0u);
    EXPECT_EQ(third->index(), 2u);
    delete first; // takes its later siblings along
}

TEST(NTreeNodeTest, DeepAndWideTreesAreDestroyedWithoutRecursion)
{
    // Folders nested 100000 deep, each holding a file, and 100000 siblings;
    // the sanitizer's leak check sees anything left behind.
    constexpr int kCount = 100000;
    NTreeTest::onSmallStack([] {
        // The tree is made and deleted within the call, so the destructor too has to manage with
        // the small stack.
        auto *root = new NTreeNode;
        NTreeNode *deepest = root;
        for (int i = 0; i < kCount; ++i) {
            auto *child = new NTreeNode;
            child->info.name = QStringLiteral("d");
            link(*deepest, {child, new NTreeNode});
            deepest = child;
        }
        // 100000 names of one letter and the 99999 slashes between them make 199999 characters.
        // path has one level less, which gives 199997.
        EXPECT_EQ(deepest->file_path().size(), 2 * kCount - 1);
        EXPECT_EQ(deepest->path().size(), 2 * (kCount - 1) - 1);
        std::vector<NTreeNode *> siblings;
        for (int i = 0; i < kCount; ++i)
            siblings.push_back(new NTreeNode);
        link(*deepest, siblings);
        // Frees 300001 nodes: the root, a folder and a file per level, and the siblings at the
        // bottom.
        delete root;
    });
}

} // namespace
