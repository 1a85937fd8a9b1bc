// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The platform layer's rules apart from the running process: where the executable lies without
// /proc, and a program never started once the run is being stopped.
#include "platform/Platform.h"
#include "platform/Platform_p.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

/// Changes the working folder for one test and puts it back.
class WorkingFolder
{
public:
    explicit WorkingFolder(const QString &folder) : m_before(QDir::currentPath())
    {
        QDir::setCurrent(folder);
    }
    ~WorkingFolder() { QDir::setCurrent(m_before); }
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

private:
    QString m_before;
};

TEST(ExecutableSearch, FindsTheFileAsTheKernelOrAShellWould)
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    for (const char *folder : {"/bin1", "/bin2", "/work"})
        ASSERT_TRUE(QDir().mkpath(root + folder));
    for (const char *file : {"/bin1/notrun", "/bin2/notrun", "/bin2/setup", "/work/setup"}) {
        ASSERT_TRUE(TestSupport::writeFile(root + file, "#!/bin/sh\n"));
        ASSERT_TRUE(QFile::setPermissions(root + file, QFileDevice::Permissions(0x7755)));
    }
    // Found first along PATH, but nobody may run it.
    ASSERT_TRUE(QFile::setPermissions(root + "/bin1/notrun", QFileDevice::Permissions(0x6644)));
    ASSERT_TRUE(QFile::link(root + "/bin2/setup", root + "/work/link-to-setup"));
    const QByteArray bin1 = QFile::encodeName(root + "/bin1");
    const QByteArray bin2 = QFile::encodeName(root + "/bin2");
    const QByteArray path = bin1 + ":" + bin2;
    WorkingFolder working(root + "/work");

    struct Case
    {
        const char *name;
        QByteArray execFn;
        QByteArray argv0;
        QByteArray pathVariable;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"kernel_name_absolute", QFile::encodeName(root + "/bin2/setup"), "anything", path,
         root + "/bin2/setup"},
        {"kernel_name_relative", "./setup", "x", path, root + "/work/setup"},
        {"kernel_name_through_a_link", "link-to-setup", "x", path, root + "/bin2/setup"},
        {"kernel_name_gone_argv0_with_slash", "/nonexistent/setup", "../bin2/setup", path,
         root + "/bin2/setup"},
        {"argv0_along_path", "", "setup", path, root + "/bin2/setup"},
        {"argv0_skips_a_file_nobody_may_run", "", "notrun", path, root + "/bin2/notrun"},
        {"empty_path_entry_is_the_working_folder", "", "setup", ":" + bin1, root + "/work/setup"},
        {"argv0_nowhere", "", "setup", bin1, QString()},
        {"nothing_given", "", "", path, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlatformPrivate::findExecutable(c.execFn, c.argv0, c.pathVariable), c.expected);
    }
}

TEST(ExecutableSearch, ThisProcessFindsItself)
{
    const QString found = Platform::executablePath();
    EXPECT_FALSE(found.isEmpty());
    EXPECT_EQ(QFileInfo(found).canonicalFilePath(),
              QFileInfo(QString::fromLocal8Bit(program_invocation_name)).canonicalFilePath());
}

TEST(ProgramRun, AStopNotedBeforeTheStartKeepsTheProgramFromStarting)
{
    QTemporaryDir dir;
    const QByteArray marker = QFile::encodeName(dir.filePath(QStringLiteral("started")));
    // Ignored before the catch, so that giving the signals back raises nothing here.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &before), 0);
    Platform::catchInterruptions();
    // As a terminal's Ctrl-C comes: the kernel sent it to the whole group, the program's
    // included once it runs.
    siginfo_t info = {};
    info.si_signo = SIGINT;
    info.si_code = SI_KERNEL;
    ASSERT_EQ(::syscall(SYS_rt_sigqueueinfo, ::getpid(), SIGINT, &info), 0);
    ASSERT_EQ(Platform::interruption(), SIGINT);

    const int fd = ::open("/bin/sh", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Platform::ProgramEnd end = Platform::runProgram(
        fd, QByteArray(), {"sh", "-c", "echo started > '" + marker + "'; sleep 2"}, false);
    ::close(fd);
    Platform::releaseInterruptions();
    ::sigaction(SIGINT, &before, nullptr);

    EXPECT_EQ(end.startError, EINTR);
    EXPECT_FALSE(QFile::exists(QFile::decodeName(marker)));
    EXPECT_EQ(Platform::interruption(), 0);
}

} // namespace
