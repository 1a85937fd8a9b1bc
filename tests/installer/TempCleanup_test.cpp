// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// A temporary-mode run removes its whole folder, links and read-only folders included.
#include "support/InstallerCase.h"

#include "SymLink.h"

using namespace InstallerCase;

namespace {

/// What an npm project holds: relative links into the tree, and links that lead out of it
/// (to a file and a folder that must outlive the run), one leading nowhere, and a folder
/// its owner may not write. The program writes its arguments and ends with `exitCode`.
QString linkedTree(const Case &c, int exitCode)
{
    const QString root =
        c.source({{"run.sh", c.argvScript("argv.txt", QStringLiteral("exit %1").arg(exitCode))},
                  {"node_modules/pkg/tool.js", "tool"},
                  {"node_modules/.bin/", ""},
                  {"locked/inner/file", "locked"}});
    EXPECT_TRUE(SymLink::create("../pkg/tool.js", root + "/node_modules/.bin/tool"));
    EXPECT_TRUE(SymLink::create(QFile::encodeName(c.kept() + "/outside-file"),
                                root + "/node_modules/.bin/outside-file"));
    EXPECT_TRUE(
        SymLink::create(QFile::encodeName(c.kept() + "/outside-folder"), root + "/outside-folder"));
    EXPECT_TRUE(SymLink::create("/nonexistent/target", root + "/dangling"));
    EXPECT_TRUE(SymLink::setMode(root + "/run.sh", 0755));
    EXPECT_TRUE(SymLink::setMode(root + "/locked/inner", 0555));
    EXPECT_TRUE(SymLink::setMode(root + "/locked", 0500));
    return root;
}

bool pack(const QStringList &arguments, QString *error)
{
    QProcess packer;
    packer.start(packerPath(), arguments);
    if (!packer.waitForFinished(120000) || packer.exitCode() != 0) {
        *error = QString::fromUtf8(packer.readAllStandardError());
        return false;
    }
    return true;
}

/// The entries of `folder` in this namespace, apart from the case folder and its parents
/// (a build tree below it), one a line.
QString listingOf(const QString &folder)
{
    return "find " + folder +
           " -xdev -mindepth 1 | while read -r p; do case \"$KCASE/\" in \"$p\"/*) ;; "
           "*) echo \"$p\" ;; esac; done";
}

struct CleanupCase
{
    const char *name;
    int programExit;
    int expectedExit;
    /// Shell run in the case's namespace before the installer.
    const char *setup;
    /// Where the package's folder must be made.
    const char *folder;
};

const std::vector<CleanupCase> kCases = {
    {"program_succeeds", 0, 0, "", "/tmp/qt_temp."},
    {"program_fails", 3, 13, "", "/tmp/qt_temp."},
    {"noexec_tmp_falls_back_to_var_tmp", 0, 0, "mount -o remount,noexec /tmp", "/var/tmp/qt_temp."},
};

/// An empty /var/tmp of the case's own; a case folder below it (a build tree there) is put
/// back over it from /mnt, where the runner keeps it.
const char kOwnVarTmp[] =
    "mount -t tmpfs -o mode=1777,size=16m kiplo-case-vartmp /var/tmp\n"
    "case \"$KCASE\" in /var/tmp/*) mkdir -p \"$KCASE\"; mount --bind /mnt \"$KCASE\" ;; esac";

class TempCleanup : public ::testing::TestWithParam<CleanupCase>
{
};

TEST_P(TempCleanup, RemovesTheWholeFolderWithItsLinks)
{
    const CleanupCase &param = GetParam();
    Case c(QStringLiteral("temp-cleanup-") + param.name);
    ASSERT_TRUE(TestSupport::writeFile(c.kept() + "/outside-file", "outside"));
    QDir().mkpath(c.kept() + "/outside-folder");
    ASSERT_TRUE(TestSupport::writeFile(c.kept() + "/outside-folder/kept", "kept"));
    const QString source = linkedTree(c, param.programExit);
    QString error;
    ASSERT_TRUE(pack({"create", "--quiet", "--mode", "temp", "--exec", "run.sh", "-o",
                      c.app() + "/data.bin", source},
                     &error))
        << error.toStdString();
    c.installInstaller();
    c.addSetup(kOwnVarTmp);
    c.addSetup(param.setup);
    c.addAfter(listingOf("/var/tmp") + " >\"$KCASE/var-tmp-listing.txt\"");

    const Result r = c.run();
    EXPECT_EQ(r.exitCode, param.expectedExit) << r.describe();
    EXPECT_TRUE(QFile::exists(c.kept() + "/argv.txt")) << "the program did not run";
    EXPECT_TRUE(r.hasRecordStartingWith(QStringLiteral(" Debug: [Kiplo.exe extractFiles] "
                                                       "dstDirPath: \"") +
                                        param.folder))
        << r.describe();
    EXPECT_FALSE(r.hasRecordStartingWith(" Warning: [FSHelper::dir_rm_sub]")) << r.describe();
    EXPECT_FALSE(r.hasRecordStartingWith(" Warning: [TreeRemoval::remove]")) << r.describe();
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
    EXPECT_EQ(TestSupport::readFile(c.dir + "/var-tmp-listing.txt"), "");
    // Nothing was followed out of the folder.
    EXPECT_EQ(TestSupport::readFile(c.kept() + "/outside-file"), "outside");
    EXPECT_EQ(TestSupport::readFile(c.kept() + "/outside-folder/kept"), "kept");
}

INSTANTIATE_TEST_SUITE_P(Runs, TempCleanup, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CleanupCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
