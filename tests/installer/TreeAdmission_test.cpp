// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Which trees the installer refuses before it writes anything.
#include "NTreeUtil.h"
#include "TestSupport.h"
#include "TreeAdmission.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <memory>
#include <vector>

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

/// A tree written as the payload lists it: each entry's depth below the root,
/// which is entry 0 (depth 0, like its siblings).
struct Entry
{
    int depth;
    bool isDir;
    QString name;
    qint64 size = 0;
};

std::unique_ptr<NTreeNode> treeOf(const std::vector<Entry> &entries)
{
    std::unique_ptr<NTreeNode> root;
    // The entry entered last at each depth.
    std::vector<NTreeNode *> last;
    for (const Entry &e : entries) {
        auto *node = new NTreeNode;
        node->info.is_dir = e.isDir;
        node->info.name = e.name;
        node->info.size = e.size;
        last.resize(size_t(e.depth) + 1, nullptr);
        if (NTreeNode *before = last[size_t(e.depth)]) {
            before->next = node;
            node->prev = before;
            node->parent = before->parent;
        } else if (e.depth > 0) {
            node->parent = last[size_t(e.depth) - 1];
            node->parent->first_child = node;
        } else {
            root.reset(node);
        }
        last[size_t(e.depth)] = node;
    }
    return root;
}

struct ShapeCase
{
    const char *name;
    std::vector<Entry> entries;
    /// The start of the one warning of a refusal; null when the tree is admitted.
    const char *warning;
};

const char *const kNotPlain = "[Kiplo.exe extractFiles] Not a plain entry name:";
const char *const kNameTooLong =
    "[Kiplo.exe extractFiles] A name is longer than the system allows:";
const char *const kBadSize = "[Kiplo.exe extractFiles] A file has a size no file can have:";
const char *const kBothKinds =
    "[Kiplo.exe extractFiles] A folder holds a file and a folder of the same name:";
const char *const kTopFolder =
    "[Kiplo.exe extractFiles] A folder at the top of the tree has entries beside it:";

const QString kNul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
const qint64 kMax = std::numeric_limits<qint64>::max();

// Each of these the export would refuse only once it got there, with files
// already written before it; the admitted ones it writes whole.
const std::vector<ShapeCase> kShapeCases = {
    {"empty_name", {{0, true, "pkg"}, {1, false, "ok"}, {1, false, ""}}, kNotPlain},
    {"null_name", {{0, true, "pkg"}, {1, false, QString()}}, kNotPlain},
    {"nul_in_name", {{0, true, "pkg"}, {1, true, kNul}}, kNotPlain},
    {"dot_dot_folder", {{0, true, "pkg"}, {1, true, ".."}, {2, false, "f"}}, kNotPlain},
    {"root_file_not_plain", {{0, false, "a/b"}}, kNotPlain},
    {"root_sibling_not_plain", {{0, false, "a"}, {0, false, "."}}, kNotPlain},
    {"name_of_256_bytes", {{0, true, "pkg"}, {1, false, QString(256, 'n')}}, kNameTooLong},
    // Three bytes a character: 86 of them make 258 bytes in 86 characters.
    {"name_of_258_bytes_in_utf8",
     {{0, true, "pkg"}, {1, true, QString(86, QChar(0x20ac))}},
     kNameTooLong},
    {"negative_size", {{0, true, "pkg"}, {1, false, "neg", -5}}, kBadSize},
    {"sizes_past_what_a_count_holds",
     {{0, true, "pkg"}, {1, false, "a", kMax}, {1, false, "b", 1}},
     kBadSize},
    {"folder_then_file_of_one_name",
     {{0, true, "pkg"}, {1, true, "x"}, {2, false, "in"}, {1, false, "x"}},
     kBothKinds},
    {"file_then_folder_of_one_name",
     {{0, true, "pkg"}, {1, false, "x"}, {1, true, "x"}},
     kBothKinds},
    {"both_kinds_deep_down",
     {{0, true, "pkg"},
      {1, true, "a"},
      {2, true, "b"},
      {3, false, "y"},
      {3, false, "z"},
      {3, true, "y"}},
     kBothKinds},
    {"both_kinds_beside_a_root_file", {{0, false, "x"}, {0, true, "x"}}, kBothKinds},
    {"root_folder_with_a_sibling",
     {{0, true, "pkg"}, {1, false, "f"}, {0, false, "beside"}},
     kTopFolder},
    {"top_folder_followed_by_a_file",
     {{0, false, "run"}, {0, true, "dir"}, {1, false, "in"}, {0, false, "after"}},
     kTopFolder},

    {"name_of_255_bytes", {{0, true, "pkg"}, {1, false, QString(255, 'n')}}, nullptr},
    {"root_folder_name_is_never_used", {{0, true, ""}, {1, false, "f"}}, nullptr},
    {"two_files_of_one_name", {{0, true, "pkg"}, {1, false, "x", 3}, {1, false, "x", 4}}, nullptr},
    {"two_folders_of_one_name", {{0, true, "pkg"}, {1, true, "x"}, {1, true, "x"}}, nullptr},
    {"one_name_in_two_folders",
     {{0, true, "pkg"}, {1, true, "a"}, {2, false, "x"}, {1, true, "b"}, {2, true, "x"}},
     nullptr},
    {"root_file_with_file_siblings_and_a_last_folder",
     {{0, false, "run"}, {0, false, "beside"}, {0, true, "dir"}, {1, false, "in"}},
     nullptr},
    {"folder_sizes_are_not_read", {{0, true, "pkg", -1}, {1, true, "d", -7}}, nullptr},
    {"sizes_up_to_what_a_count_holds",
     {{0, true, "pkg"}, {1, false, "a", kMax - 1}, {1, false, "b", 1}},
     nullptr},
};

class ShapeTest : public testing::TestWithParam<ShapeCase>
{
};

TEST_P(ShapeTest, RefusedWithItsWarningOrAdmitted)
{
    const ShapeCase &param = GetParam();
    const std::unique_ptr<NTreeNode> root = treeOf(param.entries);
    TestSupport::LogCapture capture;
    const bool admitted = TreeAdmission::admit(*root, kDestination);
    EXPECT_EQ(admitted, param.warning == nullptr);
    const QStringList warnings = capture.warnings();
    if (param.warning) {
        ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
        EXPECT_TRUE(warnings.first().startsWith(QString::fromUtf8(param.warning)))
            << warnings.first().toStdString();
    } else {
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(TreeAdmission, ShapeTest, testing::ValuesIn(kShapeCases),
                         [](const testing::TestParamInfo<ShapeCase> &info) {
                             return std::string(info.param.name);
                         });

// The root's siblings are written into the destination too: what is refused
// below the root is refused below them.
TEST(TreeAdmission, TheRootsSiblingsAreLookedAtAsTheRootIs)
{
    const QString name(99, QLatin1Char('d'));
    std::vector<Entry> entries = {{0, false, "run"}, {0, true, "dir"}};
    for (int depth = 1; depth <= PATH_MAX / 100 + 1; ++depth)
        entries.push_back({depth, true, name});
    TestSupport::LogCapture capture;
    EXPECT_FALSE(TreeAdmission::admit(*treeOf(entries), kDestination));
    ASSERT_EQ(capture.warnings().size(), 1);
    EXPECT_TRUE(capture.warnings().first().startsWith(
        "[Kiplo.exe extractFiles] A path would be longer than the system allows:"));

    entries = {{0, false, "run"}, {0, false, "f"}, {1, false, "child"}};
    EXPECT_FALSE(TreeAdmission::admit(*treeOf(entries), kDestination));
}

// What the inspecting options print as the package's size.
TEST(TreeAdmission, AnAdmittedTreeGivesItsFilesAndBytes)
{
    const std::unique_ptr<NTreeNode> root = treeOf({{0, false, "run", 10},
                                                    {0, false, "b", 5},
                                                    {0, true, "d"},
                                                    {1, false, "c", 7},
                                                    {1, true, "e", 100}});
    ExtractProgress::Totals contents;
    ASSERT_TRUE(TreeAdmission::admit(*root, kDestination, &contents));
    EXPECT_EQ(contents.files, 3);
    EXPECT_EQ(contents.bytes, 22);
}

// A folder still to be made counts with the longest name it can get: a path
// that fits below the folder's parent alone may not fit below it.
TEST(TreeAdmission, AFolderToBeMadeCountsWithItsLongestName)
{
    const QString name(99, QLatin1Char('d'));
    const int levels = (PATH_MAX - 1 - 8 - 2) / 100;
    const std::unique_ptr<NTreeNode> root = chain(levels, name);
    EXPECT_TRUE(TreeAdmission::admit(*root, kDestination));
    TestSupport::LogCapture capture;
    EXPECT_FALSE(TreeAdmission::admit(*root, TreeAdmission::Destination(kDestination, 100)));
}

// An upgrade writes a file under a staging name beside its path first: a short
// name at the end of a long path counts as long as that one.
TEST(TreeAdmission, AStagingNameCountsForTheFilesOfAnUpgrade)
{
    // "/opt/app", 40 folders of "/" and 99 bytes, a folder of 55: 4063 bytes; then "/f".
    std::vector<Entry> entries = {{0, true, "pkg"}};
    for (int depth = 1; depth <= 40; ++depth)
        entries.push_back({depth, true, QString(99, QLatin1Char('d'))});
    entries.push_back({41, true, QString(54, QLatin1Char('e'))});
    entries.push_back({42, false, "f"});
    const std::unique_ptr<NTreeNode> root = treeOf(entries);
    // The longest path the system takes is PATH_MAX - 1 bytes.
    struct Case
    {
        qsizetype stagingName;
        bool admitted;
    } cases[] = {
        {0, true}, {27, true}, {PATH_MAX - 1 - 4063 - 1, true}, {PATH_MAX - 4063 - 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stagingName);
        TreeAdmission::Destination destination(kDestination);
        destination.stagingName = c.stagingName;
        TestSupport::LogCapture capture;
        EXPECT_EQ(TreeAdmission::admit(*root, destination), c.admitted);
    }
}

} // namespace
