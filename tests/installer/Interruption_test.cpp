// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Runs stopped by SIGINT, SIGTERM or Ctrl-C at chosen moments: what they leave, and what they say.
#include "support/InstallerCase.h"

using namespace InstallerCase;

namespace {

/// Waits up to 30 s for the file `name` in the case folder (shell).
QString awaitFile(const QString &name)
{
    return "i=0; while [ ! -e \"" + name +
           "\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
}

/// The program of the temporary packages: says it runs, notes the signals it gets, and
/// keeps running until one comes (60 s at most).
QByteArray lingeringProgram(const Case &c)
{
    const QString kept = c.kept();
    return ("#!/bin/sh\necho $$ > '" + kept + "/pid'\ntrap 'echo INT >> \"" + kept +
            "/signals\"; exit 4' INT\ntrap 'echo TERM >> \"" + kept +
            "/signals\"; exit 5' TERM\ntouch '" + kept +
            "/started'\ni=0\nwhile [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n")
        .toUtf8();
}

/// A program that ignores the stop signals and would run for a minute.
QByteArray stubbornProgram(const Case &c)
{
    return ("#!/bin/sh\necho $$ > '" + c.kept() + "/pid'\ntrap '' INT TERM HUP\ntouch '" +
            c.kept() + "/started'\ni=0\nwhile [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n")
        .toUtf8();
}

/// Whether the process whose id the program wrote still runs (looked at in the namespace).
const char kProgramGone[] = "if kill -0 \"$(cat \"$KCASE/kept/pid\")\" 2>/dev/null; then echo "
                            "running; else echo gone; fi > \"$KCASE/program\"";

struct StopCase
{
    const char *name;
    /// The shell that starts the installer, stops it and sets `rc`.
    QString run;
    int exitCode;
    const char *logLine;
    /// The signals the program noted, one a line; null when it must not have run.
    const char *programSignals;
    /// The program ignores the stop signals.
    bool stubborn = false;
};

// A job of a script starts with SIGINT ignored, as the shell wants it; the others are
// started as from a terminal.
const QString kStart = "env --default-signal=INT,TERM,HUP \"$KCASE/app/Kiplo\" </dev/null "
                       ">\"$KCASE/stdout.txt\" 2>\"$KCASE/stderr.txt\" &\npid=$!\n";

std::vector<StopCase> stopCases()
{
    return {
        {"sigterm_while_the_program_runs",
         kStart + awaitFile("$KCASE/kept/started") + "kill -TERM $pid\nwait $pid; rc=$?\n", 143,
         " Warning: [Kiplo.exe] Interrupted by SIGTERM (signal 15): the run stops and removes "
         "its temporary files ",
         "TERM\n"},
        // The terminal sends Ctrl-C to the whole group: the program has it already, once.
        {"ctrl_c_at_the_terminal_while_the_program_runs",
         "{ " + awaitFile("$KCASE/kept/started") +
             "printf '\\003'; sleep 2; } | script -qefc '\"$KCASE/app/Kiplo\"' /dev/null "
             ">\"$KCASE/screen.txt\" 2>&1; rc=$?\n",
         130,
         " Warning: [Kiplo.exe] Interrupted by SIGINT (signal 2): the run stops and removes "
         "its temporary files ",
         "INT\n"},
        // Started as a job of a script, with SIGINT ignored; stopped as soon as the run
        // has begun (its log is there).
        {"sigint_in_the_first_moments_of_a_job",
         "\"$KCASE/app/Kiplo\" </dev/null >\"$KCASE/stdout.txt\" 2>\"$KCASE/stderr.txt\" &\n"
         "pid=$!\n" +
             awaitFile("/tmp/__kplog.txt") + "kill -INT $pid\nwait $pid; rc=$?\n",
         130,
         " Warning: [Kiplo.exe] Interrupted by SIGINT (signal 2): the run stops and removes "
         "its temporary files ",
         nullptr},
        // A second signal does not wait for a program that ignored the first.
        {"second_sigterm_ends_a_program_that_ignores_the_first",
         kStart + awaitFile("$KCASE/kept/started") +
             "kill -TERM $pid\nsleep 0.5\nkill -TERM $pid\nwait $pid; rc=$?\n",
         143,
         " Warning: [Kiplo.exe] Interrupted by SIGTERM (signal 15): the run stops and removes "
         "its temporary files ",
         "", true},
    };
}

class Interruption : public ::testing::TestWithParam<StopCase>
{
};

TEST_P(Interruption, TemporaryRunRemovesWhatItMade)
{
    const StopCase &param = GetParam();
    Case c(QStringLiteral("interruption-") + param.name);
    c.installInstaller();
    // Enough files that the first moments of the run fall in the unpacking.
    std::vector<std::pair<QString, QByteArray>> files{
        {"run.sh", param.stubborn ? stubbornProgram(c) : lingeringProgram(c)}};
    for (int i = 0; i < 400; ++i)
        files.emplace_back(QStringLiteral("lib/f%1").arg(i), QByteArray(2000 + i, 'x'));
    c.writeDataBin(Package::of(tempHeader("run.sh"), payloadOf(c.source(files))).bytes());
    c.setRun(param.run);
    c.addAfter(kProgramGone);
    const Result r = c.run();
    if (!r.skipReason.isEmpty())
        GTEST_SKIP() << r.skipReason.toStdString();
    EXPECT_EQ(r.exitCode, param.exitCode) << r.describe();
    EXPECT_TRUE(r.log.contains(param.logLine)) << r.describe();
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
    if (param.programSignals) {
        EXPECT_EQ(TestSupport::readFile(c.kept() + "/signals"), param.programSignals);
        EXPECT_EQ(TestSupport::readFile(c.dir + "/program"), "gone\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, Interruption, ::testing::ValuesIn(stopCases()),
                         [](const ::testing::TestParamInfo<StopCase> &info) {
                             return std::string(info.param.name);
                         });

// An upgrade waiting for another installer's lock is stopped: nothing of the host changed,
// nothing of the run is left.
TEST(InterruptionOfAnUpgrade, WhileWaitingForTheLockLeavesTheHostAndNothingElse)
{
    Case c("interruption-lock-wait");
    writeTree(c.host(), {{"bin/tool", "old tool"}, {"keep.txt", "keep"}});
    c.hostVersion("Oxa", "119");
    c.recordInstallPath(c.host());
    c.installInstaller();
    c.writeDataBin(
        Package::of(installHeader("Oxa", "120"), payloadOf(c.source({{"bin/tool", "new tool"}})))
            .bytes());
    const QMap<QString, QString> before = snapshot(c.host());
    c.addSetup("mkdir -m 700 \"$KCASE/.host.kiplo\"\n"
               "flock \"$KCASE/.host.kiplo/lock\" sh -c 'touch \"$KCASE/held\"; i=0; "
               "while [ ! -e \"$KCASE/release\" ] && [ $i -lt 1200 ]; do sleep 0.05; "
               "i=$((i+1)); done' &\n"
               "holder=$!\n" +
               awaitFile("$KCASE/held"));
    c.setRun(kStart + "i=0; until grep -q 'Enter getTargetFolder' /tmp/__kplog.txt 2>/dev/null "
                      "|| [ $i -ge 600 ]; do sleep 0.05; i=$((i+1)); done\nsleep 0.3\n"
                      "kill -TERM $pid\nwait $pid; rc=$?\n");
    c.addAfter("touch \"$KCASE/release\"\nwait $holder");
    QProcessEnvironment environment;
    environment.insert("KIPLO_LOCK_WAIT_SECONDS", "60");
    const Result r = c.run(environment);
    EXPECT_EQ(r.exitCode, 143) << r.describe();
    EXPECT_TRUE(r.log.contains(" Warning: [Kiplo.exe] Interrupted by SIGTERM (signal 15): the "
                               "run stops and removes its temporary files "))
        << r.describe();
    EXPECT_TRUE(r.standardError.startsWith("Kiplo: interrupted by SIGTERM")) << r.describe();
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
    EXPECT_EQ(snapshot(c.host()), before);
}

} // namespace
