// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Removing a whole tree by handle: links removed, never followed, and what cannot go is named.
#include "TreeRemoval.h"

#include "FaultInjector.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::LogCapture;
using TestSupport::modeOf;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

class TreeRemovalTest : public ::testing::Test
{
protected:
    QString path(const QString &relative) const { return m_dir.path() + "/" + relative; }

    /// Files and folders outside the tree that a followed link would reach.
    void makeVictims()
    {
        ASSERT_TRUE(QDir().mkpath(path("victim-folder")));
        ASSERT_TRUE(writeFile(path("victim-folder/kept"), "kept"));
        ASSERT_TRUE(writeFile(path("victim-file"), "victim"));
        ASSERT_EQ(::chmod(QFile::encodeName(path("victim-file")).constData(), 0640), 0);
    }
    void expectVictimsIntact() const
    {
        EXPECT_EQ(readFile(path("victim-folder/kept")), QByteArray("kept"));
        EXPECT_EQ(readFile(path("victim-file")), QByteArray("victim"));
        EXPECT_EQ(modeOf(path("victim-file")), 0640u);
    }
    static bool link(const QString &target, const QString &at)
    {
        return ::symlink(QFile::encodeName(target).constData(),
                         QFile::encodeName(at).constData()) == 0;
    }

    QTemporaryDir m_dir;
};

TEST_F(TreeRemovalTest, RemovesLinksAndSpecialFilesWithoutFollowingThem)
{
    makeVictims();
    const QString top = path("top");
    ASSERT_TRUE(QDir().mkpath(top + "/node_modules/.bin"));
    ASSERT_TRUE(QDir().mkpath(top + "/locked/inner"));
    ASSERT_TRUE(writeFile(top + "/node_modules/tool.js", "tool"));
    ASSERT_TRUE(writeFile(top + "/locked/inner/file", "x"));
    ASSERT_TRUE(writeFile(top + "/.hidden", "h"));
    ASSERT_TRUE(link("../tool.js", top + "/node_modules/.bin/tool"));
    ASSERT_TRUE(link(path("victim-file"), top + "/to-file"));
    ASSERT_TRUE(link(path("victim-folder"), top + "/to-folder"));
    ASSERT_TRUE(link(path("nowhere"), top + "/dangling"));
    ASSERT_TRUE(link("loop", top + "/loop"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(top + "/pipe").constData(), 0600), 0);
    // A package's read-only folders: their owner may not remove what is in them as they are.
    ASSERT_EQ(::chmod(QFile::encodeName(top + "/locked/inner").constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(top + "/locked").constData(), 0500), 0);

    LogCapture capture;
    EXPECT_TRUE(TreeRemoval::remove(top));
    EXPECT_TRUE(capture.warnings().isEmpty()) << capture.warnings().join('\n').toStdString();
    struct stat st;
    EXPECT_NE(::lstat(QFile::encodeName(top).constData(), &st), 0);
    expectVictimsIntact();
}

TEST_F(TreeRemovalTest, RefusesAMissingFolderAndALinkGivenAsTheFolder)
{
    makeVictims();
    ASSERT_TRUE(link(path("victim-folder"), path("link-to-folder")));
    for (const QString &target : {path("missing"), path("link-to-folder")}) {
        SCOPED_TRACE(target.toStdString());
        LogCapture capture;
        EXPECT_FALSE(TreeRemoval::remove(target));
        ASSERT_EQ(capture.warnings().size(), 1);
        EXPECT_TRUE(capture.warnings().first().startsWith(
            "[TreeRemoval::remove] Failed to open the folder \"" + target + "\" "));
    }
    EXPECT_TRUE(QFileInfo(path("link-to-folder")).isSymLink());
    expectVictimsIntact();
}

// What cannot be removed stays and is named; everything else goes all the same.
TEST_F(TreeRemovalTest, NamesWhatItCannotRemoveAndRemovesTheRest)
{
    struct Case
    {
        const char *name;
        FaultInjector::Kind kind;
        int call;
        const char *failure;
    };
    // Unlinkat 1 is the first file of "sub", openat 2 is "sub" itself, getdents64 3 is the
    // first read of "sub".
    const std::vector<Case> cases = {
        {"file", FaultInjector::Unlinkat, 1, "[TreeRemoval::remove] Failed to remove \""},
        {"folder", FaultInjector::Openat, 2, "[TreeRemoval::remove] Failed to open the folder \""},
        {"listing", FaultInjector::Getdents64, 3,
         "[TreeRemoval::remove] Failed to list the folder \""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString top = path("top");
        ASSERT_TRUE(QDir().mkpath(top + "/sub"));
        ASSERT_TRUE(writeFile(top + "/sub/only", "x"));
        LogCapture capture;
        bool removed = true;
        {
            FaultInjector injector;
            injector.failAt(c.kind, c.call, EIO);
            removed = TreeRemoval::remove(top);
            EXPECT_TRUE(injector.fired());
        }
        EXPECT_FALSE(removed);
        const QStringList warnings = capture.warnings();
        ASSERT_FALSE(warnings.isEmpty());
        EXPECT_TRUE(warnings.first().startsWith(QString::fromUtf8(c.failure) + top + "/sub"))
            << warnings.join('\n').toStdString();
        // The folders above what is left stay, and say so.
        EXPECT_TRUE(warnings.last().startsWith(
            "[TreeRemoval::remove] Failed to remove the folder \"" + top + "\" "))
            << warnings.join('\n').toStdString();
        EXPECT_TRUE(QFileInfo::exists(top + "/sub/only"));
        ASSERT_TRUE(QDir(top).removeRecursively());
    }
}

// Another user who may change a folder of the tree swaps it for a link to the victim between
// the listing and the descent: the link goes, the victim stays.
TEST_F(TreeRemovalTest, AFolderSwappedForALinkGoesAsTheLink)
{
    makeVictims();
    const QString top = path("top");
    ASSERT_TRUE(QDir().mkpath(top + "/sub"));
    ASSERT_TRUE(writeFile(top + "/sub/file", "x"));
    const QString moved = path("moved");
    LogCapture capture;
    bool removed = false;
    {
        FaultInjector injector;
        injector.beforeCall(FaultInjector::Openat, 2, [&] {
            ::rename(QFile::encodeName(top + "/sub").constData(),
                     QFile::encodeName(moved).constData());
            link(path("victim-folder"), top + "/sub");
        });
        removed = TreeRemoval::remove(top);
        EXPECT_TRUE(injector.fired());
    }
    EXPECT_TRUE(removed) << capture.warnings().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(top));
    EXPECT_EQ(readFile(moved + "/file"), QByteArray("x"));
    expectVictimsIntact();
}

} // namespace
