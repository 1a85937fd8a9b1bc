// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The hard links section: its bytes, what a damaged one is, which pairs fit a tree, and the
// links it makes on the disk.
#include "NTreeUtil.h"
#include "PackageTrailer.h"
#include "TrailerHardLinks.h"
#include "TrailerTree.h"

#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace {

// Checks the hard links section from its stored bytes through to the links made on disk. A pair
// holds two node indexes in tree order, the later name first and then the name it links to, so {4,
// 1} makes a.txt a link to b.txt. The tests share the five-node tree built by tree(), and
// trailerWith() gives a trailer whose modes match it. The section is read with
// TrailerHardLinks::read, held against the tree with TrailerTree::fits, and carried out with
// TrailerTree::applyHardLinks.
NTreeNode *node(const QString &name, bool isDir, NTreeNode *parent)
{
    auto *n = new NTreeNode;
    n->info.name = name;
    n->info.is_dir = isDir;
    if (parent) {
        EXPECT_TRUE(n->attach(*parent));
    }
    return n;
}

/// In tree order: 0 the root, 1 b.txt, 2 bin/, 3 bin/tool, 4 a.txt.
std::unique_ptr<NTreeNode> tree()
{
    std::unique_ptr<NTreeNode> root(node("root", true, nullptr));
    // attach puts a new child in front of its siblings, so the names are attached in reverse:
    // a.txt comes first here and ends as node 4, b.txt comes last and ends as node 1. Changing
    // this order changes what the index pairs in the tests mean.
    node("a.txt", false, root.get());
    NTreeNode *bin = node("bin", true, root.get());
    node("tool", false, bin);
    node("b.txt", false, root.get());
    return root;
}

PackageTrailer trailerWith(const QList<TrailerHardLinks::Pair> &pairs)
{
    PackageTrailer t;
    // One mode for each of the five nodes of tree(). With another count fits() would refuse the
    // trailer for its modes, and the rows about pairs would prove nothing.
    t.modes = {0755, 0644, 0755, 0755, 0644};
    t.digest = QByteArray(PackageTrailer::digestSize, '\x33');
    TrailerHardLinks::write(t, pairs);
    return t;
}

TEST(TrailerHardLinks, PairsSurviveSerializeAndParseAsTheDocumentedBytes)
{
    PackageTrailer t = trailerWith({{3, 1}, {4, 1}});
    ASSERT_EQ(TrailerHardLinks::read(t), (QList<TrailerHardLinks::Pair>{{3, 1}, {4, 1}}));
    // A 32-bit big-endian count, then two 32-bit indexes a pair, later name first: two pairs take
    // 4 + 2 * 8 = 20 bytes.
    EXPECT_EQ(t.sectionBody(TrailerHardLinks::sectionType),
              QByteArray::fromHex("00000002"
                                  "0000000300000001"
                                  "0000000400000001"));
    const QByteArray bytes = t.serialize();
    const std::optional<PackageTrailer> back =
        PackageTrailer::parse(bytes.constData(), bytes.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(TrailerHardLinks::read(*back), (QList<TrailerHardLinks::Pair>{{3, 1}, {4, 1}}));
    // Written empty, the section goes: a package without hard links has no such section.
    TrailerHardLinks::write(t, {});
    EXPECT_FALSE(t.sectionBody(TrailerHardLinks::sectionType).has_value());
    // A section that is absent reads as an empty list, which is a value; a damaged one reads as no
    // value at all. Callers can tell the two apart.
    EXPECT_EQ(TrailerHardLinks::read(t), QList<TrailerHardLinks::Pair>());
}

TEST(TrailerHardLinks, DamagedBodiesAndPairsThatDoNotFitAreRefused)
{
    struct Row
    {
        const char *name;
        QByteArray body; ///< the section's body, when set
        // Written as a proper section first; a row with a body of its own then has that section
        // set to the body.
        QList<TrailerHardLinks::Pair> pairs;
        // Whether read() returns a value, which depends on the bytes alone and not on the tree.
        bool readable;
        // Whether fits() accepts the trailer, for which the pairs must also suit the nodes they
        // name.
        bool fits;
    };
    const std::unique_ptr<NTreeNode> root = tree();
    // The damaged bodies fail on size: a count of 2 needs 16 bytes after it where 4 stand, and one
    // pair needs 12 bytes in all where 13 stand. The pairs below them read well but break a rule
    // of the tree: indexes run from 0 to 4, the second must be the smaller, both must be files,
    // and a node may be a later name once and then not serve as a first name.
    const std::vector<Row> rows = {
        {"two names of one file", {}, {{4, 1}}, true, true},
        {"three names of one file", {}, {{3, 1}, {4, 1}}, true, true},
        {"count beyond the body", QByteArray::fromHex("0000000200000004"), {}, false, false},
        {"no count", QByteArray::fromHex("0000"), {}, false, false},
        {"bytes after the last pair",
         QByteArray::fromHex("00000001000000040000000100"),
         {},
         false,
         false},
        {"beyond the tree", {}, {{5, 1}}, true, false},
        {"to a later node", {}, {{1, 4}}, true, false},
        {"to itself", {}, {{4, 4}}, true, false},
        {"a folder", {}, {{3, 2}}, true, false},
        {"the root folder", {}, {{1, 0}}, true, false},
        {"one name twice", {}, {{4, 1}, {4, 3}}, true, false},
        {"to a name that is a link itself", {}, {{3, 1}, {4, 3}}, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PackageTrailer t = trailerWith(row.pairs);
        if (!row.body.isNull())
            t.setSection(TrailerHardLinks::sectionType, row.body);
        EXPECT_EQ(TrailerHardLinks::read(t).has_value(), row.readable);
        QString reason;
        EXPECT_EQ(TrailerTree::fits(t, *root, &reason), row.fits);
        // The reason is filled in exactly when the trailer is refused, an unreadable section
        // included.
        EXPECT_EQ(reason.isEmpty(), row.fits) << reason.toStdString();
    }
}

struct stat statOf(const QString &path)
{
    // lstat reports a symbolic link itself and not its target, which the S_ISREG check below
    // relies on. After a failed call the zeroed struct is returned and the test goes on as failed.
    struct stat st = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

TEST(TrailerHardLinks, LaterNamesBecomeLinksToTheFirstAndALinkInItsPlaceIsNotTaken)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.path();
    ASSERT_TRUE(QDir(out).mkdir("bin"));
    // Three separate files with equal content, so the inode numbers alone show whether they were
    // linked.
    for (const char *name : {"a.txt", "bin/tool", "b.txt"})
        ASSERT_TRUE(TestSupport::writeFile(out + "/" + name, "same"));
    const std::unique_ptr<NTreeNode> root = tree();

    // The returned list names the files that could not be linked; empty means both pairs were
    // carried out.
    EXPECT_EQ(TrailerTree::applyHardLinks(*root, out, {{3, 1}, {4, 1}}), QStringList());
    const struct stat first = statOf(out + "/b.txt");
    EXPECT_EQ(first.st_nlink, 3u);
    EXPECT_EQ(statOf(out + "/bin/tool").st_ino, first.st_ino);
    EXPECT_EQ(statOf(out + "/a.txt").st_ino, first.st_ino);
    // Hidden entries are listed too, so a staging name left behind in the top folder would show up
    // here.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"a.txt", "b.txt", "bin"}));

    // A first name that is no plain file any more (swapped for a link by whoever may write
    // there) is never linked: the later name keeps its copy, and no staging name stays.
    ASSERT_TRUE(QFile::remove(out + "/b.txt"));
    // The target is an existing regular file, so a check that followed the link would take b.txt
    // for a plain file.
    ASSERT_TRUE(QFile::link("/etc/passwd", out + "/b.txt"));
    // a.txt still shares its inode with bin/tool after the first part; removing the name first
    // makes the file written next a separate one.
    ASSERT_TRUE(QFile::remove(out + "/a.txt"));
    ASSERT_TRUE(TestSupport::writeFile(out + "/a.txt", "copy"));
    EXPECT_EQ(TrailerTree::applyHardLinks(*root, out, {{4, 1}}), QStringList{out + "/a.txt"});
    EXPECT_EQ(TestSupport::readFile(out + "/a.txt"), QByteArray("copy"));
    EXPECT_TRUE(S_ISREG(statOf(out + "/a.txt").st_mode));
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"a.txt", "b.txt", "bin"}));
}

} // namespace
