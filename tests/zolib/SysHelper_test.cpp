// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The system helpers: application folder inside and outside a bundle, executables, free space,
// pauses.
#include "SysHelper.h"
#include "SysHelper_p.h"
#include "TestSupport.h"
#include "platform/Platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks the system helpers at two levels: path rules on plain strings, and real behaviour on
// files, volumes and clocks. To learn what a running program reports, one test copies the test
// executable into several layouts and starts each copy with an environment variable set. Such a
// copy answers on standard output from a static initialiser and exits before main, and the parent
// compares that output with the folder it expects.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Parent and copy are the same program, so both sides use this one name. It stands above the
// initialiser that reads it.
const char kProbeVariable[] = "KIPLO_SYSHELPER_PROBE";

// A copy of this program placed in a bundle layout answers with its
// application folder and stops before any test runs.
const bool kIsProbe = [] {
    if (!qEnvironmentVariableIsSet(kProbeVariable))
        return false;
    // Static initialisation comes before main, so the helper has to answer without an application
    // object made there.
    const QByteArray answer = SysHelper::get_application_dir_path().toUtf8();
    // Written straight to the descriptor, because _exit flushes no stdio buffers. A short write
    // counts as a failure and gives exit code 1.
    const bool written =
        ::write(STDOUT_FILENO, answer.constData(), size_t(answer.size())) == ssize_t(answer.size());
    ::_exit(written ? 0 : 1);
}();

// Works on the strings alone; none of these paths has to exist.
TEST(SysHelperTest, ApplicationFolderIsTheOneHoldingTheBundle)
{
    struct Case
    {
        QString executable;
        QString expected;
    };
    // A bundle path loses its last four names: "/Volumes/Disk/Setup.app/Contents/MacOS/Setup"
    // gives "/Volumes/Disk". The suffix matches in either case, while "Contents" and "MacOS" must
    // match exactly, and ".app" with nothing before it is no bundle. Other paths lose only the
    // file name.
    const std::vector<Case> cases = {
        {"/opt/kiplo/Kiplo", "/opt/kiplo"},
        {"/Volumes/Disk/Setup.app/Contents/MacOS/Setup", "/Volumes/Disk"},
        {"/Setup.app/Contents/MacOS/Setup", "/"},
        {"/a/Setup.APP/Contents/MacOS/Setup", "/a"},
        // A bundle renamed by its user keeps the executable it was built with.
        {"/a/Setup 2.app/Contents/MacOS/Setup", "/a"},
        {"/a/Setup/Contents/MacOS/Setup", "/a/Setup/Contents/MacOS"},
        {"/a/.app/Contents/MacOS/x", "/a/.app/Contents/MacOS"},
        {"/a/X.app/Contents/MacOSX/X", "/a/X.app/Contents/MacOSX"},
        {"/a/X.app/contents/MacOS/X", "/a/X.app/contents/MacOS"},
        {"/a/X.app/MacOS/X", "/a/X.app/MacOS"},
        {"/prog", "/"},
        {"", ""},
        // No length limit and any characters, as /proc gives them.
        {"/" + QString(300, 'l') + "/\u00e9\n\"x.app/Contents/MacOS/y", "/" + QString(300, 'l')},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SysHelperPrivate::applicationDirOf(c.executable), c.expected)
            << c.executable.toStdString();
}

TEST(SysHelperTest, RunningProgramFindsItsApplicationFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString self = Platform::executablePath();
    ASSERT_FALSE(self.isEmpty());
    struct Case
    {
        QString copy; // below the temporary folder
        // Empty stands for the temporary folder itself, where the bundle lies directly.
        QString expected;
    };
    const std::vector<Case> cases = {
        {"plain/prog", "plain"},
        {"My Setup.app/Contents/MacOS/My Setup", ""},
        {"disk/Setup.app/Contents/MacOS/Setup", "disk"},
        {"NotABundle/Contents/MacOS/x", "NotABundle/Contents/MacOS"},
    };
    for (const Case &c : cases) {
        const QString copy = tmp.filePath(c.copy);
        // QFile::copy makes no folders, so the layout has to exist first.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
        ASSERT_TRUE(QFile::copy(self, copy));
        ASSERT_TRUE(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QProcess probe;
        // Starts from the parent's environment, so the copy finds its libraries as the parent did
        // and differs only by the probe variable.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kProbeVariable), QStringLiteral("1"));
        probe.setProcessEnvironment(env);
        probe.start(copy, {});
        // False also when the copy could not be started, not only after the 60 seconds.
        ASSERT_TRUE(probe.waitForFinished(60000)) << c.copy.toStdString();
        EXPECT_EQ(probe.exitCode(), 0);
        const QString expected = c.expected.isEmpty() ? tmp.path() : tmp.filePath(c.expected);
        // The answer carries no line end, so it is compared as it comes.
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()), expected)
            << c.copy.toStdString();
    }
}

// A path passes when it leads to a regular file, or to a bundle whose Contents/MacOS holds a file
// named like the bundle without its suffix.
TEST(SysHelperTest, ExecutableFilesAndBundles)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    auto path = [&](const char *relative) { return tmp.filePath(QString::fromUtf8(relative)); };
    ASSERT_TRUE(TestSupport::writeFile(path("plain.txt"), "not executable at all"));
    ASSERT_TRUE(QFile::link(path("plain.txt"), path("link-to-file")));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));
    // A pipe exists but is no regular file, and opening one for reading would block until a writer
    // came.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0644), 0);
    for (const char *dir :
         {"Good.app/Contents/MacOS", "Empty.app", "DirExe.app/Contents/MacOS/DirExe",
          "Other.app/Contents/MacOS", "NoSuffix/Contents/MacOS"})
        ASSERT_TRUE(QDir().mkpath(path(dir)));
    ASSERT_TRUE(TestSupport::writeFile(path("Good.app/Contents/MacOS/Good"), ""));
    // A file in the right folder under another bundle's name is not enough here, although
    // applicationDirOf accepts a renamed bundle.
    ASSERT_TRUE(TestSupport::writeFile(path("Other.app/Contents/MacOS/Good"), ""));
    ASSERT_TRUE(TestSupport::writeFile(path("NoSuffix/Contents/MacOS/NoSuffix"), ""));
    ASSERT_TRUE(QFile::link(path("Good.app"), path("link-to-bundle")));

    struct Case
    {
        const char *path;
        bool expected;
    };
    // "link-to-bundle" has no suffix of its own, so both the suffix and the executable's name must
    // come from the folder it leads to.
    const std::vector<Case> cases = {
        {"plain.txt", true},          {"link-to-file", true},
        {"dangling", false},          {"pipe", false},
        {"missing", false},           {"Good.app", true},
        {"Good.app/", true},          {"link-to-bundle", true},
        {"Empty.app", false},         {"DirExe.app", false},
        {"Other.app", false},         {"NoSuffix", false},
        {"Good.app/Contents", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SysHelper::is_executable_file(path(c.path)), c.expected) << c.path;
    EXPECT_FALSE(SysHelper::is_executable_file(QString()));
}

TEST(SysHelperTest, FreeSpaceIsWhatUsersCanStillWrite)
{
    EXPECT_GT(SysHelper::get_disk_free_space(QStringLiteral("/tmp")), 0u);
    // A missing folder gives 0, the same answer as a full volume.
    EXPECT_EQ(SysHelper::get_disk_free_space(QStringLiteral("/no/such/folder")), 0u);

    // A volume of known size: the test runs in its own mount namespace.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray point = QFile::encodeName(tmp.path());
    // Mounting needs privileges; without them only the two checks above count.
    if (::mount("kiplo-free", point.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    // Declared after the temporary folder and so destroyed before it: the volume is gone when the
    // folder is removed. MNT_DETACH lets the unmount succeed even while something is in use.
    struct Unmount
    {
        QByteArray point;
        ~Unmount() { ::umount2(point.constData(), MNT_DETACH); }
    } unmount{point};
    EXPECT_EQ(SysHelper::get_disk_free_space(tmp.path()), 1024u * 1024u);
    ASSERT_TRUE(
        TestSupport::writeFile(tmp.filePath(QStringLiteral("half")), QByteArray(512 * 1024, 'x')));
    // 1048576 - 524288 leaves 524288 bytes. The path is a file this time, and the answer is still
    // that of the volume holding it.
    EXPECT_EQ(SysHelper::get_disk_free_space(tmp.filePath(QStringLiteral("half"))), 512u * 1024u);
}

TEST(SysHelperTest, SleepPausesAtLeastTheGivenTime)
{
    QElapsedTimer timer;
    timer.start();
    SysHelper::sleep(200);
    // Only a lower bound: the scheduler may wake the thread later than asked.
    EXPECT_GE(timer.elapsed(), 200);
}

TEST(SysHelperTest, ExitOsDoesNothingAndNoOperationSetsErr)
{
    EXPECT_FALSE(SysHelper::exit_os(0));
    EXPECT_FALSE(SysHelper::exit_os(3));
    // The value is static, so it also shows what earlier tests in the same process left in it.
    EXPECT_EQ(SysHelper::err, 0);
}

} // namespace
