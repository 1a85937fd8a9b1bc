// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer on a machine that nst.xml refuses: the warning instead of an installation.
#include "support/InstallerCase.h"

using namespace InstallerCase;

namespace {

const QByteArray kRefusingNst = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nst>\n"
                                "<NonSupportedTarget>ppc</NonSupportedTarget>\n"
                                "<NonSupportedTarget>Intel</NonSupportedTarget>\n"
                                "<Title>Cannot install here</Title>\n"
                                "<Message>This machine is not supported.</Message>\n"
                                "<ButtonText>Quit</ButtonText>\n</nst>\n";

/// An installer beside a refusing nst.xml, with a package that would run.
void arrange(Case &c)
{
    c.installInstaller();
    c.writeDataBin(
        Package::of(tempHeader("run.sh"), payloadOf(c.source({{"run.sh", c.argvScript()}})))
            .bytes());
    ASSERT_TRUE(TestSupport::writeFile(c.app() + "/nst.xml", kRefusingNst));
}

TEST(RefusedTarget, ShowsTheDialogAndInstallsNothing)
{
    Case c("refused-dialog");
    arrange(c);
    // On the offscreen platform nobody can press the button: once the dialog's
    // event loop runs, look around, then end the installer ourselves.
    c.setRun("\"$KCASE/app/Kiplo\" </dev/null >\"$KCASE/stdout.txt\" 2>\"$KCASE/stderr.txt\" &\n"
             "pid=$!\n"
             "i=0\n"
             "while [ $i -lt 600 ] && ! grep -q 'Call warning dialog!' /tmp/__kplog.txt "
             "2>/dev/null; do sleep 0.1; i=$((i+1)); done\n"
             "sleep 1\n"
             "if kill -0 $pid 2>/dev/null; then echo yes > \"$KCASE/was-waiting\"; fi\n"
             "if [ -e /tmp/kfrtemp ]; then echo yes > \"$KCASE/store-seen\"; fi\n"
             "kill $pid 2>/dev/null\n"
             "wait $pid\n"
             "rc=$?");

    const Result r = c.run();
    EXPECT_TRUE(QFile::exists(c.dir + "/was-waiting")) << "the dialog's event loop did not run\n"
                                                       << r.describe();
    EXPECT_FALSE(QFile::exists(c.dir + "/store-seen")) << "a rollback store was created";
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Call warning dialog!")) << r.describe();
    EXPECT_FALSE(r.hasDebug("[Kiplo.exe] Enter openDataFile()"));
    EXPECT_FALSE(r.hasDebug("[Kiplo.exe] Leave main()"));
    EXPECT_FALSE(QFile::exists(c.kept() + "/argv.txt"));
}

TEST(RefusedTarget, WithoutADisplayWarnsOnStandardErrorWithCode7)
{
    Case c("refused-no-display");
    arrange(c);
    QProcessEnvironment environment;
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", ":99");
    environment.insert("WAYLAND_DISPLAY", "");
    environment.insert("XAUTHORITY", "/nonexistent");

    const Result r = c.run(environment);
    EXPECT_EQ(r.exitCode, 7) << r.describe();
    EXPECT_TRUE(r.standardError.contains("Cannot install here")) << r.describe();
    EXPECT_TRUE(r.standardError.contains("This machine is not supported.")) << r.describe();
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Call warning dialog!"));
    EXPECT_FALSE(r.hasDebug("[Kiplo.exe] Enter openDataFile()"));
    EXPECT_FALSE(r.hasDebug("[Kiplo.exe] Leave main()"));
    EXPECT_FALSE(QFile::exists(c.kept() + "/argv.txt"));
    // No rollback store was ever made.
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

TEST(RefusedTarget, WithoutTheGuiLibrariesSaysWhyOnStandardErrorWithCode7)
{
    Case c("refused-no-gui-libraries");
    arrange(c);
    // A display is there (the offscreen platform), the dialog's libraries are not, as on a
    // server: the installer, which needs none of them, starts and says why no dialog came.
    c.setRun("for f in /usr/lib/*/libQt6Widgets.so.6 /usr/lib/*/libQt6Gui.so.6 "
             "/usr/lib/*/libxcb.so.1; do mount --bind /dev/null \"$f\" || exit 90; done\n"
             "\"$KCASE/app/Kiplo\" </dev/null >\"$KCASE/stdout.txt\" 2>\"$KCASE/stderr.txt\"\n"
             "rc=$?");

    const Result r = c.run();
    EXPECT_EQ(r.exitCode, 7) << r.describe();
    EXPECT_TRUE(r.standardError.contains(": the warning dialog cannot be shown on this machine ("))
        << r.describe();
    // The loader's own words name what is missing.
    EXPECT_TRUE(r.standardError.contains("libQt6")) << r.describe();
    EXPECT_TRUE(r.standardError.contains("Cannot install here")) << r.describe();
    EXPECT_TRUE(r.standardError.contains("This machine is not supported.")) << r.describe();
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Call warning dialog!"));
    EXPECT_TRUE(
        r.hasRecordStartingWith(" Warning: [Kiplo.exe] The warning dialog could not be shown: "))
        << r.describe();
    EXPECT_FALSE(r.hasDebug("[Kiplo.exe] Enter openDataFile()"));
    EXPECT_FALSE(QFile::exists(c.kept() + "/argv.txt"));
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

TEST(RefusedTarget, OtherTargetsInNstInstallAsUsual)
{
    Case c("refused-other-target");
    arrange(c);
    ASSERT_TRUE(TestSupport::writeFile(c.app() + "/nst.xml",
                                       "<nst><NonSupportedTarget>ppc</NonSupportedTarget>"
                                       "<NonSupportedTarget> intel </NonSupportedTarget></nst>"));

    const Result r = c.run();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(QFile::exists(c.kept() + "/argv.txt"));
    EXPECT_FALSE(r.hasDebug("[Kiplo.exe] Call warning dialog!"));
}

} // namespace
