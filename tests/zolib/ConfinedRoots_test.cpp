// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Below a confined folder no call of the system table goes through a link or out of the folder.
#include "platform/ConfinedRoots.h"
#include "platform/SysCalls.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs file calls through the table against a real temporary tree, once for each way of resolving
// paths. The fixture builds a confined folder next to an outside folder that holds a secret; the
// tests then rearrange the tree, mostly with direct system calls that bypass the table, and call
// through sys. Results are judged by return value and errno, and by looking at the tree directly.
// Confinement and the walk switch are set through static calls and outlive a fixture object, so
// teardown has to undo both.
std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// Uses lstat so that a link would report its own mode and not its target's. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits; as the struct starts zeroed,
// a missing path gives 0.
mode_t modeOf(const std::string &path)
{
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

/// With the kernel's resolution, and with the walk one component at a time.
class ConfinedRootsTest : public ::testing::TestWithParam<bool>
{
protected:
    // The tree is built first, then the resolution is chosen, then the folder is confined, so
    // everything up to that point is plain file system work.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        base = tmp.path().toStdString();
        root = base + "/root";
        outside = base + "/outside";
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
        writeAll(outside + "/secret", "root's own");
        // A new file's mode depends on the umask, so it is set explicitly; the tests compare with
        // exactly 0600.
        ASSERT_EQ(::chmod((outside + "/secret").c_str(), 0600), 0);
        writeAll(root + "/sub/file", "inside");
        ConfinedRoots::forceComponentWalk(GetParam());
        ASSERT_TRUE(ConfinedRoots::confine(root));
    }

    // Also runs after a fatal failure in a test, so no confined folder or forced walk leaks into
    // the next one. The temporary tree still exists here, because tmp is destroyed later with the
    // fixture.
    void TearDown() override
    {
        ConfinedRoots::releaseAll();
        ConfinedRoots::forceComponentWalk(false);
    }

    /// What a user who may write into the folder does between two calls.
    void swapSubForLinkOutside()
    {
        // The real folder stays reachable as root/moved while the name sub becomes a link. Both
        // steps are direct calls, so the table is not told of the change.
        ASSERT_EQ(::rename((root + "/sub").c_str(), (root + "/moved").c_str()), 0);
        ASSERT_EQ(::symlink(outside.c_str(), (root + "/sub").c_str()), 0);
    }

    const SysCalls::Table &sys = SysCalls::get();
    QTemporaryDir tmp;
    std::string base;
    std::string root;
    std::string outside;
};

TEST_P(ConfinedRootsTest, CallsBelowTheFolderWorkAsTheSystemsOwn)
{
    const std::string made = root + "/sub/made";
    ASSERT_EQ(sys.mkdir(made.c_str(), 0750), 0);
    // O_EXCL makes the open fail if the name exists, so a success proves that this call created
    // the file.
    const int fd = sys.open((made + "/new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sys.write(fd, "abc", 3), 3);
    sys.close(fd);
    EXPECT_EQ(readAll(made + "/new"), "abc");
    EXPECT_EQ(sys.rename((made + "/new").c_str(), (root + "/renamed").c_str()), 0);
    EXPECT_EQ(sys.link((root + "/renamed").c_str(), (made + "/second").c_str()), 0);
    EXPECT_EQ(sys.fchmodat(AT_FDCWD, (root + "/renamed").c_str(), 0604, 0), 0);
    // The mode was set through root/renamed and is read through the other name. Both show 0604
    // only if the link call made a second name for the same file.
    EXPECT_EQ(modeOf(made + "/second"), 0604u);
    EXPECT_EQ(sys.symlink("renamed", (root + "/alias").c_str()), 0);
    char target[64] = {};
    // readlink returns the length, 7 for "renamed", and adds no terminator. The zeroed array and
    // the size reduced by one keep the text terminated for the comparison below.
    EXPECT_EQ(sys.readlink((root + "/alias").c_str(), target, sizeof target - 1), 7);
    EXPECT_STREQ(target, "renamed");
    struct stat st = {};
    EXPECT_EQ(sys.lstat((root + "/alias").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The order matters: rmdir needs an empty folder, and made is empty only once its second name
    // is gone, the first having been renamed out of it.
    EXPECT_EQ(sys.unlink((root + "/alias").c_str()), 0);
    EXPECT_EQ(sys.unlink((made + "/second").c_str()), 0);
    EXPECT_EQ(sys.rmdir(made.c_str()), 0);
    // The folder itself is used as named; paths outside it are the system's own.
    EXPECT_EQ(sys.lstat(root.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // This link lies beside the confined folder, not below it, so the open below must follow it to
    // the secret as an ordinary call would.
    const std::string elsewhere = base + "/elsewhere";
    ASSERT_EQ(::symlink(outside.c_str(), elsewhere.c_str()), 0);
    const int outer = sys.open((elsewhere + "/secret").c_str(), O_RDONLY, 0);
    EXPECT_GE(outer, 0);
    sys.close(outer);
}

TEST_P(ConfinedRootsTest, NoCallGoesThroughAFolderSwappedForALink)
{
    swapSubForLinkOutside();
    // After the swap, ordinary resolution would take this path to outside/secret, a file that
    // exists. A failure therefore cannot come from a missing target.
    const std::string via = root + "/sub/secret";
    struct Attempt
    {
        const char *name;
        std::function<int()> call;
    };
    const SysCalls::Table &s = sys;
    // Each entry would change or reveal something outside if the link were followed. The two-path
    // calls are tried with the link on either side of a rename, since each path needs its own
    // check.
    const Attempt attempts[] = {
        {"open to write", [&] { return s.open(via.c_str(), O_WRONLY | O_TRUNC, 0); }},
        {"open to read", [&] { return s.open(via.c_str(), O_RDONLY, 0); }},
        {"create", [&] { return s.open((root + "/sub/new").c_str(), O_WRONLY | O_CREAT, 0600); }},
        {"chmod", [&] { return s.fchmodat(AT_FDCWD, via.c_str(), 0777, 0); }},
        {"times", [&] { return s.utimensat(AT_FDCWD, via.c_str(), nullptr, 0); }},
        {"mkdir", [&] { return s.mkdir((root + "/sub/dir").c_str(), 0777); }},
        {"unlink", [&] { return s.unlink(via.c_str()); }},
        {"rename out", [&] { return s.rename(via.c_str(), (root + "/stolen").c_str()); }},
        {"rename in", [&] { return s.rename((root + "/moved/file").c_str(), via.c_str()); }},
        {"link", [&] { return s.link(via.c_str(), (root + "/hard").c_str()); }},
        {"symlink", [&] { return s.symlink("x", (root + "/sub/planted").c_str()); }},
        {"lstat",
         [&] {
             struct stat st;
             return s.lstat(via.c_str(), &st);
         }},
        {"statx",
         [&] {
             struct statx st;
             return s.statx(AT_FDCWD, via.c_str(), 0, STATX_MODE, &st);
         }},
    };
    for (const Attempt &attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        // Cleared so that a value left by the previous attempt cannot satisfy the errno check.
        errno = 0;
        const int result = attempt.call();
        if (result >= 0)
            s.close(result);
        EXPECT_LT(result, 0);
        // The refusal may show up differently by call and resolution: ELOOP for a link, ENOTDIR
        // for a component that is not a folder, EXDEV for a path that leaves the tree. Other
        // errors, such as ENOENT, would mean the lookup had gone further than it may.
        EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR || errno == EXDEV) << errno;
    }
    // A failing result alone does not prove that nothing happened. A truncating open that went
    // through would leave this text empty, and a chmod would show as 0777 below.
    EXPECT_EQ(readAll(outside + "/secret"), "root's own");
    EXPECT_EQ(modeOf(outside + "/secret"), 0600u);
    EXPECT_EQ(modeOf(outside), 0700u);
    struct stat st;
    // These are the names that create, mkdir and symlink would have left in the outside folder.
    EXPECT_NE(::lstat((outside + "/new").c_str(), &st), 0);
    EXPECT_NE(::lstat((outside + "/dir").c_str(), &st), 0);
    EXPECT_NE(::lstat((outside + "/planted").c_str(), &st), 0);
}

TEST_P(ConfinedRootsTest, ALinkAsTheLastComponentIsNeverFollowed)
{
    const std::string link = root + "/sub/link";
    // Here the parent is a real folder and only the final name is a link, so the parent's check
    // passes and the last component decides.
    ASSERT_EQ(::symlink((outside + "/secret").c_str(), link.c_str()), 0);
    errno = 0;
    EXPECT_LT(sys.open(link.c_str(), O_WRONLY | O_TRUNC, 0), 0);
    EXPECT_EQ(errno, ELOOP);
    // With flags 0 an ordinary fchmodat follows a final link and would change the secret's mode.
    EXPECT_NE(sys.fchmodat(AT_FDCWD, link.c_str(), 0777, 0), 0);
    EXPECT_EQ(modeOf(outside + "/secret"), 0600u);
    EXPECT_EQ(readAll(outside + "/secret"), "root's own");
    // What acts on the name acts on the link itself.
    struct stat st = {};
    EXPECT_EQ(sys.lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(sys.unlink(link.c_str()), 0);
    EXPECT_EQ(readAll(outside + "/secret"), "root's own");
}

TEST_P(ConfinedRootsTest, NoWayOutThroughDotDot)
{
    // The path climbs from sub to root, then from root to base, and down to a secret that exists.
    // The second step up is the one that must be refused, hence EXDEV and not ENOENT.
    const std::string up = root + "/sub/../../outside/secret";
    errno = 0;
    EXPECT_LT(sys.open(up.c_str(), O_RDONLY, 0), 0);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_NE(sys.unlink(up.c_str()), 0);
    EXPECT_NE(sys.mkdir((root + "/..").c_str(), 0700), 0);
    EXPECT_EQ(readAll(outside + "/secret"), "root's own");
}

TEST_P(ConfinedRootsTest, AFolderMadeAnewIsTakenWhenConfinedAgainAndReleasedIsFree)
{
    const std::string old = base + "/old-root";
    // The first folder lives on under another name, so anything still held for it stays usable.
    // Confining the same path again has to switch to the new folder, which the two lstat checks
    // below tell apart.
    ASSERT_EQ(::rename(root.c_str(), old.c_str()), 0);
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_TRUE(ConfinedRoots::confine(root));
    const int fd = sys.open((root + "/fresh").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    sys.close(fd);
    struct stat st;
    EXPECT_EQ(::lstat((root + "/fresh").c_str(), &st), 0);
    EXPECT_NE(::lstat((old + "/fresh").c_str(), &st), 0);

    EXPECT_TRUE(ConfinedRoots::confines((root + "/fresh").c_str()));
    ConfinedRoots::release(root);
    EXPECT_FALSE(ConfinedRoots::confines((root + "/fresh").c_str()));
    // Once released, the path is ordinary again: a link inside the folder is followed, and the
    // secret outside can be opened.
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/out").c_str()), 0);
    const int through = sys.open((root + "/out/secret").c_str(), O_RDONLY, 0);
    EXPECT_GE(through, 0);
    sys.close(through);
}

// A folder found by one call is held for the calls after it, but only while nobody has
// moved it or a folder above it: moved away (inside the folder or out of it) and replaced by
// a link or by a folder of someone else's, it receives no call, and nothing goes through the link.
TEST_P(ConfinedRootsTest, AHeldFolderMovedAwayReceivesNoMoreCallsAndNoLinkIsFollowed)
{
    struct Row
    {
        const char *name;
        std::string away;
        bool link;
    };
    const std::vector<Row> rows = {
        {"moved inside, a link in its place", root + "/moved", true},
        {"moved out, a link in its place", outside + "/taken", true},
        {"moved out, a folder in its place", outside + "/taken", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string sub = root + "/sub";
        ::mkdir(sub.c_str(), 0755);
        writeAll(sub + "/file", "inside");
        struct stat st = {};
        // This call through the table makes it find sub before the move; without it, the calls
        // below would be first lookups and would not test a held folder.
        ASSERT_EQ(sys.lstat((sub + "/file").c_str(), &st), 0);
        ASSERT_EQ(::rename(sub.c_str(), row.away.c_str()), 0);
        if (row.link) {
            ASSERT_EQ(::symlink(outside.c_str(), sub.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        }
        // All three calls run before any check, because what they should return depends on the
        // row.
        const int chmodded = sys.fchmodat(AT_FDCWD, (sub + "/file").c_str(), 0640, 0);
        const int made = sys.mkdir((sub + "/dir").c_str(), 0700);
        const int removed = sys.unlink((sub + "/file").c_str());
        if (row.link) {
            EXPECT_NE(chmodded, 0);
            EXPECT_NE(made, 0);
            EXPECT_NE(removed, 0);
        } else {
            // The folder now at the path takes the calls.
            EXPECT_EQ(made, 0);
            EXPECT_EQ(::lstat((sub + "/dir").c_str(), &st), 0);
        }
        EXPECT_NE(modeOf(row.away + "/file"), 0640u);
        EXPECT_EQ(readAll(row.away + "/file"), "inside");
        // A mkdir sent to the held folder would appear here, at the place the folder was moved to.
        EXPECT_NE(::lstat((row.away + "/dir").c_str(), &st), 0);
        EXPECT_EQ(readAll(outside + "/secret"), "root's own");
        EXPECT_EQ(modeOf(outside + "/secret"), 0600u);
        EXPECT_NE(::lstat((outside + "/dir").c_str(), &st), 0);
        ::unlink(sub.c_str());
        // The unlink above has already removed a link, so this cannot descend into outside; on a
        // real folder that unlink fails and the removal happens here. The next row needs both
        // names free again.
        QDir(QString::fromStdString(sub)).removeRecursively();
        QDir(QString::fromStdString(row.away)).removeRecursively();
    }
}

// What the run itself renames or removes, and a held folder that someone removed, never
// stand for what the path names afterwards.
TEST_P(ConfinedRootsTest, AHeldFolderRenamedRemovedOrMadeAnewIsNeverTakenForItsPath)
{
    struct Row
    {
        const char *name;
        // Returns void because the ASSERT macros need it. A failed one leaves only the lambda, and
        // the row goes on.
        std::function<void()> change;
    };
    const std::string sub = root + "/sub";
    const std::string aside = root + "/aside";
    const std::vector<Row> rows = {
        {"renamed by the run", [&] { ASSERT_EQ(sys.rename(sub.c_str(), aside.c_str()), 0); }},
        {"renamed over by the run",
         [&] {
             // Three folders are involved: the held one ends up as gone, and the former aside
             // takes its path. The mkdir after the change then finds sub present and changes
             // nothing.
             ASSERT_EQ(::mkdir(aside.c_str(), 0755), 0);
             ASSERT_EQ(sys.rename(sub.c_str(), (root + "/gone").c_str()), 0);
             ASSERT_EQ(sys.rename(aside.c_str(), sub.c_str()), 0);
         }},
        {"removed by the run",
         [&] {
             ASSERT_EQ(sys.unlink((sub + "/file").c_str()), 0);
             ASSERT_EQ(sys.rmdir(sub.c_str()), 0);
         }},
        {"removed by someone else",
         [&] {
             // The same removal as in the row before, but by direct calls, so the table gets no
             // notice and must find out by itself.
             ASSERT_EQ(::unlink((sub + "/file").c_str()), 0);
             ASSERT_EQ(::rmdir(sub.c_str()), 0);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ::mkdir(sub.c_str(), 0755);
        writeAll(sub + "/file", "inside");
        struct stat st = {};
        ASSERT_EQ(sys.lstat((sub + "/file").c_str(), &st), 0);
        row.change();
        ::mkdir(sub.c_str(), 0755);
        // Written directly into the folder now at the path. A call still using the old folder
        // would not find this name.
        writeAll(sub + "/new", "made anew");
        // Every kind of call that acts through the folder finds the one at the path now.
        EXPECT_EQ(sys.lstat((sub + "/new").c_str(), &st), 0);
        EXPECT_EQ(sys.mkdir((sub + "/made").c_str(), 0700), 0);
        EXPECT_EQ(::lstat((sub + "/made").c_str(), &st), 0);
        EXPECT_EQ(sys.rename((sub + "/new").c_str(), (sub + "/renamed").c_str()), 0);
        EXPECT_EQ(readAll(sub + "/renamed"), "made anew");
        // A row leaves only some of these behind. They must all go, since a leftover aside would
        // make the mkdir in the second row fail.
        for (const std::string &made : {sub, aside, root + "/gone"})
            QDir(QString::fromStdString(made)).removeRecursively();
    }
}

// Runs each test twice, with false first. The generated names end in /Kernel or /ComponentWalk,
// which tells in a report which resolution failed.
INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedRootsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "ComponentWalk" : "Kernel");
                         });

} // namespace
