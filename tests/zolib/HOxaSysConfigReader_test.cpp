// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The host configuration file: its root names, the version record, named settings and bad files.
#include "HOxaSysConfigReader.h"
#include "IniXmlReader.h"
#include "TestSupport.h"
#include "ZoError.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using TestSupport::LogCapture;
using TestSupport::writeFile;

// Readable failure messages for the toolkit's strings.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Preset into the output arguments before a call, so a case that still expects this text proves
// the reader did not write to them. An empty string could not serve, because it is a valid result
// for an empty integer or a blank value.
const QString kUnchanged = QStringLiteral("unchanged");
// Warnings are compared as whole strings, so the space at the end counts.
const QString kParseFailed =
    QStringLiteral("[HOxaSysConfigReader::setup] Failed to parse the Oxa configuration file! ");
const QString kBadRoot =
    QStringLiteral("[HOxaSysConfigReader::setup] Error Oxa configuration file format! ");

// Uses the same name for the opening and the closing tag, so the result is well-formed as long as
// the inner markup is. The close of the root and one newline are the last bytes, and the cut-off
// case relies on that: for OxaSysConfiguration, chopping 8 bytes leaves the text ending in
// "</OxaSysConfigu".
QByteArray versionFile(const QByteArray &root, const QByteArray &inside)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n" + inside + "\n</" + root +
           ">\n";
}

// Has to end in exactly "</AppVersion>", which is 13 bytes: the settings test chops that many to
// put a further key inside the record.
const QByteArray kVersion = "<AppVersion><key name=\"Oxadesk\"><integer>42</integer></key>"
                            "</AppVersion>";

// Gives each test its own temporary folder and a reset error code, which the reader keeps in a
// static member shared by the whole process.
class HOxaSysConfigReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a folder to write to.
        ASSERT_TRUE(dir.isValid());
        HOxaSysConfigReader::err = ZoOk;
    }

    // Uses one fixed file name, so a test has one such configuration at a time and a later call
    // replaces the earlier content. The check is EXPECT because gtest's ASSERT macros can't be
    // used in a function that returns a value.
    QString fileWith(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("OxaSysConfiguration.xml"));
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    QTemporaryDir dir;
};

// Runs one document per row and checks the result, both outputs, the error code and the warnings
// together, so a change to what is handed out before a failure shows up as well.
TEST_F(HOxaSysConfigReaderTest, GetAppVersionFollowsTheVersionRecord)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool ok;
        // Holds the expected output even for failing rows: kUnchanged where the reader must not
        // have written yet.
        QString appName;
        QString version;
        int err;
        // Empty means that no warning at all is expected.
        QString warning;
    };
    const QString missingAppVersion =
        QStringLiteral("[HOxaSysConfigReader::get_app_version] Missing a item AppVersion! ");
    const QString missingKey = QStringLiteral("[HOxaSysConfigReader::get_app_version] Missing a "
                                              "item key for the item AppVersion! ");
    const QString missingName = QStringLiteral("[HOxaSysConfigReader::get_app_version] Missing a "
                                               "attribute name for the item key! ");
    const QString missingInteger = QStringLiteral("[HOxaSysConfigReader::get_app_version] Missing "
                                                  "a item integer for the item key! ");
    // The first key alone decides: a complete second key does not rescue a first one without a
    // name. Root names match in any letter case, while AppVersion must match exactly and be a
    // direct child of the root. The integer's text comes back as written, so " 0042 " keeps its
    // zeros and spaces.
    const std::vector<Case> cases = {
        {"complete", versionFile("OxaSysConfiguration", kVersion), true, QStringLiteral("Oxadesk"),
         QStringLiteral("42"), ZoOk, QString()},
        {"application root", versionFile("OxaAppConfiguration", kVersion), true,
         QStringLiteral("Oxadesk"), QStringLiteral("42"), ZoOk, QString()},
        {"root in lower case", versionFile("oxasysconfiguration", kVersion), true,
         QStringLiteral("Oxadesk"), QStringLiteral("42"), ZoOk, QString()},
        {"root in upper case", versionFile("OXAAPPCONFIGURATION", kVersion), true,
         QStringLiteral("Oxadesk"), QStringLiteral("42"), ZoOk, QString()},
        {"other root", versionFile("OxaConfiguration", kVersion), false, kUnchanged, kUnchanged,
         ZoBadXml, kBadRoot},
        {"version text unconverted",
         versionFile("OxaSysConfiguration", "<AppVersion><key name=\"A b\"><integer> 0042 "
                                            "</integer></key></AppVersion>"),
         true, QStringLiteral("A b"), QStringLiteral(" 0042 "), ZoOk, QString()},
        {"empty integer",
         versionFile("OxaSysConfiguration",
                     "<AppVersion><key name=\"Oxadesk\"><integer/></key></AppVersion>"),
         true, QStringLiteral("Oxadesk"), QString(), ZoOk, QString()},
        {"AppVersion after other elements",
         versionFile("OxaSysConfiguration",
                     "<key name=\"Language\"><value>en</value></key>\n" + kVersion),
         true, QStringLiteral("Oxadesk"), QStringLiteral("42"), ZoOk, QString()},
        {"no AppVersion", versionFile("OxaSysConfiguration", "<key name=\"x\"/>"), false,
         kUnchanged, kUnchanged, ZoBadXml, missingAppVersion},
        {"AppVersion not a child of the root",
         versionFile("OxaSysConfiguration", "<group>" + kVersion + "</group>"), false, kUnchanged,
         kUnchanged, ZoBadXml, missingAppVersion},
        {"AppVersion letter case", versionFile("OxaSysConfiguration", "<appversion/>"), false,
         kUnchanged, kUnchanged, ZoBadXml, missingAppVersion},
        {"no key",
         versionFile("OxaSysConfiguration", "<AppVersion><integer>4</integer></AppVersion>"), false,
         kUnchanged, kUnchanged, ZoBadXml, missingKey},
        {"first key without name",
         versionFile("OxaSysConfiguration",
                     "<AppVersion><key><integer>1</integer></key>"
                     "<key name=\"Oxadesk\"><integer>42</integer></key></AppVersion>"),
         false, kUnchanged, kUnchanged, ZoBadXml, missingName},
        // The name is handed out before the integer is looked for.
        {"no integer",
         versionFile("OxaSysConfiguration",
                     "<AppVersion><key name=\"Oxadesk\"><value>42</value></key></AppVersion>"),
         false, QStringLiteral("Oxadesk"), kUnchanged, ZoBadXml, missingInteger},
        {"cut off before the root ends", versionFile("OxaSysConfiguration", kVersion).chopped(8),
         false, kUnchanged, kUnchanged, ZoBadXml, kParseFailed},
        {"not XML", "Oxadesk 42", false, kUnchanged, kUnchanged, ZoBadXml, kParseFailed},
    };
    // The error code is reset for each row because a successful read does not clear it; otherwise
    // the rows after a failure would see the old code.
    for (const Case &c : cases) {
        const QString path = fileWith(c.bytes);
        HOxaSysConfigReader::err = ZoOk;
        QString appName = kUnchanged;
        QString version = kUnchanged;
        LogCapture capture;
        EXPECT_EQ(HOxaSysConfigReader::get_app_version(path, appName, version), c.ok) << c.name;
        EXPECT_EQ(appName, c.appName) << c.name;
        EXPECT_EQ(version, c.version) << c.name;
        EXPECT_EQ(HOxaSysConfigReader::err, c.err) << c.name;
        // Comparing the complete list also catches a second, unexpected warning.
        EXPECT_EQ(capture.warnings(), c.warning.isEmpty() ? QStringList() : QStringList{c.warning})
            << c.name;
        // Validity includes a readable version record: a file with a good root but no AppVersion
        // is expected to be invalid. The call comes after the warnings were compared, so what it
        // logs itself does not disturb that check.
        EXPECT_EQ(HOxaSysConfigReader::is_config_valid(path), c.ok) << c.name;
    }
}

// Looks up several names in one file whose entries are laid out so that a search that goes too
// deep, takes the last match or skips an incomplete one gives a different answer.
TEST_F(HOxaSysConfigReaderTest, GetAppConfigTakesTheFirstSettingOfTheRootWithThatName)
{
    // Chopping the record's closing tag places a Language key inside AppVersion, ahead of the real
    // one. A search that went below the root's direct children would return "inside" instead of
    // "EN-us".
    const QString path = fileWith(versionFile(
        "OxaSysConfiguration", kVersion.chopped(13) +
                                   "<key name=\"Language\"><value>inside</value></key>"
                                   "</AppVersion>\n"
                                   "<key name=\"Language\"><value>EN-us</value></key>\n"
                                   "<key><value>no name</value></key>\n"
                                   "<key name=\"Country\"><value>de</value></key>\n"
                                   "<key name=\"Dup\"/>\n"
                                   "<key name=\"Dup\"><value>second</value></key>\n"
                                   "<key name=\"Twice\"><value>one</value></key>\n"
                                   "<key name=\"Twice\"><value>two</value></key>\n"
                                   "<group><key name=\"Hidden\"><value>x</value></key></group>\n"
                                   "<key name=\"Spaced\"><value>\n  a b  </value></key>\n"
                                   "<key name=\"Blank\"><value>   </value></key>\n"));
    struct Case
    {
        // Serves both as the setting to look for and as the label of a failure.
        const char *name;
        bool ok;
        QString value;
        int err;
        QString warning;
    };
    // The placeholder takes the name that was asked for; an empty name leaves just the two quotes.
    const QString notFound = QStringLiteral(
        "[HOxaSysConfigReader::get_app_config] Failed to find a value for the name: \"%1\" ! ");
    const QString noValue = QStringLiteral(
        "[HOxaSysConfigReader::get_app_config] Missing a item value for the item key! ");
    // The first key with a matching name is final: Dup fails with ZoBadXml for its missing value
    // although a second Dup has one. Spaces around text are kept, but a value of spaces alone
    // comes out empty. Asking for an empty name does not find the key that has no name attribute.
    const std::vector<Case> cases = {
        {"Language", true, QStringLiteral("EN-us"), ZoOk, QString()},
        {"Country", true, QStringLiteral("de"), ZoOk, QString()},
        {"Twice", true, QStringLiteral("one"), ZoOk, QString()},
        {"Spaced", true, QStringLiteral("\n  a b  "), ZoOk, QString()},
        {"Blank", true, QString(), ZoOk, QString()},
        {"Dup", false, kUnchanged, ZoBadXml, noValue},
        {"language", false, kUnchanged, ZoNoSetting, notFound.arg(QStringLiteral("language"))},
        {"Hidden", false, kUnchanged, ZoNoSetting, notFound.arg(QStringLiteral("Hidden"))},
        {"Oxadesk", false, kUnchanged, ZoNoSetting, notFound.arg(QStringLiteral("Oxadesk"))},
        {"", false, kUnchanged, ZoNoSetting, notFound.arg(QString())},
    };
    for (const Case &c : cases) {
        HOxaSysConfigReader::err = ZoOk;
        QString value = kUnchanged;
        LogCapture capture;
        EXPECT_EQ(HOxaSysConfigReader::get_app_config(path, QString::fromUtf8(c.name), value), c.ok)
            << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(HOxaSysConfigReader::err, c.err) << c.name;
        EXPECT_EQ(capture.warnings(), c.warning.isEmpty() ? QStringList() : QStringList{c.warning})
            << c.name;
    }
}

// Covers paths that cannot be opened as a file and documents that are too deep or too large. Each
// must end in an ordinary error return with one warning.
TEST_F(HOxaSysConfigReaderTest, UnreadableOrHostileFilesFailWithTheirCode)
{
    const QString missing = dir.filePath(QStringLiteral("missing.xml"));
    const QString folder = dir.filePath(QStringLiteral("folder.xml"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString fifo = dir.filePath(QStringLiteral("fifo.xml"));
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a reader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString openFailed =
        QStringLiteral("[HOxaSysConfigReader::setup] Failed to open the Oxa configuration file "
                       "\"%1\" ");
    // The three paths share one code and one message, and the message names the path.
    for (const QString &path : {missing, folder, fifo}) {
        HOxaSysConfigReader::err = ZoOk;
        LogCapture capture;
        QString value = kUnchanged;
        EXPECT_FALSE(HOxaSysConfigReader::get_app_config(path, QStringLiteral("Language"), value));
        EXPECT_EQ(HOxaSysConfigReader::err, ZoOpenFailed);
        EXPECT_EQ(capture.warnings(), QStringList{openFailed.arg(path)});
        EXPECT_EQ(value, kUnchanged);
    }

    // The version record is complete before the nesting starts, so finding it early is not enough.
    // The 100000 open elements must lead to a parse failure and not to an exhausted stack.
    QByteArray deep = "<OxaSysConfiguration>" + kVersion;
    for (int i = 0; i < 100000; ++i)
        deep += "<key>";
    // This document is well-formed, so its size is the one reason to reject it: the spaces alone
    // amount to kMaxDocumentBytes, and the markup around them takes it over the limit.
    const QByteArray huge =
        versionFile("OxaSysConfiguration",
                    kVersion + QByteArray(int(IniXmlReader::kMaxDocumentBytes), ' ') + "<x/>");
    for (const QByteArray &bytes : {deep, huge}) {
        HOxaSysConfigReader::err = ZoOk;
        LogCapture capture;
        EXPECT_FALSE(HOxaSysConfigReader::is_config_valid(fileWith(bytes)));
        EXPECT_EQ(HOxaSysConfigReader::err, ZoBadXml);
        EXPECT_EQ(capture.warnings(), QStringList{kParseFailed});
    }
}

// The code is only meaningful after a call has returned false: here a good read follows a bad one,
// returns true and still leaves ZoBadXml behind.
TEST_F(HOxaSysConfigReaderTest, SuccessKeepsTheCodeOfTheLastFailure)
{
    QString name;
    QString version;
    EXPECT_FALSE(HOxaSysConfigReader::get_app_version(fileWith("<bad"), name, version));
    EXPECT_EQ(HOxaSysConfigReader::err, ZoBadXml);
    EXPECT_TRUE(HOxaSysConfigReader::get_app_version(
        fileWith(versionFile("OxaSysConfiguration", kVersion)), name, version));
    EXPECT_EQ(HOxaSysConfigReader::err, ZoBadXml);
}

// Calls the shared first step directly, with the file and document objects owned by the caller,
// once with a good root and once with a wrong one.
TEST_F(HOxaSysConfigReaderTest, SetupClosesTheFileAndChecksTheRoot)
{
    QFile file;
    QDomDocument doc;
    const QString path = fileWith(versionFile("OxaAppConfiguration", kVersion));
    EXPECT_TRUE(HOxaSysConfigReader::setup(path, file, doc));
    EXPECT_EQ(file.fileName(), path);
    // The file is closed even on success, because the content is then held by the document.
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(doc.documentElement().tagName(), QStringLiteral("OxaAppConfiguration"));

    // Created after the successful call, so the list belongs to the second call alone.
    LogCapture capture;
    // This text is well-formed, so it passes the parser and fails at the root name. The same file
    // object is used again, which also shows that it is left closed on the failure path.
    EXPECT_FALSE(HOxaSysConfigReader::setup(fileWith("<Other/>"), file, doc));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(capture.warnings(), QStringList{kBadRoot});
}

} // namespace
