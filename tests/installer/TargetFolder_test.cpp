// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The installer choosing its destination and refusing what it must (exit code 5).
#include "support/InstallerCase.h"

using namespace InstallerCase;

namespace {

struct TargetCase
{
    const char *name;
    Header header;
    /// The installed host's version; no configuration file when the name is null.
    QString installedName;
    QString installedNumber;
    bool recordInstallPath;
    int exitCode;
    QString warning;
    QString debug;
};

Header withConfig(Header header, const QString &config)
{
    header.configFileRelativePath = config;
    return header;
}

const QString kRefused = "[Kiplo.exe getTargetFolder] The current version [ \"X\" : \"120\" ] is "
                         "larger than the package version [ \"X\" : \"119\" ]!";

const std::vector<TargetCase> kCases = {
    {"kind_in_other_letter_case",
     {"$Install", "X", "1", "Oxa.cfg/OxaSysConfiguration.xml", "", ""},
     "X",
     "1",
     true,
     5,
     "[Kiplo.exe getTargetFolder] Missing target folder!",
     QString()},
    {"empty_kind",
     {},
     QString(),
     QString(),
     true,
     5,
     "[Kiplo.exe getTargetFolder] Missing target folder!",
     QString()},
    {"install_without_version_number", installHeader("X", ""), "X", "1", true, 5,
     "[Kiplo.exe getTargetFolder] Missing some information for the package!", QString()},
    {"install_without_config_path", withConfig(installHeader("X", "2"), ""), "X", "1", true, 5,
     "[Kiplo.exe getTargetFolder] Missing some information for the package!", QString()},
    {"no_install_path_record", installHeader("X", "2"), "X", "1", false, 5,
     "[Kiplo.exe getTargetFolder] Failed to get the installation path!", QString()},
    {"installed_version_is_newer", installHeader("X", "119"), "X", "120", true, 5, kRefused,
     QString()},
    {"package_number_not_decimal_counts_as_0", installHeader("X", "2.0"), "X", "1", true, 5,
     QString(), QString()},
    {"temporary_without_auto_executable", tempHeader(""), QString(), QString(), true, 5,
     "[Kiplo.exe getTargetFolder] Missing the auto-executable file!", QString()},
    {"same_version_installs_again", installHeader("X", "120"), "X", "120", true, 0,
     "[Kiplo.exe getTargetFolder] The current version [ \"X\" : \"120\" ], the package version "
     "[ \"X\" : \"120\" ].",
     QString()},
    {"other_name_is_not_compared", installHeader("X", "1"), "Y", "500", true, 0, QString(),
     QString()},
    {"installed_number_not_decimal", installHeader("X", "1"), "X", "latest", true, 0, QString(),
     QString()},
    {"no_host_configuration_installs", installHeader("X", "1"), QString(), QString(), true, 0,
     QString(), "[Kiplo.exe getTargetFolder] Failed to get the current config!"},
};

class TargetFolderTest : public testing::TestWithParam<TargetCase>
{
};

TEST_P(TargetFolderTest, DestinationOrRefusal)
{
    const TargetCase &param = GetParam();
    Case c(QStringLiteral("target-") + param.name);
    writeTree(c.host(), {{"app.txt", "installed"}, {"other.txt", "other"}});
    if (!param.installedName.isNull())
        c.hostVersion(param.installedName, param.installedNumber);
    if (param.recordInstallPath)
        c.recordInstallPath(c.host());
    const QMap<QString, QString> before = snapshot(c.host());
    c.installInstaller();
    c.writeDataBin(Package::of(param.header,
                               payloadOf(c.source({{"app.txt", "packaged"}, {"new.txt", "new"}})))
                       .bytes());

    const Result r = c.run();
    EXPECT_EQ(r.exitCode, param.exitCode) << r.describe();
    if (!param.warning.isEmpty()) {
        EXPECT_TRUE(r.hasWarning(param.warning)) << r.describe();
    }
    if (!param.debug.isEmpty()) {
        EXPECT_TRUE(r.hasDebug(param.debug)) << r.describe();
    }
    if (param.exitCode == 0) {
        EXPECT_EQ(TestSupport::readFile(c.host() + "/app.txt"), "packaged");
        EXPECT_EQ(TestSupport::readFile(c.host() + "/new.txt"), "new");
        EXPECT_TRUE(
            r.hasDebug("[Kiplo.exe getTargetFolder] Installation path is \"" + c.host() + "\""));
        EXPECT_TRUE(r.hasDebug("[Kiplo.exe] Leave getTargetFolder()"));
    } else {
        // Refused: not a single installed file was touched.
        EXPECT_EQ(snapshot(c.host()), before);
        EXPECT_FALSE(r.hasDebug("[Kiplo.exe] Enter extractFiles()"));
    }
    EXPECT_TRUE(r.hasDebug("[Kiplo.exe] targetDirPath:  \"" + param.header.targetDirPath + "\""))
        << r.describe();
    EXPECT_TRUE(r.onlyLogLeftInTmp()) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(TargetFolder, TargetFolderTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TargetCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
