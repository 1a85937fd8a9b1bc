// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The built installer given options: inspecting without installing, and a temporary-mode package
// kept.
#include "support/InstallerCase.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace InstallerCase;

namespace {

// Reads the file that the redirection in runWith() fills, so it is of use only after Case::run().
QByteArray stdoutOf(const Case &c)
{
    return TestSupport::readFile(c.dir + "/stdout.txt");
}

/// Runs the installer with `arguments`, a piece of shell (so "$KCASE" expands).
void runWith(Case &c, const QString &arguments)
{
    // The arguments are pasted in unquoted, so quoting is up to the caller. `rc=$?` has to follow
    // the installer directly: any command between them would replace its exit code.
    c.setRun("\"$KCASE/app/Kiplo\" " + arguments +
             " </dev/null >\"$KCASE/stdout.txt\" 2>\"$KCASE/stderr.txt\"; rc=$?");
}

/// A temporary-mode package in data.bin whose program writes its arguments to kept/argv.txt.
void temporaryPackage(const Case &c)
{
    c.installInstaller();
    // The header's argument text a "b c" is split into two arguments, `a` and `b c`, which the
    // tests look for in argv.txt. The text in sub/data.txt is exactly 12 bytes long, the size that
    // the --list case expects.
    c.writeDataBin(Package::of(tempHeader("run.sh", "a \"b c\""),
                               payloadOf(c.source(
                                   {{"run.sh", c.argvScript()}, {"sub/data.txt", "twelve bytes"}})))
                       .bytes());
}

/// An install-mode package for a host at host/, recorded as installed.
void installPackage(Case &c)
{
    // The host's tool and version differ from the package's, so an upgrade that went ahead by
    // mistake would show in a snapshot of the host.
    writeTree(c.host(), {{"bin/tool", "old tool"}});
    c.hostVersion("Oxa", "100");
    // This record is how a run finds the host: a test below deletes it, and the run then stops at
    // stage 5.
    c.recordInstallPath(c.host());
    c.installInstaller();
    c.writeDataBin(
        Package::of(installHeader("Oxa", "120", "run.sh"),
                    payloadOf(c.source({{"bin/tool", "new tool"}, {"run.sh", c.argvScript()}})))
            .bytes());
}

/// One record of a payload written by hand, in the payload's order: its depth
/// below the root (the first record, at depth 0 as its siblings are), and a
/// file's bytes, with a size of their own when it is given.
struct Record
{
    int depth;
    bool isDir;
    QString name;
    QByteArray bytes;
    // Left out, the length of `bytes` is written. Given, it is written as it stands, even -5 with
    // no bytes at all.
    std::optional<qint64> size;
};

/// What no packer makes: the links follow from the depths, every field says what it is told.
QByteArray handMadePayload(const std::vector<Record> &records)
{
    const size_t count = records.size();
    // Whether a record has a next sibling is known only when that sibling turns up, so the links
    // are worked out in a pass of their own before anything is written.
    std::vector<bool> hasPrev(count), hasNext(count);
    // The record met last at each depth.
    std::vector<qsizetype> last;
    for (size_t i = 0; i < count; ++i) {
        const size_t depth = size_t(records[i].depth);
        // Growing fills new levels with -1, "none yet"; shrinking forgets the levels below. For
        // depths 0, 1, 2, 1, 2 the second 1 drops the entry of depth 2, so the last record is not
        // linked to a child of another folder.
        last.resize(depth + 1, -1);
        // A record already met at this depth, under the same parent, is the previous sibling: the
        // link is set at both ends.
        if (last[depth] >= 0) {
            hasNext[size_t(last[depth])] = true;
            hasPrev[i] = true;
        }
        last[depth] = qsizetype(i);
    }
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // Must come before the first field, or the fields would be written in the stream's default
    // format.
    StreamFormat::apply(out);
    // A fixed moment in UTC, so the payload does not depend on the clock or the time zone.
    const QDateTime time(QDate(2011, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    // Gathered apart, because the files' bytes follow the complete tree and are not mixed into it.
    QByteArray contents;
    for (size_t i = 0; i < count; ++i) {
        const Record &r = records[i];
        // Records come parent first, so a child can only be the very next record, one level
        // deeper.
        const bool hasChild = i + 1 < count && records[i + 1].depth == r.depth + 1;
        // Four links in the order of the format: parent, previous sibling, next sibling, first
        // child. Only whether a string is null matters here, so "x" serves for a link that is
        // present.
        for (const bool present : {r.depth > 0, bool(hasPrev[i]), bool(hasNext[i]), hasChild})
            out << (present ? "x" : static_cast<const char *>(nullptr));
        // value_or() gives a qint64 in both cases, so the size field keeps its eight bytes whether
        // or not the size was given.
        out << r.isDir << r.name << time << time << time << r.size.value_or(r.bytes.size());
        contents += r.bytes;
    }
    return payload + contents;
}

/// A temporary-mode package of a root folder that holds run.sh and then `rest`.
std::function<void(const Case &c, const Package &good)> hostileTree(std::vector<Record> rest)
{
    // `rest` is captured by value because the function is stored in a static table and called long
    // after the argument is gone. The package parameter is ignored; it is there to fit
    // CheckCase::arrange.
    return [rest](const Case &c, const Package &) {
        // Built when called, since argvScript() belongs to the case being arranged. What follows
        // at depth 1 is a sibling of run.sh inside pkg; a record at depth 0 stands beside pkg
        // itself.
        std::vector<Record> records = {{0, true, "pkg", {}, {}},
                                       {1, false, "run.sh", c.argvScript(), {}}};
        records.insert(records.end(), rest.begin(), rest.end());
        c.installInstaller();
        c.writeDataBin(Package::of(tempHeader("run.sh"), handMadePayload(records)).bytes());
    };
}

/// `depth` nested folders below the root, after run.sh.
std::vector<Record> nestedFolders(int depth)
{
    std::vector<Record> records;
    // Starts at 1, so the first folder is a sibling of run.sh and each later one lies in the
    // folder before it.
    for (int i = 1; i <= depth; ++i)
        records.push_back({i, true, "d", {}, {}});
    return records;
}

Package goodPackage(const Case &c)
{
    // Random bytes hardly compress, so the package stays large enough for the damaged cases to cut
    // and change. The 1000 bytes cut from the unpacked payload are then file contents, and the
    // tree before them stays whole.
    return Package::of(tempHeader("run.sh"),
                       payloadOf(c.source({{"run.sh", c.argvScript()},
                                           {"big.bin", TestSupport::randomBytes(5000, 7)}})));
}

// One start of the installer with options, and everything it may leave: exit code, both streams,
// whether the program ran and whether there is a log.
struct OptionCase
{
    const char *name;
    // Runs before the host is snapshotted, so what it sets up counts as the state to keep.
    std::function<void(Case &c)> arrange;
    const char *arguments;
    int exitCode;
    // Searched for anywhere in the output, so a row that means all of it needs both ^ and $.
    const char *out; ///< a regular expression that standard output must match
    const char *err; ///< a piece of standard error; null when it must be empty
    bool programRuns;
    bool logged; ///< a run's log; the inspecting options never start one
};

// Three refusals differ by code: 8 for a command line that is not understood, before any log is
// started; 9 for an option that does not fit an install-mode package; 5 for a target folder that
// is not empty. The last two come from a run that has begun, so these rows expect a log.
const std::vector<OptionCase> kOptionCases = {
    {"help", temporaryPackage, "--help", 0,
     "^Usage: Kiplo \\[--target DIR\\].*Exit codes:", nullptr, false, false},
    {"version", temporaryPackage, "--version", 0, "^Kiplo \\d+\\.\\d+\\.\\d+\\n$", nullptr, false,
     false},
    {"unknown_option_installs_nothing", temporaryPackage, "--bogus", 8, "^$",
     "Kiplo: Unknown option 'bogus'.\nUsage: Kiplo", false, false},
    {"extra_argument_installs_nothing", temporaryPackage, "now", 8, "^$",
     "Kiplo: unexpected argument 'now'", false, false},
    {"info_temporary", temporaryPackage, "--info", 0,
     "mode:            \\$temp \\(unpacks.*\\nprogram:         run.sh\\narguments:       a \"b "
     "c\"\\n",
     nullptr, false, false},
    {"info_install", installPackage, "--info", 0,
     "mode:            \\$install .*\\nversion name:    Oxa\\nversion number:  120\\nconfig file: "
     "    Oxa.cfg/OxaSysConfiguration.xml\\n",
     nullptr, false, false},
    {"list", temporaryPackage, "--list", 0,
     "^d +- \\S+ +\\.\\n(. .*\\n)*d +- \\S+ +sub/\\nf +12 \\S+ +sub/data.txt\\n", nullptr, false,
     false},
    {"check", temporaryPackage, "--check", 0,
     "^OK: the package would install \\(\\$temp\\): 2 files, \\d+ bytes\\n$", nullptr, false,
     false},
    {"check_counts_one_file_of_one_byte",
     [](Case &c) {
         // The smallest package checks the singular forms, "1 file, 1 byte".
         c.installInstaller();
         c.writeDataBin(
             Package::of(tempHeader("run.sh"), payloadOf(c.source({{"run.sh", "x"}}))).bytes());
     },
     "--check", 0, "^OK: the package would install \\(\\$temp\\): 1 file, 1 byte\\n$", nullptr,
     false, false},
    {"check_install_mode_needs_no_host", installPackage, "--check", 0, "^OK: ", nullptr, false,
     false},
    {"list_refuses_what_the_run_refuses",
     [](Case &c) {
         // g lies at depth 2 right after the file f, which makes it a child of a file. Standard
         // output must stay empty: the tree is refused before its first line is printed. The empty
         // package passed here is ignored.
         hostileTree({{1, false, "f", "hi", {}}, {2, false, "g", "hi", {}}})(c, {});
     },
     "--list", 6, "^$",
     "Kiplo: stage 6 of 7 (writing the files) failed: the package's tree is damaged: the file f "
     "holds other entries\n",
     false, false},
    // A root file's siblings are written beside it, so they are listed too.
    {"list_shows_the_roots_siblings",
     [](Case &c) {
         // Both records are at depth 0, so the root is itself a file and b.txt is its sibling,
         // listed with its 2 bytes.
         c.installInstaller();
         c.writeDataBin(Package::of(tempHeader("run.sh"),
                                    handMadePayload({{0, false, "run.sh", c.argvScript(), {}},
                                                     {0, false, "b.txt", "hi", {}}}))
                            .bytes());
     },
     "--list", 0, "^f +\\d+ \\S+ +run.sh\\nf +2 \\S+ +b.txt\\n$", nullptr, false, false},
    {"noexec_prints_the_kept_folder", temporaryPackage, "--noexec", 0, "^/tmp/qt_temp\\.\\S+\\n$",
     nullptr, false, true},
    {"target_new_folder_runs_and_keeps_it", temporaryPackage, "--target \"$KCASE/out/deep\"", 0,
     "^$", nullptr, true, true},
    {"target_and_noexec", temporaryPackage, "--noexec --target \"$KCASE/out\"", 0, "/out\\n$",
     nullptr, false, true},
    {"target_not_empty",
     [](Case &c) {
         temporaryPackage(c);
         // The folder holds a file of the user's, so the run must refuse it rather than add to it.
         writeTree(c.dir + "/out", {{"mine.txt", "mine"}});
     },
     "--target \"$KCASE/out\"", 5, "^$", "is not empty", false, true},
    {"target_refused_for_install_mode", installPackage, "--target \"$KCASE/out\"", 9, "^$",
     "this one installs into the host application ($install): nothing was done", false, true},
    {"noexec_refused_for_install_mode", installPackage, "--noexec", 9, "^$",
     "apply to packages that unpack into a temporary folder", false, true},
};

class OptionTest : public testing::TestWithParam<OptionCase>
{
};

// The order is arrange, snapshot, run, compare; a snapshot taken earlier would blame the run for
// what arrange() did.
TEST_P(OptionTest, OutputExitCodeAndWhatIsLeft)
{
    const OptionCase &param = GetParam();
    Case c(QStringLiteral("options-") + param.name);
    param.arrange(c);
    const QMap<QString, QString> hostBefore = snapshot(c.host());
    runWith(c, param.arguments);

    const Result r = c.run();
    EXPECT_EQ(r.exitCode, param.exitCode) << r.describe();
    const QString out = QString::fromLocal8Bit(stdoutOf(c));
    // The dot matches line breaks, so `.*` in the help pattern spans many lines. Multiline mode is
    // off, so ^ and $ still mean the ends of the whole output.
    EXPECT_TRUE(QRegularExpression(param.out, QRegularExpression::DotMatchesEverythingOption)
                    .match(out)
                    .hasMatch())
        << "stdout:\n"
        << out.toStdString();
    // A null `err` is a demand, not a row left unchecked: standard error must then be empty.
    if (param.err) {
        EXPECT_TRUE(r.standardError.contains(param.err)) << r.describe();
    } else {
        EXPECT_TRUE(r.standardError.isEmpty()) << r.describe();
    }
    // Compared both ways: a program that ran when it should not have fails the case as well.
    EXPECT_EQ(QFile::exists(c.kept() + "/argv.txt"), param.programRuns);
    if (param.programRuns) {
        // The header's a "b c" arrives as two arguments, the quotes gone and the space kept.
        EXPECT_EQ(TestSupport::readFile(c.kept() + "/argv.txt"), "a\nb c\n");
    }
    EXPECT_EQ(!r.log.isEmpty(), param.logged) << r.describe();
    if (!param.logged) {
        // The listing holds /tmp itself and nothing in it: no log and no temporary folder.
        EXPECT_EQ(r.tmpListing, QStringList{"/tmp"}) << r.describe();
    }
    // Options never write over an installed host.
    if (param.exitCode != 0 || param.logged == false) {
        EXPECT_EQ(snapshot(c.host()), hostBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, OptionTest, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(Options, TargetFolderHoldsTheTreeAndStays)
{
    Case c("options-target-tree");
    temporaryPackage(c);
    runWith(c, "--target \"$KCASE/out\"");
    const Result r = c.run();
    // Stops here on failure, since the checks of the folder would only repeat it.
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(TestSupport::readFile(c.dir + "/out/sub/data.txt"), "twelve bytes");
    // The contents alone are not enough: the program can be started only if its permission bits
    // were set as well.
    EXPECT_TRUE(QFileInfo(c.dir + "/out/run.sh").isExecutable());
    // The last words of main() in the log show that the run went through to its end.
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Leave main()"));
    // Only the run's own things in /tmp were removed; the user's folder is elsewhere.
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

// What stands at out/ before the run, and whether --target takes it. A refusal must leave the
// folder as it was.
struct TargetFolderCase
{
    const char *name;
    /// Makes what stands at out/ before the run (nothing for a missing folder).
    std::function<void(const Case &c)> arrange;
    // 0 when the folder is taken, 5 for the older refusals, 9 for those about its owner, its mode
    // or its being a link. Code 9 also makes the test look for a warning in the log.
    int exitCode;
    /// A piece of the failure line on standard error; null for a run that succeeds.
    const char *err;
    /// The folder's mode after a run that succeeds.
    mode_t modeAfter = 0;
};

void folderWithMode(const QString &path, mode_t mode)
{
    // ASSERT_* returns only from this function, not from its caller, so the test asks
    // HasFatalFailure() after arranging.
    ASSERT_TRUE(QDir().mkpath(path));
    // A mode given when a folder is made is narrowed by the umask; chmod sets it exactly, so 01777
    // really is 01777.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// In each refused row one thing is wrong, so the expected message can have only one reason. Modes
// 0700 and 0755 pass because only the owner may write; 0770 fails by the group's write bit. The
// sticky bit in 01777 does not excuse the write bits for everybody.
const std::vector<TargetFolderCase> kTargetFolderCases = {
    {"missing_is_made_private", [](const Case &) {}, 0, nullptr, 0700},
    {"empty_and_own", [](const Case &c) { folderWithMode(c.dir + "/out", 0755); }, 0, nullptr,
     0755},
    // The older refusals keep the stage's code.
    {"not_empty",
     [](const Case &c) {
         // Own and private, so only the contents can be the reason. The name starts with a dot, so
         // a check that overlooks hidden files would take the folder for empty.
         folderWithMode(c.dir + "/out", 0700);
         writeTree(c.dir + "/out", {{".hidden", "mine"}});
     },
     5, "is not empty"},
    {"of_another_user",
     [](const Case &c) {
         folderWithMode(c.dir + "/out", 0755);
         // Mode 0755 would pass, so the owner alone decides. Giving a folder away takes
         // privileges, as does the 0 in the expected message, which is root's id.
         ASSERT_EQ(::chown(QFile::encodeName(c.dir + "/out").constData(), 65534, 65534), 0);
     },
     9, "belongs to user 65534, not to the user running the installer (0)"},
    {"a_link_to_an_empty_folder",
     [](const Case &c) {
         // The folder behind the link is empty and private and would be taken under its own name;
         // only the link is at fault. The link's target is relative, so it resolves beside out/.
         folderWithMode(c.dir + "/real", 0700);
         ASSERT_EQ(::symlink("real", QFile::encodeName(c.dir + "/out").constData()), 0);
     },
     9, "is a symbolic link: name the folder itself"},
    // As before: no folder can be made where the link stands.
    {"a_link_to_nowhere",
     [](const Case &c) {
         // The same link without the folder behind it, which ends in code 5 instead of 9.
         ASSERT_EQ(::symlink("real", QFile::encodeName(c.dir + "/out").constData()), 0);
     },
     5, "cannot be made"},
    {"group_writable", [](const Case &c) { folderWithMode(c.dir + "/out", 0770); }, 9,
     "may be written by other users (mode 0770)"},
    {"world_writable_and_sticky", [](const Case &c) { folderWithMode(c.dir + "/out", 01777); }, 9,
     "may be written by other users (mode 1777)"},
};

class TargetFolderTest : public testing::TestWithParam<TargetFolderCase>
{
};

TEST_P(TargetFolderTest, OnlyAFolderOfTheRunnersOwnThatNobodyElseMayWrite)
{
    const TargetFolderCase &param = GetParam();
    Case c(QStringLiteral("options-target-") + param.name);
    temporaryPackage(c);
    param.arrange(c);
    // Without this a failed mkdir, chmod, chown or symlink would let the run start on the wrong
    // folder and fail for misleading reasons.
    if (testing::Test::HasFatalFailure())
        return;
    const QString out = c.dir + "/out";
    const QMap<QString, QString> outBefore = snapshot(out);
    // The folder behind the link is watched as well: a write through the link would show here and
    // not in the link itself.
    const QMap<QString, QString> realBefore = snapshot(c.dir + "/real");
    runWith(c, "--target \"$KCASE/out\"");
    const Result r = c.run();
    EXPECT_EQ(r.exitCode, param.exitCode) << r.describe();
    EXPECT_EQ(QFile::exists(c.kept() + "/argv.txt"), param.exitCode == 0);
    if (param.exitCode == 0) {
        EXPECT_EQ(TestSupport::readFile(out + "/sub/data.txt"), "twelve bytes");
        // A folder that was there keeps its mode, 0755 stays 0755; a missing one is made with
        // 0700.
        EXPECT_EQ(TestSupport::modeOf(out), unsigned(param.modeAfter));
        return;
    }
    EXPECT_TRUE(r.standardError.contains(param.err)) << r.describe();
    // Codes 5 and 9 both belong to stage 5, so code 9 must not be reported as a stage of its own.
    EXPECT_TRUE(r.standardError.contains("stage 5 of 7")) << r.describe();
    // Nothing was written there, nor where a link leads.
    EXPECT_EQ(snapshot(out), outBefore);
    EXPECT_EQ(snapshot(c.dir + "/real"), realBefore);
    if (param.exitCode == 9) {
        EXPECT_TRUE(
            r.hasRecordStartingWith(" Warning: [Kiplo.exe getTargetFolder] The folder of --target "
                                    "is refused: "))
            << r.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Options, TargetFolderTest, testing::ValuesIn(kTargetFolderCases),
                         [](const testing::TestParamInfo<TargetFolderCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(Options, NoexecKeepsTheWholeTreeInTheFolderItPrints)
{
    Case c("options-noexec-tree");
    temporaryPackage(c);
    runWith(c, "--noexec");
    // The kept folder lies in the namespace's own /tmp, so its file is copied to the case folder
    // before the run's shell ends. `$(cat ...)` drops the line break that --noexec prints after
    // the path.
    c.addAfter("folder=$(cat \"$KCASE/stdout.txt\")\n"
               "cat \"$folder/sub/data.txt\" >\"$KCASE/kept/data.txt\"");
    const Result r = c.run();
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(TestSupport::readFile(c.kept() + "/data.txt"), "twelve bytes");
    // The printed path ends in a line break, which would spoil the comparisons with the listing
    // and the log.
    const QString folder = QString::fromLocal8Bit(stdoutOf(c)).trimmed();
    EXPECT_TRUE(r.tmpListing.contains(folder + "/run.sh")) << r.describe();
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] --noexec: the program is not run, the folder stays: \"" +
                           folder + "\""))
        << r.describe();
}

// Two starts in one namespace: an install that fails and writes a log, then --list, which must not
// touch that log.
TEST(Options, ListAfterAFailedInstallLeavesItsLogAlone)
{
    Case c("options-list-after-failure");
    installPackage(c);
    // The host is not recorded as installed in this namespace: the run stops at stage 5.
    c.setRun("\"$KCASE/app/Kiplo\" </dev/null >/dev/null 2>&1\n"
             "echo $? >\"$KCASE/first-exit-code\"\n"
             "cp /tmp/__kplog.txt \"$KCASE/log-before.txt\"\n"
             "\"$KCASE/app/Kiplo\" --list </dev/null >\"$KCASE/stdout.txt\" "
             "2>\"$KCASE/stderr.txt\"; rc=$?");
    // Setup runs ahead of the command given to setRun(), whatever the order of the calls here, so
    // the record is gone before the first start.
    c.addSetup("rm -f /Library/Preferences/Kelvra/Oxa/InstallPath/OxaInstallationPath.xml");
    const Result r = c.run();
    // `rc` holds only the second start's code, so the first one comes from a file of its own.
    // Anything but 5 would mean that the log compared below is of another failure.
    EXPECT_EQ(TestSupport::readFile(c.dir + "/first-exit-code").trimmed(), "5");
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(stdoutOf(c).contains("bin/tool\n")) << stdoutOf(c).toStdString();
    const QByteArray before = TestSupport::readFile(c.dir + "/log-before.txt");
    // Two empty logs would be equal and prove nothing.
    ASSERT_FALSE(before.isEmpty());
    // The log at the end must be, byte for byte, the copy made between the two starts.
    EXPECT_EQ(TestSupport::readFile(c.dir + "/log.txt"), before);
    EXPECT_TRUE(r.hasWarning("[Kiplo.exe getTargetFolder] Failed to get the installation path!"));
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

/// What the runner adds to a run: arguments after "--" and the program's output.
struct ProgramRunCase
{
    const char *name;
    /// The package: temporary mode with the arguments a "b c", or an upgrade with none.
    bool installMode;
    // A piece of shell, as in runWith(): quotes in it decide what reaches the installer, and
    // '$HOME' in single quotes arrives unexpanded.
    const char *arguments;
    int exitCode;
    /// What the program got, one argument a line; null when it must not run.
    const char *argv;
    // Matched without the option that lets a dot cross lines, unlike the patterns of OptionCase.
    const char *out; ///< a regular expression that standard output must match
    // Compared for equality, except with exit code 8, where it is only the start of the message.
    const char *err; ///< standard error, whole
};

// The package's own arguments come first. With `-- "d  e" '$HOME' '' --help '"q"'` the program
// gets a, b c, then five more: both spaces in `d  e` stay, the empty word shows as a blank line,
// and --help is passed on instead of answered. The install-mode header has no arguments, so x
// stands alone there.
const std::vector<ProgramRunCase> kProgramRunCases = {
    {"output_is_discarded_by_default", false, "", 0, "a\nb c\n", "^$", ""},
    {"show_output_passes_both_streams", false, "--show-output", 0, "a\nb c\n", "^hello from /\\n$",
     "to stderr\n"},
    {"arguments_after_double_dash_follow_the_packages_as_given", false,
     "-- \"d  e\" '$HOME' '' --help '\"q\"'", 0, "a\nb c\nd  e\n$HOME\n\n--help\n\"q\"\n", "^$",
     ""},
    {"a_lone_double_dash_adds_nothing", false, "--", 0, "a\nb c\n", "^$", ""},
    // Not text in any encoding: the program gets the very bytes all the same.
    {"arguments_after_double_dash_keep_their_bytes", false, "-- \"$(printf 'x\\377y')\" 'g  h'", 0,
     "a\nb c\nx\xffy\ng  h\n", "^$", ""},
    {"options_before_the_double_dash_still_count", false,
     "--show-output --target \"$KCASE/out\" -- --noexec", 0, "a\nb c\n--noexec\n",
     "^hello from /\\n$", "to stderr\n"},
    {"install_mode_program_gets_them_too", true, "--show-output -- x", 0, "x\n",
     "^hello from /\\n$", "to stderr\n"},
    {"an_inspection_takes_no_program_arguments", false, "--info -- x", 8, nullptr, "^$",
     "Kiplo: --info runs nothing: it cannot be given arguments after --\n"},
};

class ProgramRunTest : public testing::TestWithParam<ProgramRunCase>
{
};

TEST_P(ProgramRunTest, ArgumentsAndOutput)
{
    const ProgramRunCase &param = GetParam();
    Case c(QStringLiteral("options-program-") + param.name);
    // It runs in the runner's working folder, which the case runner makes "/".
    const QByteArray program = c.argvScript("argv.txt", "echo \"hello from $(pwd)\"\n"
                                                        "echo 'to stderr' >&2");
    // An upgrade needs a host to find, with a lower version than the package's 120; a temporary
    // package needs none of this.
    if (param.installMode) {
        writeTree(c.host(), {{"bin/tool", "old tool"}});
        c.hostVersion("Oxa", "100");
        c.recordInstallPath(c.host());
    }
    c.installInstaller();
    c.writeDataBin(Package::of(param.installMode ? installHeader("Oxa", "120", "run.sh")
                                                 : tempHeader("run.sh", "a \"b c\""),
                               payloadOf(c.source({{"run.sh", program}})))
                       .bytes());
    runWith(c, param.arguments);
    const Result r = c.run();
    EXPECT_EQ(r.exitCode, param.exitCode) << r.describe();
    if (param.argv) {
        // Read as bytes, not as text, so that 0xff, which is not valid UTF-8, is compared as it
        // is.
        EXPECT_EQ(TestSupport::readFile(c.kept() + "/argv.txt"), param.argv) << r.describe();
    } else {
        // The refused line must stop before the program, so the file was never made.
        EXPECT_FALSE(QFile::exists(c.kept() + "/argv.txt"));
    }
    const QString out = QString::fromLocal8Bit(stdoutOf(c));
    EXPECT_TRUE(QRegularExpression(param.out).match(out).hasMatch()) << out.toStdString();
    // After a refused command line more text may follow the message, so only its start is fixed.
    // In the other rows nothing may be added to what the program itself wrote.
    if (param.exitCode == 8) {
        EXPECT_TRUE(r.standardError.startsWith(param.err)) << r.describe();
    } else {
        EXPECT_EQ(r.standardError, param.err) << r.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Options, ProgramRunTest, testing::ValuesIn(kProgramRunCases),
                         [](const testing::TestParamInfo<ProgramRunCase> &info) {
                             return std::string(info.param.name);
                         });

/// The same damaged packages as a run meets them: --check stops where the run would.
struct CheckCase
{
    const char *name;
    // Gets an intact package made for the same case, to install as it is, damage or ignore.
    std::function<void(Case &c, const Package &good)> arrange;
    int exitCode;
    // Follows "Kiplo: " at the start of the line; null when the package must pass.
    const char *err;
    /// The run's failure line starts with `err` too.
    bool runSaysSo;
};

// The cases follow the order of the stages, from no package at all to trees that cannot be
// written. The two nested rows bracket the path limit: each folder adds "/d", so 2000 levels take
// 4000 bytes and fit Linux's 4096, while 20,000 take 40,000.
const std::vector<CheckCase> kCheckCases = {
    {"appended", [](const Case &c, const Package &good) { c.installInstaller(good.bytes()); }, 0,
     nullptr, false},
    {"no_package", [](const Case &c, const Package &) { c.installInstaller(); }, 2,
     "stage 2 of 7 (reading the package) failed: no package: there is no data.bin beside the "
     "installer, and none is appended to ",
     true},
    {"cut_short_download",
     [](const Case &c, const Package &good) { c.installInstaller(good.bytes().chopped(100)); }, 3,
     "stage 3 of 7 (checking the package) failed: the package is incomplete", true},
    {"changed_byte",
     [](const Case &c, const Package &good) {
         QByteArray bytes = good.bytes();
         // Flipping one bit is sure to change the byte and leaves the length alone, so the
         // checksum is what fails, not the test for a complete package.
         bytes[bytes.size() - 50] = static_cast<char>(bytes[bytes.size() - 50] ^ 0x10);
         c.installInstaller();
         c.writeDataBin(bytes);
     },
     3,
     "stage 3 of 7 (checking the package) failed: the package is damaged: its checksum does not "
     "match",
     true},
    {"unknown_destination_kind",
     [](const Case &c, const Package &good) {
         Package odd = good;
         // Differs from the known $temp only in its capital letter, so the kind must be compared
         // with case. The package is put together again by bytes() and gets past the checksum to
         // stage 5.
         odd.header.targetDirPath = "$Temp";
         c.installInstaller();
         c.writeDataBin(odd.bytes());
     },
     5,
     "stage 5 of 7 (choosing the destination) failed: the package names an unknown "
     "destination kind '$Temp'",
     true},
    {"files_shorter_than_the_tree",
     [](const Case &c, const Package &good) {
         const QByteArray payload = qUncompress(good.block);
         c.installInstaller();
         // The payload is unpacked, shortened and packed anew, so the package itself is whole;
         // only its tree promises 1000 bytes more than there are.
         c.writeDataBin(Package::of(good.header, payload.chopped(1000)).bytes());
     },
     6,
     "stage 6 of 7 (writing the files) failed: the package's files are shorter than its tree "
     "says",
     false},
    // Trees the run refuses before it writes a file, whatever the machine holds.
    {"empty_name", hostileTree({{1, false, "", "hi", {}}}), 6,
     "stage 6 of 7 (writing the files) failed: the package holds a name that would leave the "
     "folder: \"\"",
     true},
    {"null_name", hostileTree({{1, false, QString(), "hi", {}}}), 6,
     "stage 6 of 7 (writing the files) failed: the package holds a name that would leave the "
     "folder: \"\"",
     true},
    {"name_of_300_bytes", hostileTree({{1, false, QString(300, 'n'), "hi", {}}}), 6,
     "stage 6 of 7 (writing the files) failed: the package holds a name longer than 255 bytes: "
     "nnn",
     true},
    {"file_with_a_child", hostileTree({{1, false, "f", "hi", {}}, {2, false, "g", "hi", {}}}), 6,
     "stage 6 of 7 (writing the files) failed: the package's tree is damaged: the file f holds "
     "other entries",
     true},
    {"negative_size", hostileTree({{1, false, "neg", {}, -5}}), 6,
     "stage 6 of 7 (writing the files) failed: the package's tree is damaged: the file neg has a "
     "size of -5 bytes",
     true},
    {"folder_then_file_of_one_name",
     hostileTree({{1, true, "x", {}, {}}, {2, false, "in", "in", {}}, {1, false, "x", "hi", {}}}),
     6,
     "stage 6 of 7 (writing the files) failed: the package's tree is damaged: x is both a file "
     "and a folder",
     true},
    {"root_folder_with_a_sibling", hostileTree({{0, false, "beside", "hi", {}}}), 6,
     "stage 6 of 7 (writing the files) failed: the package's tree is damaged: a folder at its "
     "top has entries beside it",
     true},
    // Answered without holding every depth's path: the square of 20,000 levels is gigabytes.
    {"nested_20000_deep", hostileTree(nestedFolders(20000)), 6,
     "stage 6 of 7 (writing the files) failed: the package's tree is too deep: a path below /tmp",
     true},
    {"nested_as_deep_as_paths_go", hostileTree(nestedFolders(2000)), 0, nullptr, false},
    // An upgrade refused before the journal: no host file is replaced and put back.
    {"install_mode_negative_size",
     [](Case &c, const Package &) {
         // a.txt is a sound entry ahead of the bad one. A run that wrote files while still
         // checking would have replaced it by the time it met neg, and the host's snapshot would
         // differ.
         writeTree(c.host(), {{"a.txt", "old"}});
         c.hostVersion("Oxa", "100");
         c.recordInstallPath(c.host());
         c.installInstaller();
         c.writeDataBin(Package::of(installHeader("Oxa", "120"),
                                    handMadePayload({{0, true, "pkg", {}, {}},
                                                     {1, false, "a.txt", "new", {}},
                                                     {1, false, "neg", {}, -5}}))
                            .bytes());
     },
     6,
     "stage 6 of 7 (writing the files) failed: the package's tree is damaged: the file neg has a "
     "size of -5 bytes",
     true},
};

class CheckTest : public testing::TestWithParam<CheckCase>
{
};

// The same package is arranged in two cases, one for --check and one for a plain run, and both
// must end with the same code. Keeping them apart means that nothing the check leaves can
// influence the run.
TEST_P(CheckTest, ExitCodeAsTheRunWouldGive)
{
    const CheckCase &param = GetParam();
    Case c(QStringLiteral("check-") + param.name);
    param.arrange(c, goodPackage(c));
    runWith(c, "--check");
    // The same installer without options, in a namespace of its own, for the code to agree with.
    Case run(QStringLiteral("check-run-") + param.name);
    // Built again rather than shared, because the package's script is made from the paths of its
    // own case.
    param.arrange(run, goodPackage(run));
    const QMap<QString, QString> hostBefore = snapshot(run.host());

    const Result checked = c.run();
    EXPECT_EQ(checked.exitCode, param.exitCode) << checked.describe();
    if (param.err) {
        EXPECT_TRUE(checked.standardError.startsWith(QByteArray("Kiplo: ") + param.err))
            << checked.describe();
        // An inspection starts no log, so its failure line must not speak of one.
        EXPECT_FALSE(checked.standardError.contains("log")) << checked.describe();
    } else {
        EXPECT_TRUE(stdoutOf(c).startsWith("OK: ")) << stdoutOf(c).toStdString();
    }
    // Even a good package is only looked at: its program must not have run.
    EXPECT_FALSE(QFile::exists(c.kept() + "/argv.txt"));
    EXPECT_EQ(checked.tmpListing, QStringList{"/tmp"}) << checked.describe();

    const Result installed = run.run();
    EXPECT_EQ(installed.exitCode, param.exitCode) << installed.describe();
    if (param.exitCode != 0) {
        // Only for refusals, since a run that succeeds may change its host.
        EXPECT_EQ(snapshot(run.host()), hostBefore);
    }
    if (param.runSaysSo) {
        EXPECT_TRUE(installed.standardError.startsWith(QByteArray("Kiplo: ") + param.err))
            << installed.describe();
    }
    // Refused before anything was written: nothing to clean or to put back. The export's
    // failure line stays, since the export would have failed on that tree.
    if (param.exitCode == 6 && param.runSaysSo) {
        // Neither this record nor the restoring one below may appear: either would mean that the
        // run had got as far as touching files and had to undo it.
        EXPECT_FALSE(installed.hasRecordStartingWith(" Debug: [Kiplo.exe] needRestore:"))
            << installed.describe();
        EXPECT_TRUE(installed.hasWarning("[Kiplo.exe extractFiles] Failed to export the tree!"))
            << installed.describe();
        EXPECT_FALSE(installed.hasDebug("[Kiplo.exe] Enter restoreFiles()"))
            << installed.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Check, CheckTest, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
