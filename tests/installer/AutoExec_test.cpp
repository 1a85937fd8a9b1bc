// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer running the package's auto-executable file and reporting how it ended.
#include "support/InstallerCase.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace InstallerCase;

namespace {

// Runs the whole installer on packages built on the spot and checks what came of their
// auto-executable file. The table feeds one parameterised test, in which the package unpacks into
// a temporary folder; two separate tests install into a host folder instead. Each test builds a
// package, runs the installer to its end and only then looks at the exit code, the log and the
// files. The scripts leave their evidence in the case's kept folder, because the temporary folder
// they ran from is gone by then.
struct AutoExecCase
{
    const char *name;
    QString autoExecFile;
    // One string in the header; the installer splits it at blanks outside double quotes, so `one
    // "two  three" four` reaches the program as three arguments.
    QString autoExecArgs;
    /// The package's files; a script body given as {} is the argv-writing script.
    std::function<std::vector<std::pair<QString, QByteArray>>(const Case &c)> files;
    // The installer's own code, not the program's: 0 stays 0, a failure gives 10 plus the
    // program's code, at most 255. So 3 gives 13, 250 gives 255, and signal 9 counts as 128 + 9 =
    // 137 and gives 147.
    int exitCode;
    /// Records the run must hold (label included), each matched as a prefix.
    QStringList records;
    /// The arguments the program wrote to kept/argv.txt; null when it must not have run.
    const char *argv;
};

// The extra lines have to run after the arguments are written: cases that exit with 3 or kill
// themselves still expect argv.txt.
std::vector<std::pair<QString, QByteArray>> script(const Case &c, const QString &path,
                                                   const QString &extra = QString())
{
    return {{path, c.argvScript("argv.txt", extra)}};
}

// Each case appends the code and a blank, so that "3 " cannot match 30. A code of 0 here belongs
// to a program that never started.
const QString kFailed = " Warning: [Kiplo.exe extractFiles] Auto-Exec file failed, exit code ";
const QString kCmdLine = " Warning: Kiplo.exe execTheAuto,cmdLine: \"";

// Filled during static initialisation, which goes from top to bottom within a file: kFailed and
// kCmdLine must stay above it, or the records would be built from strings not yet constructed.
const std::vector<AutoExecCase> kCases = {
    {"ends_with_0",
     "run.sh",
     "",
     [](const Case &c) { return script(c, "run.sh"); },
     0,
     {" Debug: [Kiplo.exe] Execute:  \"\"/tmp/qt_temp", " Debug: [Kiplo.exe] Leave execTheAuto() "},
     ""},
    {"missing_after_extraction",
     "absent.sh",
     "",
     [](const Case &c) { return script(c, "run.sh"); },
     0,
     {" Warning: [Kiplo.exe extractFiles] Can not find the auto-executable file:  \"/tmp/qt_temp"},
     nullptr},
    {"ends_with_3",
     "run.sh",
     "",
     [](const Case &c) { return script(c, "run.sh", "exit 3"); },
     13,
     {kCmdLine + "\"/tmp/qt_temp", kFailed + "3 "},
     ""},
    {"ends_with_250_reports_255",
     "run.sh",
     "",
     [](const Case &c) { return script(c, "run.sh", "exit 250"); },
     255,
     {kFailed + "250 "},
     ""},
    {"killed_by_a_signal_is_a_failure",
     "run.sh",
     "",
     [](const Case &c) { return script(c, "run.sh", "kill -KILL $$"); },
     10 + 128 + 9,
     {" Warning: [Kiplo.exe execTheAuto] The auto-executable file was ended by the signal 9 ",
      kFailed + "137 "},
     ""},
    {"folder_cannot_be_started",
     "Tool.app",
     "",
     [](const Case &) {
         // The file below it makes Tool.app a folder, so the header names something that exists
         // but cannot be executed.
         return std::vector<std::pair<QString, QByteArray>>{{"Tool.app/Contents/x", "x"}};
     },
     10,
     {kFailed + "0 "},
     nullptr},
    {"msi_goes_to_the_windows_installer_command",
     "Setup.MSI",
     "/quiet",
     [](const Case &) {
         // The extension in capitals must still select msiexec. The expected 10 holds where that
         // command cannot be started.
         return std::vector<std::pair<QString, QByteArray>>{{"Setup.MSI", "not a program here"}};
     },
     10,
     {kCmdLine + "msiexec /package \"/tmp/qt_temp", kFailed + "0 "},
     nullptr},
    {"path_with_blanks_and_quotes",
     "my \"odd\" dir/run me.sh",
     "",
     [](const Case &c) { return script(c, "my \"odd\" dir/run me.sh"); },
     0,
     {},
     ""},
    {"arguments_grouped_by_quotes_never_by_a_shell",
     "run.sh",
     "one \"two  three\" four;$(id)",
     [](const Case &c) { return script(c, "run.sh"); },
     0,
     {},
     "one\ntwo  three\nfour;$(id)\n"},
    {"output_and_input_go_nowhere",
     "run.sh",
     "x",
     // Megabytes on both outputs and a read of standard input: none may block it.
     [](const Case &c) {
         // A Linux pipe holds 64 KiB by default, so head would hang on one that nobody drains; cat
         // returns only if its input ends.
         return script(c, "run.sh",
                       "head -c 4000000 /dev/zero; head -c 4000000 /dev/zero >&2; cat; exit 0");
     },
     0,
     {},
     "x\n"},
};

class AutoExecTest : public testing::TestWithParam<AutoExecCase>
{
};

TEST_P(AutoExecTest, ExitCodeLogAndCleanUp)
{
    const AutoExecCase &param = GetParam();
    Case c(QStringLiteral("autoexec-") + param.name);
    c.installInstaller();
    // The files come from a function because a script's text depends on this very case's kept
    // folder.
    c.writeDataBin(Package::of(tempHeader(param.autoExecFile, param.autoExecArgs),
                               payloadOf(c.source(param.files(c))))
                       .bytes());

    const Result r = c.run();
    EXPECT_EQ(r.exitCode, param.exitCode) << r.describe();
    // Prefixes suffice because the rest of a temporary folder's name changes from run to run.
    for (const QString &record : param.records)
        EXPECT_TRUE(r.hasRecordStartingWith(record)) << record.toStdString() << "\n"
                                                     << r.describe();
    if (param.argv)
        EXPECT_EQ(TestSupport::readFile(c.kept() + "/argv.txt"), QByteArray(param.argv));
    else
        EXPECT_FALSE(QFile::exists(c.kept() + "/argv.txt"));
    // Asked of failures only; a missing program also ends with 0, and ends_with_0 lists the leave
    // record itself.
    if (param.exitCode != 0) {
        EXPECT_FALSE(r.hasDebug("[Kiplo.exe] Leave execTheAuto()"));
    }
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Leave main()"));
    // The temporary folder goes once the program has ended.
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(AutoExec, AutoExecTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AutoExecCase> &info) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores here.
                             return std::string(info.param.name);
                         });

TEST(AutoExec, RunsFromTheInstalledHostInInstallMode)
{
    Case c("autoexec-install-mode");
    c.recordInstallPath(c.host());
    // The program sees its own folder as the installation left it.
    const QString src = c.source(
        script(c, "bin/post install.sh", "ls \"$(dirname \"$0\")\" > '" + c.kept() + "/ls.txt'"));
    Header header = installHeader("X", "1", "bin/post install.sh");
    header.autoExecArgs = "--after \"install step\"";
    c.installInstaller();
    c.writeDataBin(Package::of(header, payloadOf(src)).bytes());

    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(TestSupport::readFile(c.kept() + "/argv.txt"), "--after\ninstall step\n");
    // The script was alone in its folder while it ran: no backup or working file lay beside it.
    EXPECT_EQ(TestSupport::readFile(c.kept() + "/ls.txt"), "post install.sh\n");
    // The doubled quote is the log's own around the command, followed by the one around the path.
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Execute:  \"\"" + c.host() +
                           "/bin/post install.sh\" --after \"install step\"\"  successfully!"))
        << r.describe();
}

TEST(AutoExec, ALinkInThePlaceOfTheProgramIsRefusedAndNothingOutsideChanges)
{
    Case c("autoexec-link-in-the-host");
    c.recordInstallPath(c.host());
    // The package does not carry its program: the host's link stands at its name.
    writeTree(c.dir + "/outside", {{"secret", c.argvScript("ran.txt")}});
    // Without execute bits, so that an installer setting them through the link would show in the
    // mode checked below.
    ASSERT_EQ(::chmod(QFile::encodeName(c.dir + "/outside/secret").constData(), 0600), 0);
    writeTree(c.host(), {{"bin/", {}}});
    ASSERT_EQ(::symlink(QFile::encodeName(c.dir + "/outside/secret").constData(),
                        QFile::encodeName(c.host() + "/bin/run").constData()),
              0);
    c.installInstaller();
    // The package brings another file into the same folder, so the installation itself has work to
    // do and succeeds before the program is refused.
    c.writeDataBin(
        Package::of(installHeader("X", "1", "bin/run"), payloadOf(c.source({{"bin/tool", "tool"}})))
            .bytes());

    const Result r = c.run();
    // 10 + 0: the program was never started.
    EXPECT_EQ(r.exitCode, 10) << r.describe();
    EXPECT_TRUE(r.hasRecordStartingWith(
        " Warning: [Kiplo.exe execTheAuto] The auto-executable file is refused: \"" + c.host() +
        "/bin/run is a symbolic link"))
        << r.describe();
    EXPECT_TRUE(r.standardError.contains("is a symbolic link")) << r.describe();
    EXPECT_EQ(TestSupport::modeOf(c.dir + "/outside/secret"), 0600u);
    EXPECT_FALSE(QFile::exists(c.kept() + "/ran.txt"));
    // Refusing the program does not take back the files already installed.
    EXPECT_EQ(TestSupport::readFile(c.host() + "/bin/tool"), "tool");
}

} // namespace
