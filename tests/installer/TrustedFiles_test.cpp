// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The files that decide what the installer does, owned or writable by another user: refused.
#include "support/InstallerCase.h"

#include <functional>

using namespace InstallerCase;

namespace {

// Every case runs as root in a namespace of its own; user 12345 and group 4242 stand for
// another user and a group that holds others.
const QString kRecordFolder = "/Library/Preferences/Kelvra/Oxa/InstallPath";

// One case of the table below: arrange builds a package in the Case and hands over shell text that
// changes owners or modes, then the test body runs the installer and compares the outcome. When
// line is null the warning check is skipped, so names is not read either.
struct Row
{
    const char *name;
    std::function<void(Case &)> arrange;
    // Zero also means that the payload must have taken effect; any other value means that it must
    // not have.
    int exitCode;
    const char *line;  ///< the start of the warning that must name the file; null: none
    const char *names; ///< what that warning must also say (owner, mode, folder)
};

// With appended set, the package bytes go into the installer itself and no data.bin is written, so
// the file to be judged is Kiplo. Otherwise data.bin lies beside the installer. The tests look for
// argv.txt in kept() to tell whether run.sh ran.
void tempPackage(Case &c, bool appended = false)
{
    const QByteArray bytes =
        Package::of(tempHeader("run.sh"), payloadOf(c.source({{"run.sh", c.argvScript()}})))
            .bytes();
    if (appended) {
        c.installInstaller(bytes);
        return;
    }
    c.installInstaller();
    c.writeDataBin(bytes);
}

// Sets up an upgrade from 119 to 120: a host folder with old.txt, a record that points to it and a
// package that brings new.txt. Finding new.txt in the host afterwards shows that the recorded path
// was accepted and the files were written.
void installPackage(Case &c)
{
    writeTree(c.host(), {{"old.txt", "old"}});
    c.hostVersion("Oxa", "119");
    c.recordInstallPath(c.host());
    c.installInstaller();
    c.writeDataBin(
        Package::of(installHeader("Oxa", "120"), payloadOf(c.source({{"new.txt", "new"}})))
            .bytes());
}

// The closure copies its arguments because it is stored in kRows and runs much later, when the
// parameters are gone. The package is put in place before the shell text is added, since that text
// changes files the package brings.
std::function<void(Case &)> temp(const QString &shell, bool appended = false)
{
    return [shell, appended](Case &c) {
        tempPackage(c, appended);
        c.addSetup(shell);
    };
}

std::function<void(Case &)> install(const QString &shell)
{
    return [shell](Case &c) {
        installPackage(c);
        c.addSetup(shell);
    };
}

// Both texts must stand in the same log record: a refusal of one file and a mention of another
// elsewhere do not add up to a match.
bool warned(const Result &r, const char *line, const char *names)
{
    for (const QString &record : r.log)
        if (record.startsWith(QStringLiteral(" Warning: ") + line) &&
            record.contains(QLatin1String(names)))
            return true;
    return false;
}

const char *kPackageRefused = "[Kiplo.exe openDataFile] The package file is refused:";
const char *kRecordRefused = "[HKelvraSysInfo::get_install_path] The installation path record is "
                             "refused, another user could have written it:";

class TrustedFiles : public ::testing::TestWithParam<Row>
{
};

TEST_P(TrustedFiles, AreUsedOnlyWhenNoOtherUserCouldHaveWrittenThem)
{
    const Row &row = GetParam();
    Case c(QStringLiteral("trusted-files-") + row.name);
    row.arrange(c);
    const Result r = c.run();
    // A run that gives a reason to skip counts as a failure here, so a machine that cannot run the
    // case does not pass it unnoticed.
    ASSERT_TRUE(r.skipReason.isEmpty()) << r.skipReason.toStdString();
    EXPECT_EQ(r.exitCode, row.exitCode) << r.describe();
    if (row.line) {
        EXPECT_TRUE(warned(r, row.line, row.names)) << r.describe();
    }
    // One check serves both kinds of package: a temp package leaves argv.txt, an install writes
    // new.txt. A refused run must leave neither, so the right exit code alone is not enough.
    const bool ran = QFile::exists(c.kept() + "/argv.txt") || QFile::exists(c.host() + "/new.txt");
    EXPECT_EQ(ran, row.exitCode == 0) << r.describe();
}

// A refused package file ends with 1, a refused record or Common.cfg with 5. Several refusals have
// an admitted neighbour that differs in one point: mode 0664 is refused for group 4242 but not for
// group 0, and a folder of mode 0777 is refused but not one of 1777, whose sticky bit keeps users
// from replacing each other's files. In the link row, chown -h changes the link and leaves its
// target with root. The rows use kRecordFolder while they are built, so it has to be defined above
// them.
const Row kRows[] = {
    {"data_bin_of_another_user", temp("chown 12345 \"$KCASE/app/data.bin\""), 1, kPackageRefused,
     "(owner 12345, mode 0644): owned by user 12345"},
    {"data_bin_writable_by_every_user", temp("chmod 666 \"$KCASE/app/data.bin\""), 1,
     kPackageRefused, "(owner 0, mode 0666): writable by every user"},
    {"data_bin_writable_by_a_group",
     temp("chgrp 4242 \"$KCASE/app/data.bin\"; chmod 664 \"$KCASE/app/data.bin\""), 1,
     kPackageRefused, "writable by group 4242"},
    {"data_bin_writable_by_roots_group",
     temp("chgrp 0 \"$KCASE/app/data.bin\"; chmod 664 \"$KCASE/app/data.bin\""), 0, nullptr,
     nullptr},
    {"data_bin_in_a_folder_every_user_writes", temp("chmod 777 \"$KCASE/app\""), 1, kPackageRefused,
     "it lies in the folder"},
    {"data_bin_in_a_folder_of_another_user", temp("chown 12345 \"$KCASE/app\""), 1, kPackageRefused,
     "owned by user 12345"},
    {"data_bin_in_a_sticky_folder", temp("chmod 1777 \"$KCASE/app\""), 0, nullptr, nullptr},
    {"data_bin_a_link_of_another_user",
     temp("mv \"$KCASE/app/data.bin\" \"$KCASE/app/real.bin\"; ln -s real.bin "
          "\"$KCASE/app/data.bin\"; chown -h 12345 \"$KCASE/app/data.bin\""),
     1, kPackageRefused, "a symbolic link owned by user 12345"},
    {"data_bin_a_link_to_a_file_of_another_user",
     temp("mv \"$KCASE/app/data.bin\" \"$KCASE/real.bin\"; ln -s ../real.bin "
          "\"$KCASE/app/data.bin\"; chown 12345 \"$KCASE/real.bin\""),
     1, kPackageRefused, "real.bin (owner 12345"},
    {"data_bin_a_link_of_roots",
     temp("mv \"$KCASE/app/data.bin\" \"$KCASE/real.bin\"; "
          "ln -s ../real.bin \"$KCASE/app/data.bin\""),
     0, nullptr, nullptr},
    {"appended_installer_of_another_user", temp("chown 12345 \"$KCASE/app/Kiplo\"", true), 1,
     kPackageRefused, "Kiplo (owner 12345"},
    {"record_of_roots", install(""), 0, nullptr, nullptr},
    {"record_of_another_user", install("chown 12345 " + kRecordFolder + "/OxaInstallationPath.xml"),
     5, kRecordRefused, "OxaInstallationPath.xml (owner 12345, mode 0644): owned by user 12345"},
    {"record_writable_by_every_user",
     install("chmod 666 " + kRecordFolder + "/OxaInstallationPath.xml"), 5, kRecordRefused,
     "writable by every user"},
    {"record_in_a_folder_every_user_writes", install("chmod 777 " + kRecordFolder), 5,
     kRecordRefused, "InstallPath (owner 0, mode 0777), writable by every user"},
    {"common_cfg_of_another_user",
     install("printf '<Common/>\\n' >\"$KCASE/app/Common.cfg\"; chown 12345 "
             "\"$KCASE/app/Common.cfg\""),
     5,
     "[HKelvraSysInfo::get_install_path] Common.cfg is refused, another user could have "
     "written it:",
     "Common.cfg (owner 12345"},
};

INSTANTIATE_TEST_SUITE_P(, TrustedFiles, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             // GoogleTest makes this part of the test's name, so each row's name
                             // has to be unique and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Another user's nst.xml is no setting of this package's: the run stops as on a refused
// machine, and none of its texts reaches root's terminal.
TEST(TrustedFilesNst, AnotherUsersNstIsRefusedAndItsTextsAreNotShown)
{
    // The second round is the control: the same nst.xml without the chown must let the run finish,
    // which shows that the owner alone causes the refusal.
    for (const bool planted : {true, false}) {
        SCOPED_TRACE(planted ? "planted" : "root's");
        Case c(planted ? "trusted-files-nst-planted" : "trusted-files-nst-roots");
        tempPackage(c);
        ASSERT_TRUE(TestSupport::writeFile(c.app() + "/nst.xml",
                                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nst>\n"
                                           "<Title>Planted title</Title>\n"
                                           "<Message>Planted message</Message>\n</nst>\n"));
        if (planted)
            c.addSetup("chown 12345 \"$KCASE/app/nst.xml\"");
        QProcessEnvironment environment;
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DISPLAY", ":99");
        environment.insert("WAYLAND_DISPLAY", "");
        environment.insert("XAUTHORITY", "/nonexistent");
        const Result r = c.run(environment);
        EXPECT_EQ(r.exitCode, planted ? 7 : 0) << r.describe();
        // Compared with planted rather than just expected, so the control round also fails if this
        // warning turns up.
        EXPECT_EQ(warned(r, "[Kiplo.exe checkTarget] nst.xml is refused:",
                         "nst.xml (owner 12345, mode 0644): owned by user 12345"),
                  planted)
            << r.describe();
        // Title and message both begin with this word, so one search covers them. It must be
        // absent in the control round as well.
        EXPECT_FALSE(r.standardError.contains("Planted")) << r.describe();
        EXPECT_EQ(QFile::exists(c.kept() + "/argv.txt"), !planted) << r.describe();
    }
}

} // namespace
