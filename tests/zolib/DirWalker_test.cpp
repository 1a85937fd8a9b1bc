// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The walk over a folder on disk: order, the two steps of each entry, going in only when told.
#include "DirWalker.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds a small tree in a temporary folder, walks it and compares the whole walk, written out as
// one string, with the expected one. SetUp makes the tree before a test starts; trace() then
// drives the walker with next(), asks the case's predicate at an entering step and calls descend()
// where it says yes. Order, depth and the pairing of the two steps are so checked in one
// comparison.
class DirWalkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        for (const char *folder : {"b", "D/e"})
            ASSERT_TRUE(QDir(tmp.path()).mkpath(QString::fromLatin1(folder)));
        for (const char *file : {"a.txt", "b/c.txt", "D/e/f.txt", "D/g.txt"})
            ASSERT_TRUE(TestSupport::writeFile(
                tmp.path() + QLatin1Char('/') + QString::fromLatin1(file), QByteArray("x")));
        // The link points to a folder, so isDir() is true for it too: a predicate that must not
        // follow it has to ask isSymLink() as well.
        ASSERT_TRUE(
            QFile::link(tmp.path() + QStringLiteral("/D"), tmp.path() + QStringLiteral("/link")));
    }

    /// "+path" on the way in, "-path" on the way out; into every folder for
    /// which `into` says so.
    QString trace(QDir::Filters filters, const std::function<bool(const QFileInfo &)> &into)
    {
        QStringList steps;
        const QDir base(tmp.path());
        DirWalker walk(tmp.path(), filters, QDir::Name | QDir::IgnoreCase);
        while (walk.next()) {
            steps << (walk.entering() ? QStringLiteral("+") : QStringLiteral("-")) +
                         base.relativeFilePath(walk.entry().filePath()) +
                         QStringLiteral("@%1").arg(walk.depth());
            // descend() has to come before the following next(), while the walker still stands at
            // the entering step. Without it the entry is left at once, as in "+b@0 -b@0".
            if (walk.entering() && into(walk.entry()))
                walk.descend();
        }
        return steps.join(QLatin1Char(' '));
    }

    QTemporaryDir tmp;
};

TEST_F(DirWalkerTest, VisitsEachFolderRightAfterItselfAndLeavesItAfterItsEntries)
{
    struct Case
    {
        const char *name;
        QDir::Filters filters;
        std::function<bool(const QFileInfo &)> into;
        const char *expected;
    };
    const QDir::Filters noLinks =
        QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot;
    // D comes after b because case is ignored; by plain character codes it would come first.
    const Case cases[] = {
        {"into every folder", noLinks, [](const QFileInfo &e) { return e.isDir(); },
         "+a.txt@0 -a.txt@0 +b@0 +b/c.txt@1 -b/c.txt@1 -b@0 +D@0 +D/e@1 +D/e/f.txt@2 "
         "-D/e/f.txt@2 -D/e@1 +D/g.txt@1 -D/g.txt@1 -D@0"},
        {"into none", noLinks, [](const QFileInfo &) { return false; },
         "+a.txt@0 -a.txt@0 +b@0 -b@0 +D@0 -D@0"},
        // A link is listed, but followed only when the caller asks.
        {"links listed, not followed", QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
         [](const QFileInfo &e) { return e.isDir() && !e.isSymLink() && e.fileName() != "D"; },
         "+a.txt@0 -a.txt@0 +b@0 +b/c.txt@1 -b/c.txt@1 -b@0 +D@0 -D@0 +link@0 -link@0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trace(c.filters, c.into), QString::fromLatin1(c.expected));
    }
}

TEST_F(DirWalkerTest, AFolderThatCannotBeListedIsEmpty)
{
    DirWalker walk(tmp.path() + QStringLiteral("/no-such-folder"), QDir::AllEntries);
    EXPECT_FALSE(walk.next());
    // Asking again after the end still gives false.
    EXPECT_FALSE(walk.next());
}

} // namespace
