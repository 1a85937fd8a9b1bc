// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The trailer laid over its tree: the order of the modes, and links that could lead astray.
#include "NTreeUtil.h"
#include "PackageTrailer.h"
#include "PermissionPass.h"
#include "TrailerTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace {

// Checks how a trailer is laid over the tree it belongs to: which paths the nodes have, which mode
// counts and links fit, and how recorded modes reach the disk. Modes are matched to nodes by their
// position in tree order, so the mode lists here follow the order root, bin, bin/tool, doc.txt.
// The two mode tests each fill two folders by different ways and compare them through
// modesBelow(), so a shortcut taken while unpacking must end in the same modes as the plain way.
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

/// root/ holding bin/ (with tool) and doc.txt, in that order (attach puts a child first).
std::unique_ptr<NTreeNode> smallTree()
{
    std::unique_ptr<NTreeNode> root(node("root", true, nullptr));
    node("doc.txt", false, root.get());
    NTreeNode *bin = node("bin", true, root.get());
    node("tool", false, bin);
    return root;
}

TEST(TrailerTree, NodePathsFollowTheTreeSectionOrder)
{
    // Paths are relative to the root, so a root folder has the empty path. A package of a single
    // file has no such folder, and the file's own name is its path.
    EXPECT_EQ(TrailerTree::nodePaths(*smallTree()),
              (QStringList{"", "bin", "bin/tool", "doc.txt"}));
    const std::unique_ptr<NTreeNode> file(node("only.txt", false, nullptr));
    EXPECT_EQ(TrailerTree::nodePaths(*file), QStringList{"only.txt"});
}

TEST(TrailerTree, FitsRefusesModeCountsAndLinksThatDoNotMatchTheTree)
{
    struct Row
    {
        const char *name;
        int modes;
        QByteArray link; ///< empty: none
        bool fits;
    };
    // The tree has four nodes, so exactly four modes fit. A link fits where its parent is the root
    // or a folder of the tree and its own name is not taken: bin/current passes, while doc.txt/x
    // has a file as its parent and lib/x has none in the tree.
    const Row rows[] = {
        {"exact", 4, "", true},
        {"link_at_the_root", 4, "latest", true},
        {"link_in_a_folder", 4, "bin/current", true},
        {"one_mode_short", 3, "", false},
        {"one_mode_over", 5, "", false},
        {"link_over_a_file", 4, "doc.txt", false},
        {"link_over_a_folder", 4, "bin", false},
        {"link_below_a_file", 4, "doc.txt/x", false},
        {"link_in_a_missing_folder", 4, "lib/x", false},
        {"link_with_dotdot", 4, "bin/../../x", false},
        {"link_absolute", 4, "/etc/x", false},
        {"link_for_the_destination", 4, ".", false},
    };
    const std::unique_ptr<NTreeNode> root = smallTree();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PackageTrailer trailer;
        // The parentheses matter: they mean row.modes copies of 0644, where braces would mean a
        // list of two values.
        trailer.modes = QList<quint16>(row.modes, 0644);
        if (!row.link.isEmpty())
            trailer.links << PackageTrailer::Link{row.link, "target"};
        QString reason;
        EXPECT_EQ(TrailerTree::fits(trailer, *root, &reason), row.fits);
        // The reason stays empty for a trailer that fits and is set for each one refused.
        EXPECT_EQ(reason.isEmpty(), row.fits) << reason.toStdString();
    }
}

TEST(TrailerTree, SingleFilePackageTakesNoLinks)
{
    const std::unique_ptr<NTreeNode> file(node("only.txt", false, nullptr));
    PackageTrailer trailer;
    trailer.modes = {0644};
    // The trailer fits before the link is added, so the refusal that follows can only come from
    // the link. The reason argument may be left out.
    EXPECT_TRUE(TrailerTree::fits(trailer, *file));
    trailer.links << PackageTrailer::Link{"latest", "only.txt"};
    EXPECT_FALSE(TrailerTree::fits(trailer, *file));
}

/// Every entry of `folder` with its mode, as lstat sees it.
QMap<QString, QString> modesBelow(const QString &folder)
{
    QMap<QString, QString> out;
    // Hidden entries are included and linked folders are not entered. The folder itself is not
    // among the results, so its own mode is never compared.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // The text is octal and includes the file type: a folder with mode 0755 gives 40755, a
        // plain file 100755. An entry lstat cannot read is left out.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            out[QDir(folder).relativeFilePath(path)] = QString::number(st.st_mode, 8);
    }
    return out;
}

TEST(TrailerTree, ModesSetBeforeAPermissionPassEndAsAllModesThenThePass)
{
    // root, bin (set-group-ID), bin/tool, doc.txt: bits the pass keeps and bits it drops.
    const QList<quint16> modes{0755, 02750, 04711, 0600};
    const std::unique_ptr<NTreeNode> root = smallTree();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QStringList folders;
    // The first folder gets the modes without the option openedAfter, the second with it.
    // PermissionPass then runs over both.
    for (const char *name : {"all", "opened"}) {
        const QString folder = tmp.path() + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/bin")));
        // What stood there before: a folder with bits the recorded mode does not have.
        ASSERT_EQ(::chmod(QFile::encodeName(folder + QStringLiteral("/bin")).constData(), 06700),
                  0);
        for (const char *file : {"bin/tool", "doc.txt"}) {
            QFile out(folder + QLatin1Char('/') + QLatin1String(file));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        }
        folders << folder;
    }
    TrailerTree::ModeOptions options;
    options.withRoot = false;
    QString failed;
    ASSERT_TRUE(TrailerTree::applyModes(*root, folders[0], modes, &failed, options));
    // Tells applyModes that a permission pass will follow. Whatever it does differently for that
    // must not show in the modes after the pass.
    options.openedAfter = true;
    ASSERT_TRUE(TrailerTree::applyModes(*root, folders[1], modes, &failed, options));
    for (const QString &folder : folders)
        PermissionPass::run(folder);

    const QMap<QString, QString> opened = modesBelow(folders[1]);
    // The comparison alone would also hold if both folders were wrong in the same way, so two
    // entries are checked by value as well.
    EXPECT_EQ(opened, modesBelow(folders[0]));
    // The recorded 02750 ends as 2777: the pass opens the folder to everyone and keeps the
    // set-group-ID bit, and the set-user-ID bit from the earlier 06700 is gone.
    EXPECT_EQ(opened.value(QStringLiteral("bin")), QStringLiteral("42777"));
    // The recorded 04711 ends as 0777: on a file the set-user-ID bit does not outlast the pass.
    EXPECT_EQ(opened.value(QStringLiteral("bin/tool")), QStringLiteral("100777"));
}

// The export gives each file the mode fileModes names; applyModes then sets the folders
// alone. The result is what setting every mode afterwards gives, the program's extra bit
// and a folder closed to writing included.
TEST(TrailerTree, FilesWrittenWithTheirModesEndAsModesSetAfterwards)
{
    // root, bin (closed to writing), bin/tool (gets the program's extra bit), doc.txt.
    const QList<quint16> modes{0755, 0555, 0644, 0400};
    const std::unique_ptr<NTreeNode> root = smallTree();
    TrailerTree::ModeOptions options;
    options.withRoot = false;
    // The file extraPath names gets extraBits on top of its recorded mode, here the owner's
    // execute bit.
    options.extraPath = QStringLiteral("bin/tool");
    options.extraBits = 0100;
    const QHash<const NTreeNode *, quint16> fileModes =
        TrailerTree::fileModes(*root, modes, options);
    QHash<QString, quint16> byName;
    // File names are unique in this small tree, so the bare name is enough as a key.
    for (auto it = fileModes.cbegin(); it != fileModes.cend(); ++it)
        byName.insert(it.key()->info.name, it.value());
    // Folders are absent from the result, which is why applyModes still has to run. bin/tool gets
    // 0644 | 0100 = 0744, and doc.txt keeps its recorded 0400.
    EXPECT_EQ(byName, (QHash<QString, quint16>{{"tool", 0744}, {"doc.txt", 0400}}));

    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QStringList folders;
    for (const char *name : {"after", "written"}) {
        const QString folder = tmp.path() + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/bin")));
        folders << folder;
    }
    // Follows the order smallTree() gives: bin is the root's first child, tool the first child of
    // bin, and doc.txt the sibling after bin.
    const NTreeNode *bin = root->first_child;
    const NTreeNode *tool = bin->first_child;
    const NTreeNode *doc = bin->next;
    for (const NTreeNode *file : {tool, doc}) {
        const QString relative = file == tool ? QStringLiteral("bin/tool") : file->info.name;
        for (const QString &folder : folders) {
            QFile out(folder + QLatin1Char('/') + relative);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            // Files in "written" start with the modes from fileModes. Those in "after" start with
            // 0777, which no file should end with, so a file applyModes passed over would show.
            const mode_t mode = folder == folders[1] ? fileModes.value(file) : 0777;
            // fchmod sets the bits exactly, whatever the umask was when the file was created.
            ASSERT_EQ(::fchmod(out.handle(), mode), 0);
        }
    }
    QString failed;
    // The files had to be created before this call: it sets bin to 0555, after which an ordinary
    // user can create nothing in it.
    ASSERT_TRUE(TrailerTree::applyModes(*root, folders[0], modes, &failed, options));
    // Tells applyModes that the files already have their modes and that the folders are what is
    // left to set.
    options.filesWritten = true;
    ASSERT_TRUE(TrailerTree::applyModes(*root, folders[1], modes, &failed, options));
    EXPECT_EQ(modesBelow(folders[1]), modesBelow(folders[0]));
    EXPECT_EQ(modesBelow(folders[1]).value(QStringLiteral("bin/tool")), QStringLiteral("100744"));
    EXPECT_EQ(modesBelow(folders[1]).value(QStringLiteral("bin")), QStringLiteral("40555"));

    // Where the permission pass opens every file anyway, none is given a mode.
    options.openedAfter = true;
    EXPECT_TRUE(TrailerTree::fileModes(*root, modes, options).isEmpty());
    ::chmod(QFile::encodeName(folders[0] + QStringLiteral("/bin")).constData(), 0755);
    ::chmod(QFile::encodeName(folders[1] + QStringLiteral("/bin")).constData(), 0755);
}

} // namespace
