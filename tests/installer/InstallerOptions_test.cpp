// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer's command line: every way of asking, and every way of asking wrong.
#include "ExtractProgress.h"
#include "FailureReport.h"
#include "HLogger.h"
#include "InstallerOptions.h"
#include "LogMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using Action = InstallerOptions::Action;

// One command line and what parse() must make of it. When `error` is set the test returns after
// matching it, so the action, target and flags of such a row are not compared, and editing them
// there changes nothing.
struct ParseCase
{
    const char *name;
    // The words after the installer's own name: an empty list is a plain start, and a lone "setup"
    // is already an extra argument.
    QStringList arguments;
    Action action;
    QString target; ///< relative paths are resolved against the working folder
    bool noexec;
    bool quiet;
    /// A piece of the refusal; null when the line must be understood.
    const char *error;
};

// A row here becomes a test without further code. Two worth tracing: in {"--target", "--",
// "--noexec"} the double dash is the value of --target, so --noexec is still an option and the
// target is a folder named "--" in the working folder; in {"setup", "--", "x"} the refusal is
// about "setup" only, since "x" lies behind the dash.
const std::vector<ParseCase> kParseCases = {
    {"no_arguments_install", {}, Action::Install, "", false, false, nullptr},
    {"help", {"--help"}, Action::Help, "", false, false, nullptr},
    {"short_help", {"-h"}, Action::Help, "", false, false, nullptr},
    {"help_wins_over_other_options", {"--list", "--help"}, Action::Help, "", false, false, nullptr},
    {"version", {"--version"}, Action::Version, "", false, false, nullptr},
    {"info", {"--info"}, Action::Info, "", false, false, nullptr},
    {"list", {"--list"}, Action::List, "", false, false, nullptr},
    {"check", {"--check"}, Action::Check, "", false, false, nullptr},
    {"check_quiet", {"--check", "-q"}, Action::Check, "", false, true, nullptr},
    {"target", {"--target", "/srv/x"}, Action::Install, "/srv/x", false, false, nullptr},
    {"target_with_equals", {"--target=/srv/x"}, Action::Install, "/srv/x", false, false, nullptr},
    {"relative_target_made_absolute",
     {"--target", "look"},
     Action::Install,
     "look",
     false,
     false,
     nullptr},
    {"noexec", {"--noexec"}, Action::Install, "", true, false, nullptr},
    {"target_noexec_quiet",
     {"--quiet", "--noexec", "--target", "/srv/x"},
     Action::Install,
     "/srv/x",
     true,
     true,
     nullptr},
    {"unknown_option", {"--bogus"}, Action::Install, "", false, false, "bogus"},
    {"unknown_short_option", {"-x"}, Action::Install, "", false, false, "x"},
    {"extra_argument", {"setup"}, Action::Install, "", false, false, "setup"},
    {"extra_argument_after_an_option",
     {"--list", "more"},
     Action::Install,
     "",
     false,
     false,
     "more"},
    // Everything after a double dash is the program's, options too.
    {"double_dash_then_an_option", {"--", "--help"}, Action::Install, "", false, false, nullptr},
    {"extra_argument_before_a_double_dash",
     {"setup", "--", "x"},
     Action::Install,
     "",
     false,
     false,
     "setup"},
    {"target_named_double_dash",
     {"--target", "--", "--noexec"},
     Action::Install,
     "--",
     true,
     false,
     nullptr},
    {"inspection_with_program_arguments",
     {"--list", "--", "x"},
     Action::Install,
     "",
     false,
     false,
     "--list runs nothing"},
    {"target_without_folder", {"--target"}, Action::Install, "", false, false, "target"},
    {"target_empty", {"--target="}, Action::Install, "", false, false, "needs a folder"},
    {"target_twice", {"--target", "a", "--target", "b"}, Action::Install, "", false, false, "once"},
    {"noexec_takes_no_value", {"--noexec=yes"}, Action::Install, "", false, false, "noexec"},
    {"two_inspections",
     {"--list", "--check"},
     Action::Install,
     "",
     false,
     false,
     "--list and --check"},
    {"inspection_with_target",
     {"--info", "--target", "x"},
     Action::Install,
     "",
     false,
     false,
     "--info"},
    {"inspection_with_noexec",
     {"--check", "--noexec"},
     Action::Install,
     "",
     false,
     false,
     "--check"},
    {"single_dash_long_option", {"-help"}, Action::Install, "", false, false, "e"},
};

// Holds no state; it ties the name ParseTest to the row type, which TEST_P and the instantiation
// below both need.
class ParseTest : public testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseTest, ActionOptionsOrRefusal)
{
    const ParseCase &c = GetParam();
    const InstallerOptions options = InstallerOptions::parse(c.arguments);
    // A refused line has no meaningful action or options, so the check ends with the message.
    if (c.error) {
        // A piece is enough, so the wording around it may change; on failure the whole message is
        // printed.
        EXPECT_TRUE(options.error.contains(QString::fromUtf8(c.error)))
            << options.error.toStdString();
        return;
    }
    EXPECT_TRUE(options.error.isEmpty()) << options.error.toStdString();
    EXPECT_EQ(options.action, c.action);
    // absoluteFilePath("") would give the working folder itself, so a missing target is compared
    // with an empty string instead. "look" becomes the working folder plus "/look", and "/srv/x"
    // stays as it is.
    const QString target =
        c.target.isEmpty() ? QString() : QDir::current().absoluteFilePath(c.target);
    EXPECT_EQ(options.target, target);
    EXPECT_EQ(options.noexec, c.noexec);
    EXPECT_EQ(options.quiet, c.quiet);
}

INSTANTIATE_TEST_SUITE_P(InstallerOptions, ParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase> &info) {
                             // GoogleTest adds this to the test's name, so names must be unique in
                             // the table and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(InstallerOptions, ProgramArgumentsAreTheWordsAfterTheFirstDoubleDash)
{
    // Words that a careless parser would lose or obey: a known option, an empty word, one with a
    // space, a second double dash, and a short option.
    const QStringList after{"--target", "", "a b", "--", "-q"};
    const InstallerOptions options =
        InstallerOptions::parse(QStringList{"--show-output", "--"} + after);
    EXPECT_TRUE(options.error.isEmpty()) << options.error.toStdString();
    // The program's arguments are kept as bytes, so the expected words go through the local
    // encoding first.
    QList<QByteArray> expected;
    for (const QString &word : after)
        expected << word.toLocal8Bit();
    // Comparing whole lists checks the order too, and that the empty word and the second "--" are
    // still there.
    EXPECT_EQ(options.programArguments, expected);
    EXPECT_TRUE(options.showOutput);
    // The -q and the --target behind the dash must not have been taken as the installer's own.
    EXPECT_FALSE(options.quiet);
    EXPECT_TRUE(options.target.isEmpty());
    // The other way round: without --show-output the flag stays off, and without a double dash
    // there is nothing to pass on.
    EXPECT_FALSE(InstallerOptions::parse({"-q"}).showOutput);
    EXPECT_TRUE(InstallerOptions::parse({"-q"}).programArguments.isEmpty());
}

// An exit code with the cause noted before it, and the failure line that must come out.
struct LineCase
{
    const char *name;
    int exitCode;
    const char *cause; ///< null: none noted
    /// The line, without the log's sentence; empty when none is written.
    const char *line;
};

// Codes 1 and 3 name the stage of that number, while 13 and 255 both fall to stage 7. Codes 0, 7
// and ExitUsage give no line, for the last two even with the cause "x" noted.
const std::vector<LineCase> kLineCases = {
    {"success_says_nothing", 0, nullptr, ""},
    {"refused_machine_said_its_own_words", 7, "x", ""},
    {"stage_with_its_cause", 3, "the package is damaged",
     "stage 3 of 7 (checking the package) failed: the package is damaged"},
    {"stage_without_a_cause_has_a_default", 1, nullptr,
     "stage 1 of 7 (opening the package) failed: the package file cannot be opened"},
    {"program_codes_are_the_last_stage", 13, "the program ended with exit code 3",
     "stage 7 of 7 (running the package's program) failed: the program ended with exit code 3"},
    {"largest_program_code", 255, nullptr,
     "stage 7 of 7 (running the package's program) failed: the package's program failed"},
    {"options_say_their_own_words", InstallerOptions::ExitUsage, "x", ""},
};

class LineTest : public testing::TestWithParam<LineCase>
{
};

TEST_P(LineTest, StageAndCause)
{
    const LineCase &c = GetParam();
    // The noted cause and hints are static state shared by the whole process, so a test clears
    // them before use and again at its end.
    FailureReport::clear();
    // With a null cause noteCause() is not called at all, which is how the stage's default wording
    // gets tested.
    if (c.cause)
        FailureReport::noteCause(QString::fromUtf8(c.cause));
    // The empty log path keeps the sentence about the log out of the line, so the text can be
    // compared whole.
    EXPECT_EQ(FailureReport::line(c.exitCode, QString()).toStdString(), c.line);
    FailureReport::clear();
}

INSTANTIATE_TEST_SUITE_P(FailureReport, LineTest, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(FailureReport, FirstCauseWinsAndHintsFollowIt)
{
    FailureReport::clear();
    // Noted before any cause, yet it must come out after it.
    FailureReport::noteHint("too little room in /tmp");
    FailureReport::noteCause("the payload cannot be unpacked");
    FailureReport::noteCause("a later, vaguer cause");
    // The same hint a second time; the expected line holds it once.
    FailureReport::noteHint("too little room in /tmp");
    EXPECT_EQ(FailureReport::line(4, QString()).toStdString(),
              "stage 4 of 7 (unpacking the payload) failed: the payload cannot be unpacked; too "
              "little room in /tmp");
    FailureReport::clear();
}

TEST(FailureReport, NamesTheLogOrSaysThatThereIsNone)
{
    FailureReport::clear();
    const QString log = QDir::tempPath() + "/failure-report-log.txt";
    // The path must be named even though no file stands there.
    QFile::remove(log);
    EXPECT_TRUE(FailureReport::line(2, log).endsWith("; the log is " + log));
    FailureReport::clear();
}

TEST(FailureReport, SaysThereIsNoLogWhenTheRunFoundItsPathTaken)
{
    // Made after the run removed the old log, and writable by this run (root's):
    // the file holds nothing of the run, and naming it as the log would mislead.
    const QString log = QStringLiteral("/tmp/__kplog.txt");
    // The order matters: the path is free when the logger starts, and the file appears only
    // afterwards.
    QFile::remove(log);
    HLogger::start(QStringLiteral("__kplog.txt"));
    QFile planted(log);
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    ASSERT_TRUE(planted.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadOther | QFileDevice::WriteOther));
    // Gives the logger something to write; the size of 0 checked below shows that it did not go
    // into the planted file.
    logWarning() << "lost";
    FailureReport::clear();
    EXPECT_TRUE(FailureReport::line(6, HLogger::logFilePath)
                    .endsWith("; no log: /tmp/__kplog.txt belongs to another user"));
    EXPECT_EQ(QFileInfo(log).size(), 0);
    HLogger::stop();
    FailureReport::clear();
    // The path is fixed, not one per test, so a file left here would be met by the next test that
    // logs.
    QFile::remove(log);
}

struct ProgressCase
{
    const char *name;
    // Files first, then bytes: {1, 1 << 20} is one file and 1.0 MiB.
    ExtractProgress::Totals done;
    ExtractProgress::Totals total;
    const char *text;
};

// With bytes in the total, 1 MiB of 4 MiB gives 25%. With a total of 0 bytes there is nothing to
// divide by, so 1 of 2 files gives 50%. In the last row 10 bytes round to 0.0 MiB, but the share
// is still 100%.
const std::vector<ProgressCase> kProgressCases = {
    {"start", {0, 0}, {3, 3 << 20}, "writing files: 0 of 3, 0.0 of 3.0 MiB (0%)"},
    {"bytes_decide", {1, 1 << 20}, {4, 4 << 20}, "writing files: 1 of 4, 1.0 of 4.0 MiB (25%)"},
    {"empty_files_go_by_count", {1, 0}, {2, 0}, "writing files: 1 of 2, 0.0 of 0.0 MiB (50%)"},
    {"done", {2, 10}, {2, 10}, "writing files: 2 of 2, 0.0 of 0.0 MiB (100%)"},
};

class ProgressTest : public testing::TestWithParam<ProgressCase>
{
};

TEST_P(ProgressTest, Text)
{
    const ProgressCase &c = GetParam();
    // The text is compared whole, so the single decimal and the punctuation count too.
    EXPECT_EQ(ExtractProgress::text(c.done, c.total).toStdString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(ExtractProgress, ProgressTest, testing::ValuesIn(kProgressCases),
                         [](const testing::TestParamInfo<ProgressCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
