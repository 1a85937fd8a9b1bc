// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The backup walk of an install: which names it refuses before anything is stored.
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

} // namespace
