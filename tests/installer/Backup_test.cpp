// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The backup walk of an install: which names it refuses before anything is stored, and its log.
#include "Extraction.h"
#include "FileRestore.h"
#include "NTreeUtil.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The walk and the export share one rule; a name the walk let through would
// have its backup taken under another path than the one the export refuses.
TEST(Backup, NamesThatAreNotPlainEntryNamesAreRefusedBeforeAnythingIsStored)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // "x" is what a name with a NUL after it would come to below the toolkit.
    ASSERT_TRUE(TestSupport::writeFile(tmp.path() + "/x", "host file"));
    const QString nul = QStringLiteral("x") + QChar(u'\0') + QStringLiteral("y");
    for (const QString &name : {nul, QStringLiteral(".."), QStringLiteral("a/b"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        NTreeNode root;
        root.info.is_dir = true;
        root.info.name = QStringLiteral("pkg");
        auto *file = new NTreeNode;
        file->info.name = name;
        ASSERT_TRUE(file->attach(root));
        FileRestore store;
        TestSupport::LogCapture capture;
        EXPECT_FALSE(backupFiles(store, tmp.path(), root));
        EXPECT_TRUE(store.oriFileList.isEmpty());
        const QStringList warnings = capture.warnings();
        EXPECT_TRUE(!warnings.isEmpty() &&
                    warnings.last().startsWith("[Kiplo.exe backupFiles] Not a plain entry name:"))
            << warnings.join('\n').toStdString();
    }
    EXPECT_EQ(TestSupport::readFile(tmp.path() + "/x"), "host file");
}

NTreeNode *node(const char *name, bool isDir, NTreeNode &parent)
{
    auto *n = new NTreeNode;
    n->info.name = QString::fromLatin1(name);
    n->info.is_dir = isDir;
    n->attach(parent);
    return n;
}

// Support reads this log: a node's leave line has always come after its later
// siblings, each entry names its folder and its node, and every file is stored.
TEST(Backup, TheLogLeavesASiblingChainAtItsEndAndNamesEachFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // pkg/ holding a/ (holding x and y) and b; attach puts each child in front.
    NTreeNode root;
    root.info.is_dir = true;
    root.info.name = QStringLiteral("pkg");
    node("b", false, root);
    NTreeNode *a = node("a", true, root);
    node("y", false, *a);
    node("x", false, *a);

    FileRestore store;
    TestSupport::LogCapture capture;
    ASSERT_TRUE(backupFiles(store, tmp.path(), root));

    QStringList steps;
    for (const TestSupport::CapturedMessage &m : capture.messages()) {
        const QString text = m.text.trimmed();
        if (text.contains(QLatin1String("Leave backupFiles()")))
            steps << QStringLiteral("leave");
        else if (text.startsWith(QLatin1String("backupFile path:")))
            steps << text.section(QLatin1Char('"'), 1, 1).replace(tmp.path(), QStringLiteral("~"));
        else if (text.startsWith(QLatin1String("backupFile node info:")))
            steps.last() += QLatin1Char(':') + text.section(QLatin1Char('"'), 1, 1);
    }
    EXPECT_EQ(steps.join(QLatin1Char(' ')),
              QStringLiteral("~:pkg ~:a ~/a:x ~/a:y leave leave ~:b leave leave leave"));
    const QStringList stored = {tmp.path() + "/a/x", tmp.path() + "/a/y", tmp.path() + "/b"};
    EXPECT_EQ(store.oriFileList, stored);
}

} // namespace
