// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The target check: which nst.xml refuses this machine, and where the installer looks for it.
#include "ExePath.h"
#include "NstFile.h"
#include "TargetCheck.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>
#include <vector>

using TestSupport::LogCapture;

namespace {

const QString kEnterCheck = QStringLiteral("[Kiplo.exe] Enter checkTarget() ");
// Together with kRefused and kSupported, this record tells the ways out of checkTarget() apart. It
// and kSupported both go with a true result, so the bool alone could not show whether a file was
// found. The last record is compared whole, down to the trailing blank.
const QString kNoFile = QStringLiteral("[Kiplo.exe] Leave checkTarget(): NST file doesn't exist ");
const QString kTarget = QStringLiteral("[Kiplo.exe] Get current target:  \"intel\" ");
// The quoted name is this machine's target, not the spelling in the file: a file that says INTEL
// still ends in this record with "intel".
const QString kRefused =
    QStringLiteral("[Kiplo.exe] Leave checkTarget(): Don't support target  \"intel\" ");
const QString kSupported = QStringLiteral("[Kiplo.exe] Leave checkTarget() ");

TEST(TargetCheckTest, CurrentTargetIsIntel)
{
    LogCapture log;
    EXPECT_EQ(getCurTarget(), QStringLiteral("intel"));
    // Stops on a wrong count, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[0].text, QStringLiteral("[Kiplo.exe] Enter getCurTarget() "));
    EXPECT_EQ(log.messages()[1].text, QStringLiteral("[Kiplo.exe] Leave getCurTarget() "));
    EXPECT_EQ(log.messages()[1].type, QtDebugMsg);
}

TEST(TargetCheckTest, ExePathIsTheExecutableItself)
{
    LogCapture log;
    const QString path = getExePath();
    // The path is expected with the file name, unlike the folder that NstFile::path() builds on.
    EXPECT_EQ(path, QCoreApplication::applicationFilePath());
    EXPECT_TRUE(QFileInfo(path).isFile());
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[0].text, QStringLiteral("[Kiplo.exe] Enter getExePath() "));
    EXPECT_EQ(log.messages()[1].text, QStringLiteral("[Kiplo.exe] Leave getExePath() "));
    for (const auto &m : log.messages())
        EXPECT_EQ(m.type, QtDebugMsg);
}

TEST(TargetCheckTest, RefusesOnlyTheTargetsNstXmlNames)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> nst; // no file at all when empty
        bool supported;
        QString lastLine;
    };
    // The rows fix the matching rules. The whole text of an element must equal the target,
    // ignoring case but not blanks, while the element's own name is case-sensitive and may sit at
    // a deeper level. Names read before an XML error still count; those after it do not. A nullopt
    // leaves no file and ends in kNoFile, whereas an empty QByteArray writes a file of zero bytes
    // and ends in kSupported.
    const std::vector<Case> cases = {
        {"no nst.xml", std::nullopt, true, kNoFile},
        {"intel", nstDocument("<NonSupportedTarget>intel</NonSupportedTarget>"), false, kRefused},
        {"Intel in other case", nstDocument("<NonSupportedTarget>Intel</NonSupportedTarget>"),
         false, kRefused},
        {"intel among others",
         nstDocument("<NonSupportedTarget>ppc</NonSupportedTarget>"
                     "<NonSupportedTarget>INTEL</NonSupportedTarget>"
                     "<NonSupportedTarget>arm64</NonSupportedTarget>"),
         false, kRefused},
        {"blanks around intel", nstDocument("<NonSupportedTarget> intel </NonSupportedTarget>"),
         true, kSupported},
        {"part of a name", nstDocument("<NonSupportedTarget>intel64</NonSupportedTarget>"), true,
         kSupported},
        {"other families only",
         nstDocument("<NonSupportedTarget>ppc</NonSupportedTarget>"
                     "<NonSupportedTarget>arm64</NonSupportedTarget>"),
         true, kSupported},
        {"no NonSupportedTarget", nstDocument("<Title>t</Title>"), true, kSupported},
        {"nested deeper",
         nstDocument("<Targets><Group><NonSupportedTarget>intel</NonSupportedTarget></Group>"
                     "</Targets>"),
         false, kRefused},
        {"key in other case", nstDocument("<nonsupportedtarget>intel</nonsupportedtarget>"), true,
         kSupported},
        {"intel as an attribute", nstDocument("<NonSupportedTarget name=\"intel\"/>"), true,
         kSupported},
        {"empty file", QByteArray(), true, kSupported},
        {"refused before a well-formedness error",
         QByteArray("<nst><NonSupportedTarget>intel</NonSupportedTarget><broken></nst>"), false,
         kRefused},
        {"refused only after a well-formedness error",
         QByteArray("<nst><NonSupportedTarget>ppc</NonSupportedTarget><broken></nst>"
                    "<NonSupportedTarget>intel</NonSupportedTarget>"),
         true, kSupported},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass only: its destructor removes nst.xml, so the next row starts without
        // a file even when an ASSERT leaves the test early. It is filled with emplace() because
        // NstFile cannot be assigned.
        std::optional<NstFile> nst;
        if (c.nst) {
            nst.emplace(*c.nst);
            ASSERT_TRUE(nst->ok);
        }
        LogCapture log;
        EXPECT_EQ(checkTarget(), c.supported);
        // Calling back() on an empty list would be undefined, so this has to come first.
        ASSERT_FALSE(log.messages().empty());
        EXPECT_TRUE(log.contains(kEnterCheck));
        EXPECT_EQ(log.messages().back().text, c.lastLine);
        EXPECT_EQ(log.messages().back().type, QtDebugMsg);
        // Without the file nothing is read, not even the current target.
        EXPECT_EQ(log.contains(kTarget), c.nst.has_value());
        // Warnings are ruled out only for a missing file, since some other rows feed the reader
        // broken XML.
        if (!c.nst) {
            EXPECT_TRUE(log.warnings().isEmpty());
        }
    }
}

TEST(TargetCheckTest, RefusalIsNoWarning)
{
    NstFile nst(englishWarning());
    ASSERT_TRUE(nst.ok);
    LogCapture log;
    EXPECT_FALSE(checkTarget());
    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join(QLatin1Char('\n')).toStdString();
}

// A folder named nst.xml exists but cannot be opened as a file. The check therefore gets past the
// existence test, reads the current target and leaves through kSupported instead of kNoFile.
TEST(TargetCheckTest, UnreadableNstXmlSupportsTheMachine)
{
    NstFile nst = NstFile::folder();
    ASSERT_TRUE(nst.ok);
    LogCapture log;
    EXPECT_TRUE(checkTarget());
    EXPECT_TRUE(log.contains(kTarget));
    EXPECT_EQ(log.messages().back().text, kSupported);
    // The reader says why it found nothing.
    EXPECT_FALSE(log.warnings().isEmpty());
}

// Removes a folder tree made by a test.
class FolderGuard
{
public:
    // Only stores the path; the test makes the folder itself. Create the guard before the folder,
    // so that a failing ASSERT in between still cleans up.
    explicit FolderGuard(const QString &path) : path(path) {}
    ~FolderGuard() { QDir(path).removeRecursively(); }
    // A copy would delete the tree when it went out of scope, while the original was still in use.
    FolderGuard(const FolderGuard &) = delete;
    FolderGuard &operator=(const FolderGuard &) = delete;
    const QString path;
};

TEST(TargetCheckTest, FindsNstXmlBesideAnExecutableInALongNonAsciiFolder)
{
    // Two names of 100 two-byte characters: far beyond a 256-byte path buffer.
    const QString name = QString(100, QChar(0x00fc));
    // Each ü takes two bytes in UTF-8, so this folder name has 9 + 200 = 209 bytes and the one
    // below it 200 + 8 = 208. Both stay under the usual limit of 255 bytes for one name, and only
    // the whole path grows long.
    FolderGuard top(QCoreApplication::applicationDirPath() + QStringLiteral("/exe path ") + name);
    const QString folder = top.path + QLatin1Char('/') + name + QStringLiteral(" \"q\" 'a'");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Counts UTF-8 bytes, because QString::size() counts UTF-16 units and would give about half as
    // much for these names.
    ASSERT_GT(folder.toUtf8().size(), 400);

    // A hard link keeps its own path in /proc/self/exe; a copy does where links fail.
    const QString exe = folder + QStringLiteral("/Setup");
    // The encoded names are temporaries that live until the full expression ends, so both pointers
    // stay valid during the call.
    if (::link(QFile::encodeName(QCoreApplication::applicationFilePath()).constData(),
               QFile::encodeName(exe).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), exe));
        ASSERT_TRUE(QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner));
    }

    // An ASSERT inside the lambda returns from the lambda only, so a failed first run does not
    // stop the second.
    auto run = [&exe](int expectedCode) {
        QProcess child;
        // With this argument main() skips the tests, prints getExePath() and exits with 0 for a
        // supported machine or 1 for a refused one.
        child.start(exe, {QStringLiteral("--check-target")});
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), expectedCode) << child.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(child.readAllStandardOutput()), exe + QLatin1Char('\n'));
    };
    // The run without a file comes first. Only nst.xml changes between the two runs, so the step
    // from 0 to 1 shows that the child read the file in its own folder.
    run(0);
    ASSERT_TRUE(TestSupport::writeFile(folder + QStringLiteral("/nst.xml"), englishWarning()));
    run(1);
}

} // namespace
