// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Packages made by kiplo-pack, shipped as users ship them, installed by the installer.
#include "support/InstallerCase.h"

using namespace InstallerCase;

namespace {

/// Runs kiplo-pack; fails the test with its message when it does not succeed.
void pack(const QStringList &arguments)
{
    // An assertion that fails in here ends only this function, not the test that called it: the
    // caller runs on without its package, and its later checks fail too.
    QProcess packer;
    packer.start(packerPath(), arguments);
    // False when the packer could not start as well as when it ran past two minutes, so the
    // message gives the path that was tried.
    ASSERT_TRUE(packer.waitForFinished(120000)) << packerPath().toStdString();
    ASSERT_EQ(packer.exitCode(), 0) << arguments.join(' ').toStdString() << "\n"
                                    << packer.readAllStandardError().toStdString();
}

TEST(EndToEnd, ExamplePackageAppendedRunsAsOneFile)
{
    Case c("e2e-example-appended");
    const QString said = c.kept() + "/hello said.txt";
    const QString package = c.dir + "/hello.pkg";
    // The path in `said` has a blank in it, so the value of --args carries its own quotes to keep
    // it one argument for the script.
    pack({"create", "--quiet", "--mode", "temp", "--exec", "hello.sh", "--args", "\"" + said + "\"",
          "-o", package, TestSupport::sourceDir() + "/examples/hello"});
    pack({"append", installerPath(), package, "-o", c.app() + "/Kiplo"});
    // With no data.bin beside the program, the run can take its package only from the end of its
    // own file.
    ASSERT_FALSE(QFile::exists(c.app() + "/data.bin"));

    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const QByteArray text = TestSupport::readFile(said);
    EXPECT_TRUE(text.startsWith("Hello from the Kiplo example package")) << text.toStdString();
    EXPECT_TRUE(text.contains("  share/greeting.txt\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("  hello.sh\n")) << text.toStdString();
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Leave main()"));
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

TEST(EndToEnd, ExamplePrintsItsGreetingOnlyWithShowOutput)
{
    Case c("e2e-example-show-output");
    const QString package = c.dir + "/hello.pkg";
    pack({"create", "--quiet", "--mode", "temp", "--exec", "hello.sh", "-o", package,
          TestSupport::sourceDir() + "/examples/hello"});
    pack({"append", installerPath(), package, "-o", c.app() + "/Kiplo"});
    // Both rounds run the same appended file. The redirections empty stdout.txt each time, so no
    // round reads the other's output, and rc takes the installer's exit code before another
    // command can replace it.
    for (const bool show : {false, true}) {
        c.setRun(QStringLiteral("\"$KCASE/app/Kiplo\" ") + (show ? "--show-output" : "") +
                 " </dev/null >\"$KCASE/stdout.txt\" 2>\"$KCASE/stderr.txt\"; rc=$?");
        const Result r = c.run();
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        const QByteArray out = TestSupport::readFile(c.dir + "/stdout.txt");
        if (show) {
            EXPECT_TRUE(out.startsWith("Hello from the Kiplo example package"))
                << out.toStdString();
            EXPECT_TRUE(out.contains("  share/greeting.txt\n")) << out.toStdString();
        } else {
            EXPECT_EQ(out, "");
        }
        EXPECT_TRUE(r.standardError.isEmpty()) << r.describe();
        EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
    }
}

TEST(EndToEnd, InstallModePackageInDataBin)
{
    Case c("e2e-install-data-bin");
    writeTree(c.host(), {{"bin/tool", "old tool"}, {"keep.txt", "keep"}});
    // The host starts at 119 and the package is 120, so the first run is an upgrade. The path
    // given here is the one passed to --config below.
    c.hostVersion("Oxa", "119", "Contents/OxaSysConfiguration.xml");
    c.recordInstallPath(c.host());
    const QString src = c.source({{"bin/tool", "new tool"}, {"share/doc.txt", "doc"}});
    pack({"create", "--quiet", "--mode", "install", "--version-name", "Oxa", "--version-number",
          "120", "--config", "Contents/OxaSysConfiguration.xml", "-o", c.app() + "/data.bin", src});
    c.installInstaller();
    // Taken before the run as the baseline. It must not be 0777 already, or finding it unchanged
    // afterwards would prove nothing.
    const unsigned keptMode = TestSupport::modeOf(c.host() + "/keep.txt");

    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(TestSupport::readFile(c.host() + "/bin/tool"), "new tool");
    EXPECT_EQ(TestSupport::readFile(c.host() + "/share/doc.txt"), "doc");
    EXPECT_EQ(TestSupport::readFile(c.host() + "/keep.txt"), "keep");
    // A package with a trailer keeps its modes: no pass opens the host to everyone.
    EXPECT_NE(keptMode, 0777u);
    EXPECT_EQ(TestSupport::modeOf(c.host() + "/keep.txt"), keptMode);
    EXPECT_TRUE(r.hasWarning("[Kiplo.exe getTargetFolder] The current version [ \"Oxa\" : \"119\" "
                             "], the package version [ \"Oxa\" : \"120\" ]."))
        << r.describe();
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();

    // The same package again over what it installed: equal versions install again.
    c.hostVersion("Oxa", "120", "Contents/OxaSysConfiguration.xml");
    // The package holds only bin/tool and share/doc.txt, so the test sets the host's version
    // itself before each further run: 120 against 120 here, then 121 against 120.
    const Result again = c.run();
    EXPECT_EQ(again.exitCode, 0) << again.describe();

    // A newer host refuses it and keeps every file.
    c.hostVersion("Oxa", "121", "Contents/OxaSysConfiguration.xml");
    // The package's file says "new tool"; without different content here, a wrongly repeated
    // install would write the same bytes and the snapshots could still match.
    TestSupport::writeFile(c.host() + "/bin/tool", "newer tool");
    // Taken after the version and the tool are changed, so that any difference found later comes
    // from the refused run.
    const QMap<QString, QString> before = snapshot(c.host());
    const Result refused = c.run();
    EXPECT_EQ(refused.exitCode, 5) << refused.describe();
    EXPECT_EQ(snapshot(c.host()), before);
}

} // namespace
