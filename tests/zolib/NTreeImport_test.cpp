// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Building a tree from disk: order, records, what is left out, clashes, and the way back to disk.
#include "FaultInjector.h"
#include "NTreeTestUtil.h"
#include "StreamFormat.h"
#include "ZoError.h"

#include <QTemporaryDir>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using NTreeTest::listing;
using TestSupport::LogCapture;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Gives a test its own temporary folder with an empty src folder inside. The tests fill src with
// real files, folders, links and pipes, import it with NTreeUtil::import_tree, and compare the
// nodes with the disk. What must not be imported, such as a payload, an export target or a link to
// src itself, goes beside src, directly in m_tmp.
class NTreeImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_src = m_tmp.filePath(QStringLiteral("src"));
        ASSERT_TRUE(QDir().mkpath(m_src));
    }

    QString src(const QString &relative) const { return m_src + QLatin1Char('/') + relative; }

    QTemporaryDir m_tmp;
    QString m_src;
};

QStringList childNames(const NTreeNode &node)
{
    QStringList names;
    for (const NTreeNode *c = node.first_child; c; c = c->next)
        names << c->info.name;
    return names;
}

TEST_F(NTreeImportTest, ChildrenComeInReverseCaseInsensitiveOrderWithTheirRecords)
{
    ASSERT_TRUE(writeFile(src("alpha"), "12345"));
    ASSERT_TRUE(QDir().mkpath(src("Beta")));
    ASSERT_TRUE(writeFile(src("Beta/.hidden"), "h"));
    ASSERT_TRUE(writeFile(src("gamma"), ""));
    // Left out without a word: links of every kind and special files.
    ASSERT_TRUE(QFile::link(src("alpha"), src("link-to-file")));
    ASSERT_TRUE(QFile::link(src("Beta"), src("link-to-dir")));
    ASSERT_TRUE(QFile::link(src("nowhere"), src("dangling")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(src("pipe")).constData(), 0644), 0);

    LogCapture log;
    // The import hands back a raw pointer that the caller owns, null on failure; the unique_ptr
    // frees the whole tree.
    std::unique_ptr<NTreeNode> root(NTreeUtil::import_tree(m_src));
    ASSERT_TRUE(root);
    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join('\n').toStdString();
    // Attaching alpha, Beta, gamma in ascending order gives this list, because attach puts each
    // new child in front. A case-sensitive sort would put the capital B before both small letters,
    // and the result would read gamma, alpha, Beta.
    EXPECT_EQ(NTreeTest::describe(*root), QStringLiteral("src/(gamma,Beta/(.hidden),alpha)"));

    const NTreeNode *alpha = root->child(QStringLiteral("ALPHA"));
    ASSERT_TRUE(alpha);
    const QFileInfo disk(src("alpha"));
    EXPECT_FALSE(alpha->info.is_dir);
    EXPECT_EQ(alpha->info.size, 5);
    EXPECT_EQ(alpha->info.abs_path, disk.absoluteFilePath());
    // QDateTime compares moments, not clocks, so a UTC time equals the local time QFileInfo gives.
    // The time zone therefore gets its own check below.
    EXPECT_EQ(alpha->info.last_modified, disk.lastModified());
    EXPECT_EQ(alpha->info.last_read, disk.lastRead());
    EXPECT_EQ(root->info.abs_path, QFileInfo(m_src).absoluteFilePath());
    EXPECT_TRUE(root->info.is_dir);
    const NTreeNode *hidden = root->descendent(QStringLiteral("beta/.hidden"));
    for (const NTreeNode *n : {static_cast<const NTreeNode *>(root.get()), alpha, hidden}) {
        SCOPED_TRACE(n->info.name.toStdString());
        // tmpfs keeps no birth time: the status change time stands in.
        EXPECT_TRUE(n->info.created.isValid());
        for (const QDateTime &t : {n->info.created, n->info.last_modified, n->info.last_read})
            EXPECT_EQ(t.timeSpec(), Qt::UTC);
    }
}

// The import reads the times in UTC itself; they must be exactly what
// QFileInfo reports, edge cases included: milliseconds cut, a zero that means
// no time, a moment before 1970, a root given as a link.
TEST_F(NTreeImportTest, TimesAreThoseQFileInfoReportsInUtc)
{
    struct Case
    {
        const char *name;
        struct timespec read;
        struct timespec modified;
    };
    // Cutting to milliseconds turns 123456789 ns into 123 ms and 999999999 ns into 999 ms;
    // rounding would carry the latter into the next second. The 500000 ns in the zero row are half
    // a millisecond, so they cut to 0. Before 1970 the fraction still counts forward: -31536000 s
    // and 250 ms make -31535999750 ms.
    const std::vector<Case> cases = {
        {"fractions of a millisecond", {1262347200, 123456789}, {1308126615, 999999999}},
        {"zero", {0, 0}, {0, 500000}},
        {"before 1970", {-1, 0}, {-86400 * 365, 250000000}},
        {"far future", {4102444800, 1000000}, {253402300799, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(m_src).removeRecursively() && QDir().mkpath(m_src));
        const QString file = src(QStringLiteral("f"));
        ASSERT_TRUE(writeFile(file, "x"));
        // utimensat expects the access time first, then the modification time.
        const struct timespec times[2] = {c.read, c.modified};
        // The times are set after f is written, because creating an entry changes the folder's own
        // modification time.
        for (const QString &path : {file, m_src})
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        const QString rootLink = m_tmp.filePath(QStringLiteral("root-link"));
        // The link of the previous case is still there, and QFile::link does not replace an
        // existing file. It lies outside src, so making it leaves the times just set on src alone.
        QFile::remove(rootLink);
        ASSERT_TRUE(QFile::link(m_src, rootLink));

        for (const QString &root : {m_src, rootLink, file}) {
            SCOPED_TRACE(root.toStdString());
            // Listing a folder may set its access time: the times are taken
            // just before the import, which reads them before listing too.
            struct Times
            {
                QDateTime created, modified, read;
            };
            auto timesOf = [](const QString &path) {
                const QFileInfo disk(path);
                const QDateTime birth = disk.birthTime();
                // Not every file system records a birth time; then the status change time is
                // expected as the creation time, as in the import.
                return Times{birth.isValid() ? birth : disk.metadataChangeTime(),
                             disk.lastModified(), disk.lastRead()};
            };
            const Times rootTimes = timesOf(root == file ? file : m_src);
            const Times fileTimes = timesOf(file);
            std::unique_ptr<NTreeNode> tree(NTreeUtil::import_tree(root));
            ASSERT_TRUE(tree);
            std::vector<std::pair<const NTreeNode *, Times>> nodes = {{tree.get(), rootTimes}};
            if (tree->first_child)
                nodes.push_back({tree->first_child, fileTimes});
            for (const auto &[n, disk] : nodes) {
                SCOPED_TRACE(n->info.name.toStdString());
                for (const auto &[mine, theirs] : {std::pair{n->info.created, disk.created},
                                                   std::pair{n->info.last_modified, disk.modified},
                                                   std::pair{n->info.last_read, disk.read}}) {
                    // Validity is compared first, because a time of zero counts as no time, and an
                    // invalid QDateTime has no milliseconds worth comparing.
                    EXPECT_EQ(mine.isValid(), theirs.isValid());
                    if (theirs.isValid()) {
                        EXPECT_EQ(mine.toMSecsSinceEpoch(), theirs.toMSecsSinceEpoch());
                        EXPECT_EQ(mine.timeSpec(), Qt::UTC);
                    }
                }
            }
        }
    }
}

TEST_F(NTreeImportTest, AnEntryWhoseTimesCannotBeReadKeepsNullTimesAndTheImportGoesOn)
{
    ASSERT_TRUE(writeFile(src(QStringLiteral("f")), "x"));
    std::unique_ptr<NTreeNode> tree;
    {
        FaultInjector injector;
        // The root's times are read first, the file's second.
        injector.failAt(FaultInjector::Statx, 2, EIO);
        tree.reset(NTreeUtil::import_tree(m_src));
        EXPECT_TRUE(injector.fired());
    }
    ASSERT_TRUE(tree && tree->first_child);
    const KFileInfo &file = tree->first_child->info;
    EXPECT_EQ(file.name, QStringLiteral("f"));
    // The size is still the real one, although the look that tells size and times together has
    // failed.
    EXPECT_EQ(file.size, 1);
    EXPECT_FALSE(file.created.isValid());
    EXPECT_FALSE(file.last_modified.isValid());
    EXPECT_FALSE(file.last_read.isValid());
    EXPECT_TRUE(tree->info.last_modified.isValid());
}

// One look tells an entry's kind, size and times together. Whichever look fails, that
// entry alone keeps null times: QFileInfo still tells its kind and size, folders included.
TEST_F(NTreeImportTest, AFailedLookAtAnyEntryCostsThatEntryItsTimesOnly)
{
    ASSERT_TRUE(QDir().mkpath(src("d")));
    ASSERT_TRUE(writeFile(src("d/f"), "abc"));
    ASSERT_TRUE(writeFile(src("g"), ""));
    int looks = 0;
    {
        // With no failure set, the injector just counts. The count from this undisturbed import
        // gives the loop below its range.
        FaultInjector counter;
        std::unique_ptr<NTreeNode> whole(NTreeUtil::import_tree(m_src));
        ASSERT_TRUE(whole);
        looks = counter.calls(FaultInjector::Statx);
    }
    ASSERT_EQ(looks, 4) << "one look each at the root, d, d/f and g";

    // Fails another look on each round, so the root, both kinds of entry and a nested file take
    // their turn.
    for (int n = 1; n <= looks; ++n) {
        SCOPED_TRACE(n);
        std::unique_ptr<NTreeNode> tree;
        {
            FaultInjector injector;
            injector.failAt(FaultInjector::Statx, n, EIO);
            tree.reset(NTreeUtil::import_tree(m_src));
            EXPECT_TRUE(injector.fired());
        }
        ASSERT_TRUE(tree);
        EXPECT_EQ(NTreeTest::describe(*tree), QStringLiteral("src/(g,d/(f))"));
        const NTreeNode *f = tree->descendent(QStringLiteral("d/f"));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->info.size, 3);
        EXPECT_EQ(tree->child(QStringLiteral("d"))->info.size, QFileInfo(src("d")).size());
        int timeless = 0;
        const std::vector<const NTreeNode *> nodes = {tree.get(), tree->child(QStringLiteral("d")),
                                                      f, tree->child(QStringLiteral("g"))};
        for (const NTreeNode *node : nodes) {
            const KFileInfo &info = node->info;
            // The three times come from a single look, so an entry has all of them or none; a
            // mixture would mean they were read separately.
            const bool none = !info.created.isValid() && !info.last_modified.isValid() &&
                              !info.last_read.isValid();
            EXPECT_TRUE(none || (info.created.isValid() && info.last_modified.isValid() &&
                                 info.last_read.isValid()))
                << info.name.toStdString();
            timeless += none ? 1 : 0;
        }
        // Exactly one entry pays for one failed look. Zero would mean the fault was hidden, more
        // that it spread.
        EXPECT_EQ(timeless, 1);
    }
}

TEST_F(NTreeImportTest, NamesEqualIgnoringCaseInOneFolderFailTheWholeImport)
{
    // first becomes a file and second a folder, so a clash does not depend on the entries being of
    // the same kind.
    struct Case
    {
        const char *what;
        QString first;
        QString second;
        bool clash;
    };
    // Names clash when their simple case folding is equal, one character to one character. Both
    // sigmas fold to U+03C3 and the Kelvin sign folds to k. Sharp s would equal ss only under full
    // folding, which may lengthen a string, and accents are not stripped.
    const std::vector<Case> cases = {
        {"ASCII", QStringLiteral("A"), QStringLiteral("a"), true},
        {"final sigma", QStringLiteral("\u03c3"), QStringLiteral("\u03c2"), true},
        {"Kelvin sign", QStringLiteral("\u212a"), QStringLiteral("k"), true},
        {"beyond the BMP", QString::fromUcs4(U"\U00010400"), QString::fromUcs4(U"\U00010428"),
         true},
        {"sharp s is not ss", QStringLiteral("\u00df"), QStringLiteral("ss"), false},
        {"accents differ", QStringLiteral("a"), QStringLiteral("\u00e1"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(m_src).removeRecursively() && QDir().mkpath(src("deep/er")));
        ASSERT_TRUE(writeFile(src("top.txt"), "t"));
        ASSERT_TRUE(writeFile(src("deep/er/") + c.first, "1"));
        ASSERT_TRUE(QDir().mkpath(src("deep/er/") + c.second));

        NTreeUtil::err = 0;
        LogCapture log;
        std::unique_ptr<NTreeNode> root(NTreeUtil::import_tree(m_src));
        if (!c.clash) {
            ASSERT_TRUE(root);
            EXPECT_EQ(root->descendent(QStringLiteral("deep/er"))->child_count(), 2u);
            continue;
        }
        // The clash sits two folders down, yet top.txt is not returned either: there is no partial
        // tree.
        EXPECT_FALSE(root);
        EXPECT_EQ(NTreeUtil::err, ZoNameTaken);
        ASSERT_EQ(log.warnings().size(), 1);
        const QString message = log.warnings().first();
        // Which of the names is attached second is not settled, since they are equal ignoring
        // case. The message names the one that was refused, so either is accepted.
        EXPECT_TRUE(
            message == QStringLiteral("[NTreeNode::attach] \"%1\" is already in the folder \"er\" ")
                           .arg(c.first) ||
            message == QStringLiteral("[NTreeNode::attach] \"%1\" is already in the folder \"er\" ")
                           .arg(c.second))
            << message.toStdString();
    }
}

TEST_F(NTreeImportTest, PathsThatAreNeitherFileNorFolderGiveNothing)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(src("pipe")).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(src("nowhere"), src("dangling")));
    struct Case
    {
        const char *what;
        std::function<NTreeNode *()> import;
        int err;
        QString message;
    };
    const QString missing = src("missing");
    // A dangling link exists as an entry but leads to no file or folder, so it gets the message of
    // the pipe, not that of a missing path. A missing folder has its own code, ZoNoSourceDir.
    const std::vector<Case> cases = {
        {"missing", [&] { return NTreeUtil::import_tree(missing); }, ZoNotFound,
         QStringLiteral("[NTreeUtil::import_tree] File or directory does not exist: \"%1\" ")
             .arg(missing)},
        {"pipe", [&] { return NTreeUtil::import_tree(src("pipe")); }, ZoNotFound,
         QStringLiteral("[NTreeUtil::import_tree] Neither a file nor a directory: \"%1\" ")
             .arg(src("pipe"))},
        {"dangling link", [&] { return NTreeUtil::import_tree(src("dangling")); }, ZoNotFound,
         QStringLiteral("[NTreeUtil::import_tree] Neither a file nor a directory: \"%1\" ")
             .arg(src("dangling"))},
        {"missing file", [&] { return NTreeUtil::import_tree_from_file(missing); }, ZoNotFound,
         QStringLiteral("[NTreeUtil::import_tree_from_file] File does not exist: \"%1\" ")
             .arg(missing)},
        {"missing folder", [&] { return NTreeUtil::import_tree_from_dir(missing); }, ZoNoSourceDir,
         QStringLiteral("[NTreeUtil::import_tree_from_dir] Directory does not exist: \"%1\" ")
             .arg(missing)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NTreeUtil::err = 0;
        LogCapture log;
        std::unique_ptr<NTreeNode> root(c.import());
        EXPECT_FALSE(root);
        EXPECT_EQ(NTreeUtil::err, c.err);
        EXPECT_EQ(log.warnings(), QStringList{c.message});
    }
}

TEST_F(NTreeImportTest, UnreadableEntriesAreLeftOut)
{
    // Root reads everything, so the import runs in a child that has given up
    // its privileges.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own files that a child without privileges cannot read";
    ASSERT_TRUE(writeFile(src("open.txt"), "o"));
    ASSERT_TRUE(writeFile(src("secret.txt"), "s"));
    ASSERT_TRUE(QDir().mkpath(src("closed")));
    ASSERT_TRUE(writeFile(src("closed/inner.txt"), "i"));
    ASSERT_EQ(::chmod(QFile::encodeName(src("secret.txt")).constData(), 0600), 0);
    // Mode 0300 gives rights to the owner alone, and the owner is root. To the child this folder
    // is as closed as secret.txt with its 0600.
    ASSERT_EQ(::chmod(QFile::encodeName(src("closed")).constData(), 0300), 0);
    // QTemporaryDir makes its folder accessible to its owner only. Without this the child could
    // not even reach src, and the import would fail instead of leaving entries out.
    for (const QString &dir : {m_tmp.path(), m_src})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once setuid has dropped root, the process may no longer change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        // The child reports through its exit code, because a failed gtest expectation recorded
        // here would never reach the parent. It leaves with _exit so that it neither returns into
        // the test runner, which would go on with the remaining tests, nor runs the cleanup of
        // objects copied from the parent.
        NTreeNode *root = NTreeUtil::import_tree(m_src);
        if (!root)
            ::_exit(11);
        const bool ok = childNames(*root) == QStringList{QStringLiteral("open.txt")};
        delete root;
        ::_exit(ok ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot drop privileges, 11: import failed, "
                                         "12: unreadable entries imported";
}

TEST_F(NTreeImportTest, ImportedTreeTravelsThroughAPayloadBackToDisk)
{
    ASSERT_TRUE(QDir().mkpath(src("bin/empty")));
    ASSERT_TRUE(writeFile(src("bin/tool"), QByteArray(10000, 't')));
    ASSERT_TRUE(writeFile(src("README"), "read me"));
    ASSERT_TRUE(writeFile(src("Zed.cfg"), ""));
    ASSERT_TRUE(writeFile(src("\u00e9t\u00e9 \U0001F600.txt"), "summer"));
    std::unique_ptr<NTreeNode> imported(NTreeUtil::import_tree(m_src));
    ASSERT_TRUE(imported);

    const QString payloadPath = m_tmp.filePath(QStringLiteral("payload.bin"));
    {
        // The block closes the file, which writes out what is still buffered before the payload is
        // opened for reading.
        QFile file(payloadPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QDataStream out(&file);
        // Writer and reader need the same stream settings, or the fields would be laid out
        // differently.
        StreamFormat::apply(out);
        ASSERT_TRUE(NTreeUtil::store_tree(*imported, out));
    }
    QFile file(payloadPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDataStream in(&file);
    StreamFormat::apply(in);
    // build_tree takes the records and leaves the stream at the first byte of the contents.
    // export_tree goes on from there, so it must get the same stream with nothing read in between.
    std::unique_ptr<NTreeNode> read(NTreeUtil::build_tree(in));
    ASSERT_TRUE(read);
    EXPECT_EQ(NTreeTest::describe(*read), NTreeTest::describe(*imported));

    const QString out = m_tmp.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    QDir dir(out);
    ASSERT_TRUE(NTreeUtil::export_tree(*read, in, dir));
    // The whole payload was used, so the sizes in the records add up to the length of the
    // contents.
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(listing(out), listing(m_src));
    for (const QString &name : listing(m_src)) {
        const QFileInfo original(src(name));
        if (original.isDir())
            continue;
        const QFileInfo copy(out + QLatin1Char('/') + name);
        EXPECT_EQ(readFile(copy.filePath()), readFile(original.filePath())) << name.toStdString();
        EXPECT_EQ(copy.lastModified().toSecsSinceEpoch(),
                  original.lastModified().toSecsSinceEpoch())
            << name.toStdString();
    }
}

} // namespace
