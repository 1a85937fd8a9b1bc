// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Folders' and links' times: to the millisecond, deepest first, the root left, no link followed.
#include "NTreeUtil.h"
#include "TreeTimes.h"

#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace {

// Builds small node trees beside matching folders on disk, applies the recorded times and reads
// them back with lstat, so a link shows its own times and not its target's. Entries that must stay
// untouched have their times taken beforehand and compared afterwards. The tests cover nested
// folders, the root, folders without a recorded time, links and missing paths.
const qint64 kOuter = 1600000000123;
// The three times differ, so a mix-up shows, and each has odd milliseconds, which rounding to
// seconds would lose.
const qint64 kInner = 1500000000456;
const qint64 kRead = 1700000000789;

// Without a parent the node is a root for the caller to own. The tests delete only the root and
// keep plain pointers to the nodes attached below it.
NTreeNode *folder(const QString &name, qint64 modified, NTreeNode *parent)
{
    auto *n = new NTreeNode;
    n->info.name = name;
    n->info.is_dir = true;
    n->info.last_modified = QDateTime::fromMSecsSinceEpoch(modified, Qt::UTC);
    n->info.last_read = QDateTime::fromMSecsSinceEpoch(kRead, Qt::UTC);
    if (parent) {
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one.
        EXPECT_TRUE(n->attach(*parent));
    }
    return n;
}

qint64 msecs(const struct timespec &t)
{
    // 1600000000 s and 123000000 ns give 1600000000 * 1000 + 123 = 1600000000123. The cast comes
    // first so that the product is computed in 64 bits.
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct stat statOf(const QString &path)
{
    // Zeroed, so that a failed lstat still returns defined values.
    struct stat st = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

TEST(TreeTimes, FoldersGetTheirTimesDeepestFirstAndTheRootKeepsItsOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.path();
    ASSERT_TRUE(QDir(out).mkpath("outer/inner"));
    // 1000 ms is one second after the epoch, so the root's recorded time would stand out at once
    // if it were applied.
    std::unique_ptr<NTreeNode> root(folder("root", 1000, nullptr));
    NTreeNode *outer = folder("outer", kOuter, root.get());
    folder("inner", kInner, outer);
    // Null times were never set on anything: such a folder is left as it is.
    NTreeNode *untimed = folder("untimed", kOuter, root.get());
    // The read time stays set: a missing modification time alone is enough for the folder to be
    // skipped.
    untimed->info.last_modified = QDateTime();
    ASSERT_TRUE(QDir(out).mkdir("untimed"));
    // Taken after the last mkdir, since each new entry changes the modification time of the folder
    // holding it.
    const struct stat rootBefore = statOf(out);
    const struct stat untimedBefore = statOf(out + "/untimed");

    // The list is empty although one folder was skipped, so having no recorded time is not
    // reported.
    EXPECT_EQ(TreeTimes::applyToFolders(*root, out), QStringList());
    EXPECT_EQ(msecs(statOf(out + "/outer").st_mtim), kOuter);
    EXPECT_EQ(msecs(statOf(out + "/outer/inner").st_mtim), kInner);
    EXPECT_EQ(msecs(statOf(out + "/outer/inner").st_atim), kRead);
    EXPECT_EQ(statOf(out).st_mtim.tv_sec, rootBefore.st_mtim.tv_sec);
    EXPECT_EQ(statOf(out).st_mtim.tv_nsec, rootBefore.st_mtim.tv_nsec);
    EXPECT_EQ(statOf(out + "/untimed").st_mtim.tv_nsec, untimedBefore.st_mtim.tv_nsec);
}

TEST(TreeTimes, ALinkGetsItsOwnTimesAndAFolderSwappedForALinkIsNotFollowed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.path();
    ASSERT_TRUE(QDir(out).mkpath("elsewhere"));
    ASSERT_TRUE(QFile::link(out + "/elsewhere", out + "/link"));
    const struct stat elsewhereBefore = statOf(out + "/elsewhere");

    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(kInner, Qt::UTC);
    const QDateTime read = QDateTime::fromMSecsSinceEpoch(kRead, Qt::UTC);
    EXPECT_EQ(TreeTimes::set(out + "/link", modified, read), TreeTimes::Outcome::Set);
    EXPECT_EQ(msecs(statOf(out + "/link").st_mtim), kInner);
    EXPECT_EQ(msecs(statOf(out + "/link").st_atim), kRead);
    EXPECT_EQ(statOf(out + "/elsewhere").st_mtim.tv_nsec, elsewhereBefore.st_mtim.tv_nsec);
    // A null modification time has its own outcome, apart from the failure on a missing path.
    EXPECT_EQ(TreeTimes::set(out + "/link", QDateTime(), read), TreeTimes::Outcome::NotRecorded);
    EXPECT_EQ(TreeTimes::set(out + "/missing", modified, read), TreeTimes::Outcome::Failed);

    // A tree folder whose place now holds a link: the link is timed, not where it leads.
    std::unique_ptr<NTreeNode> root(folder("root", kOuter, nullptr));
    // The node is marked as a folder while the disk holds a link of that name.
    folder("link", kOuter, root.get());
    EXPECT_EQ(TreeTimes::applyToFolders(*root, out), QStringList());
    // The link had kInner from the call above, so kOuter proves that it was written again.
    EXPECT_EQ(msecs(statOf(out + "/link").st_mtim), kOuter);
    EXPECT_EQ(statOf(out + "/elsewhere").st_mtim.tv_nsec, elsewhereBefore.st_mtim.tv_nsec);
}

} // namespace
