// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Writing a tree to disk: folders, contents, modes and times, and payloads that try to escape.
#include "FaultInjector.h"
#include "NTreeTestUtil.h"
#include "StreamFormat.h"
#include "ZoError.h"

#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using NTreeTest::link;
using NTreeTest::listing;
using NTreeTest::makeNode;
using NTreeTest::MemoryStream;
using TestSupport::LogCapture;
using TestSupport::readFile;

namespace {

// kModified and kRead are whole UTC seconds, and the two time_t constants are the same instants as
// seconds since 1970, so they compare directly with st_mtime and st_atime. Midnight of 2010-01-01
// is 1262304000, and the 43200 seconds up to noon give 1262347200. Changing one of a pair means
// changing the other.
const QDateTime kModified(QDate(2010, 1, 1), QTime(12, 0), Qt::UTC);
const QDateTime kRead(QDate(2011, 6, 15), QTime(8, 30, 15), Qt::UTC);
constexpr time_t kModifiedSeconds = 1262347200;
constexpr time_t kReadSeconds = 1308126615;

// Gives the node two different times, so an export that swapped modification and access time would
// fail the checks. The size has to match the bytes the test puts into the contents, because
// nothing else marks where one file ends and the next begins.
NTreeNode *fileNode(const QString &name, qint64 size)
{
    NTreeNode *node = makeNode(name, false, size);
    node->info.last_modified = kModified;
    node->info.last_read = kRead;
    return node;
}

// Sets no times, unlike fileNode; the tests check modes and times on files alone.
NTreeNode *dirNode(const QString &name)
{
    return makeNode(name, true);
}

// Snapshot taken right after an export, so that a later export, which resets the shared
// NTreeUtil::err, can't change what a test is still checking.
struct ExportResult
{
    bool ok;
    int err;
    QStringList warnings;
    // Path the QDir holds after export_tree has moved it about. A successful export has to bring
    // it back to the destination; a failed one may leave it deep in the tree.
    QString dirAfter;
};

// Uses lstat, so a symbolic link is reported as itself and not as its target. The structure starts
// zeroed, so a path that doesn't exist yields mode 0 and time 0, and the comparisons fail instead
// of reading leftover memory.
struct stat statOf(const QString &path)
{
    struct stat status = {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

// Each test gets a fresh temporary folder with a destination two levels down and a neighbour
// folder holding a known file. A test builds nodes, payload() turns them into bytes,
// exportPayload() reads those back and exports them, and listing(), readFile() and statOf()
// inspect the result, while outsideDest() shows whether anything landed elsewhere.
class NTreeExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_top = m_tmp.path();
        // The extra box level keeps a single step up from the destination inside the watched
        // temporary folder. Two steps up reach m_top, so a name such as "../../outside" would hit
        // the real folder made below.
        m_dest = m_top + QStringLiteral("/box/dest");
        m_outside = m_top + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(m_dest));
        ASSERT_TRUE(QDir().mkpath(m_outside));
        ASSERT_TRUE(TestSupport::writeFile(m_outside + QStringLiteral("/target.txt"), "precious"));
    }

    // Takes ownership of root and frees it before returning, so the caller's node pointers are
    // dead afterwards and a second run needs a new tree. The result is the tree section followed
    // by the raw file contents, which must be joined in the order of the walk: a folder's files
    // come before the folder's next sibling.
    static QByteArray payload(NTreeNode *root, const QByteArray &contents)
    {
        std::unique_ptr<NTreeNode> owner(root);
        return NTreeTest::treeSection(*root) + contents;
    }

    // Does the round trip through bytes: the tree is read first, which leaves the stream at the
    // start of the contents, and export_tree goes on from there. Reading in another order would
    // hand tree bytes to the files.
    ExportResult exportPayload(const QByteArray &bytes,
                               NTreeUtil::FileWrite fileWrite = NTreeUtil::FileWrite::InPlace)
    {
        MemoryStream in(bytes);
        std::unique_ptr<NTreeNode> root = NTreeTest::readTree(in);
        EXPECT_TRUE(root);
        if (!root)
            return {false, -1, {}, {}};
        QDir dir(m_dest);
        // err is shared and outlives a call, so without the reset a value from an earlier export
        // could pass for this one's.
        NTreeUtil::err = 0;
        // Created after the tree has been read, so the captured warnings are those of the export
        // and can be compared as a complete list.
        LogCapture log;
        const bool ok = NTreeUtil::export_tree(*root, in.stream(), dir, {}, fileWrite);
        return {ok, NTreeUtil::err, log.warnings(), dir.absolutePath()};
    }

    // Everything under the temporary folder but the destination's own content.
    QStringList outsideDest() const
    {
        // Paths are relative to m_top and folders end in a slash. The destination itself appears
        // as "box/dest/" and is dropped by the same prefix test as its content, so an untouched
        // surrounding is "box/", "outside/" and "outside/target.txt".
        QStringList paths = listing(m_top);
        paths.erase(std::remove_if(
                        paths.begin(), paths.end(),
                        [](const QString &p) { return p.startsWith(QLatin1String("box/dest/")); }),
                    paths.end());
        return paths;
    }

    QString dest(const char *relative) const
    {
        return m_dest + QLatin1Char('/') + QString::fromUtf8(relative);
    }

    // QTemporaryDir deletes its folder when the fixture is destroyed, and gtest builds a new
    // fixture for each test, so tests can't see one another's files. Cases looped over inside one
    // test do share it and clear the destination themselves.
    QTemporaryDir m_tmp;
    QString m_top;
    QString m_dest;
    QString m_outside;
};

TEST_F(NTreeExportTest, WritesFoldersAndFilesWithModeAndTimes)
{
    // 5000 bytes is more than one 4096-byte chunk and leaves a partial one of 904, so both the
    // full and the short copy step are exercised.
    const QByteArray big(5000, 'b');
    // A lambda because payload() destroys the tree it is given, and each of the two runs needs its
    // own. The contents follow the walk: "hi" for a.txt, then big for sub/b.bin, nothing for the
    // empty c.txt, and "z" for z.txt. The root's name must not show up on disk.
    auto make = [&] {
        NTreeNode *root = dirNode(QStringLiteral("ignored-root-name"));
        NTreeNode *sub = dirNode(QStringLiteral("sub"));
        link(*root,
             {fileNode(QStringLiteral("a.txt"), 2), sub, fileNode(QStringLiteral("z.txt"), 1)});
        link(*sub, {dirNode(QStringLiteral("empty")), fileNode(QStringLiteral("b.bin"), big.size()),
                    fileNode(QStringLiteral("c.txt"), 0)});
        return payload(root, "hi" + big + "z");
    };
    // The second run goes over what the first one wrote.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const ExportResult result = exportPayload(make());
        ASSERT_TRUE(result.ok) << result.warnings.join('\n').toStdString();
        EXPECT_EQ(result.dirAfter, m_dest);
        EXPECT_EQ(listing(m_dest),
                  (QStringList{"a.txt", "sub/", "sub/b.bin", "sub/c.txt", "sub/empty/", "z.txt"}));
        // Times first: reading the files sets their access time.
        for (const char *file : {"a.txt", "sub/b.bin", "sub/c.txt", "z.txt"}) {
            const struct stat status = statOf(dest(file));
            // The mask keeps the permission bits together with setuid, setgid and sticky, so a
            // stray special bit would fail too. Exactly 0777 also shows that the umask doesn't
            // narrow the default mode.
            EXPECT_EQ(status.st_mode & 07777, 0777u) << file;
            EXPECT_EQ(status.st_mtime, kModifiedSeconds) << file;
            EXPECT_EQ(status.st_atime, kReadSeconds) << file;
        }
        EXPECT_EQ(readFile(dest("a.txt")), QByteArray("hi"));
        EXPECT_EQ(readFile(dest("sub/b.bin")), big);
        EXPECT_EQ(readFile(dest("sub/c.txt")), QByteArray());
        EXPECT_EQ(readFile(dest("z.txt")), QByteArray("z"));
    }
    EXPECT_EQ(outsideDest(), (QStringList{"box/", "outside/", "outside/target.txt"}));
}

// A root folder stands for the destination and adds no level of its own, so "pkg" is absent from
// the expected listings, while a lone root file is written under its own name.
TEST_F(NTreeExportTest, RootFileAndEmptyFolderRoots)
{
    struct Case
    {
        const char *what;
        // Builds the bytes when the case runs, since a node tree is used up by payload().
        std::function<QByteArray()> make;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"a file as root lands in the folder",
         [] { return payload(fileNode(QStringLiteral("solo.txt"), 3), "abc"); },
         {"solo.txt"}},
        {"a root holding an empty folder",
         [] {
             NTreeNode *root = dirNode(QStringLiteral("pkg"));
             link(*root, {dirNode(QStringLiteral("empty"))});
             return payload(root, "");
         },
         {"empty/"}},
        {"an empty root folder", [] { return payload(dirNode(QStringLiteral("pkg")), ""); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so the destination is emptied each time; otherwise solo.txt
        // from the first case would appear in the listing of the next.
        ASSERT_TRUE(QDir(m_dest).removeRecursively() && QDir().mkpath(m_dest));
        const ExportResult result = exportPayload(c.make());
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.dirAfter, m_dest);
        EXPECT_EQ(listing(m_dest), c.expected);
    }
}

TEST_F(NTreeExportTest, ReplacesAReadOnlyFileAndReusesFolders)
{
    // The old content is longer than the new "hi", so a write that didn't truncate would leave a
    // visible tail. Read-only mode adds the second obstacle: an ordinary user can't simply open
    // this file for writing.
    ASSERT_TRUE(TestSupport::writeFile(dest("a.txt"), "old and longer content"));
    ASSERT_TRUE(QFile::setPermissions(dest("a.txt"), QFileDevice::ReadOwner));
    ASSERT_TRUE(QDir().mkpath(dest("sub")));
    ASSERT_TRUE(TestSupport::writeFile(dest("sub/keep.txt"), "keep"));
    ASSERT_TRUE(TestSupport::writeFile(dest("keep.txt"), "keep"));

    NTreeNode *root = dirNode(QStringLiteral("pkg"));
    NTreeNode *sub = dirNode(QStringLiteral("SUB")); // the folder's name differs in case only
    link(*root, {fileNode(QStringLiteral("a.txt"), 2), sub});
    link(*sub, {fileNode(QStringLiteral("new.txt"), 3)});
    const ExportResult result = exportPayload(payload(root, "hinew"));
    ASSERT_TRUE(result.ok) << result.warnings.join('\n').toStdString();
    // Mode and times are read before readFile, because reading may move the access time.
    EXPECT_EQ(statOf(dest("a.txt")).st_mode & 07777, 0777u);
    EXPECT_EQ(statOf(dest("a.txt")).st_mtime, kModifiedSeconds);
    EXPECT_EQ(statOf(dest("a.txt")).st_atime, kReadSeconds);
    EXPECT_EQ(readFile(dest("a.txt")), QByteArray("hi"));
    // Linux names are case-sensitive: SUB is a folder of its own.
    EXPECT_EQ(listing(m_dest),
              (QStringList{"SUB/", "SUB/new.txt", "a.txt", "keep.txt", "sub/", "sub/keep.txt"}));
}

// Counts rename calls to tell the two ways of writing apart, since the finished files look alike
// either way.
TEST_F(NTreeExportTest, ReplacingRenamesOnlyInFoldersThatWereThere)
{
    // A file that a program may be using is written beside and renamed over; below a
    // folder the export makes, nothing can be in use, and the rename is not paid.
    ASSERT_TRUE(QDir().mkpath(dest("old")));
    ASSERT_TRUE(TestSupport::writeFile(dest("old/f.txt"), "old content"));
    // The contents "tacbfgz" give one byte to each file in walk order: top.txt, new/a.txt,
    // new/deeper/c.txt, new/b.txt, old/f.txt, old/g.txt, after.txt. A file written out of turn
    // would therefore hold the wrong letter.
    NTreeNode *root = dirNode(QStringLiteral("pkg"));
    NTreeNode *made = dirNode(QStringLiteral("new"));
    NTreeNode *deeper = dirNode(QStringLiteral("deeper"));
    NTreeNode *old = dirNode(QStringLiteral("old"));
    // The made folder comes first: the files after it, in folders that were there, must
    // be renamed into place again.
    link(*root, {fileNode(QStringLiteral("top.txt"), 1), made, old,
                 fileNode(QStringLiteral("after.txt"), 1)});
    link(*made,
         {fileNode(QStringLiteral("a.txt"), 1), deeper, fileNode(QStringLiteral("b.txt"), 1)});
    link(*deeper, {fileNode(QStringLiteral("c.txt"), 1)});
    link(*old, {fileNode(QStringLiteral("f.txt"), 1), fileNode(QStringLiteral("g.txt"), 1)});

    // Has to exist before the export starts so that its calls are counted; no failure is planned
    // here.
    FaultInjector calls;
    const ExportResult result =
        exportPayload(payload(root, "tacbfgz"), NTreeUtil::FileWrite::Replacing);
    ASSERT_TRUE(result.ok) << result.warnings.join('\n').toStdString();
    // top.txt, old/f.txt, old/g.txt and after.txt.
    EXPECT_EQ(calls.calls(FaultInjector::Rename), 4);
    EXPECT_EQ(listing(m_dest),
              (QStringList{"after.txt", "new/", "new/a.txt", "new/b.txt", "new/deeper/",
                           "new/deeper/c.txt", "old/", "old/f.txt", "old/g.txt", "top.txt"}));
    const std::pair<const char *, QByteArray> contents[] = {
        {"top.txt", "t"},   {"new/a.txt", "a"}, {"new/deeper/c.txt", "c"}, {"new/b.txt", "b"},
        {"old/f.txt", "f"}, {"old/g.txt", "g"}, {"after.txt", "z"}};
    for (const auto &[path, content] : contents) {
        EXPECT_EQ(readFile(dest(path)), content) << path;
        EXPECT_EQ(statOf(dest(path)).st_mode & 07777, 0777u) << path;
        EXPECT_EQ(statOf(dest(path)).st_mtime, kModifiedSeconds) << path;
    }
}

// The fixture announces more for big.bin than the 9000 content bytes it ends with. Two whole
// chunks of 4096 make 8192, which reach the disk, and the remaining 808 bytes are dropped.
TEST_F(NTreeExportTest, ContentsCutShortFailAfterTheWholeChunks)
{
    const ExportResult result =
        exportPayload(readFile(NTreeTest::fixture("truncated_contents.pkg")));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.err, ZoShortRead);
    // The last warning is compared because the copying code may log its own message first; the
    // tree-level one, which names the file, closes the list.
    EXPECT_EQ(result.warnings.last(),
              QStringLiteral("[NTreeUtil::export_tree] Failed to export data to the file: \"%1\" ")
                  .arg(dest("big.bin")));
    const QByteArray written = readFile(dest("big.bin"));
    ASSERT_EQ(written.size(), 8192);
    EXPECT_EQ(written,
              readFile(NTreeTest::fixture("truncated_contents.pkg")).right(9000).left(8192));
}

// The installer reads its payload from a file, whose large contents take
// another road than a buffer's; a file cut short still ends after the complete
// 4096-byte chunks of the file being written.
TEST_F(NTreeExportTest, PayloadReadFromAFile)
{
    // i * 7 alone repeats every 256 bytes, which would make each 4096-byte chunk identical. Adding
    // the chunk number i / 4096 sets them apart, so a chunk lost, repeated or swapped changes the
    // comparison.
    QByteArray big(300000, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 4096);
    struct Case
    {
        const char *what;
        // Number of bytes of big.bin missing from the end of the payload; the byte of z.txt is
        // then missing too.
        qsizetype cut;
        bool ok;
        // With 10001 bytes cut, 289999 of the 300000 remain. That is 70 whole chunks and part of
        // another, so 70 * 4096 = 286720 bytes are expected on disk.
        qsizetype bigWritten;
    };
    const std::vector<Case> cases = {
        {"whole", 0, true, big.size()},
        {"cut inside the large file", 10001, false, 70 * 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(m_dest).removeRecursively() && QDir().mkpath(m_dest));
        NTreeNode *root = dirNode(QStringLiteral("pkg"));
        NTreeNode *sub = dirNode(QStringLiteral("sub"));
        link(*root, {fileNode(QStringLiteral("a.txt"), 2), sub});
        link(*sub, {fileNode(QStringLiteral("big.bin"), big.size()),
                    fileNode(QStringLiteral("z.txt"), 1)});
        QByteArray bytes = payload(root, "hi" + big + "z");
        // The extra 1 removes the "z" that belongs to z.txt, so that c.cut counts bytes of
        // big.bin. The whole case gets its "z" back right after.
        bytes.chop(c.cut + 1);
        if (c.ok)
            bytes.append('z');
        const QString payloadPath = m_top + QStringLiteral("/payload.bin");
        ASSERT_TRUE(TestSupport::writeFile(payloadPath, bytes));

        // Built by hand instead of through exportPayload(), which reads from memory, because a
        // QFile under the stream is the point of this test.
        QFile file(payloadPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QDataStream in(&file);
        // The format must be set before the first read, as build_tree already decodes the stream.
        // The same stream then goes to export_tree, positioned at the contents.
        StreamFormat::apply(in);
        std::unique_ptr<NTreeNode> tree(NTreeUtil::build_tree(in));
        ASSERT_TRUE(tree);
        QDir dir(m_dest);
        NTreeUtil::err = 0;
        LogCapture log;
        EXPECT_EQ(NTreeUtil::export_tree(*tree, in, dir), c.ok);

        // Taken before the file is read back below, so that st_atime is still the one the export
        // set.
        const struct stat status = statOf(dest("sub/big.bin"));
        // The file being written when the contents ran out keeps its mode of creation.
        EXPECT_EQ((status.st_mode & 07777) == 0777u, c.ok);
        EXPECT_EQ(readFile(dest("a.txt")), QByteArray("hi"));
        // EXPECT_TRUE on a comparison keeps gtest from printing 300000 bytes when it fails.
        EXPECT_TRUE(readFile(dest("sub/big.bin")) == big.left(c.bigWritten));
        if (c.ok) {
            EXPECT_EQ(status.st_mtime, kModifiedSeconds);
            EXPECT_EQ(status.st_atime, kReadSeconds);
            EXPECT_EQ(readFile(dest("sub/z.txt")), QByteArray("z"));
            EXPECT_TRUE(log.warnings().isEmpty());
            // However the large contents were copied, the file position must end right after the
            // last content byte, with nothing left over.
            EXPECT_TRUE(file.atEnd());
        } else {
            EXPECT_EQ(NTreeUtil::err, ZoShortRead);
            EXPECT_EQ(log.warnings(),
                      (QStringList{
                          QStringLiteral(
                              "[FSHelper::streamncopy] Failed to read data from the file \"%1\" ")
                              .arg(payloadPath),
                          QStringLiteral(
                              "[NTreeUtil::export_tree] Failed to export data to the file: \"%1\" ")
                              .arg(dest("sub/big.bin"))}));
            // z.txt follows the failed file in the payload, so its absence shows that the export
            // stopped and didn't go on with the next node.
            EXPECT_FALSE(QFileInfo::exists(dest("sub/z.txt")));
        }
    }
}

// Each case plants something named "x" where the tree has an entry of that name, and expects a
// failure instead of a write through it. The dangling links matter as much as the others:
// following one would create "made" in the outside folder.
TEST_F(NTreeExportTest, EntriesInTheWayFailWithoutTouchingWhatTheyPointTo)
{
    struct Case
    {
        const char *what;
        // Runs after the destination is emptied, so it can count on "x" being free.
        std::function<void()> plant;
        bool folderInTree;
        int err;
        QString message;
    };
    const QString outsideFile = m_outside + QStringLiteral("/target.txt");
    const std::vector<Case> cases = {
        {"a file where the tree has a folder", [&] { TestSupport::writeFile(dest("x"), "file"); },
         true, ZoCdFailed, QStringLiteral("[export_tree] Failed to go into the folder: \"x\" ")},
        {"a folder where the tree has a file", [&] { QDir().mkdir(dest("x")); }, false,
         ZoOpenFailed,
         QStringLiteral("[NTreeUtil::export_tree] Failed to export data to the file: \"%1\" ")
             .arg(dest("x"))},
        {"a link to a folder outside where the tree has a folder",
         [&] { QFile::link(m_outside, dest("x")); }, true, ZoCdFailed,
         QStringLiteral("[export_tree] Failed to go into the folder: \"x\" ")},
        {"a dangling link where the tree has a folder",
         [&] { QFile::link(m_outside + QStringLiteral("/made"), dest("x")); }, true, ZoCdFailed,
         QStringLiteral("[export_tree] Failed to go into the folder: \"x\" ")},
        {"a link to a file outside where the tree has a file",
         [&] { QFile::link(outsideFile, dest("x")); }, false, ZoOpenFailed,
         QStringLiteral("[NTreeUtil::export_tree] Failed to export data to the file: \"%1\" ")
             .arg(dest("x"))},
        {"a dangling link where the tree has a file",
         [&] { QFile::link(m_outside + QStringLiteral("/made"), dest("x")); }, false, ZoOpenFailed,
         QStringLiteral("[NTreeUtil::export_tree] Failed to export data to the file: \"%1\" ")
             .arg(dest("x"))},
    };
    // Read-only on purpose: an export that followed the link and set its 0777 would change the
    // mode. This must come before the stat below, since changing permissions itself moves the
    // status change time.
    ASSERT_TRUE(QFile::setPermissions(outsideFile, QFileDevice::ReadOwner));
    const struct stat before = statOf(outsideFile);
    const QStringList outside = listing(m_outside);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(m_dest).removeRecursively() && QDir().mkpath(m_dest));
        c.plant();
        NTreeNode *root = dirNode(QStringLiteral("pkg"));
        NTreeNode *x =
            c.folderInTree ? dirNode(QStringLiteral("x")) : fileNode(QStringLiteral("x"), 4);
        // The folder case gets a 4-byte file inside x, so the same contents, "a" then "xxxx", fit
        // both shapes of the tree.
        if (c.folderInTree)
            link(*x, {fileNode(QStringLiteral("f"), 4)});
        link(*root, {fileNode(QStringLiteral("a"), 1), x});
        const ExportResult result = exportPayload(payload(root, "a"
                                                                "xxxx"));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.warnings.last(), c.message);
        EXPECT_EQ(listing(m_outside), outside);
        // Any chmod or utime would have changed the status change time.
        const struct stat after = statOf(outsideFile);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Seconds alone could miss a change, as the whole test may run within one second, so the
        // nanoseconds are compared too.
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        EXPECT_EQ(readFile(outsideFile), QByteArray("precious"));
    }
}

TEST_F(NTreeExportTest, FolderThatCannotBeCreatedFailsWithItsMessage)
{
    // A name longer than any the file system takes makes mkdir fail for real.
    const QString longName(300, QLatin1Char('n'));
    struct Case
    {
        const char *what;
        bool firstChild;
        QString message;
    };
    const std::vector<Case> cases = {
        {"first child", true,
         QStringLiteral("[NTreeUtil::export_tree] Failed to create the folder: \"%1\" ")
             .arg(longName)},
        {"later sibling", false,
         QStringLiteral("[export_tree] Failed to create the folder: \"%1\" ").arg(longName)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NTreeNode *root = dirNode(QStringLiteral("pkg"));
        if (c.firstChild)
            link(*root, {dirNode(longName)});
        else
            link(*root, {dirNode(QStringLiteral("ok")), dirNode(longName)});
        const ExportResult result = exportPayload(payload(root, ""));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.err, ZoMkdirFailed);
        EXPECT_EQ(result.warnings, QStringList{c.message});
    }
}

TEST_F(NTreeExportTest, NamesThatAreNotPlainEntryNamesAreRefused)
{
    // A zero character ends a C string, so passed on unchecked "x\0y" would name "x" on disk and
    // "..\0x" would name the parent folder. The check has to look at the full QString, not at the
    // converted path.
    const QString nul = QStringLiteral("x") + QChar(u'\0') + QStringLiteral("y");
    const QString dotdotNul = QStringLiteral("..") + QChar(u'\0') + QStringLiteral("x");
    const std::vector<QString> names = {QStringLiteral(".."),
                                        QStringLiteral("."),
                                        QStringLiteral("a/b"),
                                        QStringLiteral("../../outside"),
                                        QString(""),
                                        QString(),
                                        nul,
                                        dotdotNul};
    const QStringList outside = outsideDest();
    // Folders and files fail with different codes, so each name is tried as both. The bad folder
    // also gets a child, which would show up on disk if the walk went on after the refusal.
    for (const bool folder : {true, false}) {
        for (const QString &name : names) {
            SCOPED_TRACE((folder ? "folder " : "file ") + name.toStdString());
            ASSERT_TRUE(QDir(m_dest).removeRecursively() && QDir().mkpath(m_dest));
            NTreeNode *root = dirNode(QStringLiteral("pkg"));
            NTreeNode *bad = folder ? dirNode(name) : fileNode(name, 2);
            if (folder)
                link(*bad, {fileNode(QStringLiteral("f.txt"), 2)});
            link(*root, {fileNode(QStringLiteral("ok.txt"), 2), bad});
            const ExportResult result = exportPayload(payload(root, "okzz"));
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.err, folder ? ZoMkdirFailed : ZoOpenFailed);
            EXPECT_EQ(result.warnings,
                      QStringList{QStringLiteral("[NTreeUtil::export_tree] Refused a %1 name that "
                                                 "is not a plain entry name: \"%2\" ")
                                      .arg(QString::fromLatin1(folder ? "folder" : "file"), name)});
            // ok.txt comes first in the tree and is kept: a refusal stops the export but doesn't
            // undo what was already written.
            EXPECT_EQ(listing(m_dest), QStringList{"ok.txt"});
            EXPECT_EQ(outsideDest(), outside);
        }
    }
    // A lone root file is written under its name, which is checked alike.
    const ExportResult result = exportPayload(payload(fileNode(QStringLiteral(".."), 2), "zz"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.err, ZoOpenFailed);
    EXPECT_EQ(outsideDest(), outside);
}

TEST_F(NTreeExportTest, HostilePayloadsStayInsideTheDestination)
{
    struct Case
    {
        const char *fixture;
        int err;
        QString message;
        QStringList written;
    };
    const std::vector<Case> cases = {
        {"dotdot_node.pkg",
         ZoMkdirFailed,
         QStringLiteral("[NTreeUtil::export_tree] Refused a folder name that is not a plain entry "
                        "name: \"..\" "),
         {}},
        // The root folder stands for the destination itself: a sibling of it
        // would land beside the destination.
        {"root_sibling.pkg",
         ZoCdFailed,
         QStringLiteral("[NTreeUtil::export_tree] A root folder cannot have siblings, not leaving "
                        "the folder: \"%1\" ")
             .arg(m_dest),
         {"inside.txt"}},
    };
    const QStringList outside = outsideDest();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        ASSERT_TRUE(QDir(m_dest).removeRecursively() && QDir().mkpath(m_dest));
        const QByteArray bytes = readFile(NTreeTest::fixture(c.fixture));
        // An empty payload would fail for a reason that has nothing to do with the names, so a
        // fixture that yields no bytes has to stop the test here.
        ASSERT_FALSE(bytes.isEmpty());
        const ExportResult result = exportPayload(bytes);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.warnings, QStringList{c.message});
        EXPECT_EQ(listing(m_dest), c.written);
        EXPECT_EQ(outsideDest(), outside);
    }
}

TEST_F(NTreeExportTest, PayloadNestedDeeperThanAnyPathFailsCleanly)
{
    // Long names reach the path length limit after some 70 levels; the
    // remaining 99930 levels must still be built, walked and destroyed.
    constexpr int kDepth = 100000;
    // The name has 6 + 54 = 60 characters, and with the slash each level adds 61 to the path.
    // About 67 levels therefore fill 4096 characters.
    const QString name = QStringLiteral("level-") + QString(54, QLatin1Char('x'));
    // Building, exporting and freeing the tree all happen inside this call, so a step that
    // recursed once per level would need 100000 frames on that stack.
    NTreeTest::onSmallStack([&] {
        NTreeNode *root = dirNode(QStringLiteral("pkg"));
        NTreeNode *deepest = root;
        for (int i = 0; i < kDepth; ++i) {
            NTreeNode *child = dirNode(name);
            link(*deepest, {child});
            deepest = child;
        }
        link(*deepest, {fileNode(QStringLiteral("f"), 1)});
        const ExportResult result = exportPayload(payload(root, "f"));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.err, ZoMkdirFailed);
        EXPECT_EQ(result.warnings,
                  QStringList{QStringLiteral(
                                  "[NTreeUtil::export_tree] Failed to create the folder: \"%1\" ")
                                  .arg(name)});
        // It went as deep as paths go.
        EXPECT_GT(result.dirAfter.size(), 4096 - 61);
    });
}

TEST_F(NTreeExportTest, EachFileIsHeardOnceItIsWholeOnDisk)
{
    // The progress line counts on this: files in writing order, each one complete, and
    // none that failed.
    NTreeNode *root = dirNode(QStringLiteral("pkg"));
    NTreeNode *sub = dirNode(QStringLiteral("sub"));
    link(*root, {fileNode(QStringLiteral("a.txt"), 2), sub, fileNode(QStringLiteral("z.txt"), 4)});
    link(*sub, {fileNode(QStringLiteral("b.txt"), 3)});
    // z.txt is cut short: it is never heard of.
    MemoryStream in(payload(root, "hibbbzz"));
    std::unique_ptr<NTreeNode> tree = NTreeTest::readTree(in);
    ASSERT_TRUE(tree);
    QDir dir(m_dest);
    // The callback receives a bare name without its folder, so this maps it to the place in the
    // destination.
    const QMap<QString, QString> paths = {
        {"a.txt", "a.txt"}, {"b.txt", "sub/b.txt"}, {"z.txt", "z.txt"}};
    QStringList heard;
    LogCapture log;
    const bool ok = NTreeUtil::export_tree(*tree, in.stream(), dir, [&](const KFileInfo &info) {
        // Checked inside the callback, because the promise is about the moment of the call: a file
        // still being written would be too small here, yet look right after the export.
        EXPECT_EQ(QFileInfo(dest(qPrintable(paths.value(info.name)))).size(), info.size)
            << info.name.toStdString();
        heard << info.name;
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(heard, (QStringList{"a.txt", "b.txt"}));
}

} // namespace

namespace {

/// A made folder of many files of every size the second thread takes, and some it does not.
struct ManyFiles
{
    QByteArray payload;
    QMap<QString, QByteArray> contents;
    // Keeps payload order, which the map's sorted keys lose: "f10.bin" sorts before "f2.bin".
    QStringList names;

    explicit ManyFiles(int count)
    {
        NTreeNode *root = dirNode(QStringLiteral("pkg"));
        NTreeNode *folder = dirNode(QStringLiteral("many"));
        std::vector<NTreeNode *> files;
        QByteArray bytes;
        for (int i = 0; i < count; ++i) {
            // Empty files, small ones, and every tenth past the largest the queue takes.
            const qint64 size = i % 10 == 9 ? 256 * 1024 + 1 + i : (i * 997) % 6000;
            const QString name = QStringLiteral("f%1.bin").arg(i);
            QByteArray content(size, Qt::Uninitialized);
            for (qint64 b = 0; b < size; ++b)
                content[b] = char(b * 31 + i);
            files.push_back(fileNode(name, size));
            contents.insert(name, content);
            names << name;
            bytes += content;
        }
        link(*root, {folder});
        link(*folder, files);
        std::unique_ptr<NTreeNode> owner(root);
        payload = NTreeTest::treeSection(*root) + bytes;
    }
};

/// Exports `many` into `destination`, each file heard of checked whole on disk.
bool exportMany(const ManyFiles &many, const QString &destination, QStringList &heard,
                NTreeUtil::FileWrite fileWrite = NTreeUtil::FileWrite::InPlace,
                const NTreeUtil::FileMode &fileMode = {})
{
    MemoryStream in(many.payload);
    std::unique_ptr<NTreeNode> tree = NTreeTest::readTree(in);
    EXPECT_TRUE(tree);
    if (!tree)
        return false;
    QDir dir(destination);
    return NTreeUtil::export_tree(
        *tree, in.stream(), dir,
        [&](const KFileInfo &info) {
            EXPECT_EQ(readFile(destination + QStringLiteral("/many/") + info.name),
                      many.contents.value(info.name))
                << info.name.toStdString();
            heard << info.name;
        },
        fileWrite, fileMode);
}

} // namespace

TEST_F(NTreeExportTest, ManyFilesReachTheDiskWholeWithTheirModesAndTimes)
{
    // Most of these files are written on a second thread: each must still be whole, with
    // its own mode and times, and heard of only once it is.
    const ManyFiles many(300);
    QStringList heard;
    LogCapture log;
    const bool ok =
        exportMany(many, m_dest, heard, NTreeUtil::FileWrite::Replacing, [](const NTreeNode &node) {
            return node.info.size % 2 ? mode_t(0640) : mode_t(0755);
        });
    ASSERT_TRUE(ok) << log.warnings().join('\n').toStdString();
    // With two threads, files may finish in another order than the payload's, so both lists are
    // sorted. Comparing lists and not sets still catches a name heard twice or not at all.
    std::sort(heard.begin(), heard.end());
    QStringList names = many.names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(heard, names);
    for (const QString &name : many.names) {
        const QString path = m_dest + QStringLiteral("/many/") + name;
        EXPECT_EQ(readFile(path), many.contents.value(name)) << name.toStdString();
        const struct stat status = statOf(path);
        // Recomputes the expected mode from the size on disk, which equals the node's size once
        // the content check above has passed.
        EXPECT_EQ(status.st_mode & 07777, status.st_size % 2 ? 0640u : 0755u) << name.toStdString();
        // Reading the files back has moved their access times.
        EXPECT_EQ(status.st_mtime, kModifiedSeconds) << name.toStdString();
    }
}

TEST_F(NTreeExportTest, SameNamesKeepThePayloadsOrder)
{
    // A name that comes twice ends with the later entry; a folder after a file of its name
    // finds the file there, as when one thread wrote everything.
    struct Case
    {
        const char *what;
        bool secondIsFolder;
        bool ok;
        int err;
    };
    const Case cases[] = {
        {"file twice", false, true, ZoOk},
        {"file, then a folder", true, false, ZoCdFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, as an old "x" could hide a wrong result, and makes
        // the export create the folder anew. removeRecursively also returns true when the folder
        // doesn't exist, as on the first pass.
        ASSERT_TRUE(QDir(dest("new")).removeRecursively());
        NTreeNode *root = dirNode(QStringLiteral("pkg"));
        NTreeNode *made = dirNode(QStringLiteral("new"));
        link(*root, {made});
        std::vector<NTreeNode *> children;
        // Enough files before it that the first "x" still waits in the queue.
        for (int i = 0; i < 8; ++i)
            children.push_back(fileNode(QStringLiteral("pad%1").arg(i), 4000));
        children.push_back(fileNode(QStringLiteral("x"), 1));
        if (c.secondIsFolder) {
            NTreeNode *folder = dirNode(QStringLiteral("x"));
            link(*folder, {fileNode(QStringLiteral("y"), 1)});
            children.push_back(folder);
        } else {
            children.push_back(fileNode(QStringLiteral("x"), 2));
        }
        link(*made, children);
        // The eight pads take 32000 bytes, then "1" goes to the first x. After it comes "22" for
        // the second file, or "y" for the file in the folder that can't be entered.
        const ExportResult result = exportPayload(
            payload(root, QByteArray(8 * 4000, 'p') + "1" + (c.secondIsFolder ? "y" : "22")));
        EXPECT_EQ(result.ok, c.ok) << result.warnings.join('\n').toStdString();
        // The code is compared only after a failure; a success counts as ZoOk whatever err holds.
        EXPECT_EQ(result.ok ? ZoOk : result.err, c.err);
        EXPECT_EQ(readFile(dest("new/x")), c.secondIsFolder ? QByteArray("1") : QByteArray("22"));
    }
}

// Fails the n-th call of one kind and checks the outcome. Failing to open or write ends the
// export, while failing to set a time is logged and the export carries on to success.
TEST_F(NTreeExportTest, AFailingCallOnEitherThreadStopsTheExportAtOnce)
{
    struct Case
    {
        FaultInjector::Kind kind;
        int error;
        bool ok;
        int err;
        const char *firstWarning;
    };
    const Case cases[] = {
        {FaultInjector::Open, ENOSPC, false, ZoOpenFailed,
         "[FSHelper::stream2file] Failed to open the file"},
        {FaultInjector::Write, ENOSPC, false, ZoShortWrite,
         "[FSHelper::streamncopy] Failed to write data to the file"},
        {FaultInjector::Futimens, EPERM, true, ZoOk,
         "[FSHelper::set_file_time] Failed to set time for the file"},
    };
    const ManyFiles many(200);
    for (const Case &c : cases) {
        // The positions cover the first calls and some well into the 200 files, so the failure can
        // strike before, during and after the queue has filled.
        for (const int n : {1, 2, 37, 150}) {
            SCOPED_TRACE(std::string(FaultInjector::name(c.kind)) + " call " + std::to_string(n));
            ASSERT_TRUE(QDir(dest("many")).removeRecursively());
            QStringList heard;
            LogCapture log;
            NTreeUtil::err = ZoOk;
            FaultInjector injector;
            injector.failAt(c.kind, n, c.error);
            const bool ok = exportMany(many, m_dest, heard);
            // Counted immediately after the export returns, before anything else here touches
            // files, as the baseline for the check after the pause.
            const int opens = injector.calls(FaultInjector::Open);
            const int writes = injector.calls(FaultInjector::Write);
            // If the planned call was never reached, the case would prove nothing, so the test
            // stops here.
            ASSERT_TRUE(injector.fired());
            EXPECT_EQ(ok, c.ok);
            EXPECT_EQ(ok ? ZoOk : NTreeUtil::err, c.err);
            const QStringList warnings = log.warnings();
            ASSERT_FALSE(warnings.isEmpty());
            // The warnings name the file that failed, and only a file of the tree.
            const QString first = warnings.first();
            ASSERT_TRUE(first.startsWith(QLatin1String(c.firstWarning))) << first.toStdString();
            // Takes the text between the first pair of quotes, which is a full path, and then its
            // last part: a path ending in "/many/f3.bin" gives "f3.bin".
            const QString failed =
                first.section(QLatin1Char('"'), 1, 1).section(QLatin1Char('/'), -1);
            EXPECT_TRUE(many.contents.contains(failed)) << first.toStdString();
            if (c.ok) {
                // A time that can't be set still leaves a complete file, so each of the 200 is
                // heard of.
                EXPECT_EQ(heard.size(), many.names.size());
                continue;
            }
            EXPECT_EQ(warnings.last(),
                      QStringLiteral(
                          "[NTreeUtil::export_tree] Failed to export data to the file: \"%1\" ")
                          .arg(dest("many/") + failed));
            EXPECT_FALSE(heard.contains(failed));
            // Nothing is written once the export has answered.
            usleep(20000);
            EXPECT_EQ(injector.calls(FaultInjector::Open), opens);
            EXPECT_EQ(injector.calls(FaultInjector::Write), writes);
            EXPECT_LT(heard.size(), many.names.size());
        }
    }
}
