// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// What a failed run says on standard error, the temporary folder's checks, and the progress line.
#include "support/InstallerCase.h"

#include <QRegularExpression>

#include <functional>

using namespace InstallerCase;

namespace {

// The tail that each line of kLineCases must end with, newline included. LineTest cuts it off by
// its size before comparing, which is why the expected lines in the table stop short of it.
const QByteArray kLogSentence = "; the log is /tmp/__kplog.txt\n";

/// A temporary-mode package in data.bin with `files`, whose program is run.sh.
void temporaryPackage(const Case &c, const std::vector<std::pair<QString, QByteArray>> &files)
{
    c.installInstaller();
    c.writeDataBin(Package::of(tempHeader("run.sh"), payloadOf(c.source(files))).bytes());
}

/// Runs the installer as the user nobody, as someone without root would: with a home of
/// their own, where a user's journal goes when none can be made beside the host.
const char *kAsNobody = "mkdir -p \"$KCASE/nobody-home\" && chown nobody:nogroup "
                        "\"$KCASE/nobody-home\" && env -u XDG_STATE_HOME "
                        "HOME=\"$KCASE/nobody-home\" "
                        "setpriv --reuid=nobody --regid=nogroup --clear-groups "
                        "\"$KCASE/app/Kiplo\" </dev/null >\"$KCASE/stdout.txt\" "
                        "2>\"$KCASE/stderr.txt\"; rc=$?";

// Prepares an upgrade that is sound except for who runs it: the host is made here and never handed
// to nobody, so the run gets as far as stage 6 and is refused there with exit code 6. The
// signature fits LineCase::arrange, and kLineCases uses the function directly.
void installAsNobody(Case &c)
{
    writeTree(c.host(), {{"bin/tool", "old tool"}});
    c.hostVersion("Oxa", "100");
    c.recordInstallPath(c.host());
    c.installInstaller();
    c.writeDataBin(
        Package::of(installHeader("Oxa", "120"), payloadOf(c.source({{"bin/tool", "new tool"}})))
            .bytes());
    // The steps are chained with &&, so if the home cannot be made or handed over, rc takes that
    // failure and the installer never starts. rc is saved at once because $? holds only the status
    // of the last command.
    c.setRun(kAsNobody);
}

struct LineCase
{
    // Serves as the end of the case folder's name and as the GoogleTest parameter name, so it must
    // be unique and hold only letters, digits and underscores.
    const char *name;
    std::function<void(Case &c)> arrange;
    // The installer's own code, not that of the package's program: in program_fails the script
    // exits with 3 and 13 is expected. Stage 7 has two codes in this table, 10 where the program
    // could not be started and 13 where it ran and failed.
    int exitCode;
    /// Standard error, whole, after "Kiplo: "; "{}" stands for the case folder.
    const char *line;
    /// A record the log must hold, as a prefix (label included); null for none.
    const char *record;
    /// A piece of that record.
    const char *recordHolds;
};

// Paths with a random part and byte counts that depend on the machine are written as *, which
// matchesLine widens. Other characters are compared literally, so a change in the installer's
// wording must be repeated here.
const std::vector<LineCase> kLineCases = {
    {"no_package", [](Case &c) { c.installInstaller(); }, 2,
     "stage 2 of 7 (reading the package) failed: no package: there is no data.bin beside the "
     "installer, and none is appended to {}/app/Kiplo",
     nullptr, nullptr},
    {"truncated_download",
     [](Case &c) {
         // Random bytes hardly compress, so the payload stays by far the larger part of the
         // package. The expected line compares the length with what the header says, so the half
         // that is kept must still contain the header.
         const Package p =
             Package::of(tempHeader("run.sh"),
                         payloadOf(c.source({{"run.sh", c.argvScript()},
                                             {"big.bin", TestSupport::randomBytes(20000, 3)}})));
         // No data.bin is written in this row: the cut package goes in with the installer itself,
         // the second of the two places that the no_package line names.
         c.installInstaller(p.bytes().left(p.bytes().size() / 2));
     },
     3,
     "stage 3 of 7 (checking the package) failed: the package is incomplete: it is shorter than "
     "its header says (a download cut short?)",
     nullptr, nullptr},
    {"host_application_absent",
     [](Case &c) {
         // The package is whole and recordInstallPath is deliberately not called, so the run
         // passes the earlier stages and stops where it looks up the host.
         c.installInstaller();
         c.writeDataBin(Package::of(installHeader("Oxa", "120"),
                                    payloadOf(c.source({{"bin/tool", "new tool"}})))
                            .bytes());
     },
     5,
     "stage 5 of 7 (choosing the destination) failed: the host application is not installed: its "
     "install-path record "
     "/Library/Preferences/Kelvra/Oxa/InstallPath/OxaInstallationPath.xml is missing or "
     "unreadable",
     nullptr, nullptr},
    {"install_mode_not_root", installAsNobody, 6,
     "stage 6 of 7 (writing the files) failed: you may not write into {}/host: run the installer "
     "as a user who may (its owner, or root)",
     nullptr, nullptr},
    {"program_fails",
     [](Case &c) {
         temporaryPackage(c, {{"run.sh", c.argvScript("a", "exit 3")}});
     },
     13,
     "stage 7 of 7 (running the package's program) failed: the program /tmp/qt_temp.*/run.sh "
     "ended with exit code 3",
     nullptr, nullptr},
    {"script_without_interpreter_line",
     [](Case &c) {
         // Without #! the kernel refuses the file with ENOEXEC. A shell would fall back to
         // interpreting it, so this row also holds the installer to not doing that.
         temporaryPackage(c, {{"run.sh", "echo no first line\n"}});
     },
     10,
     "stage 7 of 7 (running the package's program) failed: /tmp/qt_temp.*/run.sh cannot be "
     "started: it is neither a program nor a script that starts with #! (*Exec format error)",
     " Warning: [Kiplo.exe execTheAuto] The auto-executable file could not be started: ",
     "Exec format error"},
    {"missing_interpreter",
     [](Case &c) {
         // For a missing interpreter the kernel reports ENOENT, although run.sh itself exists. The
         // log record keeps that bare system text, while the line on standard error must name the
         // interpreter.
         temporaryPackage(c, {{"run.sh", "#!/nonexistent/sh -e\necho hi\n"}});
     },
     10,
     "stage 7 of 7 (running the package's program) failed: /tmp/qt_temp.*/run.sh cannot be "
     "started: its interpreter /nonexistent/sh is missing",
     " Warning: [Kiplo.exe execTheAuto] The auto-executable file could not be started: ",
     "No such file or directory"},
    {"noexec_tmp_without_another_folder",
     [](Case &c) {
         temporaryPackage(c, {{"run.sh", c.argvScript()}});
         // Both candidate folders are noexec here, so there is nothing to fall back to;
         // NoexecTmpFallsBackToVarTmp differs only in leaving /var/tmp executable. A remount needs
         // /tmp to be a mount point already, whereas /var/tmp gets a new tmpfs.
         c.addSetup("mount -o remount,noexec /tmp\n"
                    "mount -t tmpfs -o mode=1777,noexec,size=1m kiplo-case-vartmp /var/tmp");
     },
     10,
     "stage 7 of 7 (running the package's program) failed: /tmp/qt_temp.*/run.sh is on a file "
     "system mounted noexec, where no program can run; no temporary folder lets programs run "
     "(/tmp, /var/tmp): set TMPDIR to a folder on a file system not mounted noexec",
     " Warning: [Kiplo.exe getTargetFolder] The temporary folder is on a file system mounted "
     "noexec and no other temporary folder lets programs run: ",
     "/tmp"},
    {"tmp_too_small",
     [](Case &c) {
         temporaryPackage(
             c, {{"run.sh", c.argvScript()}, {"big.bin", TestSupport::randomBytes(200000, 5)}});
         // 64k is 65536 bytes, well below the 200000 random bytes of big.bin, so unpacking must
         // run out of room whatever else lies in /tmp.
         c.addSetup("mount -o remount,size=64k /tmp");
     },
     4,
     "stage 4 of 7 (unpacking the payload) failed: the payload cannot be unpacked into a "
     "temporary file in /tmp (a damaged package, or a full disk); too little room in /tmp for the "
     "unpacked payload: * bytes free, * bytes needed",
     " Warning: [Kiplo.exe countDataCheckSum] Too little room in \"/tmp\" bytes free: ",
     "bytes needed: "},
};

/// `pattern` with * for any run of characters, {} for the case folder.
bool matchesLine(const QByteArray &text, QString pattern, const QString &caseDir)
{
    // The order matters: the folder goes in before escaping, so that its dots and dashes stay
    // literal, and only then is the escaped star turned into a wildcard. For example "qt_temp.*"
    // becomes "qt_temp\.\*" and then "qt_temp\..*".
    const QString regex =
        QRegularExpression::escape(pattern.replace("{}", caseDir)).replace("\\*", ".*");
    // The anchors make the pattern cover the whole text, so extra words before or after it fail
    // the match. The dot does not match a newline, so a * cannot reach across lines.
    return QRegularExpression("^" + regex + "$").match(QString::fromLocal8Bit(text)).hasMatch();
}

class LineTest : public testing::TestWithParam<LineCase>
{
};

TEST_P(LineTest, OneLineNamingStageCauseAndLog)
{
    const LineCase &param = GetParam();
    Case c(QStringLiteral("failure-line-") + param.name);
    param.arrange(c);

    const Result r = c.run();
    // A run that was skipped fails the test here instead of passing unnoticed, and the later
    // checks would have no output to judge.
    ASSERT_TRUE(r.skipReason.isEmpty()) << r.skipReason.toStdString();
    EXPECT_EQ(r.exitCode, param.exitCode) << r.describe();
    ASSERT_TRUE(r.standardError.endsWith(kLogSentence)) << r.describe();
    // Together with the ending checked above, a single newline means that nothing else was printed
    // before or after the failure line.
    EXPECT_EQ(r.standardError.count('\n'), 1) << r.describe();
    const QByteArray line = r.standardError.chopped(kLogSentence.size());
    ASSERT_TRUE(line.startsWith("Kiplo: ")) << r.describe();
    // 7 is the length of "Kiplo: ", checked just above. The canonical path is used because the
    // installer's messages show the folder with links resolved.
    EXPECT_TRUE(matchesLine(line.mid(7), param.line, QFileInfo(c.dir).canonicalFilePath()))
        << line.toStdString() << "\nexpected: " << param.line;
    // Both pieces must be found in the same record, so a label from one record and a detail from
    // another do not count. A row that sets record must set recordHolds too.
    if (param.record) {
        bool found = false;
        for (const QString &record : r.log)
            found =
                found || (record.startsWith(param.record) && record.contains(param.recordHolds));
        EXPECT_TRUE(found) << param.record << "\n" << r.describe();
    }
    // Whatever it says, the run's log lines end as they always did.
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Leave main()")) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(FailureLine, LineTest, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(FailureLine, LogOfAnotherUserIsNotNamed)
{
    Case c("failure-line-log-of-another-user");
    installAsNobody(c);
    // An earlier run as root left its log; /tmp's sticky bit keeps it from nobody.
    c.addSetup("echo 'an earlier run' >/tmp/__kplog.txt");
    const Result r = c.run();
    EXPECT_EQ(r.exitCode, 6) << r.describe();
    EXPECT_TRUE(r.standardError.endsWith("; no log: /tmp/__kplog.txt belongs to another user\n"))
        << r.describe();
    // The earlier text must be there unchanged: the run neither appended to the log nor emptied
    // it.
    EXPECT_EQ(TestSupport::readFile(c.dir + "/log.txt"), "an earlier run\n");
}

TEST(FailureLine, NoexecTmpFallsBackToVarTmp)
{
    Case c("failure-line-noexec-fallback");
    temporaryPackage(c, {{"run.sh", c.argvScript()}});
    c.addSetup("mount -o remount,noexec /tmp\n"
               "mount -t tmpfs -o mode=1777,size=1m kiplo-case-vartmp /var/tmp");
    // Listed after the installer has ended and saved in the case folder, where the test can read
    // it; an empty file shows that the temporary folder was removed.
    c.addAfter("listing_beside_case /var/tmp >\"$KCASE/var-tmp-listing.txt\"");
    const Result r = c.run();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.standardError.isEmpty()) << r.describe();
    EXPECT_TRUE(QFile::exists(c.kept() + "/argv.txt"));
    EXPECT_TRUE(r.hasRecordStartingWith(
        " Warning: [Kiplo.exe getTargetFolder] The temporary folder is on a file system mounted "
        "noexec, the package's folder goes to \"/var/tmp\" instead of \"/tmp\""))
        << r.describe();
    EXPECT_TRUE(r.hasRecordStartingWith(" Debug: [Kiplo.exe extractFiles] dstDirPath: "
                                        "\"/var/tmp/qt_temp."))
        << r.describe();
    // The folder went, as it goes from /tmp.
    EXPECT_EQ(TestSupport::readFile(c.dir + "/var-tmp-listing.txt"), "");
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

/// A run under a pseudo-terminal: what a person at a terminal sees.
struct TerminalRun
{
    Result result;
    // The raw bytes, with carriage returns and escape sequences. The terminal turns each newline
    // into \r\n, so line ends differ from those in standardError.
    QByteArray screen;
};

// `arguments` lands inside a single-quoted shell string, so it must not contain a single quote.
// With -e, script(1) returns the installer's exit code, which rc then holds, and -q keeps its own
// start and end messages off the screen.
TerminalRun runOnTerminal(Case &c, const QString &arguments)
{
    // script(1) gives the installer a terminal for its three streams and
    // copies what the terminal shows to its own output.
    c.setRun("script -qe -c '\"$KCASE/app/Kiplo\" " + arguments +
             "' /dev/null </dev/null >\"$KCASE/screen.txt\" 2>&1; rc=$?");
    TerminalRun run;
    run.result = c.run();
    run.screen = TestSupport::readFile(c.dir + "/screen.txt");
    return run;
}

std::vector<std::pair<QString, QByteArray>> manyFiles(const Case &c)
{
    std::vector<std::pair<QString, QByteArray>> files{{"run.sh", c.argvScript("a", "exit 3")}};
    for (int i = 0; i < 40; ++i)
        files.emplace_back(QStringLiteral("data/%1.bin").arg(i),
                           TestSupport::randomBytes(50000, i));
    return files;
}

TEST(FailureLine, TerminalShowsProgressThenTheLine)
{
    Case c("failure-line-terminal");
    temporaryPackage(c, manyFiles(c));
    const TerminalRun run = runOnTerminal(c, QString());
    EXPECT_EQ(run.result.exitCode, 13) << run.result.describe();
    const QByteArray &screen = run.screen;
    EXPECT_TRUE(screen.contains("\rKiplo: writing files: 1 of 41, ")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("\rKiplo: writing files: 41 of 41, 1.9 of 1.9 MiB (100%)\033[K"))
        << screen.toStdString();
    // The progress line is wiped before the failure line is written on a clean line.
    const qsizetype wiped = screen.lastIndexOf("\r\033[K");
    // The last wipe is compared with the first failure line, so no wipe may follow that line. A
    // missing line gives -1, which also fails the comparison since wiped is at least 0.
    const qsizetype line = screen.indexOf("Kiplo: stage 7 of 7 (running the package's program) "
                                          "failed: the program /tmp/qt_temp.");
    ASSERT_GE(wiped, 0) << screen.toStdString();
    EXPECT_GT(line, wiped) << screen.toStdString();
    EXPECT_TRUE(screen.endsWith("ended with exit code 3; the log is /tmp/__kplog.txt\r\n"))
        << screen.toStdString();
}

TEST(FailureLine, QuietTerminalShowsOnlyTheLine)
{
    Case c("failure-line-terminal-quiet");
    temporaryPackage(c, manyFiles(c));
    const TerminalRun run = runOnTerminal(c, "--quiet");
    EXPECT_EQ(run.result.exitCode, 13) << run.result.describe();
    EXPECT_FALSE(run.screen.contains("writing files")) << run.screen.toStdString();
    // Starting with the line itself also rules out a stray wipe sequence before it.
    EXPECT_TRUE(run.screen.startsWith("Kiplo: stage 7 of 7")) << run.screen.toStdString();
}

TEST(FailureLine, NoProgressWhereNoTerminal)
{
    Case c("failure-line-no-terminal");
    temporaryPackage(c, manyFiles(c));
    const Result r = c.run();
    EXPECT_EQ(r.exitCode, 13) << r.describe();
    EXPECT_FALSE(r.standardError.contains("writing files")) << r.describe();
    // Same package and exit code as in the terminal tests, so the only difference is that standard
    // error is not a terminal, and no option is needed to silence the progress.
    EXPECT_TRUE(r.standardError.startsWith("Kiplo: stage 7 of 7")) << r.describe();
}

} // namespace
