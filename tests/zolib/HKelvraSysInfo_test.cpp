// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Common.cfg and the host family's paths, the install-path record, the host lookups and the
// monitor. Every test that writes Common.cfg lives here: it lies beside the test executables,
// shared by all.
#include "CommonCfg.h"
#include "HKelvraSysInfo.h"
#include "HOxaSysConfigReader.h"
#include "SysHelper.h"
#include "TestSupport.h"
#include "ZoError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using TestSupport::LogCapture;
using TestSupport::modeOf;
using TestSupport::readFile;
using TestSupport::SmallTmpfs;
using TestSupport::writeFile;

// Checks how settings, the install-path record and the host's configuration build on each other:
// Common.cfg decides the relative paths, these locate the record file, the record gives the
// install folder, and that leads to the host's configuration and the monitor program. The tests
// write real files at these places, call the static lookups and compare results, error codes and
// the exact log. Files and static error codes outlive a single test, so both are reset in between.
// An empty Common element is written where defaults are wanted without the warning a missing
// Common.cfg causes. The printer below is global so that argument lookup finds it for QString.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QString kPreferences = QStringLiteral("/Library/Preferences");
const QString kDefaultRecord =
    QStringLiteral("/Library/Preferences/Kelvra/Oxa/InstallPath/OxaInstallationPath.xml");
// Put into output arguments before a call that should fail, to prove that the call left them
// alone.
const QString kUnchanged = QStringLiteral("unchanged");

// The path is quoted and followed by a blank, as the log shows it. It is inserted unescaped, even
// where the path itself holds quotes.
QString warning(const char *text, const QString &path)
{
    return QString::fromUtf8(text) + QStringLiteral(" \"") + path + QStringLiteral("\" ");
}

// For messages without a path: only the trailing blank is added. Passing an empty path to the
// other overload would add a pair of quotes instead.
QString warning(const char *text)
{
    return QString::fromUtf8(text) + QLatin1Char(' ');
}

QString commonCfgPath()
{
    return SysHelper::get_application_dir_path() + QStringLiteral("/Common.cfg");
}

// Expected once for each time a missing Common.cfg is read, so the number of these lines also
// counts the reads.
QString commonCfgOpenFailed()
{
    return warning("[IniXmlReader::set_file] Failed to open the Oxa configuration file",
                   commonCfgPath());
}

// Looks every 20 ms and gives up after 20 seconds. A file that is already there returns true at
// once, so leftovers of an earlier round must be removed before waiting.
bool waitForFile(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path)) {
        if (timer.elapsed() > 20000)
            return false;
        QThread::msleep(20);
    }
    return true;
}

/// Common.cfg and /Library/Preferences are fixed paths: each test starts
/// without them and leaves none behind.
class HKelvraSysInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("KIPLO_IN_PRIVATE_NS"))
            GTEST_SKIP() << "touches /Library/Preferences: run through ctest";
        ASSERT_TRUE(dir.isValid());
        clean();
        // These codes are static, so a failure in one test would still be visible in the next one
        // run by the same process.
        HKelvraSysInfo::err = ZoOk;
        HOxaSysConfigReader::err = ZoOk;
    }
    void TearDown() override { clean(); }

    // The results are ignored because either path may be missing. The whole Preferences tree goes,
    // since tests also create folders in it under names of their own.
    static void clean()
    {
        QFile::remove(commonCfgPath());
        QDir(kPreferences).removeRecursively();
    }

    // ASSERT macros need a function that returns void. A failure here marks the test as failed and
    // leaves this helper, but does not by itself end the calling test.
    static void writeCommonCfg(const QByteArray &bytes)
    {
        ASSERT_TRUE(writeFile(commonCfgPath(), bytes));
    }

    /// An install path with characters a shell or a split command line would take apart.
    QString installDir() const { return dir.filePath(QStringLiteral("Host dir & \"co\"")); }

    // Built with the default application folder, so it is right only while Common.cfg sets no
    // AppFolder. The tests that use it write an empty Common element for that reason.
    QString hostConfigPath() const
    {
        return installDir() +
               QStringLiteral("/Oxadesk.app/Contents/System/bin/OxaSysConfiguration.xml");
    }

    QTemporaryDir dir;
};

TEST_F(HKelvraSysInfoTest, CommonCfgLiesBesideTheExecutable)
{
    const QString exeDir =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    // Both sides are made canonical, so a link somewhere in the path does not make equal folders
    // look different.
    EXPECT_EQ(QFileInfo(SysHelper::get_application_dir_path()).canonicalFilePath(),
              QFileInfo(exeDir).canonicalFilePath());

    {
        LogCapture capture;
        // A missing Common.cfg gives a null value and one warning rather than an error the caller
        // must handle.
        EXPECT_TRUE(CommonCfg().getValue(QStringLiteral("AppFolder")).isNull());
        EXPECT_EQ(capture.warnings(), QStringList{commonCfgOpenFailed()});
    }
    writeCommonCfg("<Common>\n  <AppFolder>\n    Mine.app\n  </AppFolder>\n</Common>\n");
    const CommonCfg cfg;
    // CommonCfg returns the text untouched, with its line breaks and blanks.
    EXPECT_EQ(cfg.getValue(QStringLiteral("AppFolder")), QStringLiteral("\n    Mine.app\n  "));
    // Keys are case sensitive, and one that is not found gives a null string.
    EXPECT_TRUE(cfg.getValue(QStringLiteral("appfolder")).isNull());
}

TEST_F(HKelvraSysInfoTest, PathsTakeCommonCfgValuesOrTheirDefaults)
{
    struct Case
    {
        const char *name;
        const char *commonCfg; // nullptr: no Common.cfg at all
        QString appData;
        QString monitor;
        QString bin;
        QString recordRelative;
    };
    const QString defaultAppData = QStringLiteral("Kelvra/Oxa");
    const QString defaultMonitor = QStringLiteral("Oxawatch.app/Contents/MacOS/Oxawatch");
    const QString defaultBin = QStringLiteral("Oxadesk.app/Contents/System/bin");
    const QString defaultRecord = QStringLiteral("Kelvra/Oxa/InstallPath/OxaInstallationPath.xml");
    // Empty and blank values count as not set, and only direct children of the root with the exact
    // key are used. Own values are pasted in without tidying: Acme.app/ gives
    // Acme.app//Contents/System/bin, and the monitor name appears twice, as bundle and as program.
    // In the cut-off file the finished AppFolder still counts, while the unfinished MonitorName
    // falls back to its default.
    const std::vector<Case> cases = {
        {"no Common.cfg", nullptr, defaultAppData, defaultMonitor, defaultBin, defaultRecord},
        {"empty root", "<Common/>", defaultAppData, defaultMonitor, defaultBin, defaultRecord},
        {"empty and blank values",
         "<Common><AppDataRelativePath/><MonitorName></MonitorName>"
         "<AppFolder>  \n  </AppFolder><InstallPathRecordFileRelativePath>\t"
         "</InstallPathRecordFileRelativePath></Common>",
         defaultAppData, defaultMonitor, defaultBin, defaultRecord},
        {"keys in other letter case",
         "<Common><appdatarelativepath>x</appdatarelativepath><MONITORNAME>x</MONITORNAME>"
         "<appFolder>x</appFolder><installpathrecordfilerelativepath>x"
         "</installpathrecordfilerelativepath></Common>",
         defaultAppData, defaultMonitor, defaultBin, defaultRecord},
        {"values below another element",
         "<Common><Group><AppFolder>Deep.app</AppFolder></Group></Common>", defaultAppData,
         defaultMonitor, defaultBin, defaultRecord},
        {"own values, used as written",
         "<Common><AppDataRelativePath>/Acme/Data</AppDataRelativePath>"
         "<MonitorName>Acme Watch</MonitorName><AppFolder>Acme.app/</AppFolder>"
         "<InstallPathRecordFileRelativePath>Acme/rec.xml</InstallPathRecordFileRelativePath>"
         "</Common>",
         QStringLiteral("/Acme/Data"), QStringLiteral("Acme Watch.app/Contents/MacOS/Acme Watch"),
         QStringLiteral("Acme.app//Contents/System/bin"), QStringLiteral("Acme/rec.xml")},
        {"cut off after one value", "<Common><AppFolder>Cut.app</AppFolder><MonitorName>Mo",
         defaultAppData, defaultMonitor, QStringLiteral("Cut.app/Contents/System/bin"),
         defaultRecord},
    };
    for (const Case &c : cases) {
        // A case without a file must delete the one the previous case wrote, or it would test that
        // one again.
        if (c.commonCfg)
            writeCommonCfg(c.commonCfg);
        else
            QFile::remove(commonCfgPath());
        // The common folder is fixed; no setting moves it.
        EXPECT_EQ(HKelvraSysInfo::get_common_path(), kPreferences) << c.name;
        EXPECT_EQ(HKelvraSysInfo::get_app_data_dir_relative_path(), c.appData) << c.name;
        EXPECT_EQ(HKelvraSysInfo::get_monitor_file_name(), c.monitor) << c.name;
        EXPECT_EQ(HKelvraSysInfo::get_system_bin_path(), c.bin) << c.name;
        EXPECT_EQ(HKelvraSysInfo::get_install_path_record_file_relative_path(), c.recordRelative)
            << c.name;
        EXPECT_EQ(HKelvraSysInfo::get_install_path_record_file_path(),
                  kPreferences + QLatin1Char('/') + c.recordRelative)
            << c.name;
    }
}

// Nothing is cached: two lookups without a Common.cfg log two warnings, and a file written
// afterwards counts from the next call on, without any reset.
TEST_F(HKelvraSysInfoTest, EveryValueReadsCommonCfgAnew)
{
    LogCapture capture;
    HKelvraSysInfo::get_monitor_file_name();
    HKelvraSysInfo::get_system_bin_path();
    EXPECT_EQ(capture.warnings(), QStringList(2, commonCfgOpenFailed()));

    writeCommonCfg("<Common><AppFolder>New.app</AppFolder></Common>");
    EXPECT_EQ(HKelvraSysInfo::get_system_bin_path(), QStringLiteral("New.app/Contents/System/bin"));
}

TEST_F(HKelvraSysInfoTest, InstallPathComesFromTheRecordFile)
{
    // Keeps the record at its default place and keeps the warning about a missing Common.cfg out
    // of the lists compared below.
    writeCommonCfg("<Common/>");
    struct Case
    {
        const char *name;
        const char *record; // nullptr: no record file
        QString path;
        int err;
        QStringList warnings;
    };
    const QString badFormat =
        warning("[HKelvraSysInfo::get_install_path] Error installation path record file format!");
    const QString parseFailed = warning(
        "[HKelvraSysInfo::get_install_path] Failed to parse the installation path record file!");
    // An empty or blank root yields an empty path with ZoOk, while a wrong root, broken XML or a
    // missing file yields an empty path with an error code. The path alone therefore does not tell
    // whether reading failed. Backslashes become slashes on reading, and the root name must match
    // in letter case.
    const std::vector<Case> cases = {
        {"as written by the family",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<OxaInstallationPath>/Applications/Oxa</OxaInstallationPath>\n",
         QStringLiteral("/Applications/Oxa"),
         ZoOk,
         {}},
        {"backslashes",
         "<OxaInstallationPath>C:\\Program Files\\Oxa\\</OxaInstallationPath>",
         QStringLiteral("C:/Program Files/Oxa/"),
         ZoOk,
         {}},
        // The blank after the CDATA section is a text node of its own, and dropped.
        {"untrimmed, escaped",
         "<OxaInstallationPath> /a &amp; b<![CDATA[<c>]]> </OxaInstallationPath>",
         QStringLiteral(" /a & b<c>"),
         ZoOk,
         {}},
        {"empty root", "<OxaInstallationPath/>", QString(), ZoOk, {}},
        {"blank root", "<OxaInstallationPath>\n  </OxaInstallationPath>", QString(), ZoOk, {}},
        {"root in lower case",
         "<oxainstallationpath>/x</oxainstallationpath>",
         QString(),
         ZoBadXml,
         {badFormat}},
        {"other root", "<InstallationPath>/x</InstallationPath>", QString(), ZoBadXml, {badFormat}},
        {"cut off", "<OxaInstallationPath>/Applications/O", QString(), ZoBadXml, {parseFailed}},
        {"missing",
         nullptr,
         QString(),
         ZoOpenFailed,
         {warning("[HKelvraSysInfo::get_install_path] Failed to open the installation path "
                  "record file",
                  kDefaultRecord)}},
    };
    for (const Case &c : cases) {
        // The previous case's record must go, so that the case without one really finds nothing.
        QFile::remove(kDefaultRecord);
        if (c.record) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(kDefaultRecord).path()));
            ASSERT_TRUE(writeFile(kDefaultRecord, c.record));
        }
        // Reset for each case, so a code seen below was set by this call and not by an earlier
        // one.
        HKelvraSysInfo::err = ZoOk;
        LogCapture capture;
        EXPECT_EQ(HKelvraSysInfo::get_install_path(), c.path) << c.name;
        EXPECT_EQ(HKelvraSysInfo::err, c.err) << c.name;
        EXPECT_EQ(capture.warnings(), c.warnings) << c.name;
        // The fuzz target reads a record at a path of its own through the same reader.
        EXPECT_EQ(HKelvraSysInfo::read_install_path_record(kDefaultRecord), c.path) << c.name;
    }
}

TEST_F(HKelvraSysInfoTest, SetInstallPathWritesTheExactRecordAndReadsItBack)
{
    writeCommonCfg("<Common/>");
    struct Case
    {
        QString written;
        QByteArray element;
        QString readBack;
    };
    // Shows what is changed on writing and what on reading. Markup characters and the double quote
    // are escaped, the single quote is not. Backslashes are stored as given and only turned into
    // slashes when read back, blanks and tabs at the ends survive, and other letters are stored as
    // UTF-8.
    const std::vector<Case> cases = {
        {QStringLiteral("/opt/a&b<c>d\"e'f"),
         "<OxaInstallationPath>/opt/a&amp;b&lt;c&gt;d&quot;e'f</OxaInstallationPath>",
         QStringLiteral("/opt/a&b<c>d\"e'f")},
        {QStringLiteral("C:\\Apps\\Oxa"),
         "<OxaInstallationPath>C:\\Apps\\Oxa</OxaInstallationPath>", QStringLiteral("C:/Apps/Oxa")},
        {QStringLiteral("/Users/r\u00e9my/\u65e5\u672c"),
         "<OxaInstallationPath>/Users/r\xc3\xa9my/\xe6\x97\xa5\xe6\x9c\xac</OxaInstallationPath>",
         QStringLiteral("/Users/r\u00e9my/\u65e5\u672c")},
        {QStringLiteral(" /spaced \t"), "<OxaInstallationPath> /spaced \t</OxaInstallationPath>",
         QStringLiteral(" /spaced \t")},
        {QStringLiteral("/x"), "<OxaInstallationPath>/x</OxaInstallationPath>",
         QStringLiteral("/x")},
    };
    // Nothing exists yet, so the first call also has to make the whole chain of folders.
    ASSERT_FALSE(QFileInfo::exists(kPreferences));
    for (const Case &c : cases) {
        LogCapture capture;
        ASSERT_TRUE(HKelvraSysInfo::set_install_path(c.written)) << c.written.toStdString();
        // The record is compared byte for byte, including the header and the final newline. The
        // last path is much shorter than the one before it, so remains of a longer record would
        // show here.
        EXPECT_EQ(readFile(kDefaultRecord),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + c.element + "\n");
        EXPECT_EQ(HKelvraSysInfo::get_install_path(), c.readBack);
        EXPECT_TRUE(capture.warnings().isEmpty());
    }
    // Only the record may remain; a temporary file left by any of the writes would be listed,
    // hidden or not.
    EXPECT_EQ(QDir(QFileInfo(kDefaultRecord).path())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("OxaInstallationPath.xml")});
}

TEST_F(HKelvraSysInfoTest, SetInstallPathFailuresLeaveTheRecordAsItWas)
{
    writeCommonCfg("<Common/>");
    const QString recordDir = QFileInfo(kDefaultRecord).path();

    // A file where the folder chain must go.
    ASSERT_TRUE(QDir().mkpath(kPreferences));
    // A plain file named like the first folder of the chain makes creating the rest impossible.
    ASSERT_TRUE(writeFile(kPreferences + QStringLiteral("/Kelvra"), "in the way"));
    {
        LogCapture capture;
        EXPECT_FALSE(HKelvraSysInfo::set_install_path(QStringLiteral("/x")));
        EXPECT_EQ(capture.warnings(),
                  QStringList{warning("[HKelvraSysInfo::set_install_path] Failed to make the "
                                      "installation path record file directory: ",
                                      recordDir)});
        // Failing to make the folder is reported only by the result and the log; the error code
        // keeps its earlier value.
        EXPECT_EQ(HKelvraSysInfo::err, ZoOk);
    }
    ASSERT_TRUE(QFile::remove(kPreferences + QStringLiteral("/Kelvra")));

    // A folder where the record must go.
    ASSERT_TRUE(QDir().mkpath(kDefaultRecord));
    {
        LogCapture capture;
        EXPECT_FALSE(HKelvraSysInfo::set_install_path(QStringLiteral("/x")));
        EXPECT_EQ(capture.warnings(),
                  QStringList{warning("[HKelvraSysInfo::set_install_path] Failed to open the "
                                      "installation path record file",
                                      kDefaultRecord)});
        // Here the folder exists but the record cannot be opened, and this failure does set a
        // code.
        EXPECT_EQ(HKelvraSysInfo::err, ZoOpenFailed);
    }
    ASSERT_TRUE(QDir(kDefaultRecord).removeRecursively());

    const QString writeFailed = warning(
        "[HKelvraSysInfo::set_install_path] Failed to write the installation path record file",
        kDefaultRecord);
    // A good record to lose: the failures that follow must leave exactly these bytes in place.
    ASSERT_TRUE(HKelvraSysInfo::set_install_path(QStringLiteral("/old")));
    const QByteArray old = readFile(kDefaultRecord);

    // XML cannot carry a control character; the writer would drop it silently.
    {
        HKelvraSysInfo::err = ZoOk;
        LogCapture capture;
        // The escape ends before the letter p, which is not a hexadecimal digit, so the string
        // holds the single control character 1 followed by path.
        EXPECT_FALSE(HKelvraSysInfo::set_install_path(QStringLiteral("/new\x01path")));
        EXPECT_EQ(capture.warnings(), QStringList{writeFailed});
        // Content that XML cannot carry is reported with the same code and message as a write that
        // ran out of room.
        EXPECT_EQ(HKelvraSysInfo::err, ZoShortWrite);
        EXPECT_EQ(readFile(kDefaultRecord), old);
    }

    // A full disk.
    SmallTmpfs small(recordDir, "size=8k");
    if (!small.ok())
        GTEST_SKIP() << "mounting a tmpfs needs root in a private mount namespace";
    // The small disk is mounted over the record's folder and hides the record written before, so
    // it is put there again.
    ASSERT_TRUE(writeFile(kDefaultRecord, old));
    QFile filler(recordDir + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    // Writes 1 KiB at a time and flushes each one, because buffered writes alone would not notice
    // that the disk is full.
    while (filler.write(QByteArray(1024, 'f')) == 1024 && filler.flush()) {
    }
    filler.close();
    {
        HKelvraSysInfo::err = ZoOk;
        LogCapture capture;
        EXPECT_FALSE(HKelvraSysInfo::set_install_path(QStringLiteral("/new")));
        EXPECT_EQ(capture.warnings(), QStringList{writeFailed});
        EXPECT_EQ(HKelvraSysInfo::err, ZoShortWrite);
        EXPECT_EQ(readFile(kDefaultRecord), old);
        // The two entries are the record and the filler. A third one would be an unfinished new
        // record left behind.
        EXPECT_EQ(QDir(recordDir)
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                      .size(),
                  2);
    }
}

TEST_F(HKelvraSysInfoTest, HostLookupsReadTheConfigurationInTheInstalledBundle)
{
    writeCommonCfg("<Common/>");
    // The folder name holds blanks, an ampersand and double quotes, so the lookups below work only
    // if the path survives the record's escaping and the way back.
    ASSERT_TRUE(HKelvraSysInfo::set_install_path(installDir()));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(hostConfigPath()).path()));
    // The values show how each lookup treats its text: the version stays a string, so 0042 keeps
    // its zeros; the language is lowered from EN-Us to en-us; the country is raised from de-at to
    // DE-AT.
    ASSERT_TRUE(writeFile(hostConfigPath(),
                          "<OxaSysConfiguration>\n"
                          "  <AppVersion><key name=\"Oxadesk\"><integer>0042</integer></key>"
                          "</AppVersion>\n"
                          "  <key name=\"Language\"><value>EN-Us</value></key>\n"
                          "  <key name=\"Country\"><value>de-at</value></key>\n"
                          "</OxaSysConfiguration>\n"));
    // Started only now, so the list covers the lookups alone. They must succeed without logging
    // anything.
    LogCapture capture;
    QString path;
    ASSERT_TRUE(HKelvraSysInfo::get_system_config_file_path(path));
    EXPECT_EQ(path, hostConfigPath());
    QString name;
    QString version;
    EXPECT_TRUE(HKelvraSysInfo::get_system_version(name, version));
    EXPECT_EQ(name, QStringLiteral("Oxadesk"));
    EXPECT_EQ(version, QStringLiteral("0042"));
    QString language;
    EXPECT_TRUE(HKelvraSysInfo::get_system_language(language));
    EXPECT_EQ(language, QStringLiteral("en-us"));
    QString country;
    EXPECT_TRUE(HKelvraSysInfo::get_system_country(country));
    EXPECT_EQ(country, QStringLiteral("DE-AT"));
    EXPECT_TRUE(capture.warnings().isEmpty());
}

TEST_F(HKelvraSysInfoTest, HostLookupFailuresCopyTheReadersCode)
{
    writeCommonCfg("<Common/>");
    ASSERT_TRUE(HKelvraSysInfo::set_install_path(installDir()));
    const QString config = hostConfigPath();
    const QString openFailed =
        warning("[HOxaSysConfigReader::setup] Failed to open the Oxa configuration file", config);
    const QString versionFailed = warning(
        "[HKelvraSysInfo::get_system_version] Error get version from the config file", config);
    const QString languageFailed = warning(
        "[HKelvraSysInfo::get_system_language] Error get language from the config file", config);
    // This message has its own shape, with blanks around an exclamation mark after the quoted
    // name, so warning() cannot build it.
    auto notFound = [](const char *name) {
        return QStringLiteral("[HOxaSysConfigReader::get_app_config] Failed to find a value for "
                              "the name: \"%1\" ! ")
            .arg(QLatin1String(name));
    };

    struct Case
    {
        const char *name;
        const char *hostConfig; // nullptr: none
        // A value of -1 means that the code depends on the lookup: ZoBadXml for the version,
        // ZoNoSetting for language and country. Any other value is expected from all three.
        int err;
        QStringList versionWarnings;
        QStringList languageWarnings;
        // The country lookup adds no message of its own, so only the reader's warning is expected,
        // where the other two log a second line.
        QStringList countryWarnings;
    };
    const std::vector<Case> cases = {
        {"no configuration file",
         nullptr,
         ZoOpenFailed,
         {openFailed, versionFailed},
         {openFailed, languageFailed},
         {openFailed}},
        {"no version and no settings",
         "<OxaSysConfiguration><key name=\"Other\"/>"
         "</OxaSysConfiguration>",
         -1,
         {warning("[HOxaSysConfigReader::get_app_version] Missing a item AppVersion!"),
          versionFailed},
         {notFound("Language"), languageFailed},
         {notFound("Country")}},
    };
    for (const Case &c : cases) {
        QFile::remove(config);
        if (c.hostConfig) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(config).path()));
            ASSERT_TRUE(writeFile(config, c.hostConfig));
        }
        // Set anew for each case. All three lookups share these variables, so the checks at the
        // end of the round cover every one of them.
        QString first = kUnchanged;
        QString second = kUnchanged;
        {
            LogCapture capture;
            EXPECT_FALSE(HKelvraSysInfo::get_system_version(first, second)) << c.name;
            EXPECT_EQ(capture.warnings(), c.versionWarnings) << c.name;
            EXPECT_EQ(HKelvraSysInfo::err, c.err < 0 ? int(ZoBadXml) : c.err) << c.name;
        }
        {
            LogCapture capture;
            EXPECT_FALSE(HKelvraSysInfo::get_system_language(first)) << c.name;
            EXPECT_EQ(capture.warnings(), c.languageWarnings) << c.name;
            EXPECT_EQ(HKelvraSysInfo::err, c.err < 0 ? int(ZoNoSetting) : c.err) << c.name;
        }
        {
            // The language lookup has just left the very code expected here. Without the reset, a
            // country lookup that set no code at all would still pass.
            HKelvraSysInfo::err = ZoOk;
            LogCapture capture;
            EXPECT_FALSE(HKelvraSysInfo::get_system_country(first)) << c.name;
            EXPECT_EQ(capture.warnings(), c.countryWarnings) << c.name;
            EXPECT_EQ(HKelvraSysInfo::err, c.err < 0 ? int(ZoNoSetting) : c.err) << c.name;
        }
        EXPECT_EQ(first, kUnchanged) << c.name;
        EXPECT_EQ(second, kUnchanged) << c.name;
    }
}

TEST_F(HKelvraSysInfoTest, AnEmptyRecordFailsEveryLookupWithoutAMessage)
{
    writeCommonCfg("<Common/>");
    // Writing an empty path succeeds and leaves a valid record with an empty root, which reads
    // back as an empty path without an error.
    ASSERT_TRUE(HKelvraSysInfo::set_install_path(QString()));
    HKelvraSysInfo::err = ZoOk;
    LogCapture capture;
    QString first = kUnchanged;
    QString second = kUnchanged;
    EXPECT_TRUE(HKelvraSysInfo::get_install_path().isEmpty());
    // From here on each lookup must stop at the empty install path: it returns false, leaves its
    // outputs alone, sets no code and logs nothing. Callers have only the result to go by.
    EXPECT_FALSE(HKelvraSysInfo::get_system_config_file_path(first));
    EXPECT_FALSE(HKelvraSysInfo::get_system_version(first, second));
    EXPECT_FALSE(HKelvraSysInfo::get_system_language(first));
    EXPECT_FALSE(HKelvraSysInfo::get_system_country(first));
    EXPECT_FALSE(HKelvraSysInfo::start_monitor(QStringLiteral("-x")));
    EXPECT_EQ(first, kUnchanged);
    EXPECT_EQ(second, kUnchanged);
    EXPECT_EQ(HKelvraSysInfo::err, ZoOk);
    EXPECT_TRUE(capture.warnings().isEmpty());
}

TEST_F(HKelvraSysInfoTest, AppDataDirIsMadeAndOpenedToEverybody)
{
    // No Common.cfg: the default folder.
    const QString appData = kPreferences + QStringLiteral("/Kelvra/Oxa");
    EXPECT_TRUE(HKelvraSysInfo::create_kelvra_app_data_dir());
    EXPECT_TRUE(QFileInfo(appData).isDir());
    // Only the application data folder itself is opened to everybody; the parent made along the
    // way keeps ordinary rights.
    EXPECT_EQ(modeOf(appData), 0777u);
    EXPECT_EQ(modeOf(kPreferences + QStringLiteral("/Kelvra")), 0755u);

    // An existing tree: every mode inside it changes.
    struct Entry
    {
        const char *name;
        bool folder;
        mode_t mode;
    };
    // Parents come before their children, so the entries can be created in this order. The modes
    // run from 0400 to 0750, so none of them already has the expected value.
    const std::vector<Entry> entries = {
        {"sub", true, 0700},
        {"sub/deeper", true, 0750},
        {"sub/deeper/file", false, 0600},
        {"top file", false, 0400},
    };
    ASSERT_EQ(::chmod(QFile::encodeName(appData).constData(), 0700), 0);
    for (const Entry &e : entries) {
        const QString p = appData + QLatin1Char('/') + QString::fromUtf8(e.name);
        ASSERT_TRUE(e.folder ? QDir().mkpath(p) : writeFile(p, "x")) << e.name;
    }
    // Modes are set in reverse order, children before their parent, so a folder is narrowed only
    // after everything below it has been dealt with.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const QString p = appData + QLatin1Char('/') + QString::fromUtf8(it->name);
        ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), it->mode), 0) << it->name;
    }
    EXPECT_TRUE(HKelvraSysInfo::create_kelvra_app_data_dir());
    EXPECT_EQ(modeOf(appData), 0777u);
    for (const Entry &e : entries)
        EXPECT_EQ(modeOf(appData + QLatin1Char('/') + QString::fromUtf8(e.name)), 0777u) << e.name;

    // A folder name with a blank and shell characters reaches chmod whole.
    writeCommonCfg("<Common><AppDataRelativePath>Acme Data/$(x);y</AppDataRelativePath></Common>");
    // The dollar sign, brackets, semicolon and blank are part of the folder name. If a shell read
    // them, chmod would get other names and this folder would not end up as 0777.
    EXPECT_TRUE(HKelvraSysInfo::create_kelvra_app_data_dir());
    EXPECT_EQ(modeOf(kPreferences + QStringLiteral("/Acme Data/$(x);y")), 0777u);
    // The slash in the setting makes two folders, and again only the last one is opened.
    EXPECT_EQ(modeOf(kPreferences + QStringLiteral("/Acme Data")), 0755u);
}

TEST_F(HKelvraSysInfoTest, AppDataDirThatCannotBeMadeFails)
{
    ASSERT_TRUE(QDir().mkpath(kPreferences));
    ASSERT_TRUE(writeFile(kPreferences + QStringLiteral("/Kelvra"), "in the way"));
    LogCapture capture;
    EXPECT_FALSE(HKelvraSysInfo::create_kelvra_app_data_dir());
    // Two warnings in this order: there is no Common.cfg, so the default path is used after the
    // first one, and making that path then fails because of the file in the way.
    EXPECT_EQ(capture.warnings(),
              (QStringList{commonCfgOpenFailed(),
                           warning("[HKelvraSysInfo::create_kelvra_app_data_dir] Failed to make "
                                   "the application data directory: ",
                                   kPreferences + QStringLiteral("/Kelvra/Oxa"))}));
    // As with the record's folder, a folder that cannot be made leaves the error code as it was.
    EXPECT_EQ(HKelvraSysInfo::err, ZoOk);
}

TEST_F(HKelvraSysInfoTest, StartMonitorRunsTheMonitorDetachedWithItsArguments)
{
    writeCommonCfg("<Common/>");
    ASSERT_TRUE(HKelvraSysInfo::set_install_path(installDir()));
    // The install folder, the default system folder and the default monitor name together. The
    // blanks and quotes in the install folder also test that the program path is not split.
    const QString monitor =
        installDir() + QStringLiteral("/Oxadesk.app/Contents/System/bin/Oxawatch.app/Contents/"
                                      "MacOS/Oxawatch");
    const QString monitorDir = QFileInfo(monitor).path();
    ASSERT_TRUE(QDir().mkpath(monitorDir));
    // The monitor records its arguments, then waits for the test to let it end:
    // a caller that waited for it would find it already done.
    ASSERT_TRUE(writeFile(monitor, "#!/bin/sh\n"
                                   "dir=$(dirname \"$0\")\n"
                                   "{ echo \"argc=$#\"; for a in \"$@\"; do printf '[%s]\\n' "
                                   "\"$a\"; done; } > \"$dir/argv.tmp\"\n"
                                   "mv \"$dir/argv.tmp\" \"$dir/argv.txt\"\n"
                                   "i=0\n"
                                   "while [ ! -e \"$dir/go\" ] && [ $i -lt 400 ]; do\n"
                                   "  sleep 0.05; i=$((i+1))\n"
                                   "done\n"
                                   "touch \"$dir/done\"\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(monitor).constData(), 0755), 0);

    struct Case
    {
        QString arguments;
        QByteArray argv;
    };
    // Arguments are split at blanks, double quotes hold words together and are removed, and
    // nothing else is special. In the last case the single quotes stay, and $HOME;touch and >out
    // arrive as plain words, since no shell takes part.
    const std::vector<Case> cases = {
        {QString(), "argc=0\n"},
        {QStringLiteral("-a \"b c\" d"), "argc=3\n[-a]\n[b c]\n[d]\n"},
        {QStringLiteral("'x' $HOME;touch >out"), "argc=3\n['x']\n[$HOME;touch]\n[>out]\n"},
    };
    for (const Case &c : cases) {
        // Markers of the previous round would mislead this one: an old go would let the script end
        // at once, and an old done would look as if start_monitor had waited.
        for (const char *name : {"argv.txt", "go", "done"})
            QFile::remove(monitorDir + QLatin1Char('/') + QLatin1String(name));
        LogCapture capture;
        ASSERT_TRUE(HKelvraSysInfo::start_monitor(c.arguments)) << c.arguments.toStdString();
        // The script cannot finish before go exists, or before about 20 seconds of waiting have
        // passed, so a missing done shows that the call returned while the monitor was still
        // running.
        EXPECT_FALSE(QFileInfo::exists(monitorDir + QStringLiteral("/done")));
        // The command line is logged through the warning channel even on success. The blank before
        // the arguments appears only when there are some.
        const QString commandLine = QLatin1Char('"') + monitor + QLatin1Char('"') +
                                    (c.arguments.isEmpty() ? QString() : u' ' + c.arguments);
        EXPECT_EQ(capture.warnings(),
                  QStringList{warning("[HKelvraSysInfo::start_monitor]", commandLine)});

        // The script writes its arguments to another name and then renames the file, so once
        // argv.txt exists it is complete and can be compared at once.
        ASSERT_TRUE(waitForFile(monitorDir + QStringLiteral("/argv.txt")));
        EXPECT_EQ(readFile(monitorDir + QStringLiteral("/argv.txt")), c.argv);
        ASSERT_TRUE(writeFile(monitorDir + QStringLiteral("/go"), ""));
        // Waits until the script has ended, so it cannot touch the marker files while the next
        // round clears them.
        EXPECT_TRUE(waitForFile(monitorDir + QStringLiteral("/done")));
    }

    ASSERT_TRUE(QFile::remove(monitor));
    // Starting a program that does not exist is reported to the caller as false.
    EXPECT_FALSE(HKelvraSysInfo::start_monitor(QString()));
}

} // namespace
