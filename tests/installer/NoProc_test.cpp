// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Runs where /proc is not mounted (a bare chroot or container): the installer finds itself.
#include "support/InstallerCase.h"

using namespace InstallerCase;

namespace {

// An empty /proc, but for the one file a sanitizer's runtime reads its options from before
// anything else runs (without it, a sanitized build's leak check fails every run at exit).
// /proc/self/exe is not there.
const char kHideProc[] = "mount -t tmpfs -o size=1m kiplo-noproc /proc\n"
                         "mkdir /proc/self\n"
                         "printf 'ASAN_OPTIONS=detect_leaks=0\\000' >/proc/self/environ\n";

struct StartCase
{
    const char *name;
    /// How the user starts the installer (shell); it sets `rc`.
    const char *run;
};

const std::vector<StartCase> kStarts = {
    {"by_its_full_path", "\"$KCASE/app/Kiplo\" </dev/null >\"$KCASE/stdout.txt\" "
                         "2>\"$KCASE/stderr.txt\"; rc=$?"},
    {"from_its_folder", "cd \"$KCASE/app\" && ./Kiplo </dev/null >\"$KCASE/stdout.txt\" "
                        "2>\"$KCASE/stderr.txt\"; rc=$?; cd /"},
    {"along_path", "PATH=\"$KCASE/app:$PATH\" Kiplo </dev/null >\"$KCASE/stdout.txt\" "
                   "2>\"$KCASE/stderr.txt\"; rc=$?"},
};

class NoProc : public ::testing::TestWithParam<StartCase>
{
};

TEST_P(NoProc, RunFindsItsPackage)
{
    Case c(QStringLiteral("no-proc-") + GetParam().name);
    c.installInstaller();
    c.writeDataBin(
        Package::of(tempHeader("run.sh"), payloadOf(c.source({{"run.sh", c.argvScript()}})))
            .bytes());
    c.addSetup(kHideProc);
    // /proc comes back for the runner's own look at /tmp.
    c.setRun(QString::fromUtf8(GetParam().run) + "\numount /proc");
    const Result r = c.run();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(QFile::exists(c.kept() + "/argv.txt")) << "the program did not run";
    // A sanitized build's runtime may warn that it cannot name the executable: only ours count.
    EXPECT_FALSE(r.standardError.contains("Kiplo:")) << r.describe();
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Starts, NoProc, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<StartCase> &info) {
                             return std::string(info.param.name);
                         });

// Without a package the failure names the file the installer looked in.
TEST(NoProcFailure, NamesTheInstallersOwnFile)
{
    Case c("no-proc-no-package");
    c.installInstaller();
    c.addSetup(kHideProc);
    const Result r = c.run();
    EXPECT_EQ(r.exitCode, 2) << r.describe();
    const QString expected = "there is no data.bin beside the installer, and none is appended to " +
                             QFileInfo(c.app() + "/Kiplo").canonicalFilePath() + ";";
    EXPECT_TRUE(QString::fromLocal8Bit(r.standardError).contains(expected)) << r.describe();
}

} // namespace
